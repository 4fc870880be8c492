// The "Execute" handler against a stand-in server in another process: what travels, what the
// user sees, and how the panel and the pattern store are left.

#include "Constants.h"
#include "DorrikView.h"
#include "PatternStore.h"
#include "PeerCodes.h"
#include "PendingRequests.h"
#include "ServiceProtocol.h"

#include <Application.h>
#include <Button.h>
#include <CheckBox.h>
#include <HeadlessBackend.h>
#include <Message.h>
#include <Messenger.h>
#include <TextControl.h>
#include <Window.h>
#include <bkit/KeyCodes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr bigtime_t kDeadline = 10000000; // 10 s, for events that take milliseconds
constexpr const char* kWindowTitle = "Execute under test";
constexpr const char* kInvalidReply = "[ERROR] Invalid reply from the server";

bkit::HeadlessBackend* gBackend = nullptr;

// The application object under the application's signature, so that the stand-in server's
// notifications reach it, handing them to the waiting requests as the application does. It
// counts the notifications it has handled and those it would have shown itself.
class NotifiedApp : public BApplication {
public:
    NotifiedApp() : BApplication(CLIENT_SIGNATURE) {}

    void MessageReceived(BMessage* message) override
    {
        const bool notification = message->what == MSG_THINK_RESULT ||
                                  message->what == MSG_SERVER_ERROR ||
                                  message->what == MSG_LEARNING_DONE;
        if (!notification) {
            BApplication::MessageReceived(message);
            return;
        }
        const bool taken = PendingRequests::Shared().Deliver(*message);
        std::lock_guard<std::mutex> guard(fLock);
        fHandled++;
        fShownByApp += taken ? 0 : 1;
        fChanged.notify_all();
    }

    int Handled()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fHandled;
    }

    int ShownByApp()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fShownByApp;
    }

    // Waits until more than count notifications have been handled.
    bool WaitForHandled(int count)
    {
        std::unique_lock<std::mutex> guard(fLock);
        return fChanged.wait_for(guard, std::chrono::microseconds(kDeadline),
                                 [&] { return fHandled > count; });
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int fHandled = 0;
    int fShownByApp = 0;
};

NotifiedApp* gApp = nullptr;

// A private roster folder, the headless display and this process's application object, its
// loop running, for every test of the executable. The stand-in server started by a test
// inherits the folder.
class ServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char folder[] = "/tmp/morvane-service-tests-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fRosterDir = folder;
        setenv("BKIT_ROSTER_DIR", folder, 1);
        gBackend = &bkit::HeadlessBackend::Install();
        gApp = new NotifiedApp;
        ASSERT_EQ(gApp->InitCheck(), B_OK);
        fRun = std::async(std::launch::async, [] { gApp->Run(); });
    }

    void TearDown() override
    {
        if (fRun.valid()) {
            BMessenger(gApp).SendMessage(B_QUIT_REQUESTED);
            EXPECT_EQ(fRun.wait_for(std::chrono::microseconds(kDeadline)),
                      std::future_status::ready);
        }
        delete gApp;
        gApp = nullptr;
        bkit::UninstallDisplayBackend();
        gBackend = nullptr;
        std::filesystem::remove_all(fRosterDir);
    }

private:
    std::string fRosterDir;
    std::future<void> fRun;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// The stand-in server process, started with a reply mode and stopped by the destructor.
class Peer {
public:
    Peer(const char* mode, const char* text = nullptr, const char* extra = nullptr)
    {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        fPid = fork();
        if (fPid == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execl(SERVER_PEER_PATH, SERVER_PEER_PATH, fd.c_str(), mode, text, extra, nullptr);
            _exit(127);
        }
        close(ready[1]);
        pollfd waiter{ready[0], POLLIN, 0};
        char byte = 0;
        fReady = poll(&waiter, 1, static_cast<int>(kDeadline / 1000)) == 1 &&
                 read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }

    ~Peer()
    {
        if (fPid <= 0) {
            return;
        }
        BMessenger(SERVER_SIGNATURE, -1, nullptr).SendMessage(B_QUIT_REQUESTED);
        // Wait for the process to end by itself; kill it if it does not within the deadline.
        auto ended = std::async(std::launch::async, [pid = fPid] {
            int status = 0;
            return waitpid(pid, &status, 0);
        });
        if (ended.wait_for(std::chrono::microseconds(kDeadline)) != std::future_status::ready) {
            ADD_FAILURE() << "the stand-in server did not quit";
            kill(fPid, SIGKILL);
        }
        ended.get();
    }

    bool Ready() const { return fReady; }

