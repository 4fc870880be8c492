/*
 * Gives a test its own Xlib connection, through which it finds windows, waits for them to change,
 * acts on them and reads pixels back. Open comes first: it selects structure events on the root
 * window, which the waiting methods depend on, and public queries and requests made without a
 * connection give a false, 0 or empty result. The waits share one pattern: look at the window
 * tree, sleep in WaitForEvent until something changes or the deadline passes, then look again.
 * Screenshot hands the root's pixels from Capture to WritePng, which builds the PNG by hand with
 * uncompressed data.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

namespace {

// Xlib's default handler ends the process on a protocol error. Such errors are normal here, since
// a window can vanish between being listed and being queried, so they are swallowed and the
// callers go by the return values instead. Xlib ignores the value returned here.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::string WindowTitle(Display* display, Window window)
{
    std::string title;
    // _NET_WM_NAME (UTF-8) first, then WM_NAME.
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 4096 bytes of the title are read. A missing
    // property or one of another type still counts as Success, which is why the type and format
    // are checked before the bytes are used.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (type == utf8 && format == 8) {
            title.assign(reinterpret_cast<char*>(data), count);
        }
        XFree(data);
        // An empty UTF-8 title does not end the lookup: the older WM_NAME may still hold one.
        if (!title.empty()) {
            return title;
        }
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Walks the tree depth first and returns the first viewable window with exactly this title, or 0.
// A window is tested before its descendants, and siblings come bottom first, so of two siblings
// with the same title the lower one wins. Called with depth 0 on the root, it recurses with depths
// 1, 2 and 3, and so tests windows one to four levels below the root. That reaches clients which a
// window manager has put inside its frames.
Window Search(Display* display, Window parent, const std::string& title, int depth)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        // The window may have gone since XQueryTree listed it. Skipping one that is not viewable
        // skips its subtree too, which loses nothing, as no descendant of an unmapped window can
        // be viewable.
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        if (WindowTitle(display, children[i]) == title) {
            found = children[i];
        } else if (depth < 3) {
            found = Search(display, children[i], title, depth + 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Whether a viewable window transient for owner lies at or below parent (down to the depth
// of a window manager's frames).
bool HasDialogOf(Display* display, Window parent, Window owner, int depth)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) {
        return false;
    }
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        Window transientFor = 0;
        // The hint is set on the client window, not on a frame put around it, so a child without a
        // match is searched further down. A window transient for a different owner does not match,
        // but its children are still looked at.
        if (XGetTransientForHint(display, children[i], &transientFor) && transientFor == owner) {
            found = true;
        } else if (depth < 3) {
            found = HasDialogOf(display, children[i], owner, depth + 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The CRC-32 that PNG uses, worked a byte at a time from a table built on the first call. The
// value is inverted on entry and again on return, so passing an earlier result as crc continues
// the sum over further data; the default of 0 starts a new one.
uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

// Appends v with the high byte first, the order PNG and the zlib checksum need whatever the host's
// own order. A width of 1024 (0x400) becomes the bytes 0, 0, 4, 0.
void Put32(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// Appends one PNG chunk: length, type, body, CRC. The length counts the body alone, while the CRC
// covers the type and the body, hence the joined copy. The type must have at least four
// characters, as exactly four are read.
void Chunk(std::vector<unsigned char>& out, const char* type,
           const std::vector<unsigned char>& body)
{
    Put32(out, static_cast<uint32_t>(body.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    Put32(out, Crc32(typed.data(), typed.size()));
}

} // namespace

bool WritePng(const std::string& path, int width, int height, const unsigned char* rgb)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    // The image data: each row starts with filter byte 0; the zlib stream holds it in
    // uncompressed ("stored") deflate blocks of at most 65535 bytes.
    std::vector<unsigned char> raw;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const unsigned char* row = rgb + rowBytes * static_cast<size_t>(y);
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // The zlib header. Read as one big-endian number, 0x7801 is 30721, a multiple of 31 as the
    // format demands, so the two bytes cannot be changed independently.
    std::vector<unsigned char> z{0x78, 0x01};
    size_t pos = 0;
    // A stored block is a byte that marks the last block, the length and its complement, both low
    // byte first, then the data. A 1024x768 image has 768 rows of 3073 bytes, 2360064 in total: 36
    // full blocks and a last one of 804 bytes. For that one 804 is 0x0324, written as 24 03, and
    // its complement as db fc.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n & 0xff));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n & 0xff));
        z.push_back(static_cast<unsigned char>((~n >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos),
                 raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 checksum of the unpacked data, filter bytes included, which closes the zlib
    // stream. Reducing at each step keeps both sums below 65521, so they fit in 16 bits apiece
    // when joined.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);

    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // The fclose comes first in the expression so that the file is closed even after a short
    // write. Its result counts as well, because buffered data may fail to reach the disk only
    // then. A failure can leave a partial file behind.
    return std::fclose(file) == 0 && ok;
}

XSession::~XSession()
{
    Close();
}

// Drops an earlier connection first, so it can be called again to switch displays. On failure the
// object stays unconnected; error may be null.
bool XSession::Open(const std::string& display, std::string* error)
{
    Close();
    fDisplay = XOpenDisplay(display.c_str());
    if (fDisplay == nullptr) {
        if (error != nullptr) {
            *error = "cannot open the X display " + display;
        }
        return false;
    }
    // The handler belongs to the whole process, not to this connection, and Close leaves it in
    // place.
    XSetErrorHandler(&IgnoreXError);
    // Asks for events when direct children of the root are created, mapped, moved, restacked or
    // destroyed. These are what wakes WaitForEvent; the sync makes the server act on the selection
    // before the caller goes on to start a program.
    XSelectInput(fDisplay, DefaultRootWindow(fDisplay), SubstructureNotifyMask);
    XSync(fDisplay, False);
    return true;
}

void XSession::Close()
{
    if (fDisplay != nullptr) {
        XCloseDisplay(fDisplay);
        fDisplay = nullptr;
    }
}

unsigned long XSession::FindWindow(const std::string& title)
{
    return Search(fDisplay, DefaultRootWindow(fDisplay), title, 0);
}

// Sleeps until the server sends an event, and returns false once the deadline has passed with none
// pending. Callers look at the state first and wait afterwards: an event that arrives in between
// stays queued and makes the next call return at once, so the change is not missed.
bool XSession::WaitForEvent(std::chrono::steady_clock::time_point deadline)
{
    XFlush(fDisplay);
    // Events that Xlib has already read leave the socket quiet, so its queue is asked before poll
    // is. The loop also covers a poll that ends early or wakes for data that holds no event.
    while (XPending(fDisplay) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast cuts off fractions, so with 0.4 ms left the count is 0 and the wait ends here
        // instead of calling poll with a zero timeout over and over.
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{ConnectionNumber(fDisplay), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    // Any change below the root may be the one awaited: drop the events and look again.
    while (XPending(fDisplay) > 0) {
        XEvent event;
        XNextEvent(fDisplay, &event);
    }
    return true;
}

unsigned long XSession::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    if (fDisplay == nullptr) {
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const unsigned long window = FindWindow(title)) {
            return window;
        }
        if (!WaitForEvent(deadline)) {
            // One last look at the deadline. A title set after the window was mapped raises no
            // event selected on the root, so the window may match now although nothing woke the
            // wait.
            return FindWindow(title);
        }
    }
}

bool XSession::IsAbove(unsigned long a, unsigned long b)
{
    if (fDisplay == nullptr) {
        return false;
    }
    const Window root = DefaultRootWindow(fDisplay);
    // Climbs from a window to its ancestor directly below the root, as only siblings can be
    // compared in stacking order. A parent of 0 means the window is the root itself. A window that
    // has gone gives 0, which makes the answer false.
    auto topLevel = [&](Window window) {
        for (;;) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(fDisplay, window, &rootReturn, &parent, &children, &count)) {
                return Window(0);
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root || parent == 0) {
                return window;
            }
            window = parent;
        }
    };
    const Window topA = topLevel(a);
    const Window topB = topLevel(b);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (topA == 0 || topB == 0 ||
        !XQueryTree(fDisplay, root, &rootReturn, &parent, &children, &count)) {
        return false;
    }
    // The children come bottom first.
    int indexA = -1, indexB = -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == topA) {
            indexA = static_cast<int>(i);
        }
        if (children[i] == topB) {
            indexB = static_cast<int>(i);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    // With children {frame of b, other, frame of a} the indexes are 2 and 0, so a is above. Two
    // windows in the same top-level window get equal indexes and give false, as does one that left
    // the root's list in the meantime.
    return indexA >= 0 && indexB >= 0 && indexA > indexB;
}

bool XSession::MapKey(unsigned keycode, const std::string& plain, const std::string& shifted)
{
    if (fDisplay == nullptr) {
        return false;
    }
    // Both names are looked up before anything is changed, so an unknown one leaves the key as it
    // was.
    KeySym syms[2] = {XStringToKeysym(plain.c_str()), XStringToKeysym(shifted.c_str())};
    if (syms[0] == NoSymbol || syms[1] == NoSymbol) {
        return false;
    }
    // Replaces the keysyms of this one keycode with two, and leaves other keys alone. The mapping
    // belongs to the server, so other clients see it too. The keycode must lie in the server's
    // range; the result vouches for the names only.
    XChangeKeyboardMapping(fDisplay, static_cast<int>(keycode), 2, syms, 1);
    XSync(fDisplay, False);
    return true;
}

bool XSession::WaitForWindowManager(std::chrono::milliseconds timeout)
{
    if (fDisplay == nullptr) {
        return false;
    }
    const Window root = DefaultRootWindow(fDisplay);
    // A new selection replaces this connection's earlier mask on the root, so the bit from Open
    // has to be repeated. Property changes are added because the announcement is a property of the
    // root, and setting it would otherwise not wake the wait.
    XSelectInput(fDisplay, root, SubstructureNotifyMask | PropertyChangeMask);
    const Atom check = XInternAtom(fDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    auto announced = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A missing property is a Success with a count of 0, hence the test for one item. The
        // property can outlast the manager that set it, so finding it is not enough; the probe
        // below settles the matter.
        const bool found = XGetWindowProperty(fDisplay, root, check, 0, 1, False, XA_WINDOW, &type,
                                              &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data != nullptr) {
            XFree(data);
        }
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (announced()) {
            break;
        }
        if (!WaitForEvent(deadline)) {
            if (!announced()) {
                return false;
            }
            break;
        }
    }
    // A window manager announces itself before it manages windows, and a window mapped in
    // between may stay unmapped for good. It runs once it frames a probe window; a probe that
    // is not framed soon is made again.
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        const Window probe = XCreateSimpleWindow(fDisplay, root, 0, 0, 20, 20, 0, 0, 0);
        // Reparenting the probe sends it an event under this mask, which wakes the inner wait. It
        // is selected before the window is mapped so that the event cannot come too early.
        XSelectInput(fDisplay, probe, StructureNotifyMask);
        XMapWindow(fDisplay, probe);
        // A try lasts up to 300 ms but not past the overall deadline: with 100 ms left it gets 100
        // ms.
        const auto attempt = std::min(deadline, std::chrono::steady_clock::now() + 300ms);
        for (;;) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(fDisplay, probe, &rootReturn, &parent, &children, &count)) {
                if (children != nullptr) {
                    XFree(children);
                }
                // Framed means that the probe has been moved under another window. A manager that
                // leaves its clients directly below the root therefore does not satisfy this wait.
                framed = parent != root;
            }
            if (framed || !WaitForEvent(attempt)) {
                break;
            }
        }
        // The probe goes away after a failed try as well as a good one, and the sync has the
        // server remove it before the caller looks at the window tree.
        XDestroyWindow(fDisplay, probe);
        XSync(fDisplay, False);
    }
    return framed;
}

bool XSession::WaitForWindowGone(const std::string& title, std::chrono::milliseconds timeout)
{
    // Without a connection nothing is known about the window, so the answer is false and not
    // "gone".
    if (fDisplay == nullptr) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Search passes over windows that are not viewable, so one that is merely unmapped or has
        // changed its title counts as gone.
        if (FindWindow(title) == 0) {
            return true;
        }
        if (!WaitForEvent(deadline)) {
            return FindWindow(title) == 0;
        }
    }
}

bool XSession::WaitForDialogsGone(unsigned long owner, std::chrono::milliseconds timeout)
{
    if (fDisplay == nullptr) {
        return false;
    }
    const Window root = DefaultRootWindow(fDisplay);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!HasDialogOf(fDisplay, root, owner, 0)) {
            return true;
        }
        if (!WaitForEvent(deadline)) {
            // As in the other waits, the state is checked once more at the deadline, and that
            // check decides the result.
            return !HasDialogOf(fDisplay, root, owner, 0);
        }
    }
}

bool XSession::Frame(unsigned long window, ScreenRect* frame)
{
    if (fDisplay == nullptr) {
        return false;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(fDisplay, window, &attributes)) {
        return false;
    }
    int x = 0, y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to root coordinates. The size is that of the
    // window itself, without its border or decorations. On failure the caller's rectangle is left
    // untouched.
    if (!XTranslateCoordinates(fDisplay, window, DefaultRootWindow(fDisplay), 0, 0, &x, &y,
                               &child)) {
        return false;
    }
    *frame = ScreenRect{x, y, attributes.width, attributes.height};
    return true;
}

bool XSession::Focus(unsigned long window, std::chrono::milliseconds timeout)
{
    ScreenRect frame;
    if (!Frame(window, &frame)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // With None as the source window the pointer moves wherever it was before. The target is the
    // middle of the window: x 100 and width 200 give 200.
    XWarpPointer(fDisplay, None, DefaultRootWindow(fDisplay), 0, 0, 0, 0, frame.x + frame.width / 2,
                 frame.y + frame.height / 2);
    for (;;) {
        // The server refuses the focus to a window that is not viewable, and the error handler
        // hides that refusal. So the focus is read back, and the request is repeated after each
        // wake-up until it holds or time runs out.
        XSetInputFocus(fDisplay, window, RevertToPointerRoot, CurrentTime);
        XSync(fDisplay, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(fDisplay, &focus, &revert);
        if (focus == window) {
            return true;
        }
        // Not viewable yet: wait for the next change of the windows.
        if (!WaitForEvent(deadline)) {
            return false;
        }
    }
}

bool XSession::SendCloseRequest(unsigned long window)
{
    if (fDisplay == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(fDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(fDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window. The result says that the event could be sent, not that the program took it or closed
    // the window; WaitForWindowGone tells that.
    const Status sent = XSendEvent(fDisplay, window, False, NoEventMask, &event);
    XSync(fDisplay, False);
    return sent != 0;
}

namespace {

// Sends a request about window to the root, where window managers listen: window names the subject
// of the message, not its destination. True means that it was sent, not that a manager acted on
// it.
bool SendToRoot(Display* display, unsigned long window, const char* type,
                const std::array<long, 5>& data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size(); i++) {
        event.xclient.data.l[i] = data[i];
    }
    // The redirect bit reaches the window manager, which holds that selection on the root. The
    // notify bit also reaches this connection, which selected it in Open, so the message may wake
    // the next wait once; the waits look again, so that does no harm to their result.
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    return sent != 0;
}

} // namespace

// Unlike SendCloseRequest, this leaves it to the window manager how to close the window, so it
// needs one to be running.
bool XSession::AskToClose(unsigned long window)
{
    if (fDisplay == nullptr) {
        return false;
    }
    // A request from a pager or panel (source 2), no timestamp.
    return SendToRoot(fDisplay, window, "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
}

bool XSession::AskForState(unsigned long window, const std::string& state)
{
    if (fDisplay == nullptr) {
        return false;
    }
    // The atom is created if the server does not know the name, so a misspelt state is still sent
    // and reported as true.
    const long atom = static_cast<long>(XInternAtom(fDisplay, state.c_str(), False));
    // Add (1) the state, from a pager or panel (source 2).
    return SendToRoot(fDisplay, window, "_NET_WM_STATE", {1, atom, 0, 2, 0});
}

std::vector<std::string> XSession::AtomNames(unsigned long window, const std::string& property)
{
    std::vector<std::string> names;
    if (fDisplay == nullptr) {
        return names;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asking for the type ATOM makes a property of another type come back without items, so its
    // contents are not misread as atoms. At most 1024 atoms are read.
    if (XGetWindowProperty(fDisplay, window, XInternAtom(fDisplay, property.c_str(), False), 0,
                           1024, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return names;
    }
    // Xlib stores 32-bit items as longs, the size of Atom, which is what lets the data be read as
    // an array of atoms.
    if (format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; i++) {
            if (char* name = XGetAtomName(fDisplay, atoms[i])) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    XFree(data);
    return names;
}

// Reads the property in pieces of up to 65536 items until no bytes remain. An icon of 256x256
// pixels with its width and height has 65538 items: the first read leaves 8 bytes over, and the
// second starts at offset 65536 and brings the last two.
std::vector<unsigned long> XSession::Cardinals(unsigned long window, const std::string& property)
{
    std::vector<unsigned long> items;
    if (fDisplay == nullptr) {
        return items;
    }
    const Atom atom = XInternAtom(fDisplay, property.c_str(), False);
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(fDisplay, window, atom, offset, 65536, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success) {
            // A failure part way drops the pieces already read, so the caller does not get a
            // truncated list.
            return {};
        }
        if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.insert(items.end(), values, values + count);
        }
        if (data != nullptr) {
            XFree(data);
        }
        // A missing property reports format 0 and ends the loop with an empty list, as does one
        // made of 8-bit or 16-bit items.
        if (format != 32 || after == 0) {
            break;
        }
        // The offset is counted in 32-bit units, not bytes, so the item count can be added as it
        // is.
        offset += static_cast<long>(count);
    }
    return items;
}

bool XSession::SetResources(const std::string& resources)
{
    if (fDisplay == nullptr) {
        return false;
    }
    // Replaces the whole resource string, so settings that should stay must be part of the new
    // one. The sync lets a program started right after this call find the new value.
    XChangeProperty(fDisplay, DefaultRootWindow(fDisplay), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XSync(fDisplay, False);
    return true;
}

bool XSession::Capture(const ScreenRect& area, std::vector<unsigned char>* rgb)
{
    if (fDisplay == nullptr || area.width <= 0 || area.height <= 0) {
        return false;
    }
    // The area must lie within the screen; the server refuses one that sticks out, which ends in a
    // null image and false.
    XImage* image = XGetImage(fDisplay, DefaultRootWindow(fDisplay), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    // The number of zero bits below a colour mask, used to move that channel down to bit 0. Masks
    // ff0000, ff00 and ff give 16, 8 and 0, so pixel 336699 becomes the bytes 33, 66, 99. Channels
    // are not scaled, so full-range values need masks eight bits wide. The test for 0 keeps an
    // empty mask from looping forever.
    auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shift(image->red_mask), gs = shift(image->green_mask),
              bs = shift(image->blue_mask);
    // The rows are packed without padding, the layout that WritePng reads.
    rgb->assign(static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 3, 0);
    size_t i = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            (*rgb)[i++] = static_cast<unsigned char>((p & image->red_mask) >> rs);
            (*rgb)[i++] = static_cast<unsigned char>((p & image->green_mask) >> gs);
            (*rgb)[i++] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    return true;
}

bool XSession::SizeLimits(unsigned long window, ScreenRect* smallest, ScreenRect* largest)
{
    if (fDisplay == nullptr) {
        return false;
    }
    XSizeHints hints{};
    long supplied = 0;
    // Fails when the window has no such hints at all, and then leaves both results untouched. With
    // hints present, the flags tell which fields were set: a minimum of 320x200 alone gives that
    // as smallest and 0x0 as largest.
    if (!XGetWMNormalHints(fDisplay, window, &hints, &supplied)) {
        return false;
    }
    *smallest = ScreenRect{0, 0, (hints.flags & PMinSize) ? hints.min_width : 0,
                           (hints.flags & PMinSize) ? hints.min_height : 0};
    *largest = ScreenRect{0, 0, (hints.flags & PMaxSize) ? hints.max_width : 0,
                          (hints.flags & PMaxSize) ? hints.max_height : 0};
    return true;
}

unsigned long XSession::TransientFor(unsigned long window)
{
    Window owner = 0;
    if (fDisplay == nullptr || !XGetTransientForHint(fDisplay, window, &owner)) {
        return 0;
    }
    return owner;
}

bool XSession::PointerPosition(int* x, int* y)
{
    if (fDisplay == nullptr) {
        return false;
    }
    Window root = 0;
    Window child = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    // Asking relative to the root makes x and y screen coordinates. The call also reports false
    // when the pointer is on another screen of the display.
    return XQueryPointer(fDisplay, DefaultRootWindow(fDisplay), &root, &child, x, y, &windowX,
                         &windowY, &mask) != 0;
}

unsigned long XSession::FocusWindow()
{
    if (fDisplay == nullptr) {
        return 0;
    }
    Window focus = 0;
    int revert = 0;
    // The focus may also be PointerRoot, the value 1, when it follows the pointer; that is not the
    // id of a window, so compare the result before using it in other calls.
    XGetInputFocus(fDisplay, &focus, &revert);
    return focus;
}

std::string XSession::Title(unsigned long window)
{
    return fDisplay != nullptr ? WindowTitle(fDisplay, window) : std::string();
}

bool XSession::Screenshot(const std::string& path, std::string* error)
{
    if (fDisplay == nullptr) {
        if (error != nullptr) {
            *error = "no X connection";
        }
        return false;
    }
    XWindowAttributes attributes{};
    // The result needs no check: if the call fails the size stays 0x0, which Capture refuses.
    XGetWindowAttributes(fDisplay, DefaultRootWindow(fDisplay), &attributes);
    std::vector<unsigned char> rgb;
    if (!Capture(ScreenRect{0, 0, attributes.width, attributes.height}, &rgb)) {
        if (error != nullptr) {
            *error = "XGetImage failed";
        }
        return false;
    }
    if (!WritePng(path, attributes.width, attributes.height, rgb.data())) {
        if (error != nullptr) {
            *error = "cannot write " + path;
        }
        return false;
    }
    return true;
}

} // namespace e2e
