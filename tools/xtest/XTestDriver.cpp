/*
 * Turns key, pointer and button events into XTEST requests on one X connection and stamps them
 * with the monotonic clock. Open must succeed first; key lookups and sending all go through the
 * connection it stores. Single-event calls and Play both end in Send, which flushes and takes the
 * time. TypingSchedule only builds a list, which Play then sorts, paces with WaitUntil and sends.
 */
#include "XTestDriver.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace xtest {

int64_t MonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Returns at once when the target has already passed. With target 1500000 and spin 200, the sleep
// ends at 1499800, that is 1 s and 499800000 ns, and the loop below covers the last 200
// microseconds.
void WaitUntil(int64_t targetUs, int64_t spinUs)
{
    const int64_t sleepUntil = targetUs - spinUs;
    if (MonotonicMicros() < sleepUntil) {
        timespec ts{};
        ts.tv_sec = sleepUntil / 1000000;
        ts.tv_nsec = (sleepUntil % 1000000) * 1000;
        // The deadline is absolute, so a sleep cut short by a signal resumes with the same ts and
        // does not grow longer.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    while (MonotonicMicros() < targetUs) {
    }
}

XTestDriver::~XTestDriver()
{
    Close();
}

bool XTestDriver::Open(const char* displayName)
{
    // Drops an earlier connection first, so that reopening does not leak it.
    Close();
    fError.clear();
    if (displayName != nullptr && displayName[0] == '\0') {
        displayName = nullptr;
    }
    fDisplay = XOpenDisplay(displayName);
    if (fDisplay == nullptr) {
        // Names the display Xlib tried; DISPLAY may be unset, hence the null check below.
        const char* shown = displayName != nullptr ? displayName : std::getenv("DISPLAY");
        fError = std::string("cannot open the X display \"") + (shown ? shown : "") + "\"";
        return false;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(fDisplay, &eventBase, &errorBase, &major, &minor)) {
        fError = "the X server has no XTEST extension";
        // Leaves IsOpen() false after this failure; Close does not touch fError, so the message
        // survives.
        Close();
        return false;
    }
    // Our fake events must not be held back by another client's grab of the server.
    XTestGrabControl(fDisplay, True);
    return true;
}

void XTestDriver::Close()
{
    if (fDisplay != nullptr) {
        XCloseDisplay(fDisplay);
        fDisplay = nullptr;
    }
}

unsigned XTestDriver::KeycodeFor(const std::string& nameOrNumber)
{
    if (fDisplay == nullptr || nameOrNumber.empty()) {
        return 0;
    }
    // A single digit is left to the keysym lookup: "1" is the key labelled 1, while "38" is
    // keycode 38. Numbers outside 8 to 255, the range of X keycodes, give 0, as "300" does.
    if (std::all_of(nameOrNumber.begin(), nameOrNumber.end(),
                    [](char c) { return c >= '0' && c <= '9'; }) &&
        nameOrNumber.size() > 1) {
        const unsigned long code = std::strtoul(nameOrNumber.c_str(), nullptr, 10);
        return code >= 8 && code <= 255 ? static_cast<unsigned>(code) : 0;
    }
    const KeySym sym = XStringToKeysym(nameOrNumber.c_str());
    if (sym == NoSymbol) {
        return 0;
    }
    return XKeysymToKeycode(fDisplay, sym);
}

// Shift is inferred by comparing the key's unshifted keysym with the wanted one: on a usual layout
// 'A' finds the key whose plain keysym is 'a', so they differ and shift is true. The outputs are
// written only on success.
bool XTestDriver::KeyForCharacter(char c, unsigned* keycode, bool* shift)
{
    if (fDisplay == nullptr) {
        return false;
    }
    KeySym sym = NoSymbol;
    switch (c) {
    case '\n':
        sym = XK_Return;
        break;
    case '\t':
        sym = XK_Tab;
        break;
    case '\b':
        sym = XK_BackSpace;
        break;
    default:
        // Bytes above ASCII fail here whether char is signed (negative) or unsigned (above 0x7e).
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
        sym = static_cast<KeySym>(c); // ASCII keysyms are their characters
    }
    const KeyCode code = XKeysymToKeycode(fDisplay, sym);
    if (code == 0) {
        return false;
    }
    *keycode = code;
    *shift = XkbKeycodeToKeysym(fDisplay, code, 0, 0) != sym;
    return true;
}

