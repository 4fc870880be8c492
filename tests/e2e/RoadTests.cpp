// The whole system as a person uses it: real key events typed into the real window, the real
// server training and answering, and what appeared on screen read from the kit's trace.
#include "RoadFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>

namespace e2e {

namespace {

// Ten keys, lower case, no Shift: the word every test types.
const std::string kWord = "tie5ronalk";

// The owner types slowly and unevenly, with long holds and long pauses in fixed places.
const Rhythm kUser{
    {95000, 70000, 110000, 80000, 100000, 75000, 120000, 85000, 90000, 105000},
    {160000, 90000, 210000, 120000, 80000, 180000, 110000, 140000, 100000},
    5000,
};

// The impostor types the same word quickly and evenly.
const Rhythm kImpostor{
    {45000, 50000, 40000, 55000, 45000, 50000, 40000, 45000, 50000, 45000},
    {45000, 60000, 40000, 50000, 55000, 45000, 60000, 40000, 50000},
    5000,
};

// The server's verdict refuses about one in three of the owner's entries after a training on 5
// of them, and a few in a hundred after 10: the tests that expect the owner to be accepted train
// on 10 of each.
constexpr int kTrainingEntries = 10;

} // namespace

TEST_F(RoadTest, RecordsEntriesRefusesBadOnesAndClearsThemAll)
{
    {
        SCOPED_TRACE("an entry of five keys");
        TypeEntry("tie5r", kUser);
        auto lines =
            AnswerAlerts({Alert("[ERROR] Please..more than 5 caracters", "OK", "too-short")});
        EXPECT_EQ(lines[0]["title"].AsString(), kPanelAlertTitle);
        EXPECT_EQ(lines[0]["buttons"].Size(), 1u);
        FocusWindow();
    }
    {
        SCOPED_TRACE("three entries of the owner");
        for (int n = 1; n <= 3; n++) {
            TypeEntry(kWord, kUser);
            ExpectStatus(n, 0);
        }
        Shot("three-entries");
    }
    {
        SCOPED_TRACE("the same keys in another order");
        TypeEntry("ronaltie5k", kUser);
        auto lines = AnswerAlerts({Alert(
            "[ERROR] You must type the same word or sentence. Try again.", "OK", "other-word")});
        EXPECT_EQ(lines[0]["title"].AsString(), kPanelAlertTitle);
        FocusWindow();
    }
    {
        SCOPED_TRACE("two impostor entries");
        ClickControl("Record Impostor");
        for (int n = 1; n <= 2; n++) {
            TypeEntry(kWord, kImpostor);
            ExpectStatus(3, n);
        }
        Shot("impostor-entries");
    }
    {
        SCOPED_TRACE("Clear Entry, All entries");
        ClickControl("Clear Pattern");
        auto lines = AnswerAlerts({Alert("What do you want to clear ?", "All entries", "clear")});
        ASSERT_EQ(lines[0]["buttons"].Size(), 2u);
        EXPECT_EQ(lines[0]["buttons"][0].AsString(), "This entry");
        ExpectStatus(0, 0);
        Shot("cleared");
        FocusWindow();
    }
    {
        SCOPED_TRACE("a new, shorter word after the clear");
        ClickControl("Record Impostor"); // off again: the owner's entries
        for (int n = 1; n <= 2; n++) {
            TypeEntry("morvane", kUser);
            ExpectStatus(n, 0);
        }
    }
}

TEST_F(RoadTest, TrainsThenAcceptsTheOwnerAndRefusesTheImpostor)
{
    {
        SCOPED_TRACE("ten entries of the owner");
        for (int n = 1; n <= 10; n++) {
            TypeFaithfully(kWord, kUser);
            ExpectStatus(n, 0);
            ASSERT_FALSE(HasFailure());
        }
        Shot("owner-entries");
    }
    {
        SCOPED_TRACE("ten entries of the impostor");
        ClickControl("Record Impostor");
        for (int n = 1; n <= 10; n++) {
            TypeFaithfully(kWord, kImpostor);
            ExpectStatus(10, n);
            ASSERT_FALSE(HasFailure());
        }
        Shot("impostor-entries");
        NoteMemory("after 20 entries");
    }
    {
        SCOPED_TRACE("Execute: training");
        const int64_t clicked = xtest::MonotonicMicros();
        auto lines = Train("training-reply", "learning-done");
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(lines[0]["title"].AsString(), kPanelAlertTitle);
        EXPECT_EQ(lines[1]["title"].AsString(), kPanelAlertTitle);
        // How long the person waits for the trained network, from the kit's trace.
        std::ostringstream waited;
        waited << "Execute -> server reply " << (lines[0]["time"].AsInt() - clicked) / 1000.0
               << " ms, Execute -> \"Learning phase finished\" "
               << (lines[1]["time"].AsInt() - clicked) / 1000.0 << " ms";
        Note(waited.str());
        NoteMemory("after training");
    }
    {
        SCOPED_TRACE("the owner's rhythm");
        FocusWindow();
        TypeFaithfully(kWord, kUser);
        ASSERT_FALSE(HasFailure());
        ExpectStatus(10, 10); // a test entry changes no count
        ClickControl("Launch Process");
        AnswerAlerts({ServerReply("owner-test-reply"),
                      Alert("Hello Master !", "Good Boy !", "owner-verdict")});
        ASSERT_FALSE(HasFailure());
    }
    {
        SCOPED_TRACE("the impostor's rhythm");
        FocusWindow();
        TypeFaithfully(kWord, kImpostor);
        ASSERT_FALSE(HasFailure());
        ExpectStatus(10, 10);
        ClickControl("Launch Process");
        AnswerAlerts({ServerReply("impostor-test-reply"),
                      Alert("ACCES DENIED", "OK !", "impostor-verdict")});
    }
    NoteMemory("at the end");
}

TEST_F(RoadTest, ExecuteWithoutTheServerReportsAnInvalidReplyAndKeepsThePatterns)
{
    TypeEntry(kWord, kUser);
    ExpectStatus(1, 0);
    ClickControl("Record Impostor");
    StopServer();
    ASSERT_FALSE(HasFailure());

    ClickControl("Launch Process");
    AnswerAlerts({Alert("[ERROR] Invalid reply from the server", "OK", "no-server")});
    ASSERT_FALSE(HasFailure());

    // The failed request changed neither the mode nor the patterns nor the impostor box: the
    // next entry is stored beside the first, as an impostor's.
    FocusWindow();
    TypeEntry(kWord, kImpostor);
    ExpectStatus(1, 1);

    // A server started again is found under its new socket, the old one being stale.
    std::string error;
    ASSERT_TRUE(StartServer("veltrana-again", &error)) << error;
    Train("server-again");
}

TEST_F(RoadTest, ExecuteWithAStoppedServerReportsAnInvalidReplyInTimeAndTypingGoesOn)
{
    TypeEntry(kWord, kUser);
    ExpectStatus(1, 0);
    ClickControl("Record Impostor");
    ASSERT_EQ(::kill(fServer->Pid(), SIGSTOP), 0);

    // The window waits a few seconds for the reply, not for as long as the server is stopped.
    const auto pressed = std::chrono::steady_clock::now();
    ClickControl("Launch Process");
    AnswerAlerts({Alert("[ERROR] Invalid reply from the server", "OK", "stopped-server")});
    const auto waited = std::chrono::steady_clock::now() - pressed;
    Note("Execute with a stopped server: the error came after " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
         " ms");
    EXPECT_LT(waited, 20s);
    ASSERT_FALSE(HasFailure());

    // The window is its own again: the next entry is typed and stored, as an impostor's.
    FocusWindow();
    TypeEntry(kWord, kImpostor);
    ExpectStatus(1, 1);
    ASSERT_EQ(::kill(fServer->Pid(), SIGCONT), 0);
}

TEST_F(RoadTest, ATrainedNetworkOutlivesBothProgramsAndIsTestedStraightAway)
{
    RecordEntries(kWord, kUser, kTrainingEntries, kImpostor, kTrainingEntries);
    Train("", "trained");
    ASSERT_FALSE(HasFailure());

    // Both programs end; the server keeps the network in its state folder.
    PressControlW();
    auto ended = fApp->Wait(20s);
    ASSERT_TRUE(ended && ended->exited && ended->code == 0) << "morvane did not end with 0";
    StopServer();
    std::string error;
    ASSERT_TRUE(StartServer("veltrana-again", &error)) << error;

    // A new run answered "Test an entry" tests the first entry typed, and stores nothing.
    ASSERT_NO_FATAL_FAILURE(StartApp("morvane-again", "Test an entry"));
    ASSERT_NO_FATAL_FAILURE(TypeFaithfully(kWord, kUser));
    ExpectStatus(0, 0);
    ClickControl("Launch Process");
    AnswerAlerts(
        {ServerReply("again-reply"), Alert("Hello Master !", "Good Boy !", "again-verdict")});
}

// In test mode "Execute" tests the entry typed for it and nothing else: not the empty row
// before any entry, not the entry already tested, not an entry cleared.
TEST_F(RoadTest, ExecuteWithoutANewEntryAsksForOneAndNeverSaysHelloMaster)
{
    const std::string typeFirst =
        "[ERROR] Type your word and press Add Entry first: every test needs a new entry";
    RecordEntries(kWord, kUser, kTrainingEntries, kImpostor, kTrainingEntries);
    Train();
    ASSERT_FALSE(HasFailure());

    {
        SCOPED_TRACE("Execute before any test entry");
        FocusWindow();
        ClickControl("Launch Process");
        auto lines = AnswerAlerts({Alert(typeFirst, "OK", "no-entry")});
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(lines[0]["title"].AsString(), kPanelAlertTitle);
    }
    {
        SCOPED_TRACE("the owner's entry, tested once");
        FocusWindow();
        ASSERT_NO_FATAL_FAILURE(TypeFaithfully(kWord, kUser));
        ClickControl("Launch Process");
        AnswerAlerts({ServerReply(""), Alert("Hello Master !", "Good Boy !")});
        ASSERT_FALSE(HasFailure());
        FocusWindow();
        ClickControl("Launch Process");
        AnswerAlerts({Alert(typeFirst, "OK", "repeated")});
        ASSERT_FALSE(HasFailure());
    }
    {
        SCOPED_TRACE("the owner's entry, cleared before the test");
        FocusWindow();
        TypeEntry(kWord, kUser);
        ClickControl("Clear Pattern");
        AnswerAlerts({Alert("What do you want to clear ?", "This entry")});
        ExpectStatus(kTrainingEntries, kTrainingEntries);
        FocusWindow();
        ClickControl("Launch Process");
        AnswerAlerts({Alert(typeFirst, "OK", "cleared")});
        ASSERT_FALSE(HasFailure());
    }
    {
        // A verdict that came late for any step above would show before this one's and fail
        // it as an alert that was not expected.
        SCOPED_TRACE("an impostor's entry after all that");
        FocusWindow();
        ASSERT_NO_FATAL_FAILURE(TypeFaithfully(kWord, kImpostor));
        ClickControl("Launch Process");
        AnswerAlerts({ServerReply(""), Alert("ACCES DENIED", "OK !")});
    }
}

// The server refuses a training on the owner's entries alone. The recording stays as it was,
// so the impostor entries the error asks for are stored as such, and then the training runs.
// Before that, an entry refused for its length is closed with Escape, whose key-up must not
// reach the field: the entries typed after it are stored and trained on like any other.
TEST_F(RoadTest, ARefusedTrainingLeavesTheRecordingAsItWas)
{
    {
        SCOPED_TRACE("a short entry closed with Escape");
        TypeEntry("abc", kUser);
        ExpectedAlert shortEntry = Alert("[ERROR] Please..more than 5 caracters", "OK", "escape");
        shortEntry.key = "Escape";
        AnswerAlerts({shortEntry});
        ASSERT_FALSE(HasFailure());
        FocusWindow();
    }
    for (int n = 1; n <= 3; n++) {
        TypeEntry(kWord, kUser);
        ExpectStatus(n, 0);
    }
    {
        // One alert: the refusal with the server's advice, not the reply and then the advice.
        SCOPED_TRACE("a training the server refuses");
        ClickControl("Launch Process");
        auto lines = AnswerAlerts({{"the refusal with its advice",
                                    [](const std::string& text) {
                                        return text.rfind("[ERROR]", 0) == 0 &&
                                               text.find("Impostors") != std::string::npos;
                                    },
                                    "OK",
                                    "refused-training",
                                    "",
                                    {}}});
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(lines[0]["title"].AsString(), kPanelAlertTitle);
    }
    {
        SCOPED_TRACE("impostor entries, as the error asks");
        FocusWindow();
        ClickControl("Record Impostor");
        for (int n = 1; n <= 3; n++) {
            TypeEntry(kWord, kImpostor);
            ExpectStatus(3, n);
        }
        Train("accepted-training");
    }
}

// A second copy of the application does not start: it brings the running one forward, says
// so and ends with 0, and the running one goes on.
TEST_F(RoadTest, ASecondCopyHandsOverToTheRunningOne)
{
    ChildProcess* second =
        fHarness->Launch("morvane-second", MORVANE_PATH, {}, {{"BKIT_ROSTER_DIR", fRosterFolder}});
    ASSERT_NE(second, nullptr) << fHarness->Error();
    auto ended = second->Wait(20s);
    ASSERT_TRUE(ended) << "the second copy still runs";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->code, 0);
    EXPECT_NE(Output("morvane-second").find("already running"), std::string::npos)
        << Output("morvane-second");
    fHarness->Trace().Refresh();
    int questions = 0;
    for (const JsonValue& v : fHarness->Trace().Entries()) {
        questions +=
            v["event"].AsString() == "alert" && v["text"].AsString() == "What do you want to do ?";
    }
    EXPECT_EQ(questions, 1) << "the second copy asked the start-up question";