    // Has the "late" stand-in send its verdict; returns once it has been sent.
    void Release() const
    {
        BMessage release(PEER_RELEASE);
        BMessage reply;
        EXPECT_EQ(BMessenger(SERVER_SIGNATURE, -1, nullptr)
                      .SendMessage(&release, &reply, kDeadline, kDeadline),
                  B_OK);
    }

    // Every request the stand-in has received, in order.
    std::vector<BMessage> Received() const
    {
        BMessage dump(PEER_DUMP);
        BMessage reply;
        EXPECT_EQ(BMessenger(SERVER_SIGNATURE, -1, nullptr)
                      .SendMessage(&dump, &reply, kDeadline, kDeadline),
                  B_OK);
        std::vector<BMessage> received;
        BMessage one;
        for (int32 i = 0; reply.FindMessage("received", i, &one) == B_OK; i++) {
            received.push_back(one);
        }
        return received;
    }

private:
    pid_t fPid = -1;
    bool fReady = false;
};

std::vector<double> Doubles(const BMessage& message, const char* name, int32 index)
{
    const void* data = nullptr;
    ssize_t size = 0;
    if (message.FindData(name, B_DOUBLE_TYPE, index, &data, &size) != B_OK ||
        size % static_cast<ssize_t>(sizeof(double)) != 0) {
        return {};
    }
    std::vector<double> values(static_cast<size_t>(size) / sizeof(double));
    std::memcpy(values.data(), data, static_cast<size_t>(size));
    return values;
}

int32 CountItems(const BMessage& message, const char* name)
{
    type_code type = 0;
    int32 count = 0;
    return message.GetInfo(name, &type, &count) == B_OK ? count : 0;
}

std::vector<int32> Layers(const BMessage& message)
{
    std::vector<int32> layers;
    int32 value = 0;
    for (int32 i = 0; message.FindInt32(FIELD_NEURONS_IN_LAYER, i, &value) == B_OK; i++) {
        layers.push_back(value);
    }
    return layers;
}

// Records an entry whose timing vector is vector (2n - 1 values for an entry of n keys): each
// key goes down and up before the next, at times whose low 32 bits are never 0.
void RecordEntry(PatternStore& store, const std::vector<int32>& vector)
{
    store.ResetRecording();
    const int32 keys = static_cast<int32>(vector.size() + 1) / 2;
    bigtime_t press = 1000000000;
    bigtime_t release = 0;
    for (int32 k = 0; k < keys; k++) {
        if (k > 0) {
            press = release + vector[2 * k];
        }
        release = press + (k == 0 ? vector[0] : vector[2 * k - 1]);
        ASSERT_TRUE(store.RecordPress(bkit::kKeyA, press));
        ASSERT_TRUE(store.RecordRelease(release));
    }
}

// The timing values 1000 * (slot + 1) + base of an entry of `keys` keys, slots 0 .. 2 * keys - 2.
std::vector<int32> Values(int32 keys, int32 base)
{
    std::vector<int32> values;
    for (int32 slot = 0; slot <= 2 * keys - 2; slot++) {
        values.push_back(base + 1000 * (slot + 1));
    }
    return values;
}

// Stores a row with these timing values and the target right behind them; every row is of the
// reference's length.
void StoreRow(PatternStore& store, const std::vector<int32>& values, int32 target)
{
    RecordEntry(store, values);
    store.CountInputs();
    store.TakeReference();
    ASSERT_TRUE(store.StoreLearningEntry(target == 0));
    store.ResetRecording();
}

void StoreRow(PatternStore& store, int32 keys, int32 base, int32 target)
{
    StoreRow(store, Values(keys, base), target);
}

// Leaves the input count of an entry of `keys` keys, as an entry refused after the length
// rule does.
void CountEntry(PatternStore& store, int32 keys)
{
    RecordEntry(store, std::vector<int32>(static_cast<size_t>(2 * keys - 1), 0));
    store.CountInputs();
    store.ResetRecording();
}

// Stores a fresh test entry with these timing values.
void StoreTestEntry(PatternStore& store, const std::vector<int32>& values)
{
    RecordEntry(store, values);
    store.CountInputs();
    store.StoreTestEntry();
    store.ResetRecording();
}

// The timing values 20000 * (slot + 1) in slots 0 .. used - 1 of an entry of `keys` keys, 0
// after them.
std::vector<int32> TestValues(int32 keys, int32 used)
{
    std::vector<int32> values(static_cast<size_t>(2 * keys - 1), 0);
    for (int32 slot = 0; slot < used; slot++) {
        values[static_cast<size_t>(slot)] = 20000 * (slot + 1);
    }
    return values;
}

