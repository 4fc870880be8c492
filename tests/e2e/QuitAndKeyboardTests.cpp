// The keyboard after alerts, and the ways the application ends at once: a quit signal while an
// alert is open, the close of the start-up question; and the main window's fixed size on a
// desktop.
#include "RoadFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>

namespace e2e {

namespace {

const std::string kWord = "tie5ronalk";

const Rhythm kTypist{
    {90000, 70000, 100000, 80000, 95000, 75000, 110000, 85000, 90000, 100000},
    {150000, 90000, 200000, 120000, 80000, 170000, 110000, 130000, 100000},
    5000,
};

JsonLog::Predicate AlertLine(const std::string& text)
{
    return [text](const JsonValue& v) {
        return v["event"].AsString() == "alert" && v["text"].AsString() == text;
    };
}

class KeyboardRoadTest : public RoadTest {
protected:
    // Presses and releases a key by keysym name, with Shift held around it when asked.
    void Press(const char* keysym, bool shift = false)
    {
        xtest::XTestDriver& driver = fHarness->Driver();
        const unsigned shiftKey = driver.KeycodeFor("Shift_L");
        if (shift) {
            driver.KeyDown(shiftKey);
        }
        driver.Tap(driver.KeycodeFor(keysym), 30000);
        if (shift) {
            driver.KeyUp(shiftKey);
        }
        driver.Sync();
    }
};

} // namespace

// "Execute" pressed from the keyboard (Shift+Tab to it, Space), its alert answered with Enter:
// the next word typed is recorded. A word typed while a button has the keyboard is recorded too.
TEST_F(KeyboardRoadTest, AfterExecuteFromTheKeyboardTheNextWordIsRecorded)
{
    TypeEntry(kWord, kTypist);
    ExpectStatus(1, 0);
    // Without a server the request fails in a few seconds with one alert.
    StopServer();
    ASSERT_FALSE(HasFailure());

    // From the field, Shift+Tab reaches "Clear Entry", then "Execute".
    Press("Tab", true);
    Press("Tab", true);
    Press("space");
    ExpectedAlert invalid =
        Alert("[ERROR] Invalid reply from the server", "OK", "keyboard-execute");
    invalid.key = "Return";
    AnswerAlerts({invalid});
    ASSERT_FALSE(HasFailure());

    FocusWindow();
    TypeEntry(kWord, kTypist);
    ExpectStatus(2, 0);

    // Shift+Tab puts the keyboard on "Clear Entry": the word goes to the field all the same.
    Press("Tab", true);
    TypeEntry(kWord, kTypist);
    ExpectStatus(3, 0);
}

// SIGTERM, SIGINT and SIGHUP end the application at once, with 0, while an alert waits for an
// answer in the window's thread.
class SignalRoadTest : public RoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalRoadTest, QuitsAtOnceWithAnAlertOpen)
{
    const std::string tooShort = "[ERROR] Please..more than 5 caracters";
    TypeEntry("tie5r", kTypist);
    ASSERT_TRUE(WaitTrace(AlertLine(tooShort))) << "no alert";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(fApp->Pid(), GetParam()), 0);
    auto ended = fApp->Wait(20s);
    ASSERT_TRUE(ended) << "morvane still runs with the alert open";
    EXPECT_TRUE(ended->exited) << "morvane was killed by signal " << ended->code;
    EXPECT_EQ(ended->code, 0);
    Note("signal " + std::to_string(GetParam()) + " with an alert open: ended after " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - sent)
                            .count()) +
         " ms");
    fHarness->Trace().Refresh();
    bool answered = false;
    for (size_t i = fCursor; i < fHarness->Trace().Entries().size(); i++) {
        answered |= fHarness->Trace().Entries()[i]["event"].AsString() == "alert-answer";
    }
    EXPECT_FALSE(answered) << "the alert was answered for the person";
    EXPECT_TRUE(fServer->Running()) << "the server ended with the application";
}

INSTANTIATE_TEST_SUITE_P(Road, SignalRoadTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& param) {
                             switch (param.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGINT:
                                 return std::string("SIGINT");
                             default:
                                 return std::string("SIGHUP");
                             }
                         });

