/*
 * Brings up a display, the server and then the application, plays input at the screen frames that
 * the application's trace reports, and waits for trace lines to learn the effect. The server has
 * to answer before the application starts, and AnswerStartUp has to run before the typing and
 * clicking steps, since it fills the control frames, the window id and the key watcher they use.
 * WaitTrace and AnswerAlerts both move fCursor, so steps are called in the order in which their
 * lines are traced. A fatal assertion leaves just the helper it stands in, so callers check for it
 * before going on. TearDown ends the programs, searches their output for sanitizer reports and
 * then takes the display down.
 */
#include "RoadFixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

namespace {

// The label is copied into the predicate, so the predicate does not depend on the caller's string
// staying alive.
JsonLog::Predicate AnswerLine(const std::string& label)
{
    return [label](const JsonValue& v) {
        return v["event"].AsString() == "alert-answer" && v["label"].AsString() == label;
    };
}

// Waits until a socket of the program with this pid is in the folder (it has bound its
// listener), watching the folder with inotify; false at the deadline.
bool WaitForSocket(const std::string& folder, pid_t pid, std::chrono::milliseconds timeout)
{
    // The leading dot keeps one pid from matching the tail of another: for pid 123 the suffix is
    // ".123.sock", which a name ending in ".4123.sock" does not have.
    const std::string suffix = "." + std::to_string(pid) + ".sock";
    auto present = [&] {
        std::error_code ignored;
        // With an error code passed, a folder that cannot be opened gives an empty iteration
        // instead of an exception, and so counts as "no socket yet".
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename().string();
            // Something has to stand before the suffix; the test also keeps the unsigned
            // subtraction below from wrapping on short names.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    };
    // Non-blocking, because the loop that empties the queue below ends on a read that finds
    // nothing; a blocking descriptor would hang there past the deadline.
    const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify < 0) {
        return false;
    }
    // The watch is set before the first look at the folder. The other way round, a socket made
    // between the look and the watch would raise no event and be noticed only at the deadline.
    inotify_add_watch(notify, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = present();
    while (!found) {
        // The time left is worked out afresh each round, so events for unrelated files do not
        // extend the deadline. The cast drops fractions, so less than one millisecond left counts
        // as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{notify, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char buffer[4096];
            // What the events say does not matter, as the folder is listed again anyway. They are
            // read so that the next poll sleeps instead of returning at once for old events.
            while (read(notify, buffer, sizeof(buffer)) > 0) {
            }
        }
        found = present();
    }
    close(notify);
    return found;
}

// ExpectStatus compares this text for equality, so spacing and capitals count: StatusText(3, 0)
// gives "# of patterns : You = 3 Impostors = 0".
std::string StatusText(int you, int impostors)
{
    return "# of patterns : You = " + std::to_string(you) +
           " Impostors = " + std::to_string(impostors);
}

} // namespace

