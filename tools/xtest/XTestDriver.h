/*
 * A driver of the X server's test extension: it plays a schedule of key and pointer events at
 * given microsecond offsets and logs when each one was sent.
 *
 * The log is the ground truth of keyboard timing tests: each event's time is taken on the
 * monotonic clock right after the request was flushed to the server. The driver sleeps until
 * shortly before an event is due and spins for the last stretch, so events leave within a few
 * microseconds of their schedule on an idle machine.
 *
 * A driver owns its own connection to the X server; use one driver from one thread.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace xtest {

// Microseconds on CLOCK_MONOTONIC.
int64_t MonotonicMicros();

struct ScheduledEvent {
    enum class Kind { kKeyDown, kKeyUp, kMove, kButtonDown, kButtonUp };
    Kind kind = Kind::kKeyDown;
    // Offset from the start of the schedule, in microseconds.
    int64_t offsetUs = 0;
    // X keycode of a key event.
    unsigned keycode = 0;
    // Screen point of a pointer event (kMove; button events press where the pointer is).
    int x = 0;
    int y = 0;
    unsigned button = 1;
};

struct SentEvent {
    ScheduledEvent event;
    // When the event was flushed to the server, CLOCK_MONOTONIC microseconds.
    int64_t sentUs = 0;
};

class XTestDriver {
public:
    XTestDriver() = default;
    ~XTestDriver();
    XTestDriver(const XTestDriver&) = delete;
    XTestDriver& operator=(const XTestDriver&) = delete;

    // Connects to the display (null or empty: $DISPLAY). False, with Error() set, when the
    // display cannot be opened or lacks the test extension.
    bool Open(const char* displayName = nullptr);
    void Close();
    bool IsOpen() const { return fDisplay != nullptr; }
    const std::string& Error() const { return fError; }

    // The keycode of a keysym name ("a", "1", "Return", "KP_Enter", "Shift_L"), or a keycode
    // written as a decimal number of two or more digits ("38"); 0 when the name is unknown or
    // has no key on this keyboard.
    unsigned KeycodeFor(const std::string& nameOrNumber);

    // The key that types an ASCII character, and whether it needs Shift; false when no key
    // of this keyboard types it. '\n' is Return, '\t' Tab, '\b' BackSpace.
    bool KeyForCharacter(char c, unsigned* keycode, bool* shift);
    // A schedule that types the text from offset 0: each character's key held holdUs, then
    // gapUs until the next key (Shift around the characters that need it). Characters no key
    // types are left out.
    std::vector<ScheduledEvent> TypingSchedule(const std::string& text, int64_t holdUs = 15000,
                                               int64_t gapUs = 15000);

    // Single events, sent at once. Each returns the time it was flushed.
    int64_t KeyDown(unsigned keycode);
    int64_t KeyUp(unsigned keycode);
    int64_t MoveTo(int x, int y);
    int64_t ButtonDown(unsigned button = 1);
    int64_t ButtonUp(unsigned button = 1);
    // Moves to the point, presses and releases the button.
    int64_t Click(int x, int y, unsigned button = 1);
    // Presses and releases a key, holding it for holdUs.
    void Tap(unsigned keycode, int64_t holdUs = 20000);
    // Waits until the server has processed every request sent so far.
    void Sync();

    // Plays the schedule, sorted by offset, starting leadUs from now. Returns what was sent,
    // in order, with the times.
    std::vector<SentEvent> Play(std::vector<ScheduledEvent> schedule, int64_t leadUs = 20000);

private:
    int64_t Send(const ScheduledEvent& event);

    _XDisplay* fDisplay = nullptr;
    std::string fError;
};

// Sleeps until the monotonic clock reaches targetUs: a kernel sleep until spinUs before it,
// then a busy wait.
void WaitUntil(int64_t targetUs, int64_t spinUs = 200);

} // namespace xtest
