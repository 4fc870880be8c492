// keytiming: how faithfully the kit records key timing on a real X display.
//
// Starts Xvfb and kit_demo, then plays a schedule of keys into the demo's field with our XTest
// driver: holds from 30 to 200 ms, gaps from 5 to 150 ms, and overlapping keys (the next key
// goes down before the previous one comes up). Every offset falls anywhere within its
// millisecond, so stamps that only keep whole milliseconds show their error here (the run
// also reports what such stamps would score). The demo's key filter reports every key-down
// and key-up with its "when"; the driver logs when it sent each event. For every key its hold
// (up - down) and, from the second key on, its latency (down - previous key's up) are computed
// from both, and the differences are the errors reported.
//
// The last line reads:
//   key timing error: median X ms, p95 Y ms, max Z ms over N intervals
#include "Harness.h"

#include <bkit/X11KeyMap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Stats {
    double median = 0, p95 = 0, max = 0;
    size_t count = 0;
};

Stats Summarise(std::vector<double> values)
{
    Stats s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
        return values[std::min(i, values.size() - 1)];
    };
    s.median = at(0.5);
    s.p95 = at(0.95);
    s.max = values.back();
    return s;
}

struct Key {
    unsigned keycode = 0;
    int64_t downUs = 0; // offsets in the schedule
    int64_t upUs = 0;
};

// The schedule: keys from a set of letters, never the same key twice in a row, at most two
// keys down at once.
std::vector<Key> MakeSchedule(xtest::XTestDriver& driver, int count, unsigned seed)
{
    const char* letters = "asdfghjklqwertyuiopzxcvbnm";
    std::mt19937 random(seed);
    auto uniform = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    // Microseconds from `from` to `to` milliseconds, anywhere within the millisecond.
    auto uniformUs = [&](int from, int to) {
        return static_cast<int64_t>(
            std::uniform_int_distribution<int>(from * 1000, to * 1000 + 999)(random));
    };
    std::vector<Key> keys;
    size_t previous = 99;
    for (int i = 0; i < count; ++i) {
        size_t letter = 0;
        do {
            letter = static_cast<size_t>(uniform(0, 25));
        } while (letter == previous || (keys.size() >= 2 && letters[letter] == letters[previous]));
        previous = letter;
        Key k;
        k.keycode = driver.KeycodeFor(std::string(1, letters[letter]));
        const int kind = uniform(0, 9);
        int64_t gapUs = 0;
        if (i == 0) {
            gapUs = 0;
        } else if (kind < 2) {
            gapUs = -uniformUs(10, 25); // overlaps the previous key
        } else if (kind < 3) {
            gapUs = uniformUs(5, 5); // a quick gap of 5 ms and a fraction
        } else {
            gapUs = uniformUs(20, 150);
        }
        const int64_t previousUp = keys.empty() ? 0 : keys.back().upUs;
        k.downUs = keys.empty() ? 0 : previousUp + gapUs;
        if (!keys.empty() && k.downUs <= keys.back().downUs) {
            k.downUs = keys.back().downUs + uniformUs(5, 5); // an overlap never starts first
        }
        k.upUs = k.downUs + uniformUs(30, 200);
        // An overlapping key's up comes after the previous key's up, so that at most two keys
        // are down at once.
        if (k.upUs <= previousUp + 5000) {
            k.upUs = previousUp + 5000 + uniformUs(10, 60);
        }
        keys.push_back(k);
    }
    return keys;
}