// A fatal failure here skips the test body, but gtest still calls TearDown, which therefore copes
// with whatever has not been created yet.
void RoadTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("road-") + info->name();
    // Names of parameterised tests contain a slash, which would turn the artifact's name into a
    // path with a folder in it: "Clear/0" becomes "Clear-0".
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    fHarness = std::make_unique<Harness>(E2E_ARTIFACT_DIR, name);
    // A rerun keeps no screenshot or measurement of an earlier run.
    std::error_code ignored;
    // The dot ends the test's name, so the test "Clear" does not delete the files of a test called
    // "ClearAll".
    const std::string prefix = name + ".";
    for (const auto& entry : std::filesystem::directory_iterator(E2E_ARTIFACT_DIR, ignored)) {
        const std::string file = entry.path().filename().string();
        // rfind with position 0 asks whether the name starts with the prefix. The measurements
        // have to go because Note appends: old lines would otherwise stand before those of this
        // run.
        if (file.rfind(prefix, 0) == 0 &&
            (entry.path().extension() == ".png" || file == prefix + "measurements.txt")) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    ASSERT_TRUE(fHarness->Start()) << fHarness->Error();
    if (WithWindowManager()) {
        ASSERT_TRUE(fHarness->StartWindowManager()) << fHarness->Error();
    }

    // The roster folder holds the programs' sockets: a short path of our own, mode 0700.
    char temp[] = "/tmp/morvane-e2e-XXXXXX";
    // mkdtemp writes the name it chose over the X's, hence a writable array rather than a string
    // literal. The path goes into fTempFolder at once, so that TearDown removes the folder even if
    // a later step fails.
    ASSERT_NE(mkdtemp(temp), nullptr) << std::strerror(errno);
    fTempFolder = temp;
    fRosterFolder = fTempFolder + "/roster";
    fStateFolder = fTempFolder + "/state";
    ASSERT_EQ(mkdir(fRosterFolder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(fStateFolder.c_str(), 0700), 0);

    std::string error;
    ASSERT_TRUE(StartServer("veltrana", &error)) << error;

    if (!StartsApp()) {
        return;
    }
    // StartApp returns normally to this point after a failed assertion of its own; without the
    // wrapper the memory note and the screenshot would be taken of an application that did not
    // come up.
    ASSERT_NO_FATAL_FAILURE(StartApp("morvane", "Record patterns"));
    NoteMemory("idle");
    Shot("window");
}

// Sets neither fApp nor fLaunched. A test that launches the application this way and then calls
// AnswerStartUp sets both first, as the trace waits use fApp and the timing note uses fLaunched.
ChildProcess* RoadTest::LaunchApp(const std::string& label)
{
    return fHarness->Launch(label, MORVANE_PATH, {}, {{"BKIT_ROSTER_DIR", fRosterFolder}});
}

void RoadTest::StartApp(const std::string& label, const std::string& answer)
{
    // Taken before the launch, so the start-up times noted later include creating the process.
    fLaunched = xtest::MonotonicMicros();
    fApp = LaunchApp(label);
    ASSERT_NE(fApp, nullptr) << fHarness->Error();
    AnswerStartUp(label, answer);
}

// Waits for the question both as an X window and as a trace line, since the trace gives the button
// frames to click. The "window-shown" line that follows the answer supplies the frames of the
// controls, and the key watcher is then opened on the main window.
void RoadTest::AnswerStartUp(const std::string& label, const std::string& answer)
{
    const int64_t launched = fLaunched;

    // The start-up question comes before the main window: a dialog named after the program, as
    // its own title is empty.
    const unsigned long questionWindow = fHarness->WaitForWindow("Morvane");
    const int64_t mapped = xtest::MonotonicMicros();
    auto question = WaitTrace(
        [](const JsonValue& v) {
            return v["event"].AsString() == "alert" &&
                   v["text"].AsString() == "What do you want to do ?";
        },
        30s);
    ASSERT_TRUE(question) << "no start-up question; morvane: " << Output(label);
    EXPECT_NE(questionWindow, 0u);
    EXPECT_EQ((*question)["title"].AsString(), "");
    // Fatal, as the two buttons are indexed next. Their order is checked because the choice of
    // button below relies on "Test an entry" being 0 and "Record patterns" being 1.
    ASSERT_EQ((*question)["buttons"].Size(), 2u);
    EXPECT_EQ((*question)["buttons"][0].AsString(), "Test an entry");
    ASSERT_EQ((*question)["buttons"][1].AsString(), "Record patterns");
    {
        std::ostringstream line;
        // The subtraction needs the trace's time to be on the clock of MonotonicMicros. Dividing
        // by 1000.0 keeps the fraction: 250500 microseconds print as 250.5 ms.
        line << "start-up question: launch -> trace line "
             << ((*question)["time"].AsInt() - launched) / 1000.0 << " ms, launch -> mapped "
             << (mapped - launched) / 1000.0 << " ms";
        Note(line.str());
    }
    // Any answer other than "Test an entry" presses the second button; a misspelt one then fails
    // below, where the traced label is compared with it.
    const size_t button = answer == "Test an entry" ? 0 : 1;
    WaitUntilDrawn((*question)["button_frames"][button]);
    Shot("question");

    fHarness->ClickRect((*question)["button_frames"][button]);
    ASSERT_TRUE(WaitTrace(AnswerLine(answer)));
    auto shown = WaitTrace([](const JsonValue& v) {
        return v["event"].AsString() == "window-shown" && v["title"].AsString() == kWindowTitle;
    });
    ASSERT_TRUE(shown) << "no main window; morvane: " << Output(label);
    const JsonValue& names = (*shown)["controls"];
    const JsonValue& frames = (*shown)["control_frames"];
    // The two arrays run in parallel, frame i belonging to name i, so unequal lengths would pair
    // controls with wrong places.
    ASSERT_EQ(names.Size(), frames.Size());
    // A test may start the application more than once; frames of the earlier window must not
    // survive into the new one.
    fControls.clear();
    for (size_t i = 0; i < names.Size(); i++) {
        fControls[names[i].AsString()] = frames[i];
    }
    for (const char* control : {"Typing", "Test Pattern", "Record Impostor", "Add Pattern",
                                "Launch Process", "Clear Pattern"}) {
        ASSERT_TRUE(fControls.count(control)) << "the main window lacks " << control;
    }

    // The watcher and the focus both need this id, and a restarted application has a new window,
    // so it is looked up at each start.
    fWindow = fHarness->WaitForWindow(kWindowTitle);
    ASSERT_NE(fWindow, 0u);
    std::string error;
    ASSERT_TRUE(fKeys.Open(fHarness->Display(), fWindow, &error)) << error;
    ASSERT_TRUE(fHarness->Focus(fWindow));
}

void RoadTest::TearDown()
{
    if (!fHarness) {
        return;
    }
    // The screenshot comes before the programs are stopped, while the state that failed is still
    // on the screen.
    if (HasFailure()) {
        fHarness->Screenshot("failure");
    }
    if (fRetyped > 0) {
        Note("entries typed again: " + std::to_string(fRetyped));
    }
    // The programs end before their output is read, so that a sanitised build has written
    // its reports.
    for (ChildProcess* process : {fApp, fServer}) {
        if (process != nullptr) {
            process->Stop(SIGTERM, 20s);
        }
    }
    // These are the labels searched for reports; a program started under another label is not
    // covered until its label is added. A label without output files gives an empty text and
    // passes.
    for (const char* label : {"morvane", "morvane-again", "morvane-second", "morvane-third",
                              "veltrana", "veltrana-again"}) {
        const std::string output = Output(label);
        for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                   "WARNING: ThreadSanitizer", "runtime error:"}) {
            const size_t at = output.find(marker);
            if (at != std::string::npos) {
                ADD_FAILURE() << label << " reported: " << output.substr(at, 2000);
            }
        }
    }
    // Asked a second time because the search above may have added failures to a test that had
    // passed until then.
    if (HasFailure()) {
        std::fprintf(stderr, "trace:\n%s\nmorvane: %s\nveltrana: %s\n",
                     fHarness->Trace().Dump().c_str(), Output("morvane").c_str(),
                     Output("veltrana").c_str());
    }
    // Its connection goes before the X server it is connected to.
    fKeys.Close();
    fHarness.reset();
    // Removed last, once the programs that kept their sockets and state in it have been stopped.
    if (!fTempFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(fTempFolder, ignored);
    }
}

