/*
 * Collects the key presses and releases that an X server delivers to a tree of windows. Open
 * connects and selects key events on the tree; Clear and Take make a round trip to the server,
 * then empty Xlib's queue through Drain. They share fDisplay, null while closed, when Clear does
 * nothing and Take returns an empty list.
 */
#include "KeyWatcher.h"

#include <X11/Xlib.h>

#include <poll.h>

namespace e2e {

namespace {

// Xlib's default handler ends the process on an error. A window can vanish between being listed
// and being selected on, so errors are swallowed.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Windows created after this walk get no selection of their own.
void SelectKeys(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return;
    }
    // The watcher's own mask on that window: the application's selection is its own.
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; i++) {
            SelectKeys(display, children[i]);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
}

} // namespace

KeyWatcher::~KeyWatcher()
{
    Close();
}

bool KeyWatcher::Open(const std::string& display, unsigned long window, std::string* error)
{
    Close();
    fDisplay = XOpenDisplay(display.c_str());
    if (fDisplay == nullptr) {
        if (error != nullptr) {
            *error = "cannot open the X display " + display;
        }
        return false;
    }
    // The handler is process-wide, and Close leaves it installed.
    XSetErrorHandler(&IgnoreXError);
    SelectKeys(fDisplay, window);
    // Waits until the server has handled the selections, so keys typed after Open are seen.
    XSync(fDisplay, False);
    return true;
}

void KeyWatcher::Close()
{
    if (fDisplay != nullptr) {
        XCloseDisplay(fDisplay);
        fDisplay = nullptr;
    }
}

void KeyWatcher::Drain(std::vector<Key>* keys)
{
    while (XPending(fDisplay) > 0) {
        XEvent event;
        XNextEvent(fDisplay, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            keys->push_back({event.type == KeyPress, event.xkey.keycode,
                             static_cast<unsigned long>(event.xkey.time)});
        }
    }
}

void KeyWatcher::Clear()
{
    if (fDisplay == nullptr) {
        return;
    }
    // A round trip: every event the server sent before it is in our queue.
    XSync(fDisplay, False);
    std::vector<Key> dropped;
    Drain(&dropped);
}

std::vector<KeyWatcher::Key> KeyWatcher::Take(size_t count, std::chrono::milliseconds timeout)
{
    std::vector<Key> keys;
    if (fDisplay == nullptr) {
        return keys;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    XSync(fDisplay, False);
    Drain(&keys);
    while (keys.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // Drain has just emptied Xlib's queue: events already read into it would not wake poll.
        pollfd p{ConnectionNumber(fDisplay), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
        Drain(&keys);
    }
    XSync(fDisplay, False);
    Drain(&keys);
    return keys;
}

} // namespace e2e
