// The harness's own pieces: JSON lines, the log reader's waits, child processes, PNG files,
// and the virtual X server with a window to find, focus and close.
#include "Harness.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using e2e::JsonValue;

// Builds the name only; neither the folder nor the file is created here.
std::string TempPath(const std::string& name)
{
    return std::string(E2E_ARTIFACT_DIR) + "/harness-" + name;
}

TEST(JsonValue, ParsesTraceLines)
{
    JsonValue v;
    ASSERT_TRUE(JsonValue::Parse(
        R"({"event":"alert","title":"Add menu alert","text":"[ERROR] \"x\"\nA\u00e9",)"
        R"("buttons":["OK","No"],"button_frames":[[10,20.5,30,40]],"pid":12,)"
        R"("ok":true,"none":null,"neg":-1.5e2})",
        &v));
    EXPECT_EQ(v["event"].AsString(), "alert");
    EXPECT_EQ(v["text"].AsString(), "[ERROR] \"x\"\nA\xc3\xa9");
    ASSERT_EQ(v["buttons"].Size(), 2u);
    EXPECT_EQ(v["buttons"][1].AsString(), "No");
    EXPECT_EQ(v["button_frames"][0][1].AsNumber(), 20.5);
    EXPECT_EQ(v["pid"].AsInt(), 12);
    EXPECT_TRUE(v["ok"].AsBool());
    EXPECT_TRUE(v["none"].IsNull());
    // -1.5e2 is -1.5 times 100. This value and 20.5 above are exact in binary, so plain equality
    // holds.
    EXPECT_EQ(v["neg"].AsNumber(), -150);
    // Absent members and wrong types give the defaults.
    EXPECT_TRUE(v["missing"].IsNull());
    // The member exists but is a string, so the caller's default 7 comes back.
    EXPECT_EQ(v["event"].AsInt(7), 7);
    // Index 5 of a two-element array acts like an absent member and does not fail.
    EXPECT_EQ(v["buttons"][5].AsString("none"), "none");
}

TEST(JsonValue, RefusesMalformedText)
{
    for (const char* bad : {"", "{", "{\"a\":}", "{\"a\":1,}", "[1 2]", "\"open", "{\"a\" 1}",
                            "tru", "{\"a\":1} x", "\"\\q\"", "\"\\u12\"", "[\"a\tb\"]", "-"}) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(JsonValue::Parse(bad, &v, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // The 100 brackets are balanced, so only the depth of nesting can be the reason for refusal.
    std::string deep(100, '[');
    JsonValue v;
    EXPECT_FALSE(JsonValue::Parse(deep + std::string(100, ']'), &v));
}

TEST(JsonLog, WaitsForLinesAsTheyAreWritten)
{
    const std::string path = TempPath("log.jsonl");
    // The folder has to exist before the log is made, since the log puts its watch on the folder.
    std::filesystem::create_directories(E2E_ARTIFACT_DIR);
    std::filesystem::remove(path);
    e2e::JsonLog log(path);
    // With no time to wait, WaitFor still reads once before it checks the deadline. The missing
    // file simply gives no entries.
    EXPECT_FALSE(log.WaitFor(e2e::JsonLog::Event("one"), 0ms));

    // A line in two writes: the reader keeps the half line until its end comes.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string first = "{\"event\":\"one\",\"n\":1}\n{\"event\":\"tw";
    const std::string second = "o\",\"n\":2}\nnot json\n";
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    log.Refresh();
    // The text after the first newline, up to "tw", is held back: it counts neither as an entry
    // nor as a bad line.
    EXPECT_EQ(log.Entries().size(), 1u);
    EXPECT_TRUE(log.BadLines().empty());

    // The write may land before or during the wait. Both work, because WaitFor reads the file
    // before each time it blocks.
    std::thread writer([&] {
        EXPECT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    });
    size_t index = 0;
    auto two = log.WaitFor(e2e::JsonLog::Event("two"), 10s, 0, &index);
    // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
    // whole test program. The descriptor also has to stay open until the write is done.
    writer.join();
    close(fd);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)["n"].AsInt(), 2);
    // "one" is entry 0, so "two" is entry 1.
    EXPECT_EQ(index, 1u);
    log.Refresh();
    // "not json" goes to the list of bad lines and does not take up an entry index.
    EXPECT_EQ(log.Entries().size(), 2u);
    ASSERT_EQ(log.BadLines().size(), 1u);
    EXPECT_EQ(log.BadLines()[0], "not json");
    // From an index past the match, the wait does not find it again.
    EXPECT_FALSE(log.WaitFor(e2e::JsonLog::Event("two"), 0ms, index + 1));
}

