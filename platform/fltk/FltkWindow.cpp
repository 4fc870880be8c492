/*
 * Paints a list of drawing operations with FLTK into a double-buffered window whose frame is kept
 * in units of the desktop scale. SetList stores a list and asks for a redraw; FLTK later calls
 * draw, which hands the list to PaintDisplayList. That walks the operations in order and turns
 * units into pixels through DesktopScale as it draws. Pointer and key events are swallowed in
 * handle, and a press of the close box goes to the backend.
 */
#include <bkit/FltkBackend.h>
#include <bkit/FltkWindow.h>

#include <InterfaceDefs.h>

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>

namespace bkit {

namespace {

void SetColor(rgb_color c)
{
    fl_color(c.red, c.green, c.blue);
}

rgb_color Mix(rgb_color c, uint8 toward, float amount)
{
    // The difference is an int, so it can be negative when darkening: 100 toward 0 by 0.45 gives
    // 55, and 100 toward 255 by 0.6 gives 193.
    auto mix = [&](uint8 v) { return static_cast<uint8>(std::lround(v + (toward - v) * amount)); };
    return rgb_color{mix(c.red), mix(c.green), mix(c.blue), c.alpha};
}

// A rectangle of the list in pixels: the pixels of the units from its left-top to its
// right-bottom, both inside.
struct PixelRect {
    int x, y, w, h;
    PixelRect(const DesktopScale& scale, float left, float top, float right, float bottom)
        : x(scale.Pixel(left)), y(scale.Pixel(top)), w(scale.Span(left, right)),
          h(scale.Span(top, bottom))
    {
    }
    bool Empty() const { return w <= 0 || h <= 0; }
};

// Fills the units from (left, top) to (right, bottom), both inside. Lines and outlines are
// drawn this way too, so that they cover the very pixels of the units a fill would.
void FillUnits(const DesktopScale& scale, float left, float top, float right, float bottom)
{
    const PixelRect r(scale, left, top, right, bottom);
    if (!r.Empty()) {
        fl_rectf(r.x, r.y, r.w, r.h);
    }
}

// A line that is neither across nor down: drawn between the middles of its end units, as wide
// as a unit.
void SlantedLine(const DesktopScale& scale, BPoint from, BPoint to)
{
    // The unit's first pixel plus half of the rest of its width: a unit 3 pixels wide starting at
    // 9 has its middle at 10, one 2 pixels wide at its first pixel.
    auto middle = [&](float unit) { return scale.Pixel(unit) + (scale.Span(unit, unit) - 1) / 2; };
    const int width = std::max(1, scale.Pixel(1));
    if (width > 1) {
        fl_line_style(FL_SOLID | FL_CAP_ROUND, width);
    }
    fl_line(middle(from.x), middle(from.y), middle(to.x), middle(to.y));
    // The line style outlives the call in FLTK, so it goes back to the default, or later lines
    // would come out wide too.
    if (width > 1) {
        fl_line_style(0);
    }
}

} // namespace

int FltkFontFace(const FontSettings& font)
{
    switch (font.face) {
    case FontSettings::kBold:
        return FL_HELVETICA_BOLD;
    case FontSettings::kFixed:
        return FL_COURIER;
    case FontSettings::kPlain:
        break;
    }
    return FL_HELVETICA;
}

int FltkFontSize(const FontSettings& font, const DesktopScale& scale)
{
    return std::max(1, scale.Pixel(font.size));
}

void PaintDisplayList(const DisplayList& list, const DesktopScale& scale, int width, int height)
{
    SetColor(list.background);
    fl_rectf(0, 0, width, height);

    // Counts the clips this list has open, so that a stray pop cannot remove one that was set
    // before the call.
    int clips = 0;
    for (const DisplayOp& op : list.ops) {
        const BRect& r = op.rect;
        const PixelRect pixels(scale, r.left, r.top, r.right, r.bottom);
        // Clips come before the colour test: one skipped for a transparent colour would leave
        // pushes and pops unpaired.
        if (op.kind == DisplayOp::Kind::kPushClip) {
            // An empty rectangle is pushed all the same, with size 0: it hides what follows until
            // its own pop.
            fl_push_clip(pixels.x, pixels.y, std::max(pixels.w, 0), std::max(pixels.h, 0));
            ++clips;
            continue;
        }
        if (op.kind == DisplayOp::Kind::kPopClip) {
            if (clips > 0) {
                fl_pop_clip();
                --clips;
            }
            continue;
        }
        if (op.color.alpha == 0) {
            continue; // transparent: draws nothing
        }
        SetColor(op.color);
        switch (op.kind) {
        case DisplayOp::Kind::kFillRect:
            FillUnits(scale, r.left, r.top, r.right, r.bottom);
            break;
        case DisplayOp::Kind::kStrokeRect:
            // Without this test a rectangle with its bottom above its top would still show its
            // horizontal edges, as each is one unit high on its own.
            if (pixels.Empty()) {
                break;
            }
            FillUnits(scale, r.left, r.top, r.right, r.top);
            FillUnits(scale, r.left, r.bottom, r.right, r.bottom);
            FillUnits(scale, r.left, r.top, r.left, r.bottom);
            FillUnits(scale, r.right, r.top, r.right, r.bottom);
            break;
        case DisplayOp::Kind::kStrokeLine:
            // Compared in pixels, so ends that land on the same column or row give a straight
            // line. FillUnits needs the smaller end first; equal ends fill a single unit.
            if (scale.Pixel(op.from.x) == scale.Pixel(op.to.x)) {
                FillUnits(scale, op.from.x, std::min(op.from.y, op.to.y), op.from.x,
                          std::max(op.from.y, op.to.y));
            } else if (scale.Pixel(op.from.y) == scale.Pixel(op.to.y)) {
                FillUnits(scale, std::min(op.from.x, op.to.x), op.from.y,
                          std::max(op.from.x, op.to.x), op.from.y);
            } else {
                SlantedLine(scale, op.from, op.to);
            }
            break;
        case DisplayOp::Kind::kFillEllipse:
            if (!pixels.Empty()) {
                fl_pie(pixels.x, pixels.y, pixels.w, pixels.h, 0, 360);
            }
            break;
        case DisplayOp::Kind::kStrokeEllipse: {
            if (pixels.Empty()) {
                break;
            }
            const int lineWidth = std::max(1, scale.Pixel(1));
            if (lineWidth > 1) {
                fl_line_style(FL_SOLID, lineWidth);
            }
            fl_arc(pixels.x, pixels.y, pixels.w, pixels.h, 0, 360);
            if (lineWidth > 1) {
                fl_line_style(0);
            }
            break;
        }
        case DisplayOp::Kind::kDrawString:
            fl_font(FltkFontFace(op.font), FltkFontSize(op.font, scale));
            fl_draw(op.text.c_str(), static_cast<int>(op.text.size()), scale.Pixel(op.from.x),
                    scale.Pixel(op.from.y));
            break;
        case DisplayOp::Kind::kBevel: {
            if (pixels.Empty()) {
                break;
            }
            const rgb_color light = Mix(op.color, 255, 0.6f);
            const rgb_color dark = Mix(op.color, 0, 0.45f);
            SetColor(op.raised ? light : dark);
            FillUnits(scale, r.left, r.top, r.left, r.bottom);
            FillUnits(scale, r.left, r.top, r.right, r.top);
            SetColor(op.raised ? dark : light);
            // Starting one unit in leaves the bottom-left and top-right corners to the first
            // shade; the bottom-right corner gets the second.
            FillUnits(scale, r.left + 1, r.bottom, r.right, r.bottom);
            FillUnits(scale, r.right, r.top + 1, r.right, r.bottom);
            break;
        }
        case DisplayOp::Kind::kPushClip:
        case DisplayOp::Kind::kPopClip:
            break;
        }
    }
    // A list may end with clips open; left on FLTK's stack they would cut off later drawing.
    while (clips-- > 0) {
        fl_pop_clip();
    }
}

FltkWindow::FltkWindow(FltkBackend& backend, int32 id, const WindowSettings& settings,
                       BMessenger target)
    : Fl_Double_Window(
          backend.Scale().Pixel(settings.frame.left), backend.Scale().Pixel(settings.frame.top),
          std::max(1, backend.Scale().Span(settings.frame.left, settings.frame.right)),
          std::max(1, backend.Scale().Span(settings.frame.top, settings.frame.bottom))),
      fBackend(backend), fId(id), fSettings(settings), fTarget(std::move(target))
{
    // An FLTK group makes itself the current parent when constructed; without end(), widgets made
    // later would become its children.
    end();
    // FLTK gets its own copy, because the text belongs to the caller's settings and may go before
    // the window does.
    copy_label(settings.displayTitle.empty() ? settings.title.c_str()
                                             : settings.displayTitle.c_str());
    ApplySizeLimits();
    // Replaces FLTK's default of hiding the window on close. The lambda captures nothing, so that
    // it converts to a plain function pointer, and finds the window through its argument.
    callback([](Fl_Widget* w, void*) {
        auto* self = static_cast<FltkWindow*>(w);
        self->fBackend.CloseBoxPressed(*self);
    });
}

// Reads the current w() and h(), so for a fixed-size window it has to run after the size is set.
void FltkWindow::ApplySizeLimits()
{
    if (fSettings.flags & B_NOT_RESIZABLE) {
        size_range(w(), h(), w(), h());
    } else {
        size_range(1, 1);
    }
}

void FltkWindow::SetList(std::shared_ptr<const DisplayList> list)
{
    // The window shares ownership, so the list stays alive until it is replaced, however late draw
    // runs. A null list is allowed: draw then paints an empty one.
    fList = std::move(list);
    redraw();
}

void FltkWindow::SetFrame(BRect frame)
{
    fSettings.frame = frame;
    const DesktopScale& scale = fBackend.Scale();
    const int width = std::max(1, scale.Span(frame.left, frame.right));
    const int height = std::max(1, scale.Span(frame.top, frame.bottom));
    // The limits first: a fixed-size window refuses a size outside its old limits.
    size_range(1, 1);
    resize(scale.Pixel(frame.left), scale.Pixel(frame.top), width, height);
    ApplySizeLimits();
}

void FltkWindow::draw()
{
    if (fList != nullptr) {
        PaintDisplayList(*fList, fBackend.Scale(), w(), h());
    } else {
        DisplayList empty;
        PaintDisplayList(empty, fBackend.Scale(), w(), h());
    }
}

int FltkWindow::handle(int event)
{
    switch (event) {
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_MOVE:
        // The backend took these from the X connection already.
        return 1;
    case FL_ENTER:
    case FL_LEAVE:
    case FL_FOCUS:
    case FL_UNFOCUS:
        return 1;
    case FL_KEYBOARD:
    case FL_KEYUP:
    case FL_SHORTCUT:
        // Keys reach the kit before FLTK sees them; never let FLTK move a focus or close the
        // window on Enter, Tab or Escape.
        return 1;
    default:
        return Fl_Double_Window::handle(event);
    }
}

} // namespace bkit
