/*
 * The world of one whole-system test: a virtual X server, the real neural-network server with
 * a state folder of its own, and the real application, both finding each other in a private
 * roster folder. SetUp answers the start-up question with "Record patterns" and leaves the
 * main window shown and focused; the steps below drive it through X (real key and pointer
 * events from our XTest driver) and learn what a person saw from the kit's trace.
 *
 * Trace lines are read from a cursor that moves past each line a step has waited for, so a
 * step never takes an earlier step's line for its own. Screenshots of the steps are kept in
 * the artifacts folder, named <test>.<step>.png, with the measurements of the run in
 * <test>.measurements.txt.
 */
#pragma once

#include "Harness.h"
#include "KeyWatcher.h"
#include "Rhythm.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace e2e {

class RoadTest : public ::testing::Test {
public:
    // One alert that a step expects: which text, and the label of the button to press (an
    // alert without that button is not this one; with no label, its first button). A screenshot is
    // taken before the press when shot names the step.
    struct ExpectedAlert {
        std::string what; // for messages
        std::function<bool(const std::string& text)> text;
        std::string label;
        std::string shot;
        // A key (keysym name) that answers the alert with that button, pressed in place of a
        // click when given.
        std::string key;
        // Called with the alert's trace line once it is on the screen, before it is answered.
        std::function<void(const JsonValue& line)> onShown;
    };
    static ExpectedAlert Alert(const std::string& text, const std::string& label,
                               const std::string& shot = "");
    // The server's synchronous answer: its wording is the server's own, but it is no error and
    // no notification.
    static ExpectedAlert ServerReply(const std::string& shot);

protected:
    static constexpr const char* kWindowTitle = "Morvane06b-ppc";
    static constexpr const char* kPanelAlertTitle = "Add menu alert";

    void SetUp() override;
    void TearDown() override;
    // Whether the display runs a window manager (a fixture for the dialogs on a desktop).
    virtual bool WithWindowManager() const { return false; }
    // Whether SetUp starts the application (a fixture that starts it its own way).
    virtual bool StartsApp() const { return true; }

    // Starts the application (its output goes to <test>.<label>.out/.err), answers the
    // start-up question ("Test an entry" or "Record patterns") and focuses the main window.
    void StartApp(const std::string& label, const std::string& answer);
    // Starts a copy of the application without waiting for anything; null on failure.
    ChildProcess* LaunchApp(const std::string& label);
    // Answers the start-up question of the application fApp ("Test an entry" or "Record
    // patterns"), then finds and focuses its main window.
    void AnswerStartUp(const std::string& label, const std::string& answer);

    // Stops the server and waits for its end.
    void StopServer();

    // Saves a screenshot of the screen as it is now.
    void Shot(const std::string& step);

    // Waits for a trace line at the cursor or later; on a match moves the cursor past it.
    std::optional<JsonValue> WaitTrace(const JsonLog::Predicate& match,
                                       std::chrono::milliseconds timeout = 30s);

    // Waits for the status line to show these counts.
    void ExpectStatus(int you, int impostors);

    // Types the word in the rhythm, then Enter (which presses "Add Entry") when asked.
    void TypeEntry(const std::string& word, const Rhythm& rhythm, bool pressEnter = true);

    // Types the word in the rhythm and, before Enter, compares the key events the X server
    // delivered to the window with the schedule: an entry the loaded machine typed off its
    // schedule (a hold or latency off by more than kTypingToleranceUs, a key missing or
    // repeated) is not the rhythm asked for, so it is cleared ("Clear Entry", "This entry") and
    // the same schedule typed again, as a person would, up to kTypings times; then the test
    // fails. For the steps whose verdict depends on the rhythm; the choice never looks at a
    // verdict, and the entries that reach the server are those of an idle machine.
    void TypeFaithfully(const std::string& word, const Rhythm& rhythm);
    // The X server's clock counts whole milliseconds: a faithful entry is off by under 2 ms in
    // a value on an idle machine. Beside 15 busy loops the driver and the X server are woken
    // late, a few milliseconds often and tens of milliseconds now and then, which is what
    // turned the owner away. 4 ms passes two typings in three there and keeps every value
    // within 9 ms of the rhythm's own (its jitter is 5 ms): trained on 10 + 10 entries of these
    // rhythms each key up to 4 ms late, the server accepted as many owner entries with each key
    // up to 5 ms late as on time (37 to 40 of 40) and no impostor entry; the impostor's rhythm
    // lies 30 to 170 ms away.
    static constexpr int64_t kTypingToleranceUs = 4000;
    static constexpr int kTypings = 20;

    // Types the owner's entries, then, with "Record Impostor" on, the impostor's, each
    // followed by the status line that counts it (from none of either); faithfully (see
    // TypeFaithfully) for a test whose verdicts depend on the rhythm.
    enum class Typing { kPlain, kFaithful };
    void RecordEntries(const std::string& word, const Rhythm& owner, int owners,
                       const Rhythm& impostor, int impostors, Typing typing = Typing::kFaithful);

    // "Execute" on the recorded entries: answers the server's reply and "Learning phase
    // finished", photographed under the names given (none when empty). Returns their lines.
    std::vector<JsonValue> Train(const std::string& replyShot = "",
                                 const std::string& finishedShot = "");

    // Clicks the middle of a control of the main window, by its view name.
    void ClickControl(const std::string& name);

    // Waits until something is drawn in the rectangle [left, top, right, bottom] of the
    // screen (more than two colours in it), as in a button that is on the screen; false at
    // the deadline. There is no X event for another client's drawing: this reads the pixels
    // again after each round trip.
    bool WaitUntilDrawn(const JsonValue& rect, std::chrono::milliseconds timeout = 5s);

    // Control+W: the shortcut of "Close".
    void PressControlW();

    // Gives the keyboard back to the main window (after an alert has had it).
    void FocusWindow();

    // Answers the expected alerts, shown in any order from the cursor on and possibly open at
    // the same time: the one shown last lies on top and is answered first. Fails the test on
    // an alert that is not expected or on one that does not come. Returns the alerts' lines
    // in the order of the expectations.
    std::vector<JsonValue> AnswerAlerts(const std::vector<ExpectedAlert>& expected);

    struct Memory {
        long rssKb = -1; // VmRSS
        long hwmKb = -1; // VmHWM, the peak
    };
    static Memory MemoryOf(pid_t pid);
    // Appends a line to the measurements file and prints it.
    void Note(const std::string& line);
    void NoteMemory(const std::string& when);

    std::unique_ptr<Harness> fHarness;
    ChildProcess* fServer = nullptr;
    ChildProcess* fApp = nullptr;
    unsigned long fWindow = 0;
    KeyWatcher fKeys; // the key events delivered to fWindow
    int fRetyped = 0; // entries typed again by TypeFaithfully
    // View name -> screen frame of each control of the main window.
    std::map<std::string, JsonValue> fControls;
    size_t fCursor = 0;
    std::mt19937 fRandom{20261222};
    std::string fTempFolder;
    std::string fRosterFolder;
    std::string fStateFolder;
    int fShots = 0;
    std::set<size_t> fShotTaken; // trace indices of the alerts already photographed or shown
    int64_t fLaunched = 0;       // when the application was started

    // Starts the server (its output goes to <test>.<label>.out/.err) and waits until it
    // answers a status request.
    bool StartServer(const std::string& label, std::string* error);
    std::string Output(const std::string& label) const;
};

} // namespace e2e