    FocusWindow();
    TypeEntry(kWord, kUser);
    ExpectStatus(1, 0);
}

// On a desktop with a window manager: the start-up question, the length alert and the two
// alerts a training brings (the server's reply, then its notification) are dialogs over the
// main window, the newest on top; photographed at each step.
class DesktopRoadTest : public RoadTest {
protected:
    bool WithWindowManager() const override { return true; }
};

TEST_F(DesktopRoadTest, DialogsStayOverTheWindowTheNewestOnTop)
{
    TypeEntry("tie5r", kUser);
    AnswerAlerts({Alert("[ERROR] Please..more than 5 caracters", "OK", "wm-too-short")});
    ASSERT_FALSE(HasFailure());
    FocusWindow();
    RecordEntries(kWord, kUser, 3, kImpostor, 3, Typing::kPlain);
    // Both come up together; the shot of the first one answered shows the two.
    Train("wm-training-reply", "wm-learning-done");
    ASSERT_FALSE(HasFailure());
    Shot("wm-after-training");
}

// The verdict of each test comes after the server's reply, from the window that asked, the
// last alert of its request and on top: its alert comes up only once the reply's is answered,
// and lies above the main window. 50 tests in a row, each of a new entry.
TEST_F(DesktopRoadTest, FiftyTestsInARowEachWithItsVerdictLastAndOnTop)
{
    // Either verdict will do: the entries need not keep their rhythm.
    RecordEntries(kWord, kUser, 5, kImpostor, 5, Typing::kPlain);
    Train();
    ASSERT_FALSE(HasFailure());
    auto onTop = [this](const JsonValue&) {
        // A dialog is titled after the window it belongs to.
        const unsigned long alert =
            fHarness->WaitForWindow(std::string(kWindowTitle) + " - " + kPanelAlertTitle, 5s);
        EXPECT_NE(alert, 0u) << "the verdict's alert is not on the screen";
        EXPECT_TRUE(alert == 0 || fHarness->X().IsAbove(alert, fWindow))
            << "the verdict's alert lies under the main window";
    };
    int accepted = 0;
    for (int n = 1; n <= 50; n++) {
        SCOPED_TRACE("test " + std::to_string(n));
        FocusWindow();
        // Every fifth entry is the owner's.
        TypeEntry(kWord, n % 5 == 0 ? kUser : kImpostor);
        const size_t from = fCursor;
        ClickControl("Launch Process");
        ExpectedAlert verdict{"the verdict",
                              [](const std::string& text) {
                                  return text == "Hello Master !" || text == "ACCES DENIED";
                              },
                              "",
                              "",
                              "",
                              onTop};
        auto lines = AnswerAlerts({ServerReply(""), verdict});
        ASSERT_FALSE(HasFailure());
        accepted += lines[1]["text"].AsString() == "Hello Master !" ? 1 : 0;
        // The reply's answer comes before the verdict's alert.
        const auto& entries = fHarness->Trace().Entries();
        std::optional<size_t> replyAnswered;
        std::optional<size_t> verdictShown;
        for (size_t i = from; i < entries.size(); i++) {
            const std::string event = entries[i]["event"].AsString();
            if (event == "alert-answer" && entries[i]["label"].AsString() == "OK" &&
                !replyAnswered) {
                replyAnswered = i;
            }
            if (event == "alert" && entries[i]["text"].AsString() == lines[1]["text"].AsString()) {
                verdictShown = i;
            }
        }
        ASSERT_TRUE(replyAnswered && verdictShown);
        EXPECT_LT(*replyAnswered, *verdictShown) << "the verdict came up over the reply";
    }
    Note("50 tests in a row: " + std::to_string(accepted) + " accepted");
}