// A window holding a control panel that answered "Record patterns", with a fresh store.
class ExecuteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gBackend->ClearAlertExpectations();
        gBackend->ExpectAlert("What do you want to do ?", 1);
        fWindow = new BWindow(BRect(40, 40, 440, 340), kWindowTitle, B_TITLED_WINDOW,
                              B_NOT_RESIZABLE | B_NOT_ZOOMABLE);
        fView = new DorrikView(B_FOLLOW_NONE);
        fWindow->AddChild(fView);
        fWindow->Show();
        fId = gBackend->WaitForWindow(kWindowTitle, kDeadline);
        ASSERT_GE(fId, 0);
        fAlertsBefore = gBackend->AlertsShown().size();
    }

    void TearDown() override
    {
        if (fWindow->Lock()) {
            fWindow->Quit();
        }
        EXPECT_TRUE(gBackend->WaitForWindowGone(kWindowTitle, kDeadline));
        EXPECT_EQ(gBackend->PendingAlertExpectations(), 0);
    }

    // Runs f with the window locked, so that it may touch the store and the controls.
    template <typename F> void Locked(F f)
    {
        ASSERT_TRUE(fWindow->Lock());
        f();
        fWindow->Unlock();
    }

    // A copy of the panel's pattern store, taken with the window locked.
    PatternStore Snapshot()
    {
        PatternStore copy;
        Locked([&] { copy = fView->Store(); });
        return copy;
    }

    // Presses "Execute" (through the panel's own message) with the alert expected in reply,
    // and returns once the handler has returned.
    void Execute(const std::string& expectedAlert) { Execute({{expectedAlert, "OK"}}); }

    // The same with the alerts expected, as (text, button), in the order they come: each comes
    // up only once the one before has been answered.
    void Execute(const std::vector<std::pair<std::string, std::string>>& expected)
    {
        for (const auto& alert : expected) {
            gBackend->ExpectAlert(alert.first, 0);
        }
        ASSERT_EQ(fWindow->PostMessage(MSG_LAUNCH_PROCESS, fView), B_OK);
        ASSERT_TRUE(gBackend->Sync(fId, kDeadline));
        const auto alerts = gBackend->AlertsShown();
        ASSERT_EQ(alerts.size(), fAlertsBefore + expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            const auto& shown = alerts[fAlertsBefore + i].info;
            SCOPED_TRACE(expected[i].first);
            EXPECT_EQ(shown.title, "Add menu alert");
            EXPECT_EQ(shown.text, expected[i].first);
            EXPECT_EQ(shown.buttons, std::vector<std::string>{expected[i].second});
            EXPECT_EQ(shown.type, B_INFO_ALERT);
        }
        fAlertsBefore = alerts.size();
    }

    // Types word into the typing field with exact event times: every key is held holdUs, and
    // the next one goes down gapUs after the release.
    void TypeEntry(const std::string& word, bigtime_t holdUs, bigtime_t gapUs)
    {
        bigtime_t when = 1000000000 + 10000000 * fEntries++;
        for (char c : word) {
            int32 key = 0;
            bool shift = false;
            ASSERT_TRUE(bkit::KeyForCharacter(c, &key, &shift)) << c;
            ASSERT_EQ(gBackend->KeyDown(fId, key, std::string(1, c), 0, when), B_OK);
            ASSERT_EQ(gBackend->KeyUp(fId, key, std::string(1, c), 0, when + holdUs), B_OK);
            when += holdUs + gapUs;
        }
        SyncTwice();
    }

    // The window handles what was posted to it, then what those messages posted in turn: a
    // key filter's key message, a button's own message.
    void SyncTwice()
    {
        ASSERT_TRUE(gBackend->Sync(fId, kDeadline));
        ASSERT_TRUE(gBackend->Sync(fId, kDeadline));
    }

    // Clicks a control of the panel, by its view name, and waits until it has been handled.
    void Click(const char* viewName)
    {
        ASSERT_EQ(gBackend->ClickView(fId, viewName), B_OK) << viewName;
        SyncTwice();
    }

    int32 fEntries = 0;

    struct Controls {
        int32 test;
        int32 impostor;
        bool typingEnabled;
        bool testEnabled;
        bool launchEnabled;
        bool clearEnabled;
    };
    Controls ReadControls()
    {
        Controls c{};
        Locked([&] {
            c = {fView->test_check_box->Value(),     fView->impostor_check_box->Value(),
                 fView->typing_control->IsEnabled(), fView->test_check_box->IsEnabled(),
                 fView->launch_button->IsEnabled(),  fView->clear_button->IsEnabled()};
        });
        return c;
    }

    BWindow* fWindow = nullptr;
    DorrikView* fView = nullptr;
    int32 fId = -1;
    size_t fAlertsBefore = 0;
};