// On a desktop with a window manager.
class DesktopQuitRoadTest : public RoadTest {
protected:
    bool WithWindowManager() const override { return true; }
};

// The window manager's close of the start-up question ends the application, with 0, and no main
// window comes up.
TEST_F(DesktopQuitRoadTest, TheStartUpQuestionsCloseQuits)
{
    ASSERT_EQ(::kill(fApp->Pid(), SIGTERM), 0);
    auto first = fApp->Wait(20s);
    ASSERT_TRUE(first) << "the first copy did not end";
    ASSERT_TRUE(first->exited && first->code == 0) << "the first copy ended with " << first->code;
    ChildProcess* again =
        fHarness->Launch("morvane-again", MORVANE_PATH, {}, {{"BKIT_ROSTER_DIR", fRosterFolder}});
    ASSERT_NE(again, nullptr) << fHarness->Error();
    // The trace cursor follows the first copy, which has ended: this one is watched instead.
    size_t at = 0;
    ASSERT_TRUE(
        fHarness->WaitForTrace(AlertLine("What do you want to do ?"), 20s, fCursor, &at, again))
        << Output("morvane-again");
    fCursor = at + 1;
    const unsigned long question = fHarness->WaitForWindow("Morvane");
    ASSERT_NE(question, 0u);
    const std::vector<std::string> actions =
        fHarness->X().AtomNames(question, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_NE(std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_CLOSE"), actions.end())
        << "the window manager offers no close";
    Shot("question-before-close");
    ASSERT_TRUE(fHarness->X().AskToClose(question));
    auto ended = again->Wait(20s);
    ASSERT_TRUE(ended) << "morvane still runs after its question was closed";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 0);
    fHarness->Trace().Refresh();
    for (size_t i = fCursor; i < fHarness->Trace().Entries().size(); i++) {
        const JsonValue& v = fHarness->Trace().Entries()[i];
        EXPECT_FALSE(v["event"].AsString() == "window-shown" &&
                     v["title"].AsString() == kWindowTitle)
            << "the main window came up after the question was closed";
    }
}

// The main window has a fixed size: the window manager offers no maximise and no resize, and a
// full screen asked for (as a panel would) is taken off again, the window keeping its size.
TEST_F(DesktopQuitRoadTest, TheMainWindowStaysItsSize)
{
    ScreenRect before;
    ASSERT_TRUE(fHarness->X().Frame(fWindow, &before));
    const std::vector<std::string> actions =
        fHarness->X().AtomNames(fWindow, "_NET_WM_ALLOWED_ACTIONS");
    ASSERT_FALSE(actions.empty()) << "the window manager published no allowed actions";
    for (const char* offered : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                "_NET_WM_ACTION_RESIZE"}) {
        EXPECT_EQ(std::find(actions.begin(), actions.end(), offered), actions.end()) << offered;
    }

    auto has = [&](const char* state) {
        const std::vector<std::string> states = fHarness->X().AtomNames(fWindow, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    ASSERT_TRUE(fHarness->X().AskForState(fWindow, "_NET_WM_STATE_FULLSCREEN"));
    // A second request, handled after the first: once it shows, the first was handled too.
    ASSERT_TRUE(fHarness->X().AskForState(fWindow, "_NET_WM_STATE_ABOVE"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!has("_NET_WM_STATE_ABOVE") && std::chrono::steady_clock::now() < deadline) {
        fHarness->WaitForWindow("\x01no such window", 50ms);
    }
    ASSERT_TRUE(has("_NET_WM_STATE_ABOVE")) << "the window manager did not handle the requests";
    ScreenRect after;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!has("_NET_WM_STATE_FULLSCREEN") && fHarness->X().Frame(fWindow, &after) &&
            after.width == before.width && after.height == before.height) {
            break;
        }
        fHarness->WaitForWindow("\x01no such window", 50ms);
    }
    Shot("after-full-screen-request");
    EXPECT_FALSE(has("_NET_WM_STATE_FULLSCREEN")) << "the window stayed full screen";
    ASSERT_TRUE(fHarness->X().Frame(fWindow, &after));
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
}

} // namespace e2e
