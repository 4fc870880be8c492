/*
 * The key events the X server delivers to a window, seen from a connection of the test's own:
 * each with the server's time, in milliseconds. That is the clock the application's stamps
 * follow (the display thread bounds a late receipt by it), so the holds and latencies of these
 * events are those the application records, to within the server's millisecond. A test types
 * a schedule and compares it with what came to learn whether a loaded machine typed the rhythm
 * it was given.
 *
 * The watcher selects key events on the window and every window inside it, beside the
 * application's own selection; it never takes the keyboard or changes what the window gets.
 */
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

class KeyWatcher {
public:
    struct Key {
        bool down = false;
        unsigned keycode = 0;
        unsigned long timeMs = 0; // the X server's time of the event
    };

    KeyWatcher() = default;
    ~KeyWatcher();
    KeyWatcher(const KeyWatcher&) = delete;
    KeyWatcher& operator=(const KeyWatcher&) = delete;

    // Connects to the display and watches the window's key events. False, with error set, when
    // the display cannot be opened.
    bool Open(const std::string& display, unsigned long window, std::string* error);
    void Close();

    // Drops the events delivered so far.
    void Clear();
    // The events delivered since the last Clear or Take, once count of them have come or at the
    // deadline, together with any others the server had sent by then.
    std::vector<Key> Take(size_t count, std::chrono::milliseconds timeout);

private:
    void Drain(std::vector<Key>* keys);

    _XDisplay* fDisplay = nullptr;
};

} // namespace e2e