// Readiness is checked in two stages: the socket with the server's pid appears, then a second
// process run with --status ends with code 0. On failure the reason, with the program's output,
// goes into *error, which must not be null. A later start gets the same state folder as the first.
bool RoadTest::StartServer(const std::string& label, std::string* error)
{
    fServer = fHarness->Launch(label, VELTRANA_PATH, {"--state-dir", fStateFolder, "--seed", "7"},
                               {{"BKIT_ROSTER_DIR", fRosterFolder}});
    if (fServer == nullptr) {
        *error = fHarness->Error();
        return false;
    }
    // Matching the pid keeps a socket left behind by an earlier server from being taken for this
    // one.
    if (!WaitForSocket(fRosterFolder, fServer->Pid(), 20s)) {
        *error = "the server did not register; veltrana: " + Output(label);
        return false;
    }
    // It answers the status request once its loop runs.
    ChildProcess* status = fHarness->Launch(label + "-status", VELTRANA_PATH, {"--status"},
                                            {{"BKIT_ROSTER_DIR", fRosterFolder}});
    if (status == nullptr) {
        *error = fHarness->Error();
        return false;
    }
    auto ended = status->Wait(20s);
    // Three ways to fail: no end within the time, an end other than by exiting, or an exit code
    // that is not 0.
    if (!ended || !ended->exited || ended->code != 0) {
        *error = "veltrana --status did not report a running server: " + Output(label + "-status") +
                 "; veltrana: " + Output(label);
        return false;
    }
    return true;
}

