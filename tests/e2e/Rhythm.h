/*
 * A typist's rhythm: how long each key of a word is held and how long the typist waits after
 * releasing it before pressing the next one, with a small jitter drawn from a seeded generator
 * so that every entry differs a little and every run types the same entries.
 */
#pragma once

#include "KeyWatcher.h"

#include <XTestDriver.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace e2e {

struct Rhythm {
    std::vector<int64_t> holdUs; // one per key of the word
    std::vector<int64_t> gapUs;  // release of key k to press of key k + 1
    int64_t jitterUs = 0;        // each hold and gap moves by up to this much either way
};

// The schedule that types word in the rhythm, then presses Enter when pressEnter is set. Keys
// of the word cycle through the rhythm's holds and gaps when the word is longer. Empty when a
// character has no key on this keyboard or needs Shift (an entry is lower case only).
std::vector<xtest::ScheduledEvent> EntrySchedule(xtest::XTestDriver& driver,
                                                 const std::string& word, const Rhythm& rhythm,
                                                 std::mt19937& random, bool pressEnter = true);

// How the keys the X server delivered follow the schedule of an entry (its keys, no Enter).
struct TypingCheck {
    // Each key of the schedule came down and up once, in the schedule's order, and nothing else.
    bool sameKeys = false;
    // The largest difference between a hold or a release-to-press latency of the schedule and
    // the same one as delivered, in microseconds.
    int64_t worstUs = 0;
    // What strayed: the first key that did not come as scheduled, or the worst value.
    std::string what;
};
TypingCheck CompareTyping(const std::vector<xtest::ScheduledEvent>& schedule,
                          const std::vector<KeyWatcher::Key>& delivered);

} // namespace e2e