// Needs an open connection. With the default 15000 hold and gap, "a" goes down at 0 and up at
// 15000, and the next key starts at 30000. "A" puts Shift down at 0, the key down at 7500 and up
// at 22500, Shift up at 30000, and the next key starts at 45000.
std::vector<ScheduledEvent> XTestDriver::TypingSchedule(const std::string& text, int64_t holdUs,
                                                        int64_t gapUs)
{
    std::vector<ScheduledEvent> schedule;
    const unsigned shiftKey = XKeysymToKeycode(fDisplay, XK_Shift_L);
    int64_t t = 0;
    for (char c : text) {
        unsigned keycode = 0;
        bool shift = false;
        if (!KeyForCharacter(c, &keycode, &shift)) {
            // A skipped character does not advance t, so it leaves no pause.
            continue;
        }
        auto add = [&](ScheduledEvent::Kind kind, unsigned code, int64_t at) {
            ScheduledEvent e;
            e.kind = kind;
            e.keycode = code;
            e.offsetUs = at;
            schedule.push_back(e);
        };
        if (shift) {
            add(ScheduledEvent::Kind::kKeyDown, shiftKey, t);
            t += gapUs / 2;
        }
        add(ScheduledEvent::Kind::kKeyDown, keycode, t);
        t += holdUs;
        add(ScheduledEvent::Kind::kKeyUp, keycode, t);
        if (shift) {
            t += gapUs / 2;
            add(ScheduledEvent::Kind::kKeyUp, shiftKey, t);
        }
        t += gapUs;
    }
    return schedule;
}

int64_t XTestDriver::Send(const ScheduledEvent& event)
{
    if (fDisplay == nullptr) {
        return 0;
    }
    switch (event.kind) {
    case ScheduledEvent::Kind::kKeyDown:
        XTestFakeKeyEvent(fDisplay, event.keycode, True, CurrentTime);
        break;
    case ScheduledEvent::Kind::kKeyUp:
        XTestFakeKeyEvent(fDisplay, event.keycode, False, CurrentTime);
        break;
    case ScheduledEvent::Kind::kMove:
        // Screen -1 means the screen the pointer is on.
        XTestFakeMotionEvent(fDisplay, -1, event.x, event.y, CurrentTime);
        break;
    case ScheduledEvent::Kind::kButtonDown:
        XTestFakeButtonEvent(fDisplay, event.button, True, CurrentTime);
        break;
    case ScheduledEvent::Kind::kButtonUp:
        XTestFakeButtonEvent(fDisplay, event.button, False, CurrentTime);
        break;
    }
    // Xlib buffers requests; without the flush the event could still sit in the client when its
    // time is taken.
    XFlush(fDisplay);
    return MonotonicMicros();
}

int64_t XTestDriver::KeyDown(unsigned keycode)
{
    ScheduledEvent e;
    e.kind = ScheduledEvent::Kind::kKeyDown;
    e.keycode = keycode;
    return Send(e);
}

int64_t XTestDriver::KeyUp(unsigned keycode)
{
    ScheduledEvent e;
    e.kind = ScheduledEvent::Kind::kKeyUp;
    e.keycode = keycode;
    return Send(e);
}

int64_t XTestDriver::MoveTo(int x, int y)
{
    ScheduledEvent e;
    e.kind = ScheduledEvent::Kind::kMove;
    e.x = x;
    e.y = y;
    return Send(e);
}

int64_t XTestDriver::ButtonDown(unsigned button)
{
    ScheduledEvent e;
    e.kind = ScheduledEvent::Kind::kButtonDown;
    e.button = button;
    return Send(e);
}

int64_t XTestDriver::ButtonUp(unsigned button)
{
    ScheduledEvent e;
    e.kind = ScheduledEvent::Kind::kButtonUp;
    e.button = button;
    return Send(e);
}

// Returns the time of the press, not of the move or the release.
int64_t XTestDriver::Click(int x, int y, unsigned button)
{
    MoveTo(x, y);
    const int64_t down = ButtonDown(button);
    ButtonUp(button);
    Sync();
    return down;
}

void XTestDriver::Tap(unsigned keycode, int64_t holdUs)
{
    const int64_t down = KeyDown(keycode);
    // The hold counts from the time the press was flushed.
    WaitUntil(down + holdUs);
    KeyUp(keycode);
}

void XTestDriver::Sync()
{
    if (fDisplay != nullptr) {
        // False keeps events already queued on the connection instead of discarding them.
        XSync(fDisplay, False);
    }
}

std::vector<SentEvent> XTestDriver::Play(std::vector<ScheduledEvent> schedule, int64_t leadUs)
{
    // Stability keeps events with equal offsets in their given order, such as a move followed by a
    // press at the same point.
    std::stable_sort(
        schedule.begin(), schedule.end(),
        [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.offsetUs < b.offsetUs; });
    std::vector<SentEvent> sent;
    sent.reserve(schedule.size());
    const int64_t start = MonotonicMicros() + leadUs;
    for (const ScheduledEvent& event : schedule) {
        // Offsets count from one fixed start, so a late event does not push back the ones after
        // it; those already due go out without waiting.
        WaitUntil(start + event.offsetUs);
        sent.push_back(SentEvent{event, Send(event)});
    }
    // Syncing once at the end keeps server round trips out of the timed loop.
    Sync();
    return sent;
}

} // namespace xtest