// Three copies started at the same moment: one runs and asks the start-up question, the other
// two hand over to it and end with 0; one main window comes up.
class StartUpRaceTest : public DesktopRoadTest {
protected:
    bool StartsApp() const override { return false; }
};

TEST_F(StartUpRaceTest, ThreeCopiesStartedAtOnceOpenOneWindow)
{
    const char* labels[3] = {"morvane", "morvane-second", "morvane-third"};
    ChildProcess* copies[3] = {};
    fLaunched = xtest::MonotonicMicros();
    for (int i = 0; i < 3; i++) {
        copies[i] = LaunchApp(labels[i]);
        ASSERT_NE(copies[i], nullptr) << fHarness->Error();
    }
    // The copy that asks the question is the one that runs.
    auto question = fHarness->WaitForTrace(
        [](const JsonValue& v) {
            return v["event"].AsString() == "alert" &&
                   v["text"].AsString() == "What do you want to do ?";
        },
        30s);
    ASSERT_TRUE(question) << "no start-up question";
    int running = -1;
    for (int i = 0; i < 3; i++) {
        if (copies[i]->Pid() == static_cast<pid_t>((*question)["pid"].AsInt())) {
            running = i;
        }
    }
    ASSERT_GE(running, 0) << "the question came from no copy started here";
    for (int i = 0; i < 3; i++) {
        if (i == running) {
            continue;
        }
        SCOPED_TRACE(labels[i]);
        auto ended = copies[i]->Wait(20s);
        ASSERT_TRUE(ended) << "a second copy still runs";
        EXPECT_TRUE(ended->exited);
        EXPECT_EQ(ended->code, 0);
        EXPECT_NE(Output(labels[i]).find("already running"), std::string::npos)
            << Output(labels[i]);
    }
    fApp = copies[running];
    ASSERT_NO_FATAL_FAILURE(AnswerStartUp(labels[running], "Record patterns"));

    fHarness->Trace().Refresh();
    int questions = 0;
    int windows = 0;
    for (const JsonValue& v : fHarness->Trace().Entries()) {
        questions +=
            v["event"].AsString() == "alert" && v["text"].AsString() == "What do you want to do ?";
        windows += v["event"].AsString() == "window-shown" && v["title"].AsString() == kWindowTitle;
    }
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(windows, 1);
    TypeEntry(kWord, kUser);
    ExpectStatus(1, 0);
}