TEST(JsonLog, WaitEndsWhenTheWriterEnds)
{
    const std::string path = TempPath("quiet.jsonl");
    std::filesystem::remove(path);
    e2e::JsonLog log(path);
    process::ChildProcess child;
    std::string error;
    ASSERT_TRUE(
        child.Start("/bin/sh", {"-c", "echo '{\"event\":\"bye\"}' >> " + path}, {}, "", "", &error))
        << error;
    // WaitFor skips a negative descriptor, and the wait below would then last its full minute.
    ASSERT_GE(child.ExitDescriptor(), 0) << "this kernel has no process descriptors";
    const auto start = std::chrono::steady_clock::now();
    // Nothing will ever match; the writer's end stops the wait long before the minute.
    EXPECT_FALSE(
        log.WaitFor(e2e::JsonLog::Event("never"), 60s, 0, nullptr, child.ExitDescriptor()));
    // Half the timeout tells a wait ended by the process from one that ran out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The line was written before the process ended and read during the failed wait. A search from
    // index 0 still finds it.
    EXPECT_TRUE(log.WaitFor(e2e::JsonLog::Event("bye"), 0ms));
}

TEST(ChildProcess, EnvironmentExitStatusAndFailures)
{
    const std::string out = TempPath("child.out");
    std::filesystem::remove(out);
    process::ChildProcess child;
    std::string error;
    // Set in the test's own environment, which the child would inherit; the nullopt entry below
    // has to take it out.
    setenv("E2E_REMOVED", "still here", 1);
    // In the shell, ${E2E_REMOVED-gone} without a colon gives "gone" only when the variable is
    // unset. One that was merely emptied would print nothing and fail the check.
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo \"$E2E_SET|${E2E_REMOVED-gone}\"; exit 3"},
                            {{"E2E_SET", "yes"}, {"E2E_REMOVED", std::nullopt}}, out, "", &error))
        << error;
    auto status = child.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    std::ifstream file(out);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "yes|gone");

    process::ChildProcess sleeper;
    // exec puts sleep in the shell's place, so SIGTERM reaches the sleeping program itself and no
    // grandchild stays behind.
    ASSERT_TRUE(sleeper.Start("/bin/sh", {"-c", "exec sleep 60"}, {}, "", "", &error));
    // No status at the deadline means the process is still running.
    EXPECT_FALSE(sleeper.Wait(0ms));
    auto stopped = sleeper.Stop(SIGTERM, 10s);
    ASSERT_TRUE(stopped);
    // For a process ended by a signal, exited is false and code holds the signal's number, not an
    // exit code.
    EXPECT_FALSE(stopped->exited);
    EXPECT_EQ(stopped->code, SIGTERM);

    process::ChildProcess missing;
    // A program that cannot be run is reported by Start itself, with its path in the message, and
    // not later as an exit status.
    EXPECT_FALSE(missing.Start("/nonexistent/program", {}, {}, "", "", &error));
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
}

TEST(WritePng, WritesAValidFile)
{
    // 300 x 200 RGB is more than one stored deflate block.
    std::vector<unsigned char> rgb(300 * 200 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        // The multiples of 7, cut to a byte, run through all 256 values before they repeat.
        rgb[i] = static_cast<unsigned char>(i * 7);
    }
    const std::string path = TempPath("pixels.png");
    ASSERT_TRUE(e2e::WritePng(path, 300, 200, rgb.data()));
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Stored blocks are not compressed, so the file must be larger than its 180000 bytes of
    // pixels. One stored block holds at most 65535 bytes, which makes at least three blocks here.
    ASSERT_GT(bytes.size(), rgb.size());
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The first chunk follows the 8-byte signature, and its 4-byte length comes before its type: 8
    // + 4 = 12.
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // The closing chunk is 12 bytes, with length, type and checksum of 4 each, so its type starts
    // 8 bytes from the end.
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
    EXPECT_FALSE(e2e::WritePng(path, 0, 10, rgb.data()));
}

TEST(Harness, FindsFocusesAndClosesAnXWindow)
{
    e2e::Harness harness(E2E_ARTIFACT_DIR, "harness");
    ASSERT_TRUE(harness.Start()) << harness.Error();
    ASSERT_FALSE(harness.Display().empty());
    // Nothing has this title yet, so the later match must be the window made below.
    EXPECT_EQ(harness.WaitForWindow("Probe", 0ms), 0u);

    // A plain X window of the test's own stands for a program's window.
    Display* display = XOpenDisplay(harness.Display().c_str());
    ASSERT_NE(display, nullptr);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 60, 120, 80, 0, 0, 0xffffff);
    XStoreName(display, window, "Probe");
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Lists WM_DELETE_WINDOW among the window's protocols, which is how an X client says it takes
    // close requests as messages.
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // The server sends key presses only to clients that select them. Client messages need no mask.
    XSelectInput(display, window, KeyPressMask | FocusChangeMask);
    XMapWindow(display, window);
    // Xlib buffers requests, and nothing else on this connection would send them before the
    // harness looks for the window over its own.
    XFlush(display);

    const unsigned long found = harness.WaitForWindow("Probe");
    ASSERT_EQ(found, window);
    e2e::ScreenRect frame;
    ASSERT_TRUE(harness.X().Frame(found, &frame));
    // No window manager runs here to move or frame the window, so it sits where it was created.
    EXPECT_EQ(frame.x, 50);
    EXPECT_EQ(frame.y, 60);
    EXPECT_EQ(frame.width, 120);
    ASSERT_TRUE(harness.Focus(found));

    // Keys from the driver reach the focused window; the close request arrives as a client
    // message.
    harness.Driver().Tap(harness.Driver().KeycodeFor("a"), 5000);
    harness.Driver().Sync();
    ASSERT_TRUE(harness.X().SendCloseRequest(found));
    // The key and the close request come over different connections, so the loop takes them in
    // either order.
    bool key = false, close = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(key && close)) {
        // Xlib may already hold events it read from the socket. Polling without this check could
        // sleep until the deadline with the event waiting in the queue.
        if (XPending(display) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Leaves the loop without failing, so the checks below tell which of the two did
                // not arrive.
                break;
            }
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) {
            key = event.xkey.keycode == harness.Driver().KeycodeFor("a");
        }
        if (event.type == ClientMessage) {
            // The first data word of the message names the protocol, here the delete atom
            // registered above.
            close = static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
        }
    }
    EXPECT_TRUE(key);
    EXPECT_TRUE(close);

    const std::string shot = harness.Screenshot("probe");
    EXPECT_FALSE(shot.empty());
    EXPECT_TRUE(std::filesystem::exists(shot));

    XUnmapWindow(display, window);
    XFlush(display);
    // The window still exists and is only unmapped, which must already count as gone.
    EXPECT_TRUE(harness.X().WaitForWindowGone("Probe", 10s));
    XCloseDisplay(display);
}

} // namespace