// fServer keeps pointing at the ended process until StartServer replaces it, so code that uses it
// afterwards checks Running, as NoteMemory does.
void RoadTest::StopServer()
{
    ASSERT_NE(fServer, nullptr);
    auto ended = fServer->Stop(SIGTERM, 20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited) << "the server did not end by itself on SIGTERM";
    EXPECT_EQ(ended->code, 0);
}

// Standard output comes first and standard error after it, so the text does not show how the two
// were interleaved in time. A file that cannot be opened adds nothing.
std::string RoadTest::Output(const std::string& label) const
{
    std::string text;
    for (const char* suffix : {".out", ".err"}) {
        std::ifstream file(fHarness->ArtifactPath(label + suffix));
        text +=
            std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    return text;
}

// The counter goes up before it is used and is padded to two digits, so the files sort in the
// order taken: a plain SetUp makes "01-question" and then "02-window".
void RoadTest::Shot(const std::string& step)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%02d-", ++fShots);
    fHarness->Screenshot(number + step);
}

std::optional<JsonValue> RoadTest::WaitTrace(const JsonLog::Predicate& match,
                                             std::chrono::milliseconds timeout)
{
    size_t index = 0;
    auto found = fHarness->WaitForTrace(match, timeout, fCursor, &index, fApp);
    if (found) {
        fCursor = index + 1;
    }
    return found;
}

// A missing line is a non-fatal failure: the test goes on, with the cursor where it was.
void RoadTest::ExpectStatus(int you, int impostors)
{
    const std::string text = StatusText(you, impostors);
    auto line = WaitTrace([&text](const JsonValue& v) {
        return v["event"].AsString() == "string-view" && v["name"].AsString() == "Status View" &&
               v["text"].AsString() == text;
    });
    EXPECT_TRUE(line) << "the status line never read \"" << text << "\"";
}

// Sends the entry without checking how it was delivered. Jitter is drawn from the shared fRandom,
// so adding, removing or reordering entries in a test changes the exact timing of those after it.
void RoadTest::TypeEntry(const std::string& word, const Rhythm& rhythm, bool pressEnter)
{
    auto schedule = EntrySchedule(fHarness->Driver(), word, rhythm, fRandom, pressEnter);
    ASSERT_FALSE(schedule.empty()) << "no keys to type \"" << word << "\"";
    fHarness->Driver().Play(std::move(schedule));
    fHarness->Driver().Sync();
}