// A test sent to a stopped server fails after a few seconds; when the server resumes, it
// answers the test it had queued. The window gave that request up: the verdict is logged to
// the trace and not shown, and the next test gets its own.
TEST_F(DesktopRoadTest, AVerdictForARequestGivenUpIsNotShown)
{
    RecordEntries(kWord, kUser, 5, kImpostor, 5);
    Train();
    ASSERT_FALSE(HasFailure());
    FocusWindow();
    TypeEntry(kWord, kUser);
    ExpectStatus(5, 5);
    ASSERT_EQ(::kill(fServer->Pid(), SIGSTOP), 0);
    ClickControl("Launch Process");
    AnswerAlerts({Alert("[ERROR] Invalid reply from the server", "OK", "given-up")});
    ASSERT_EQ(::kill(fServer->Pid(), SIGCONT), 0);
    ASSERT_FALSE(HasFailure());

    const size_t from = fCursor;
    auto dropped = WaitTrace([](const JsonValue& v) {
        return v["event"].AsString() == "notification-dropped" && v["what"].AsString() == "thok";
    });
    ASSERT_TRUE(dropped) << "the resumed server's verdict never came";
    for (size_t i = from; i < fHarness->Trace().Entries().size(); i++) {
        const JsonValue& v = fHarness->Trace().Entries()[i];
        EXPECT_NE(v["event"].AsString(), "alert") << "shown: " << v["text"].AsString();
    }

    FocusWindow();
    ASSERT_NO_FATAL_FAILURE(TypeFaithfully(kWord, kImpostor));
    ClickControl("Launch Process");
    AnswerAlerts({ServerReply(""), Alert("ACCES DENIED", "OK !")});
}

