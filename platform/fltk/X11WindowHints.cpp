/*
 * Tells the window manager how to treat a window, by writing X properties on it or sending
 * requests to the root window through FLTK's global fl_display, which must be open before a call
 * that reaches the X server. The window class and icons go through FLTK and are set before the
 * window is shown; the remaining calls take a raw X window id, so the X window must exist by then.
 * One call writes the initial properties, while later changes of focus or state are requested by
 * client message, since the window manager owns them once a window is mapped.
 */
#include <bkit/IconPictures.h>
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
// Bit 0 of the functions and decorations fields means "all except the bits listed", so these
// values start at bit 1 and bit 0 stays clear.
constexpr unsigned long kMwmFuncResize = 1UL << 1;
constexpr unsigned long kMwmFuncMove = 1UL << 2;
constexpr unsigned long kMwmFuncMinimize = 1UL << 3;
constexpr unsigned long kMwmFuncMaximize = 1UL << 4;
constexpr unsigned long kMwmFuncClose = 1UL << 5;
constexpr unsigned long kMwmDecorBorder = 1UL << 1;
constexpr unsigned long kMwmDecorResizeH = 1UL << 2;
constexpr unsigned long kMwmDecorTitle = 1UL << 3;
constexpr unsigned long kMwmDecorMenu = 1UL << 4;
constexpr unsigned long kMwmDecorMinimize = 1UL << 5;
constexpr unsigned long kMwmDecorMaximize = 1UL << 6;

Atom Intern(const char* name)
{
    // False creates the atom when the server lacks it, so a name no window manager has used yet
    // still gives a usable atom.
    return XInternAtom(fl_display, name, False);
}

void SetAtoms(Window xid, const char* property, const std::vector<Atom>& values)
{
    // Format 32 means an array of C longs to Xlib, even where long has 64 bits; Atom has that
    // width, so the vector's storage can be passed as it is.
    XChangeProperty(fl_display, xid, Intern(property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

// The icon images, made once, for FLTK to copy into each window.
const std::vector<std::unique_ptr<Fl_RGB_Image>>& IconImages()
{
    static const std::vector<std::unique_ptr<Fl_RGB_Image>> images = [] {
        std::vector<std::unique_ptr<Fl_RGB_Image>> made;
        for (const IconPicture& picture : IconPictures()) {
            // Pictures are square with four bytes a pixel. Fl_RGB_Image keeps the pointer without
            // copying, so the pixels must outlive these images.
            made.push_back(
                std::make_unique<Fl_RGB_Image>(picture.rgba, picture.size, picture.size, 4));
        }
        return made;
    }();
    return images;
}

} // namespace

std::string X11WindowHints::ClassName()
{
    std::string name =
        program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    for (char& c : name) {
        // The cast to unsigned char matters: tolower is undefined for negative values other than
        // EOF, which a plain char above 127 can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name.empty() ? "bkit" : name;
}

void X11WindowHints::SetBeforeShow(Fl_Window& window)
{
    static const std::string name = ClassName();
    window.xclass(name.c_str());
    const auto& images = IconImages();
    // FLTK wants an array of bare pointers; ownership stays with the static list.
    std::vector<const Fl_RGB_Image*> icons;
    for (const auto& image : images) {
        icons.push_back(image.get());
    }
    window.icons(icons.data(), static_cast<int>(icons.size()));
}

void X11WindowHints::Set(unsigned long xid, unsigned long parent, bool modal, uint32 flags)
{
    // Held in a long, not a pid_t, because Xlib reads a long for each format 32 item.
    const long pid = getpid();
    XChangeProperty(fl_display, xid, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero remains and a cut name is still
    // terminated. The host name accompanies the process id because an id only has meaning on its
    // own machine.
    if (gethostname(host, sizeof host - 1) == 0) {
        XTextProperty machine;
        char* list[] = {host};
        if (XStringListToTextProperty(list, 1, &machine) != 0) {
            XSetWMClientMachine(fl_display, xid, &machine);
            XFree(machine.value);
        }
    }

    // With no flags set, a normal window ends with functions 62 and decorations 126. A modal one
    // gets 36 and 26: move and close, with border, title and menu.
    unsigned long functions = kMwmFuncMove;
    unsigned long decorations = kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu;
    if ((flags & B_NOT_CLOSABLE) == 0) {
        functions |= kMwmFuncClose;
    }
    if (!modal) {
        if ((flags & B_NOT_MINIMIZABLE) == 0) {
            functions |= kMwmFuncMinimize;
            decorations |= kMwmDecorMinimize;
        }
        // Maximizing is a change of size, so a window that can't be resized loses it even without
        // B_NOT_ZOOMABLE.
        if ((flags & B_NOT_ZOOMABLE) == 0 && (flags & B_NOT_RESIZABLE) == 0) {
            functions |= kMwmFuncMaximize;
            decorations |= kMwmDecorMaximize;
        }
        if ((flags & B_NOT_RESIZABLE) == 0) {
            functions |= kMwmFuncResize;
            decorations |= kMwmDecorResizeH;
        }
    }
    // The first item marks which fields count, here 3 for functions and decorations; the last two,
    // input mode and status, stay unused. The elements must be long for format 32.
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
    // Replaces the whole state list. Window managers take this property directly only as the
    // window's initial state, before it is mapped.
    SetAtoms(xid, "_NET_WM_STATE", {Intern("_NET_WM_STATE_MODAL")});
    if (parent != 0) {
        XSetTransientForHint(fl_display, xid, parent);
        // The dialog belongs to its window's group, so a window manager that minimises the
        // window takes the dialog with it.
        if (XWMHints* hints = XGetWMHints(fl_display, xid)) {
            // XSetWMHints overwrites the whole property, so the group is added to the hints just
            // read to keep the others.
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
    // Raising changes only the stacking order; the message below asks for the focus as well.
    XRaiseWindow(fl_display, xid);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // from an application
    event.xclient.data.l[1] = CurrentTime;
    // The request goes to the root window with both substructure masks because that is where the
    // window manager listens.
    XSendEvent(fl_display, DefaultRootWindow(fl_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace bkit

namespace bkit {

// Reads the window's current state and asks the window manager to remove fullscreen and either
// maximized state if present. A window in none of them causes no message, so repeated calls don't
// generate needless requests.
void X11WindowHints::KeepFixedSize(unsigned long xid)
{
    const Atom state = Intern("_NET_WM_STATE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 64 atoms without deleting the property. A window lacking the property also gives
    // Success, but with null data, hence the second test.
    if (XGetWindowProperty(fl_display, xid, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
        return;
    }
    std::vector<Atom> present;
    if (format == 32) {
        // Copied out so that Xlib's buffer can be freed before the loop; format 32 items arrive as
        // longs, the width of Atom.
        present.assign(reinterpret_cast<const Atom*>(data),
                       reinterpret_cast<const Atom*>(data) + count);
    }
    XFree(data);
    for (const char* name : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_STATE_MAXIMIZED_HORZ"}) {
        const Atom unwanted = Intern(name);
        if (std::find(present.begin(), present.end(), unwanted) == present.end()) {
            continue;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xid;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 0; // remove
        // Each message names one state and leaves l[2], the optional second one, at zero, so a
        // window maximized both ways gets two messages.
        event.xclient.data.l[1] = static_cast<long>(unwanted);
        event.xclient.data.l[3] = 1; // from an application
        XSendEvent(fl_display, DefaultRootWindow(fl_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    // Xlib buffers requests; flushing sends them now instead of at some later call.
    XFlush(fl_display);
}

} // namespace bkit