// The schedule is drawn once and leaves Enter out, so an entry can be judged while it is still
// uncommitted in the field. Enter follows only when the delivered keys match; otherwise the field
// is cleared and the loop plays the same schedule again.
void RoadTest::TypeFaithfully(const std::string& word, const Rhythm& rhythm)
{
    xtest::XTestDriver& driver = fHarness->Driver();
    const unsigned enter = driver.KeycodeFor("Return");
    ASSERT_NE(enter, 0u);
    const auto schedule = EntrySchedule(driver, word, rhythm, fRandom, false);
    ASSERT_FALSE(schedule.empty()) << "no keys to type \"" << word << "\"";
    std::string strayed;
    for (int typing = 1; typing <= kTypings; typing++) {
        // Events left from earlier steps, such as the Enter of the entry before, would otherwise
        // be compared with this schedule.
        fKeys.Clear();
        const size_t events = schedule.size();
        const auto sent = driver.Play(schedule);
        driver.Sync();
        const TypingCheck check = CompareTyping(schedule, fKeys.Take(events, 10s));
        int64_t sentLate = 0;
        for (const auto& s : sent) {
            // Lateness is measured from the first event sent, so a delay common to all of them
            // cancels out. An event with offset 120000 sent 123000 us after the first is 3000 us
            // late. The figure goes into the messages and does not decide whether the entry is
            // accepted.
            sentLate = std::max(sentLate, s.sentUs - sent.front().sentUs - s.event.offsetUs);
        }
        std::printf("[typing] \"%s\" off by up to %s us (%s); the driver sent %s us late\n",
                    word.c_str(), std::to_string(check.worstUs).c_str(), check.what.c_str(),
                    std::to_string(sentLate).c_str());
        // Both conditions are needed, as worstUs starts at 0 and a small value alone does not say
        // that the keys came. A difference of exactly 4000 us still passes; 4001 is typed again.
        if (check.sameKeys && check.worstUs <= kTypingToleranceUs) {
            driver.Tap(enter, 40000);
            driver.Sync();
            return;
        }
        fRetyped++;
        const std::string why = "typing " + std::to_string(typing) + ": " + check.what +
                                " (the driver sent its latest event " +
                                std::to_string(sentLate / 1000.0) + " ms late)";
        Note("\"" + word + "\" typed again, " + why);
        strayed += "\n  " + why;
        // Cleared as a person would clear a mistyped entry.
        ClickControl("Clear Pattern");
        AnswerAlerts({Alert("What do you want to clear ?", "This entry")});
        // AnswerAlerts reports trouble as a non-fatal failure and returns, so the loop has to stop
        // itself here.
        ASSERT_FALSE(HasFailure());
        // AnswerAlerts leaves the cursor just after the last answer, so the counts posted by the
        // clear are still ahead. Taking that line here shows that the clear has happened before
        // anything is typed, and keeps the line from a later ExpectStatus.
        ASSERT_TRUE(WaitTrace([](const JsonValue& v) {
            return v["event"].AsString() == "string-view" && v["name"].AsString() == "Status View";
        })) << "the clear posted no counts";
        FocusWindow();
    }
    FAIL() << "the machine never typed \"" << word << "\" in its rhythm within "
           << kTypingToleranceUs / 1000.0 << " ms in " << kTypings << " typings:" << strayed;
}

// Waiting for the count after each entry keeps the next one from being typed before this one is
// recorded. With 2 owners and 1 impostor the expected counts are (1, 0), (2, 0) and (2, 1).
// "Record Impostor" is not switched back at the end.
void RoadTest::RecordEntries(const std::string& word, const Rhythm& owner, int owners,
                             const Rhythm& impostor, int impostors, Typing typing)
{
    auto type = [&](const Rhythm& rhythm) {
        if (typing == Typing::kFaithful) {
            TypeFaithfully(word, rhythm);
        } else {
            TypeEntry(word, rhythm);
        }
    };
    for (int n = 1; n <= owners; n++) {
        ASSERT_NO_FATAL_FAILURE(type(owner));
        ExpectStatus(n, 0);
    }
    ClickControl("Record Impostor");
    for (int n = 1; n <= impostors; n++) {
        ASSERT_NO_FATAL_FAILURE(type(impostor));
        ExpectStatus(owners, n);
    }
}