namespace {

TEST(XTestTool, PlaysAScheduleAndLogsWhenEachEventWasSent)
{
    e2e::Harness harness(E2E_ARTIFACT_DIR, "xtest-tool");
    ASSERT_TRUE(harness.Start()) << harness.Error();
    const std::string schedule = harness.ArtifactPath("schedule.txt");
    const std::string log = harness.ArtifactPath("sent.txt");
    {
        // The inner block closes the stream, so the whole schedule is in the file before the tool
        // opens it.
        std::ofstream out(schedule);
        out << "# a key by name, one by keycode, a click\n"
               "0 down a\n"
               "20000 up a\n"
               "30000 down 39\n"
               "45000 up 39   # s\n"
               "\n"
               "50000 click 10 20\n";
    }
    // A log left by an earlier run must not pass for this one's.
    std::filesystem::remove(log);
    process::ChildProcess tool;
    std::string error;
    ASSERT_TRUE(tool.Start(XTEST_TOOL_PATH,
                           {"--display", harness.Display(), "--out", log, schedule}, {}, "",
                           harness.ArtifactPath("tool.err"), &error))
        << error;
    auto status = tool.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);

    std::ifstream in(log);
    std::vector<long long> sent;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits the line: before it is the time of sending, after it the
        // schedule's line as written, which has spaces of its own.
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        sent.push_back(std::stoll(line.substr(0, space)));
        lines.push_back(line.substr(space + 1));
    }
    // The click is a move, a press and a release.
    ASSERT_EQ(lines.size(), 7u);
    // Four key events take entries 0 to 3, and the click's three take 4 to 6, each with the
    // click's line as its text.
    EXPECT_EQ(lines[0], "0 down a");
    EXPECT_EQ(lines[3], "45000 up 39   # s");
    EXPECT_EQ(lines[6], "50000 click 10 20");
    // Equal times pass here; the next check asks that the last be later than the first.
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_GT(sent.back(), sent.front());

    // A schedule it cannot play is refused before anything is sent.
    {
        std::ofstream out(schedule);
        out << "0 down a\n10 down no_such_key\n";
    }
    process::ChildProcess refused;
    ASSERT_TRUE(refused.Start(XTEST_TOOL_PATH, {"--display", harness.Display(), schedule}, {}, "",
                              harness.ArtifactPath("refused.err"), &error));
    status = refused.Wait(20s);
    ASSERT_TRUE(status);
    // A schedule that is refused gives 2, a log that cannot be opened gives 1 below.
    EXPECT_EQ(status->code, 2);
    std::ifstream err(harness.ArtifactPath("refused.err"));
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    // Lines are counted from 1, and the message names both the line and the key.
    EXPECT_NE(text.find("line 2: unknown key \"no_such_key\""), std::string::npos) << text;

    // So is one whose log cannot be written: the pointer stays where it was.
    {
        std::ofstream out(schedule);
        out << "0 move 5 7\n";
    }
    // A known place away from the schedule's 5, 7, so a move that was played would show.
    harness.Driver().MoveTo(300, 200);
    harness.Driver().Sync();
    process::ChildProcess unwritable;
    ASSERT_TRUE(unwritable.Start(XTEST_TOOL_PATH,
                                 {"--display", harness.Display(), "--out",
                                  harness.ArtifactPath("no-such-folder/sent.txt"), schedule},
                                 {}, "", harness.ArtifactPath("unwritable.err"), &error));
    status = unwritable.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    int x = 0;
    int y = 0;
    // Asks through the session's connection where the pointer is, apart from both the tool and the
    // driver.
    ASSERT_TRUE(harness.X().PointerPosition(&x, &y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
}

} // namespace