int Fail(const std::string& why)
{
    std::fprintf(stderr, "keytiming: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 100;
    unsigned seed = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0) {
            count = std::max(2, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }

    e2e::Harness harness(KEYTIMING_ARTIFACT_DIR, "keytiming");
    if (!harness.Start()) {
        return Fail(harness.Error());
    }
    const std::string logPath = harness.ArtifactPath("log.jsonl");
    std::filesystem::remove(logPath);
    e2e::JsonLog log(logPath);
    process::ChildProcess* demo =
        harness.Launch("kit_demo", KIT_DEMO_PATH, {}, {{"DEMO_LOG", logPath}});
    if (demo == nullptr) {
        return Fail(harness.Error());
    }
    const unsigned long window = harness.WaitForWindow("Kit Demo");
    if (window == 0 ||
        !log.WaitFor(e2e::JsonLog::Event("ready"), 20s, 0, nullptr, demo->ExitDescriptor())) {
        return Fail("kit_demo did not show its window");
    }
    if (!harness.Focus(window)) {
        return Fail("cannot focus the window");
    }

    xtest::XTestDriver& driver = harness.Driver();
    const std::vector<Key> keys = MakeSchedule(driver, count, seed);
    std::vector<xtest::ScheduledEvent> schedule;
    for (const Key& k : keys) {
        xtest::ScheduledEvent down;
        down.kind = xtest::ScheduledEvent::Kind::kKeyDown;
        down.keycode = k.keycode;
        down.offsetUs = k.downUs;
        schedule.push_back(down);
        xtest::ScheduledEvent up = down;
        up.kind = xtest::ScheduledEvent::Kind::kKeyUp;
        up.offsetUs = k.upUs;
        schedule.push_back(up);
    }
    const std::vector<xtest::SentEvent> sent = driver.Play(schedule, 50000);

    // The driver's own precision: when it sent each event against the plan.
    std::vector<double> jitter;
    const int64_t start = sent.front().sentUs - sent.front().event.offsetUs;
    for (const xtest::SentEvent& s : sent) {
        jitter.push_back(std::fabs(static_cast<double>(s.sentUs - start - s.event.offsetUs)) /
                         1000.0);
    }

    // Sent times per key code in order, downs and ups apart.
    std::map<int32_t, std::vector<int64_t>> sentDowns, sentUps;
    for (const xtest::SentEvent& s : sent) {
        const int32_t code = bkit::KitKeyForX11Keycode(s.event.keycode);
        (s.event.kind == xtest::ScheduledEvent::Kind::kKeyDown ? sentDowns : sentUps)[code]
            .push_back(s.sentUs);
    }

    // Wait for the last key-up's notification: as many ups as keys.
    size_t ups = 0;
    auto countUps = [&](const e2e::JsonValue& v) {
        if (v["event"].AsString() == "key" && v["what"].AsString() == "up") {
            ++ups;
        }
        return ups >= keys.size();
    };
    if (!log.WaitFor(countUps, 30s, 0, nullptr, demo->ExitDescriptor())) {
        return Fail("only " + std::to_string(ups) + " of " + std::to_string(keys.size()) +
                    " key-ups were recorded");
    }

    std::map<int32_t, std::vector<int64_t>> gotDowns, gotUps;
    for (const e2e::JsonValue& v : log.Entries()) {
        if (v["event"].AsString() != "key") {
            continue;
        }
        const auto code = static_cast<int32_t>(v["key"].AsInt());
        (v["what"].AsString() == "down" ? gotDowns : gotUps)[code].push_back(
            static_cast<int64_t>(v["when"].AsNumber()));
    }

    // Each key's sent and recorded down and up times, matched by key code and order.
    std::map<int32_t, size_t> seenDowns, seenUps;
    struct Times {
        int64_t sentDown, sentUp, gotDown, gotUp;
    };
    std::vector<Times> times;
    for (const Key& k : keys) {
        const int32_t code = bkit::KitKeyForX11Keycode(k.keycode);
        const size_t d = seenDowns[code]++;
        const size_t u = seenUps[code]++;
        if (d >= gotDowns[code].size() || u >= gotUps[code].size()) {
            return Fail("a key was not recorded (code " + std::to_string(code) + ")");
        }
        times.push_back(
            Times{sentDowns[code][d], sentUps[code][u], gotDowns[code][d], gotUps[code][u]});
    }

    // What stamps that keep only whole milliseconds would score on the same keys.
    auto whole = [](int64_t us) { return us - ((us % 1000) + 1000) % 1000; };
    std::vector<double> millisecondErrors;
    for (size_t i = 0; i < times.size(); ++i) {
        const Times& t = times[i];
        millisecondErrors.push_back(
            std::fabs(static_cast<double>((whole(t.gotUp) - whole(t.gotDown)) -
                                          (t.sentUp - t.sentDown))) /
            1000.0);
        if (i > 0) {
            const Times& p = times[i - 1];
            millisecondErrors.push_back(
                std::fabs(static_cast<double>((whole(t.gotDown) - whole(p.gotUp)) -
                                              (t.sentDown - p.sentUp))) /
                1000.0);
        }
    }

    std::vector<double> errors, holdErrors, latencyErrors, delays;
    for (size_t i = 0; i < times.size(); ++i) {
        const Times& t = times[i];
        const double hold = static_cast<double>((t.gotUp - t.gotDown) - (t.sentUp - t.sentDown));
        holdErrors.push_back(std::fabs(hold) / 1000.0);
        delays.push_back(static_cast<double>(t.gotDown - t.sentDown) / 1000.0);
        delays.push_back(static_cast<double>(t.gotUp - t.sentUp) / 1000.0);
        if (i > 0) {
            const Times& p = times[i - 1];
            const double latency =
                static_cast<double>((t.gotDown - p.gotUp) - (t.sentDown - p.sentUp));
            latencyErrors.push_back(std::fabs(latency) / 1000.0);
        }
    }
    errors = holdErrors;
    errors.insert(errors.end(), latencyErrors.begin(), latencyErrors.end());

    auto print = [](const char* what, const Stats& s) {
        std::printf("%s: median %.3f ms, p95 %.3f ms, max %.3f ms over %zu\n", what, s.median,
                    s.p95, s.max, s.count);
    };
    int overlaps = 0, quick = 0;
    for (size_t i = 1; i < keys.size(); ++i) {
        overlaps += keys[i].downUs < keys[i - 1].upUs;
        const int64_t gap = keys[i].downUs - keys[i - 1].upUs;
        quick += gap >= 5000 && gap < 6000;
    }
    std::printf("%zu keys, %d overlapping the previous one, %d after a 5 ms gap (seed %u)\n",
                keys.size(), overlaps, quick, seed);
    print("driver send error vs plan", Summarise(jitter));
    print("delivery delay (when - sent)", Summarise(delays));
    print("hold error", Summarise(holdErrors));
    print("latency error", Summarise(latencyErrors));
    print("with whole-millisecond stamps", Summarise(millisecondErrors));
    const Stats all = Summarise(errors);
    std::printf("key timing error: median %.3f ms, p95 %.3f ms, max %.3f ms over %zu intervals\n",
                all.median, all.p95, all.max, all.count);
    return 0;
}