// A key held until it repeats: the entry is refused with the window's own message, and the
// word typed again is stored.
TEST_F(DesktopRoadTest, AHeldKeyIsRefusedWithItsOwnMessage)
{
    Rhythm held = kUser;
    held.holdUs[2] = 1500000; // X repeats a key held longer than about 0.6 s
    TypeEntry(kWord, held);
    AnswerAlerts({Alert("[ERROR] Holding a key down repeated it. Type the word again, pressing "
                        "each key once.",
                        "OK", "held-key")});
    ASSERT_FALSE(HasFailure());
    FocusWindow();
    TypeEntry(kWord, kUser);
    ExpectStatus(1, 0);
}

// The ways a person ends the application; each ends the process with 0.
class QuitTest : public RoadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitTest, EndsTheApplication)
{
    const std::string how = GetParam();
    if (how == "control-w") {
        PressControlW();
    } else {
        ASSERT_TRUE(fHarness->X().SendCloseRequest(fWindow));
    }
    auto ended = fApp->Wait(20s);
    ASSERT_TRUE(ended) << "morvane still runs";
    EXPECT_TRUE(ended->exited) << "morvane was killed by signal " << ended->code;
    EXPECT_EQ(ended->code, 0);
    EXPECT_TRUE(WaitTrace([](const JsonValue& v) {
        return v["event"].AsString() == "window-closed" && v["title"].AsString() == kWindowTitle;
    })) << "the main window was not closed";
    if (how == "control-w") {
        fHarness->Trace().Refresh();
        bool closeChosen = false;
        for (const JsonValue& v : fHarness->Trace().Entries()) {
            closeChosen |= v["event"].AsString() == "menu" && v["label"].AsString() == "Close";
        }
        EXPECT_TRUE(closeChosen) << "Control+W did not choose \"Close\"";
    }
    EXPECT_TRUE(fServer->Running()) << "the server ended with the application";
}

INSTANTIATE_TEST_SUITE_P(Road, QuitTest, ::testing::Values("control-w", "close-box"),
                         [](const auto& param) {
                             std::string name = param.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace e2e