TEST_F(ExecuteTest, TrainingWithoutPatternsSendsParametersAndLayersOnly)
{
    Peer peer("getit", "Training started");
    ASSERT_TRUE(peer.Ready());
    Locked([&] { CountEntry(fView->Store(), 6); });
    Execute("Training started");

    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u);
    const BMessage& lesson = received[0];
    EXPECT_EQ(lesson.what, MSG_LESSON);
    EXPECT_EQ(lesson.CountNames(B_ANY_TYPE), 6);
    EXPECT_NE(lesson.GetInt64(FIELD_REQUEST_ID, 0), 0) << "the request's own id";
    EXPECT_EQ(Layers(lesson), (std::vector<int32>{10, 5, 1}));
    EXPECT_FALSE(lesson.HasData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE));
    EXPECT_FALSE(lesson.HasData(FIELD_OUTPUT_VALUES, B_DOUBLE_TYPE));
}

TEST_F(ExecuteTest, TrainingSendsEveryStoredPatternAndSwitchesToTestMode)
{
    Peer peer("getit", "Learning under way: 3 patterns");
    ASSERT_TRUE(peer.Ready());
    Locked([&] {
        StoreRow(fView->Store(), 6, 100000 - 1000, 1); // slot 0 holds exactly 100000 us
        StoreRow(fView->Store(), 6, 400000, 0);
        StoreRow(fView->Store(), 6, -50000, 1);
        fView->impostor_check_box->SetValue(1);
        fView->launch_button->SetEnabled(true);
    });
    Execute("Learning under way: 3 patterns");

    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u);
    const BMessage& lesson = received[0];
    EXPECT_EQ(lesson.what, MSG_LESSON);
    const char* names[8] = {};
    for (int32 i = 0; i < 8; i++) {
        lesson.GetInfo(B_ANY_TYPE, i, &names[i], nullptr);
    }
    const char* expectedOrder[8] = {"learning_rate", "momentum_term",    "tolerance",
                                    "signature_app", "neurons_in_layer", "input_values",
                                    "output_values", "request_id"};
    for (int32 i = 0; i < 8; i++) {
        EXPECT_STREQ(names[i], expectedOrder[i]);
    }
    EXPECT_EQ(lesson.GetDouble(FIELD_LEARNING_RATE, 0), 0.45);
    EXPECT_EQ(lesson.GetDouble(FIELD_MOMENTUM_TERM, 0), 0.9);
    EXPECT_EQ(lesson.GetDouble(FIELD_TOLERANCE, 0), 0.01);
    EXPECT_STREQ(lesson.GetString(FIELD_SIGNATURE_APP, ""), CLIENT_SIGNATURE);
    EXPECT_EQ(Layers(lesson), (std::vector<int32>{10, 5, 1}));
    ASSERT_EQ(CountItems(lesson, FIELD_INPUT_VALUES), 3);
    ASSERT_EQ(CountItems(lesson, FIELD_OUTPUT_VALUES), 3);

    const double targets[3] = {1.0, 0.0, 1.0};
    const PatternStore stored = Snapshot();
    for (int32 row = 0; row < 3; row++) {
        const std::vector<double> inputs = Doubles(lesson, FIELD_INPUT_VALUES, row);
        ASSERT_EQ(inputs.size(), 10u) << "80 bytes per item";
        for (int32 slot = 0; slot < 10; slot++) {
            EXPECT_EQ(inputs[slot], stored.Rows()[row][slot] / 100000.0);
        }
        EXPECT_EQ(Doubles(lesson, FIELD_OUTPUT_VALUES, row), std::vector<double>{targets[row]});
    }
    EXPECT_EQ(Doubles(lesson, FIELD_INPUT_VALUES, 0)[0], 1.0);

    const Controls after = ReadControls();
    EXPECT_EQ(after.test, 1);
    EXPECT_EQ(after.impostor, 0);
    Locked([&] {
        EXPECT_EQ(fView->Store().NextRow(), 3);
        EXPECT_EQ(fView->Store().NextSlot(), 0);
        EXPECT_EQ(fView->Store().PatternCount(), 3);
        EXPECT_EQ(fView->Store().Rows()[1][11], 0) << "stored patterns unchanged";
        EXPECT_EQ(fView->Store().Rows()[2][11], 1);
    });
}

