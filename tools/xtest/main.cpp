// morvane-xtest: plays a schedule of key and pointer events through the X test extension and
// prints when each event was sent.
//
// Schedule lines (from a file, or standard input with "-"), '#' starts a comment:
//   <offset_us> down <key>       a key goes down; key is a keysym name or an X keycode (>= 10)
//   <offset_us> up <key>
//   <offset_us> move <x> <y>     the pointer moves to a screen point
//   <offset_us> press [button]   a pointer button goes down (1 when not given)
//   <offset_us> release [button]
//   <offset_us> click <x> <y> [button]   move, press and release
// Output: one line per event sent, "<sent_us> <the schedule line>", CLOCK_MONOTONIC microseconds.
#include "XTestDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: morvane-xtest [--display NAME] [--out FILE] SCHEDULE|-\n"
                         "  schedule lines: <offset_us> down|up <key> | move <x> <y> |\n"
                         "                  press|release [button] | click <x> <y> [button]\n");
}

struct Line {
    xtest::ScheduledEvent event;
    std::string text;
};

bool Parse(xtest::XTestDriver& driver, std::istream& in, std::vector<Line>* out)
{
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::string original = text;
        if (const auto hash = text.find('#'); hash != std::string::npos) {
            text.erase(hash);
        }
        std::istringstream words(text);
        long long offset = 0;
        std::string verb;
        if (!(words >> offset)) {
            continue; // blank or comment line
        }
        if (!(words >> verb) || offset < 0) {
            std::fprintf(stderr, "morvane-xtest: line %d: expected \"<offset_us> <verb> ...\"\n",
                         number);
            return false;
        }
        auto add = [&](xtest::ScheduledEvent e) {
            e.offsetUs = offset;
            out->push_back(Line{e, original});
        };
        xtest::ScheduledEvent e;
        if (verb == "down" || verb == "up") {
            std::string key;
            words >> key;
            e.kind = verb == "down" ? xtest::ScheduledEvent::Kind::kKeyDown
                                    : xtest::ScheduledEvent::Kind::kKeyUp;
            e.keycode = driver.KeycodeFor(key);
            if (e.keycode == 0) {
                std::fprintf(stderr, "morvane-xtest: line %d: unknown key \"%s\"\n", number,
                             key.c_str());
                return false;
            }
            add(e);
        } else if (verb == "move" || verb == "click") {
            if (!(words >> e.x >> e.y)) {
                std::fprintf(stderr, "morvane-xtest: line %d: %s needs x and y\n", number,
                             verb.c_str());
                return false;
            }
            unsigned button = 1;
            words >> button;
            e.kind = xtest::ScheduledEvent::Kind::kMove;
            add(e);
            if (verb == "click") {
                e.button = button;
                e.kind = xtest::ScheduledEvent::Kind::kButtonDown;
                add(e);
                e.kind = xtest::ScheduledEvent::Kind::kButtonUp;
                add(e);
            }
        } else if (verb == "press" || verb == "release") {
            unsigned button = 1;
            words >> button;
            e.button = button;
            e.kind = verb == "press" ? xtest::ScheduledEvent::Kind::kButtonDown
                                     : xtest::ScheduledEvent::Kind::kButtonUp;
            add(e);
        } else {
            std::fprintf(stderr, "morvane-xtest: line %d: unknown verb \"%s\"\n", number,
                         verb.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* display = nullptr;
    const char* outPath = nullptr;
    const char* schedulePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
            display = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage();
            return 0;
        } else if (schedulePath == nullptr) {
            schedulePath = argv[i];
        } else {
            Usage();
            return 2;
        }
    }
    if (schedulePath == nullptr) {
        Usage();
        return 2;
    }

    xtest::XTestDriver driver;
    if (!driver.Open(display)) {
        std::fprintf(stderr, "morvane-xtest: %s\n", driver.Error().c_str());
        return 1;
    }

    std::vector<Line> lines;
    bool parsed = false;
    if (std::strcmp(schedulePath, "-") == 0) {
        parsed = Parse(driver, std::cin, &lines);
    } else {
        std::ifstream file(schedulePath);
        if (!file) {
            std::fprintf(stderr, "morvane-xtest: cannot read %s: %s\n", schedulePath,
                         std::strerror(errno));
            return 1;
        }
        parsed = Parse(driver, file, &lines);
    }
    if (!parsed) {
        return 2;
    }

    // The log is opened before anything is sent, so that a log it cannot write sends nothing.
    std::ofstream file;
    if (outPath != nullptr) {
        file.open(outPath);
        if (!file) {
            std::fprintf(stderr, "morvane-xtest: cannot write %s: %s\n", outPath,
                         std::strerror(errno));
            return 1;
        }
    }

    std::vector<xtest::ScheduledEvent> schedule;
    schedule.reserve(lines.size());
    for (const Line& line : lines) {
        schedule.push_back(line.event);
    }
    // Play sorts stably by offset; sort the lines the same way so they pair with the log.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.event.offsetUs < b.event.offsetUs;
    });
    const std::vector<xtest::SentEvent> sent = driver.Play(std::move(schedule));

    std::ostream& out = outPath != nullptr ? static_cast<std::ostream&>(file) : std::cout;
    for (size_t i = 0; i < sent.size(); ++i) {
        out << sent[i].sentUs << ' ' << lines[i].text << '\n';
    }
    return out.good() ? 0 : 1;
}
