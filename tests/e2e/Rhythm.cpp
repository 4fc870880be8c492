/*
 * Turns a word into a timed list of key presses and releases, and measures how far delivered
 * events strayed from such a list. EntrySchedule counts microseconds from 0, while the delivered
 * events carry milliseconds. CompareTyping first requires the same keys in the same order, and
 * only then compares the intervals between neighbouring events.
 */
#include "Rhythm.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace e2e {

namespace {

// Enter is pressed a while after the last key is released, and held briefly.
constexpr int64_t kEnterGapUs = 120000;
constexpr int64_t kEnterHoldUs = 40000;

} // namespace

// The list comes back empty when there are no holds, no gaps for a word of several letters, a
// character without a key or needing Shift, or no Return key. Holds and gaps start over when the
// word outruns them.
std::vector<xtest::ScheduledEvent> EntrySchedule(xtest::XTestDriver& driver,
                                                 const std::string& word, const Rhythm& rhythm,
                                                 std::mt19937& random, bool pressEnter)
{
    using Kind = xtest::ScheduledEvent::Kind;
    std::vector<xtest::ScheduledEvent> schedule;
    if (rhythm.holdUs.empty() || (rhythm.gapUs.empty() && word.size() > 1)) {
        return schedule;
    }
    // jitterUs must not be negative: the distribution needs its lower bound no greater than its
    // upper.
    std::uniform_int_distribution<int64_t> jitter(-rhythm.jitterUs, rhythm.jitterUs);
    auto event = [](Kind kind, int64_t at, unsigned keycode) {
        xtest::ScheduledEvent e;
        e.kind = kind;
        e.offsetUs = at;
        e.keycode = keycode;
        return e;
    };
    int64_t at = 0;
    for (size_t k = 0; k < word.size(); k++) {
        unsigned keycode = 0;
        bool shift = false;
        if (!driver.KeyForCharacter(word[k], &keycode, &shift) || shift) {
            return {};
        }
        // With holds 90000 and 70000, a gap of 150000 and no jitter, two letters go down at 0 and
        // 240000 and up at 90000 and 310000; Enter goes down at 430000.
        const int64_t hold = rhythm.holdUs[k % rhythm.holdUs.size()] + jitter(random);
        schedule.push_back(event(Kind::kKeyDown, at, keycode));
        schedule.push_back(event(Kind::kKeyUp, at + hold, keycode));
        at += hold;
        if (k + 1 < word.size()) {
            at += rhythm.gapUs[k % rhythm.gapUs.size()] + jitter(random);
        }
    }
    if (pressEnter) {
        const unsigned enter = driver.KeycodeFor("Return");
        if (enter == 0) {
            return {};
        }
        at += kEnterGapUs;
        schedule.push_back(event(Kind::kKeyDown, at, enter));
        schedule.push_back(event(Kind::kKeyUp, at + kEnterHoldUs, enter));
    }
    return schedule;
}

TypingCheck CompareTyping(const std::vector<xtest::ScheduledEvent>& schedule,
                          const std::vector<KeyWatcher::Key>& deliveredKeys)
{
    using Kind = xtest::ScheduledEvent::Kind;
    TypingCheck check;
    std::vector<xtest::ScheduledEvent> keys;
    for (const auto& event : schedule) {
        if (event.kind == Kind::kKeyDown || event.kind == Kind::kKeyUp) {
            keys.push_back(event);
        }
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.offsetUs < b.offsetUs; });
    // The server puts a key-up of a key that is not down before each XTest key-down (at the
    // same time). It releases nothing, and the recorder drops a release without a press: it
    // is left out here too.
    std::vector<KeyWatcher::Key> delivered;
    std::set<unsigned> down;
    for (const KeyWatcher::Key& key : deliveredKeys) {
        if (key.down) {
            down.insert(key.keycode);
        } else if (down.erase(key.keycode) == 0) {
            continue;
        }
        delivered.push_back(key);
    }
    // Runs to the longer length, so a missing or extra event is a mismatch too.
    for (size_t i = 0; i < std::max(keys.size(), delivered.size()); i++) {
        if (i >= keys.size() || i >= delivered.size() || keys[i].keycode != delivered[i].keycode ||
            (keys[i].kind == Kind::kKeyDown) != delivered[i].down) {
            check.what =
                "event " + std::to_string(i) + " of " + std::to_string(keys.size()) +
                " scheduled came as " +
                (i < delivered.size() ? std::string(delivered[i].down ? "down" : "up") +
                                            " of key " + std::to_string(delivered[i].keycode)
                                      : std::string("nothing")) +
                " (" + std::to_string(delivered.size()) + " delivered)";
            return check;
        }
    }
    check.sameKeys = true;
    // Between any two consecutive events: a hold (down to up) or a latency (up to down).
    for (size_t i = 1; i < keys.size(); i++) {
        // Only differences count, so the two clocks need no common origin. A hold of 90000 with
        // stamps 1000 and 1093 is seen as 93000, so 3000 off.
        const int64_t scheduled = keys[i].offsetUs - keys[i - 1].offsetUs;
        const int64_t seen = (static_cast<int64_t>(delivered[i].timeMs) -
                              static_cast<int64_t>(delivered[i - 1].timeMs)) *
                             1000;
        const int64_t off = std::llabs(seen - scheduled);
        // The first interval fills in the text even when exactly on time; later ones replace it
        // only when further off.
        if (off > check.worstUs || check.what.empty()) {
            check.worstUs = std::max(check.worstUs, off);
            if (off == check.worstUs) {
                // While presses and releases alternate, i = 1 is the hold of key 1, i = 2 the
                // latency before key 2.
                check.what = std::string(keys[i].kind == Kind::kKeyUp ? "hold" : "latency") +
                             " of key " + std::to_string(i / 2 + 1) + ": " +
                             std::to_string(scheduled / 1000.0) + " ms scheduled, " +
                             std::to_string(seen / 1000) + " ms delivered";
            }
        }
    }
    return check;
}

} // namespace e2e