// After a refused entry of another length, nombre_neurones_entree holds that entry's count;
// the stored rows must still travel cut at their own length, with their own targets.
TEST_F(ExecuteTest, TrainingSlicesRowsWithTheReferenceLengthAfterALongerRefusedEntry)
{
    Peer peer("getit", "ok");
    ASSERT_TRUE(peer.Ready());
    Locked([&] {
        StoreRow(fView->Store(), 6, 10000, 1);
        StoreRow(fView->Store(), 6, 20000, 0);
        CountEntry(fView->Store(), 8); // a refused entry of 8 keys
    });
    Execute("ok");

    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(Layers(received[0]), (std::vector<int32>{10, 5, 1}));
    EXPECT_EQ(Doubles(received[0], FIELD_INPUT_VALUES, 0).size(), 10u);
    EXPECT_EQ(Doubles(received[0], FIELD_OUTPUT_VALUES, 0), std::vector<double>{1.0});
    EXPECT_EQ(Doubles(received[0], FIELD_OUTPUT_VALUES, 1), std::vector<double>{0.0});
}

struct ReplyCase {
    const char* name;
    const char* mode; // null: no server running
    const char* text;
    const char* alert;
    bool accepted; // the server took the training
};

class TrainingReplyTest : public ExecuteTest, public ::testing::WithParamInterface<ReplyCase> {};

