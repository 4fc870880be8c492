/*
 * Paints display lists with FLTK's drawing calls and wraps the FLTK window that shows them.
 * SetList keeps a shared list and asks for a redraw; when FLTK later calls draw, PaintDisplayList
 * replays the operations in order. Frames and rectangles include their right and bottom edges, so
 * sizes go through Span. The window decides nothing about input itself: handle swallows pointer
 * and key events, and a press of the close box is passed to the backend.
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

int Pixel(float v)
{
    return static_cast<int>(std::lround(v));
}

void SetColor(rgb_color c)
{
    fl_color(c.red, c.green, c.blue);
}

rgb_color Mix(rgb_color c, uint8 toward, float amount)
{
    auto mix = [&](uint8 v) { return static_cast<uint8>(std::lround(v + (toward - v) * amount)); };
    return rgb_color{mix(c.red), mix(c.green), mix(c.blue), c.alpha};
}

// Width and height in pixels of a rectangle whose edges are both inside it.
int Span(float from, float to)
{
    // Edges 0 and 99 give 100. A far edge one pixel before the near one gives 0, and further back
    // a negative size, so callers must clamp or test the result.
    return Pixel(to) - Pixel(from) + 1;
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

void PaintDisplayList(const DisplayList& list, int width, int height)
{
    SetColor(list.background);
    fl_rectf(0, 0, width, height);

    // Clips this list has pushed and not yet popped. A pop without a push is ignored, so a list
    // cannot remove a clip that was set before it was painted.
    int clips = 0;
    for (const DisplayOp& op : list.ops) {
        const BRect& r = op.rect;
        const int x = Pixel(r.left);
        const int y = Pixel(r.top);
        const int w = Span(r.left, r.right);
        const int h = Span(r.top, r.bottom);
        if (op.kind == DisplayOp::Kind::kPushClip) {
            // An empty rectangle is pushed too, with size 0: it hides what follows, and its pop
            // still finds its partner.
            fl_push_clip(x, y, std::max(w, 0), std::max(h, 0));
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
        if (op.color.alpha == 0)
            continue; // transparent: draws nothing
        // Only the three colour channels are passed on, so a half-transparent colour paints
        // opaque.
        SetColor(op.color);
        switch (op.kind) {
        case DisplayOp::Kind::kFillRect:
            if (w > 0 && h > 0)
                fl_rectf(x, y, w, h);
            break;
        case DisplayOp::Kind::kStrokeRect:
            if (w > 0 && h > 0)
                fl_rect(x, y, w, h);
            break;
        case DisplayOp::Kind::kStrokeLine:
            fl_line(Pixel(op.from.x), Pixel(op.from.y), Pixel(op.to.x), Pixel(op.to.y));
            break;
        case DisplayOp::Kind::kFillEllipse:
            if (w > 0 && h > 0)
                fl_pie(x, y, w, h, 0, 360);
            break;
        case DisplayOp::Kind::kStrokeEllipse:
            if (w > 0 && h > 0)
                fl_arc(x, y, w, h, 0, 360);
            break;
        case DisplayOp::Kind::kDrawString:
            fl_font(FltkFontFace(op.font), Pixel(op.font.size));
            fl_draw(op.text.c_str(), static_cast<int>(op.text.size()), Pixel(op.from.x),
                    Pixel(op.from.y));
            break;
        case DisplayOp::Kind::kBevel: {
            if (w <= 0 || h <= 0)
                break;
            const int right = x + w - 1;
            const int bottom = y + h - 1;
            const rgb_color light = Mix(op.color, 255, 0.6f);
            const rgb_color dark = Mix(op.color, 0, 0.45f);
            SetColor(op.raised ? light : dark);
            fl_line(x, bottom, x, y);
            fl_line(x, y, right, y);
            // The second pair of lines starts one pixel in, so the bottom-left and top-right
            // corners keep the first colour.
            SetColor(op.raised ? dark : light);
            fl_line(x + 1, bottom, right, bottom);
            fl_line(right, bottom, right, y + 1);
            break;
        }
        case DisplayOp::Kind::kPushClip:
        case DisplayOp::Kind::kPopClip:
            break;
        }
    }
    // Takes off the clips the list left open, which would otherwise cut whatever is drawn next.
    while (clips-- > 0)
        fl_pop_clip();
}

FltkWindow::FltkWindow(FltkBackend& backend, int32 id, const WindowSettings& settings,
                       BMessenger target)
    : Fl_Double_Window(Pixel(settings.frame.left), Pixel(settings.frame.top),
                       std::max(1, Span(settings.frame.left, settings.frame.right)),
                       std::max(1, Span(settings.frame.top, settings.frame.bottom))),
      fBackend(backend), fId(id), fSettings(settings), fTarget(std::move(target))
{
    // FLTK's window constructor makes the window the current group; without end, widgets made
    // later would become its children.
    end();
    copy_label(settings.displayTitle.empty() ? settings.title.c_str()
                                             : settings.displayTitle.c_str());
    ApplySizeLimits();
    // Replaces FLTK's default callback, which would hide the window.
    callback([](Fl_Widget* w, void*) {
        auto* self = static_cast<FltkWindow*>(w);
        self->fBackend.CloseBoxPressed(*self);
    });
}

void FltkWindow::ApplySizeLimits()
{
    // An equal minimum and maximum pin the window to its current size, so this has to run after a
    // resize.
    if (fSettings.flags & B_NOT_RESIZABLE)
        size_range(w(), h(), w(), h());
    else
        size_range(1, 1);
}

void FltkWindow::SetList(std::shared_ptr<const DisplayList> list)
{
    fList = std::move(list);
    redraw();
}

void FltkWindow::SetFrame(BRect frame)
{
    fSettings.frame = frame;
    const int width = std::max(1, Span(frame.left, frame.right));
    const int height = std::max(1, Span(frame.top, frame.bottom));
    // The limits first: a fixed-size window refuses a size outside its old limits.
    size_range(1, 1);
    resize(Pixel(frame.left), Pixel(frame.top), width, height);
    ApplySizeLimits();
}

void FltkWindow::draw()
{
    if (fList != nullptr) {
        PaintDisplayList(*fList, w(), h());
    } else {
        DisplayList empty;
        PaintDisplayList(empty, w(), h());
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
