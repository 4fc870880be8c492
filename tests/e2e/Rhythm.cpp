#include "Rhythm.h"

namespace e2e {

namespace {

// Enter is pressed a while after the last key is released, and held briefly.
constexpr int64_t kEnterGapUs = 120000;
constexpr int64_t kEnterHoldUs = 40000;

} // namespace

std::vector<xtest::ScheduledEvent> EntrySchedule(xtest::XTestDriver& driver,
                                                 const std::string& word, const Rhythm& rhythm,
                                                 std::mt19937& random, bool pressEnter)
{
    using Kind = xtest::ScheduledEvent::Kind;
    std::vector<xtest::ScheduledEvent> schedule;
    if (rhythm.holdUs.empty() || (rhythm.gapUs.empty() && word.size() > 1)) {
        return schedule;
    }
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

} // namespace e2e