// Only a string "GetIt" that is no refusal switches to test mode, and opens the field that a
// full store had closed; anything else changes no control.
TEST_P(TrainingReplyTest, ShowsTheReplyAndSwitchesModeOnlyWhenTheServerTookIt)
{
    const ReplyCase& c = GetParam();
    std::unique_ptr<Peer> peer;
    if (c.mode != nullptr) {
        peer = std::make_unique<Peer>(c.mode, c.text);
        ASSERT_TRUE(peer->Ready());
    }
    Locked([&] {
        StoreRow(fView->Store(), 6, 1000, 1);
        fView->impostor_check_box->SetValue(1);
        fView->launch_button->SetEnabled(true);
        fView->clear_button->SetEnabled(true);
        fView->typing_control->SetEnabled(false);
    });
    const Controls before = ReadControls();
    Execute(c.alert);

    const Controls after = ReadControls();
    const bool switched = c.accepted;
    EXPECT_EQ(after.test, switched ? 1 : before.test);
    EXPECT_EQ(after.impostor, switched ? 0 : before.impostor);
    EXPECT_EQ(after.testEnabled, before.testEnabled);
    EXPECT_EQ(after.typingEnabled, switched);
    EXPECT_EQ(after.launchEnabled, before.launchEnabled);
    EXPECT_EQ(after.clearEnabled, before.clearEnabled);
    Locked([&] {
        EXPECT_EQ(fView->Store().NextRow(), 1);
        EXPECT_EQ(fView->Store().NextSlot(), 0);
        EXPECT_EQ(fView->Store().PatternCount(), 1);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TrainingReplyTest,
    ::testing::Values(ReplyCase{"Text", "getit", "Server: learning", "Server: learning", true},
                      ReplyCase{"Refused", "refuse", "Training needs both kinds",
                                "Training needs both kinds", false},
                      ReplyCase{"ErrorWithoutTheMark", "getit",
                                "[ERROR] All 6 patterns are entries of the user",
                                "[ERROR] All 6 patterns are entries of the user", false},
                      ReplyCase{"NoGetIt", "bare", nullptr, kInvalidReply, false},
                      ReplyCase{"GetItNotAString", "mistyped", nullptr, kInvalidReply, false},
                      ReplyCase{"Unanswered", "drop", nullptr, kInvalidReply, false},
                      ReplyCase{"NoServer", nullptr, nullptr, kInvalidReply, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The test request uses the latest entry's own length, and whatever the reply, the test
// vector is spent and the panel is ready for the next entry.
TEST_F(ExecuteTest, TestRequestSendsTheTestVectorAndResetsThePanel)
{
    Peer peer("verdict", "Thinking", "0.2");
    ASSERT_TRUE(peer.Ready());
    Locked([&] {
        StoreRow(fView->Store(), 6, 1000, 1);              // trained on 6 keys: 10 inputs
        StoreTestEntry(fView->Store(), TestValues(8, 15)); // a test entry of 8 keys
        fView->test_check_box->SetValue(1);
        fView->test_check_box->SetEnabled(false);
        fView->typing_control->SetEnabled(false);
        fView->launch_button->SetEnabled(true);
        fView->clear_button->SetEnabled(true);
    });
    Execute({{"Thinking", "OK"}, {"ACCES DENIED", "OK !"}});

    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u);
    const BMessage& think = received[0];
    EXPECT_EQ(think.what, MSG_THINK);
    EXPECT_EQ(think.CountNames(B_ANY_TYPE), 4);
    EXPECT_NE(think.GetInt64(FIELD_REQUEST_ID, 0), 0) << "the request's own id";
    EXPECT_STREQ(think.GetString(FIELD_SIGNATURE_APP, ""), CLIENT_SIGNATURE);
    EXPECT_EQ(think.GetInt32(FIELD_GENERATION, -1), 0);
    EXPECT_EQ(CountItems(think, FIELD_INPUT_VALUES), 1);
    const std::vector<double> inputs = Doubles(think, FIELD_INPUT_VALUES, 0);
    ASSERT_EQ(inputs.size(), 14u);
    for (int32 slot = 0; slot < 14; slot++) {
        EXPECT_EQ(inputs[slot], 20000 * (slot + 1) / 100000.0) << slot;
    }

    const Controls after = ReadControls();
    EXPECT_TRUE(after.typingEnabled);
    EXPECT_TRUE(after.testEnabled);
    EXPECT_TRUE(after.launchEnabled) << "a training pattern is stored";
    EXPECT_TRUE(after.clearEnabled);
    Locked([&] {
        for (int32 slot = 0; slot < kRowSlots; slot++) {
            ASSERT_EQ(fView->Store().TestVector()[slot], 0) << slot;
        }
        EXPECT_EQ(fView->Store().NextSlot(), 0);
    });
}

TEST_F(ExecuteTest, TestRequestWithoutServerOrPatternsDisablesExecuteAndClear)
{
    Locked([&] {
        std::vector<int32> test(11, 0);
        test[0] = 5;
        StoreTestEntry(fView->Store(), test);
        fView->test_check_box->SetValue(1);
        fView->test_check_box->SetEnabled(false);
        fView->typing_control->SetEnabled(false);
        fView->launch_button->SetEnabled(true);
        fView->clear_button->SetEnabled(true);
    });
    Execute(kInvalidReply);

    const Controls after = ReadControls();
    EXPECT_TRUE(after.typingEnabled);
    EXPECT_TRUE(after.testEnabled);
    EXPECT_FALSE(after.launchEnabled);
    EXPECT_FALSE(after.clearEnabled);
    Locked([&] { EXPECT_EQ(fView->Store().TestVector()[0], 0); });
}

TEST_F(ExecuteTest, TestRequestKeepsExecuteWhenTheStoredPatternStartsWithAZeroHold)
{
    Locked([&] {
        std::vector<int32> row = Values(6, 1000);
        row[0] = 0; // a first key released within the microsecond
        StoreRow(fView->Store(), row, 1);
        std::vector<int32> test(11, 0);
        test[0] = 5;
        StoreTestEntry(fView->Store(), test);
        fView->test_check_box->SetValue(1);
        fView->launch_button->SetEnabled(true);
        fView->clear_button->SetEnabled(true);
    });
    Execute(kInvalidReply);

    const Controls after = ReadControls();
    EXPECT_TRUE(after.launchEnabled) << "a training pattern is still stored";
    EXPECT_TRUE(after.clearEnabled);
}

// A test is sent once for each entry added in test mode: Execute again after a test, or after
// "Clear Entry" -> "This entry", asks for a new entry and sends nothing.
TEST_F(ExecuteTest, ATestEntryIsSentOnceAndNeverAfterAClear)
{
    constexpr const char* kTypeFirst =
        "[ERROR] Type your word and press Add Entry first: every test needs a new entry";
    Peer peer("verdict", "Thinking", "0.95");
    ASSERT_TRUE(peer.Ready());
    Locked([&] {
        StoreRow(fView->Store(), 6, 1000, 1);
        fView->test_check_box->SetValue(1);
        fView->launch_button->SetEnabled(true);
    });
    auto thinkCount = [&] {
        int count = 0;
        for (const BMessage& m : peer.Received()) {
            count += m.what == MSG_THINK ? 1 : 0;
        }
        return count;
    };
    auto expectReadyForAnEntry = [&] {
        const Controls c = ReadControls();
        EXPECT_TRUE(c.typingEnabled);
        EXPECT_TRUE(c.testEnabled);
        Locked([&] {
            EXPECT_FALSE(fView->Store().HasFreshTestEntry());
            for (int32 slot = 0; slot < kRowSlots; slot++) {
                ASSERT_EQ(fView->Store().TestVector()[slot], 0) << slot;
            }
        });
    };

    // Test mode before any entry: the empty row is not sent.
    Execute(kTypeFirst);
    EXPECT_EQ(thinkCount(), 0);
    expectReadyForAnEntry();

    TypeEntry("secret", 80000, 120000);
    Click("Add Pattern");
    Locked([&] { EXPECT_TRUE(fView->Store().HasFreshTestEntry()); });
    Execute({{"Thinking", "OK"}, {"Hello Master !", "Good Boy !"}});
    EXPECT_EQ(thinkCount(), 1);
    expectReadyForAnEntry();

    SCOPED_TRACE("Execute again: the tested entry is spent");
    Execute(kTypeFirst);
    EXPECT_EQ(thinkCount(), 1);

    SCOPED_TRACE("an entry added, then cleared");
    TypeEntry("secret", 81000, 120000);
    Click("Add Pattern");
    gBackend->ExpectAlert("What do you want to clear ?", 0);
    Click("Clear Pattern");
    fAlertsBefore = gBackend->AlertsShown().size();
    expectReadyForAnEntry();
    Execute(kTypeFirst);
    EXPECT_EQ(thinkCount(), 1);

    SCOPED_TRACE("a new entry is sent");
    TypeEntry("secret", 82000, 120000);
    Click("Add Pattern");
    Execute({{"Thinking", "OK"}, {"Hello Master !", "Good Boy !"}});
    const auto received = peer.Received();
    ASSERT_EQ(thinkCount(), 2);
    EXPECT_EQ(Doubles(received.back(), FIELD_INPUT_VALUES, 0).at(0), 0.82);
}

// The whole road through the panel: three entries of a 6-key word, a refused entry of an
// 8-key word (which leaves nombre_neurones_entree at 14), Execute, then a test entry.
TEST_F(ExecuteTest, PanelTrainsOnItsOwnRowsAfterARefusedEntryAndThenStoresATestEntry)
{
    Peer peer("verdict", "Training started", "0.95");
    ASSERT_TRUE(peer.Ready());
    constexpr bigtime_t kHold = 80000;
    constexpr bigtime_t kGap = 120000;

    TypeEntry("secret", kHold, kGap);
    Click("Add Pattern");
    TypeEntry("secret", kHold, kGap);
    Click("Add Pattern");
    Click("Record Impostor");
    TypeEntry("secret", kHold, kGap);
    Click("Add Pattern");
    gBackend->ExpectAlert("[ERROR] You must type the same word or sentence. Try again.", 0);
    TypeEntry("password", kHold, kGap);
    Click("Add Pattern");
    Locked([&] {
        ASSERT_EQ(fView->Store().PatternCount(), 3);
        ASSERT_EQ(fView->Store().InputCount(), 14) << "the refused entry's count";
    });

    gBackend->ExpectAlert("Training started", 0);
    Click("Launch Process");
    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u);
    const BMessage& lesson = received[0];
    EXPECT_EQ(Layers(lesson), (std::vector<int32>{10, 5, 1}));
    ASSERT_EQ(CountItems(lesson, FIELD_INPUT_VALUES), 3);
    const double targets[3] = {1.0, 1.0, 0.0};
    for (int32 row = 0; row < 3; row++) {
        const std::vector<double> inputs = Doubles(lesson, FIELD_INPUT_VALUES, row);
        ASSERT_EQ(inputs.size(), 10u);
        // Hold of key 0, then for each further key its hold and the latency before it.
        EXPECT_EQ(inputs[0], 0.8);
        for (int32 slot = 1; slot < 10; slot++) {
            EXPECT_EQ(inputs[slot], slot % 2 == 1 ? 0.8 : 1.2) << row << ":" << slot;
        }
        EXPECT_EQ(Doubles(lesson, FIELD_OUTPUT_VALUES, row), std::vector<double>{targets[row]});
    }
    EXPECT_EQ(ReadControls().test, 1) << "the panel is in test mode";

    // The next entry is a test entry, written from slot 0 of the test vector.
    TypeEntry("secret", kHold + 1000, kGap);
    Click("Add Pattern");
    Locked([&] {
        EXPECT_EQ(fView->Store().TestVector()[0], 81000);
        EXPECT_EQ(fView->Store().TestVector()[9], 81000);
        EXPECT_EQ(fView->Store().TestVector()[10], 120000);
        EXPECT_EQ(fView->Store().TestVector()[11], 0);
        EXPECT_EQ(fView->Store().PatternCount(), 3);
    });
    gBackend->ExpectAlert("Training started", 0);
    gBackend->ExpectAlert("Hello Master !", 0);
    Click("Launch Process");
    const auto all = peer.Received();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].what, MSG_THINK);
    const std::vector<double> test = Doubles(all[1], FIELD_INPUT_VALUES, 0);
    ASSERT_EQ(test.size(), 10u);
    EXPECT_EQ(test[0], 0.81);
}

// Sets the panel up for a test of a fresh entry, against a training of 6 keys.
void PrepareTest(DorrikView* view)
{
    StoreRow(view->Store(), 6, 1000, 1);
    StoreTestEntry(view->Store(), TestValues(6, 10));
    view->test_check_box->SetValue(1);
    view->launch_button->SetEnabled(true);
}

// Each request has an id of its own, which the verdict carries back; the verdict comes after the
// reply, from the window, also from a server that does not copy the id.
TEST_F(ExecuteTest, TheVerdictComesAfterTheReplyFromTheWindowThatAsked)
{
    for (const char* mode : {"verdict", "anonymous"}) {
        SCOPED_TRACE(mode);
        Peer peer(mode, "Test entry received", "0.95");
        ASSERT_TRUE(peer.Ready());
        const int handled = gApp->Handled();
        const int shownByApp = gApp->ShownByApp();
        Locked([&] { PrepareTest(fView); });
        Execute({{"Test entry received", "OK"}, {"Hello Master !", "Good Boy !"}});
        Locked([&] { PrepareTest(fView); });
        Execute({{"Test entry received", "OK"}, {"Hello Master !", "Good Boy !"}});

        // The application counts a notification just after it has handed it over.
        ASSERT_TRUE(gApp->WaitForHandled(handled + 1));
        EXPECT_EQ(gApp->Handled(), handled + 2);
        EXPECT_EQ(gApp->ShownByApp(), shownByApp) << "the application showed a verdict itself";
        const auto received = peer.Received();
        ASSERT_EQ(received.size(), 2u);
        const int64 first = received[0].GetInt64(FIELD_REQUEST_ID, 0);
        const int64 second = received[1].GetInt64(FIELD_REQUEST_ID, 0);
        EXPECT_NE(first, 0);
        EXPECT_NE(second, 0);
        EXPECT_NE(first, second);
        Locked([&] { fView->Store() = PatternStore(); });
    }
}

// The server took too long: the window said the request failed and gave it up. The verdict
// that comes afterwards is dropped, and the next test gets its own verdict.
TEST_F(ExecuteTest, AVerdictForARequestGivenUpIsNotShown)
{
    {
        Peer late("late", "0.95");
        ASSERT_TRUE(late.Ready());
        Locked([&] { PrepareTest(fView); });
        Execute(kInvalidReply);
        const int handled = gApp->Handled();
        late.Release();
        ASSERT_TRUE(gApp->WaitForHandled(handled)) << "the late verdict never came";
        EXPECT_EQ(gApp->ShownByApp(), 0);
        ASSERT_TRUE(gBackend->Sync(fId, kDeadline));
        EXPECT_EQ(gBackend->AlertsShown().size(), fAlertsBefore) << "the late verdict was shown";
    }
    Peer peer("verdict", "Test entry received", "0.2");
    ASSERT_TRUE(peer.Ready());
    Locked([&] {
        fView->Store() = PatternStore();
        PrepareTest(fView);
    });
    Execute({{"Test entry received", "OK"}, {"ACCES DENIED", "OK !"}});
}

// A refusal is one alert, with the advice the server's error notification carries.
TEST_F(ExecuteTest, ARefusalIsOneAlertWithTheServersAdvice)
{
    struct Case {
        const char* advice;
        std::string shown;
    };
    for (const Case& c : {Case{"No network has been trained yet. Train first.",
                               "[ERROR] No network has been trained yet. Train first."},
                          Case{"[ERROR] Worded as an error. Train first.",
                               "[ERROR] Worded as an error. Train first."}}) {
        SCOPED_TRACE(c.advice);
        Peer peer("advise", "[ERROR] No network has been trained yet", c.advice);
        ASSERT_TRUE(peer.Ready());
        const int handled = gApp->Handled();
        Locked([&] {
            fView->Store() = PatternStore();
            PrepareTest(fView);
        });
        Execute({{c.shown, "OK"}});
        ASSERT_TRUE(gApp->WaitForHandled(handled));
        EXPECT_EQ(gApp->Handled(), handled + 1);
        EXPECT_EQ(gApp->ShownByApp(), 0);

        // A training refused the same way, which changes no control.
        Locked([&] {
            fView->test_check_box->SetValue(0);
            fView->impostor_check_box->SetValue(1);
        });
        Execute({{c.shown, "OK"}});
        EXPECT_EQ(ReadControls().impostor, 1);
    }
}

} // namespace