// Both alerts go into one call because either may come first. ServerReply refuses the "finished"
// text, so the two cannot be confused; the reply's line is element 0 and the notification's is
// element 1.
std::vector<JsonValue> RoadTest::Train(const std::string& replyShot,
                                       const std::string& finishedShot)
{
    ClickControl("Launch Process");
    return AnswerAlerts({ServerReply(replyShot),
                         Alert("Learning phase finished. You can test.", "Good !", finishedShot)});
}

// Uses the frame traced when the window was shown, so the click is right as long as the window has
// not moved since.
void RoadTest::ClickControl(const std::string& name)
{
    auto it = fControls.find(name);
    ASSERT_NE(it, fControls.end()) << "no control " << name;
    fHarness->ClickRect(it->second);
    fHarness->Driver().Sync();
}

bool RoadTest::WaitUntilDrawn(const JsonValue& rect, std::chrono::milliseconds timeout)
{
    ScreenRect area;
    area.x = static_cast<int>(rect[0].AsNumber());
    area.y = static_cast<int>(rect[1].AsNumber());
    // The traced edges are inclusive, hence the + 1: left 10 and right 109 make a width of 100.
    area.width = static_cast<int>(rect[2].AsNumber() - rect[0].AsNumber()) + 1;
    area.height = static_cast<int>(rect[3].AsNumber() - rect[1].AsNumber()) + 1;
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<unsigned char> rgb;
    // The capture comes before the deadline is looked at, so the area is read at least once even
    // with a timeout of zero.
    do {
        if (fHarness->X().Capture(area, &rgb)) {
            std::set<uint32_t> colours;
            // Three bytes make a pixel, packed into one number to be counted. The scan stops at
            // the third colour, as more would not change the answer.
            for (size_t i = 0; i + 2 < rgb.size() && colours.size() <= 2; i += 3) {
                colours.insert(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
            }
            if (colours.size() > 2) {
                return true;
            }
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void RoadTest::PressControlW()
{
    xtest::XTestDriver& driver = fHarness->Driver();
    // Both keys are looked up before either is pressed, so a failed assertion cannot leave Control
    // held down.
    const unsigned control = driver.KeycodeFor("Control_L");
    const unsigned w = driver.KeycodeFor("w");
    ASSERT_NE(control, 0u);
    ASSERT_NE(w, 0u);
    driver.KeyDown(control);
    driver.Tap(w);
    driver.KeyUp(control);
    driver.Sync();
}

void RoadTest::FocusWindow()
{
    ASSERT_TRUE(fHarness->Focus(fWindow));
}

// The text is captured by value, so the expectation can be kept after the arguments are gone. The
// empty key and the empty callback mean a plain click with nothing run before it.
RoadTest::ExpectedAlert RoadTest::Alert(const std::string& text, const std::string& label,
                                        const std::string& shot)
{
    return {text, [text](const std::string& shown) { return shown == text; }, label, shot, "", {}};
}

RoadTest::ExpectedAlert RoadTest::ServerReply(const std::string& shot)
{
    return {"the server's reply",
            [](const std::string& text) {
                // An empty text and one that starts with "[ERROR]" match no expectation here, so
                // AnswerAlerts reports such an alert as unexpected.
                return !text.empty() && text.rfind("[ERROR]", 0) != 0 &&
                       text != "Learning phase finished. You can test.";
            },
            "OK",
            shot,
            "",
            {}};
}

// Ends when every expectation is answered, at an alert that fits none of them, or after 60
// seconds; the last two add a failure and return the lines found so far, with null values for the
// rest. An empty list returns in the first round, after failing on an alert already traced.
std::vector<JsonValue> RoadTest::AnswerAlerts(const std::vector<ExpectedAlert>& expected)
{
    // What is open is worked out from the trace every round: an alert line opens an alert, an
    // answer closes the latest open alert with a button of that label. Labels of alerts that
    // can be open together differ ("OK", "OK !", "Good !"...), so this is never ambiguous.
    struct Shown {
        size_t index;
        std::optional<size_t> expectation;
        bool answered = false;
    };
    std::vector<JsonValue> lines(expected.size());
    std::vector<bool> done(expected.size(), false);
    const size_t from = fCursor;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Serves both ways of matching: whether an alert offers the button an expectation wants, and
    // whether a traced answer could belong to an alert.
    auto hasButton = [](const JsonValue& alert, const std::string& label) {
        if (label.empty()) {
            return alert["buttons"].Size() > 0;
        }
        for (const JsonValue& b : alert["buttons"].Items()) {
            if (b.AsString() == label) {
                return true;
            }
        }
        return false;
    };
    for (;;) {
        fHarness->Trace().Refresh();
        const auto& entries = fHarness->Trace().Entries();
        std::vector<Shown> shown;
        std::optional<size_t> lastAnswer;
        // Cleared because the loop below counts everything again from the same starting line;
        // nothing carries over from the last round but the lines collected.
        std::fill(done.begin(), done.end(), false);
        for (size_t i = from; i < entries.size(); i++) {
            const JsonValue& line = entries[i];
            if (line["event"].AsString() == "alert") {
                Shown alert{i, std::nullopt};
                // An alert takes the first fitting expectation that no earlier alert holds, so two
                // identical expectations stand for two alerts, one each.
                for (size_t k = 0; k < expected.size() && !alert.expectation; k++) {
                    bool taken = false;
                    for (const Shown& other : shown) {
                        taken |= other.expectation == k;
                    }
                    if (!taken && expected[k].text(line["text"].AsString()) &&
                        hasButton(line, expected[k].label)) {
                        alert.expectation = k;
                    }
                }
                if (!alert.expectation) {
                    std::string labels;
                    for (const JsonValue& b : line["buttons"].Items()) {
                        labels += " \"" + b.AsString() + "\"";
                    }
                    ADD_FAILURE() << "an alert that was not expected: \"" << line["text"].AsString()
                                  << "\" with" << labels;
                    // The cursor goes to the end, so that the next step does not meet the same
                    // lines again.
                    fCursor = entries.size();
                    return lines;
                }
                lines[*alert.expectation] = line;
                shown.push_back(alert);
            } else if (line["event"].AsString() == "alert-answer") {
                lastAnswer = i;
                // Searched from the newest: with an "OK" alert below a "Good !" one, the answer
                // "Good !" closes the upper and leaves the lower open. The expectation is always
                // set here, as an alert without one has already returned.
                for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
                    if (!it->answered && hasButton(entries[it->index], line["label"].AsString())) {
                        it->answered = true;
                        done[*it->expectation] = true;
                        break;
                    }
                }
            }
        }
        if (std::all_of(done.begin(), done.end(), [](bool d) { return d; })) {
            // Lines after the last answer (the counts a clear posts) are the next step's.
            fCursor = lastAnswer ? *lastAnswer + 1 : from;
            // An answered alert holds the keyboard and the pointer until the display has taken
            // it down, after its answer is traced: the next step's keys and clicks wait for that.
            EXPECT_TRUE(fWindow == 0 || fHarness->X().WaitForDialogsGone(fWindow, 30s))
                << "an alert is still on the screen after the expected ones were answered";
            return lines;
        }
        // Noted before the press, so the wait at the end of the round also sees lines traced while
        // the button was being pressed.
        const size_t seen = entries.size();
        auto interesting = [](const JsonValue& v) {
            const std::string event = v["event"].AsString();
            return event == "alert" || event == "alert-answer";
        };
        // Checked after the test for completion, so answers that arrive just at the deadline still
        // count.
        if (std::chrono::steady_clock::now() > deadline) {
            std::string missing;
            for (size_t k = 0; k < expected.size(); k++) {
                missing += done[k] ? "" : " \"" + expected[k].what + "\"";
            }
            ADD_FAILURE() << "alerts not shown or not answered in time:" << missing;
            fCursor = seen;
            return lines;
        }
        // The alert shown last lies on top and holds the input; press its button, once the
        // alert answered last has closed (a click on its place would go to it). A click can
        // still come before the alert's window is on the screen, or be swallowed when another
        // alert comes up just then: if nothing happens, press again. The wait for a sign of the
        // press is long enough for a loaded machine: a press that is only slow to be traced
        // and pressed again would land on the window below once the alert is gone.
        if (lastAnswer) {
            fHarness->WaitForTrace(
                [](const JsonValue& v) { return v["event"].AsString() == "window-closed"; }, 10s,
                *lastAnswer + 1, nullptr, fApp);
        }
        const Shown* top = nullptr;
        // Alerts stand in the order they were traced, so the last unanswered one found is the one
        // on top.
        for (const Shown& alert : shown) {
            if (!alert.answered) {
                top = &alert;
            }
        }
        if (top != nullptr) {
            const JsonValue& alert = entries[top->index];
            const ExpectedAlert& wanted = expected[*top->expectation];
            const JsonValue& buttons = alert["buttons"];
            // With no label wanted, the first button is taken. Both sizes bound the loop, so a
            // button without a frame is never looked up.
            for (size_t b = 0; b < buttons.Size() && b < alert["button_frames"].Size(); b++) {
                if (!wanted.label.empty() && buttons[b].AsString() != wanted.label) {
                    continue;
                }
                // The button is on the screen before it is pressed or photographed.
                WaitUntilDrawn(alert["button_frames"][b]);
                // insert reports true just the first time for this trace index, so a repeated
                // press neither takes a second screenshot nor calls onShown again.
                const bool first = fShotTaken.insert(top->index).second;
                if (!wanted.shot.empty() && first) {
                    Shot(wanted.shot);
                }
                if (wanted.onShown && first) {
                    wanted.onShown(alert);
                }
                if (wanted.key.empty()) {
                    fHarness->ClickRect(alert["button_frames"][b]);
                } else {
                    xtest::XTestDriver& driver = fHarness->Driver();
                    driver.Tap(driver.KeycodeFor(wanted.key.c_str()), 60000);
                }
                fHarness->Driver().Sync();
                break;
            }
        }
        // With an alert open, five seconds without a new alert or answer lead to another press;
        // with none open there is nothing to press, so the wait is longer. fCursor is not touched,
        // as the next round reads from the same start.
        fHarness->WaitForTrace(interesting, top != nullptr ? 5s : 30s, seen, nullptr, fApp);
    }
}

// A process that has ended has no status file: the loop does not run and both values stay -1, as
// does a value whose line is absent.
RoadTest::Memory RoadTest::MemoryOf(pid_t pid)
{
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> memory.rssKb;
        } else if (key == "VmHWM:") {
            status >> memory.hwmKb;
        }
        // Drops the rest of the line, such as the unit after the number; otherwise its words would
        // be read as the next keys.
        status.ignore(1 << 16, '\n');
    }
    return memory;
}

// The file is opened and closed for each line, so what has been noted is on disk even if the test
// ends abruptly later.
void RoadTest::Note(const std::string& line)
{
    std::ofstream file(fHarness->ArtifactPath("measurements.txt"), std::ios::app);
    file << line << '\n';
    std::printf("[measure] %s\n", line.c_str());
}

void RoadTest::NoteMemory(const std::string& when)
{
    for (auto [label, process] : {std::pair{"morvane", fApp}, std::pair{"veltrana", fServer}}) {
        // Skips a program that was not started, as when StartsApp is false, or that has already
        // ended.
        if (process == nullptr || !process->Running()) {
            continue;
        }
        const Memory memory = MemoryOf(process->Pid());
        Note(std::string(label) + " " + when + ": VmRSS " + std::to_string(memory.rssKb) +
             " kB, VmHWM " + std::to_string(memory.hwmKb) + " kB");
    }
}

} // namespace e2e
