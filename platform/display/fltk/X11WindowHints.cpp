/*
 * Tells the X window manager what a window is and what may be done with it, through window
 * properties and client messages, and draws the application's icon in memory. SetBeforeShow gives
 * FLTK the class name and icons it uses when it creates the X window, so it comes before show; the
 * other calls take the id of an X window that exists already. Properties are written straight onto
 * the window, while Activate and KeepFixedSize send requests to the root window, which the window
 * manager may refuse. Everything goes through fl_display, so the display must be open.
 */
#include <bkit/X11WindowHints.h>

#include <InterfaceDefs.h>

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace bkit {

namespace {

// Motif window manager hints, as window managers read them.
constexpr unsigned long kMwmHintsFunctions = 1UL << 0;
constexpr unsigned long kMwmHintsDecorations = 1UL << 1;
constexpr unsigned long kMwmFuncResize = 1UL << 1;
constexpr unsigned long kMwmFuncMove = 1UL << 2;
constexpr unsigned long kMwmFuncMinimize = 1UL << 3;
constexpr unsigned long kMwmFuncMaximize = 1UL << 4;
constexpr unsigned long kMwmFuncClose = 1UL << 5;
// The decoration bits have their own numbering: resize is bit 1 among the functions but bit 2
// here, so the two sets must not be mixed.
constexpr unsigned long kMwmDecorBorder = 1UL << 1;
constexpr unsigned long kMwmDecorResizeH = 1UL << 2;
constexpr unsigned long kMwmDecorTitle = 1UL << 3;
constexpr unsigned long kMwmDecorMenu = 1UL << 4;
constexpr unsigned long kMwmDecorMinimize = 1UL << 5;
constexpr unsigned long kMwmDecorMaximize = 1UL << 6;

constexpr std::array<int, 4> kIconSizes{16, 32, 48, 64};

Atom Intern(const char* name)
{
    return XInternAtom(fl_display, name, False);
}

void SetAtoms(Window xid, const char* property, const std::vector<Atom>& values)
{
    // Xlib takes format 32 data as an array of C longs, even where a long has 64 bits. Atom is an
    // unsigned long, so the vector's storage can be passed as it is.
    XChangeProperty(fl_display, xid, Intern(property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

// How much of the pixel (x, y) lies inside the rounded rectangle, 0 to 1.
float Coverage(float x, float y, float left, float top, float right, float bottom, float radius)
{
    // The nearest point of the rectangle shrunk by the radius is the centre to measure from; the
    // distance less the radius is negative inside the shape. A point on the edge gives 0.5, half a
    // pixel inside gives 1 and half a pixel outside gives 0, which makes a soft edge one pixel
    // wide. The rectangle must be at least two radii wide and high, or the clamp bounds cross.
    const float cx = std::clamp(x, left + radius, right - radius);
    const float cy = std::clamp(y, top + radius, bottom - radius);
    const float distance = std::hypot(x - cx, y - cy) - radius;
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

// Lays a colour over an ARGB pixel. The colour's own alpha byte is ignored; amount alone says how
// much it covers. Half cover over an alpha of 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
uint32 Blend(uint32 under, uint32 colour, float amount)
{
    if (amount <= 0)
        return under;
    auto channel = [&](int shift) {
        const float a = static_cast<float>((under >> shift) & 0xff);
        const float b = static_cast<float>((colour >> shift) & 0xff);
        return static_cast<uint32>(std::lround(a + (b - a) * amount)) << shift;
    };
    const float alpha = static_cast<float>(under >> 24) / 255.0f;
    const float outAlpha = alpha + (1 - alpha) * amount;
    // A fully transparent pixel has no colour worth mixing: blending with its zero channels would
    // darken the soft outer edge. It takes the new colour whole, with the amount as its alpha.
    if (alpha == 0)
        return (colour & 0x00ffffff) | (static_cast<uint32>(std::lround(amount * 255)) << 24);
    return channel(0) | channel(8) | channel(16) |
           (static_cast<uint32>(std::lround(outAlpha * 255)) << 24);
}

// The icon images, made once, for FLTK to copy into each window.
const std::vector<std::unique_ptr<Fl_RGB_Image>>& IconImages()
{
    // Fl_RGB_Image refers to the pixels it is given without copying them, so the buffers must live
    // as long as the images. Growing the outer vector moves the inner ones but leaves their
    // storage in place, and images, declared second, is destroyed first.
    static std::vector<std::vector<uchar>> buffers;
    static std::vector<std::unique_ptr<Fl_RGB_Image>> images;
    if (!images.empty())
        return images;
    for (int size : kIconSizes) {
        std::vector<uint32> argb(static_cast<size_t>(size * size));
        X11WindowHints::DrawIcon(size, argb.data());
        std::vector<uchar>& rgba = buffers.emplace_back(argb.size() * 4);
        for (size_t i = 0; i < argb.size(); i++) {
            // FLTK wants the bytes in the order red, green, blue, alpha; shifting gives that on
            // any byte order.
            rgba[i * 4 + 0] = static_cast<uchar>(argb[i] >> 16);
            rgba[i * 4 + 1] = static_cast<uchar>(argb[i] >> 8);
            rgba[i * 4 + 2] = static_cast<uchar>(argb[i]);
            rgba[i * 4 + 3] = static_cast<uchar>(argb[i] >> 24);
        }
        images.push_back(std::make_unique<Fl_RGB_Image>(rgba.data(), size, size, 4));
    }
    return images;
}

} // namespace

std::string X11WindowHints::ClassName()
{
    std::string name =
        program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    // tolower is defined only for unsigned char values and EOF, so a plain char that may be
    // negative is cast first.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.empty() ? "bkit" : name;
}

// Fills size * size pixels, row by row from the top, each as 0xAARRGGBB; the caller provides the
// room.
void X11WindowHints::DrawIcon(int size, uint32* pixels)
{
    const auto n = static_cast<float>(size);
    const float margin = std::max(1.0f, n * 0.06f);
    const float radius = n * 0.18f;
    const float outline = std::max(1.0f, n / 16.0f);
    const float left = margin, top = margin, right = n - margin, bottom = n - margin;
    // Three bars of different heights, standing on one line, centred on the cap.
    const float barWidth = std::max(2.0f, std::round(n * 0.12f));
    const float gap = std::max(1.0f, std::round(n * 0.08f));
    // At size 32 the bars are 4 wide with gaps of 3, 18 in all, so they start at 7. They stand on
    // 24, and the first, 10 high, has its top at 14.
    const float barsLeft = std::round((n - (3 * barWidth + 2 * gap)) / 2);
    const float base = std::round(n * 0.74f);
    const std::array<float, 3> heights{0.30f, 0.50f, 0.40f};
    for (int py = 0; py < size; py++) {
        for (int px = 0; px < size; px++) {
            const float x = static_cast<float>(px) + 0.5f;
            const float y = static_cast<float>(py) + 0.5f;
            uint32 pixel = 0;
            pixel = Blend(pixel, 0xff3a3a3a, Coverage(x, y, left, top, right, bottom, radius));
            // The face lies over the dark shape, inset by the outline, so a dark rim remains. Its
            // radius shrinks by the same amount to keep the rim even round the corners.
            pixel = Blend(pixel, 0xffdcdcdc,
                          Coverage(x, y, left + outline, top + outline, right - outline,
                                   bottom - outline, std::max(0.0f, radius - outline)));
            for (size_t bar = 0; bar < heights.size(); bar++) {
                const float barLeft = barsLeft + static_cast<float>(bar) * (barWidth + gap);
                const float barTop = base - std::round(n * heights[bar]);
                // The bars' edges are whole numbers and the samples are pixel centres, so a pixel
                // is either in or out and needs no partial cover.
                if (x >= barLeft && x < barLeft + barWidth && y >= barTop && y < base)
                    pixel = Blend(pixel, 0xff2f6fd0, 1.0f);
            }
            pixels[py * size + px] = pixel;
        }
    }
}

void X11WindowHints::SetBeforeShow(Fl_Window& window)
{
    static const std::string name = ClassName();
    window.xclass(name.c_str());
    const auto& images = IconImages();
    std::vector<const Fl_RGB_Image*> icons;
    for (const auto& image : images)
        icons.push_back(image.get());
    window.icons(icons.data(), static_cast<int>(icons.size()));
}

// A modal window loses minimise, maximise and resize whatever its flags say; only B_NOT_CLOSABLE
// still counts for it. A parent of 0 means there is none.
void X11WindowHints::Set(unsigned long xid, unsigned long parent, bool modal, uint32 flags)
{
    // A long, not a pid_t, because Xlib reads a whole long for a format 32 item.
    const long pid = getpid();
    XChangeProperty(fl_display, xid, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    // One byte is held back so that a name cut short still ends in a zero. The machine name goes
    // with the process id, which means nothing without its host.
    if (gethostname(host, sizeof host - 1) == 0) {
        XTextProperty machine;
        char* list[] = {host};
        if (XStringListToTextProperty(list, 1, &machine) != 0) {
            XSetWMClientMachine(fl_display, xid, &machine);
            XFree(machine.value);
        }
    }

    unsigned long functions = kMwmFuncMove;
    unsigned long decorations = kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu;
    if ((flags & B_NOT_CLOSABLE) == 0)
        functions |= kMwmFuncClose;
    if (!modal) {
        if ((flags & B_NOT_MINIMIZABLE) == 0) {
            functions |= kMwmFuncMinimize;
            decorations |= kMwmDecorMinimize;
        }
        // Maximising changes the size, so a window that cannot be resized loses it too.
        if ((flags & B_NOT_ZOOMABLE) == 0 && (flags & B_NOT_RESIZABLE) == 0) {
            functions |= kMwmFuncMaximize;
            decorations |= kMwmDecorMaximize;
        }
        if ((flags & B_NOT_RESIZABLE) == 0) {
            functions |= kMwmFuncResize;
            decorations |= kMwmDecorResizeH;
        }
    }
    // Five longs in the order of the Motif hints: flags, functions, decorations, input mode and
    // status. The flags mark only the functions and decorations as set.
    const std::array<long, 5> motif{static_cast<long>(kMwmHintsFunctions | kMwmHintsDecorations),
                                    static_cast<long>(functions), static_cast<long>(decorations), 0,
                                    0};
    const Atom motifAtom = Intern("_MOTIF_WM_HINTS");
    XChangeProperty(fl_display, xid, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif.data()),
                    static_cast<int>(motif.size()));

    if (!modal) {
        SetAtoms(xid, "_NET_WM_WINDOW_TYPE", {Intern("_NET_WM_WINDOW_TYPE_NORMAL")});
        return;
    }
    SetAtoms(xid, "_NET_WM_WINDOW_TYPE", {Intern("_NET_WM_WINDOW_TYPE_DIALOG")});
    // Writing the state directly suits a window the window manager does not manage yet; afterwards
    // changes are asked for by message, as in KeepFixedSize.
    SetAtoms(xid, "_NET_WM_STATE", {Intern("_NET_WM_STATE_MODAL")});
    if (parent != 0) {
        XSetTransientForHint(fl_display, xid, parent);
        // The dialog belongs to its window's group, so a window manager that minimises the
        // window takes the dialog with it.
        if (XWMHints* hints = XGetWMHints(fl_display, xid)) {
            // The hints already on the window are read, extended and written back, so the others
            // survive.
            hints->flags |= WindowGroupHint;
            hints->window_group = parent;
            XSetWMHints(fl_display, xid, hints);
            XFree(hints);
        }
    }
}

} // namespace bkit

namespace bkit {

void X11WindowHints::Activate(unsigned long xid)
{
    XRaiseWindow(fl_display, xid);
    XEvent event{};
    event.xclient.type = ClientMessage;
    // The message names the window concerned but is sent to the root, where the window manager
    // listens with the substructure masks.
    event.xclient.window = xid;
    event.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(fl_display, DefaultRootWindow(fl_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace bkit

namespace bkit {

void X11WindowHints::KeepFixedSize(unsigned long xid)
{
    const Atom state = Intern("_NET_WM_STATE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 64 atoms and leaves the property in place.
    if (XGetWindowProperty(fl_display, xid, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr)
        return;
    std::vector<Atom> present;
    // Format 32 data comes back as longs, which is what Atom is. The atoms are copied out before
    // the data is freed.
    if (format == 32)
        present.assign(reinterpret_cast<const Atom*>(data),
                       reinterpret_cast<const Atom*>(data) + count);
    XFree(data);
    for (const char* name : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_STATE_MAXIMIZED_HORZ"}) {
        const Atom unwanted = Intern(name);
        // Only states the window really has are asked away, so a window in none of them sends no
        // message.
        if (std::find(present.begin(), present.end(), unwanted) == present.end())
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xid;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 0; // remove
        event.xclient.data.l[1] = static_cast<long>(unwanted);
        event.xclient.data.l[3] = 1; // from an application
        XSendEvent(fl_display, DefaultRootWindow(fl_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(fl_display);
}

} // namespace bkit
