// The server over real sockets: requests, refusals, notifications, persistence, signals.
#include "ServerFixture.h"

#include <Network.h>
#include <ServiceProtocol.h>

#include <Message.h>
#include <Messenger.h>
#include <TypeConstants.h>
#include <bkit/RosterFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace server_test;

namespace {

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Rebuilds the "input_values" of a lesson with one item changed by `change`.
void RewriteInputs(BMessage& request, int item,
                   const std::function<void(std::vector<double>&)>& change)
{
    std::vector<std::vector<double>> items;
    const void* data = nullptr;
    ssize_t size = 0;
    for (int32 i = 0; request.FindData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, i, &data, &size) == B_OK;
         i++) {
        const double* d = static_cast<const double*>(data);
        items.emplace_back(d, d + size / 8);
    }
    change(items[item]);
    request.RemoveName(FIELD_INPUT_VALUES);
    for (const auto& values : items) {
        request.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, values.data(),
                        static_cast<ssize_t>(values.size() * 8), false, 1);
    }
}

// Runs veltrana to its end with its output discarded; its exit code, -1 when it did not exit
// by itself within the deadline.
int RunVeltrana(const std::vector<std::string>& arguments)
{
    process::ChildProcess child;
    std::string error;
    if (!child.Start(VELTRANA_PATH, arguments, {}, "/dev/null", "/dev/null", &error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    std::optional<process::ExitStatus> status = child.Wait(std::chrono::seconds(30));
    return status && status->exited ? status->code : -1;
}

// The score of the network saved in the file for a test vector of a 10-key entry.
double SavedScore(const std::string& file, const std::vector<int32>& vector)
{
    veltrana::Network saved;
    std::string why;
    EXPECT_TRUE(veltrana::Network::Deserialize(ReadBytes(file), &saved, &why)) << why;
    return saved.IsEmpty() ? -1.0 : saved.Score(Scaled(vector, 18).data());
}

} // namespace

using Protocol = ServerFixture;

TEST_F(Protocol, TrainingThenTestsAnswerWithTheSavedNetworksVerdict)
{
    ASSERT_TRUE(StartServer());
    std::string text = Send(LessonRequest(PatternRows(1)));
    EXPECT_NE(text.find("Training started on 50 patterns"), std::string::npos) << text;
    BMessage done;
    ASSERT_TRUE(Next({MSG_LEARNING_DONE, MSG_SERVER_ERROR}, &done));
    ASSERT_EQ(done.what, MSG_LEARNING_DONE);
    // Training ends by meeting the tolerance or by converging, not at the epoch limit.
    std::string learning = done.GetString(FIELD_LEARNING_RESULT, "");
    EXPECT_NE(learning.find("the tolerance"), std::string::npos) << learning;
    EXPECT_EQ(learning.find("within the epoch limit"), std::string::npos) << learning;

    struct stat info {};
    ASSERT_EQ(::stat(StateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    veltrana::Network saved;
    std::string why;
    ASSERT_TRUE(veltrana::Network::Deserialize(ReadBytes(StateFile()), &saved, &why)) << why;

    for (bool owner : {true, false}) {
        std::vector<int32> vector = TestVector(77, 10, owner);
        EXPECT_EQ(Send(ThinkRequest(vector)), "Test entry received. The verdict follows.");
        BMessage result;
        ASSERT_TRUE(Next({MSG_THINK_RESULT, MSG_SERVER_ERROR}, &result));
        ASSERT_EQ(result.what, MSG_THINK_RESULT);
        EXPECT_EQ(result.GetInt32(FIELD_INPUT_NEURONS, -1), 18);
        double score = result.GetDouble(FIELD_I_THINK, -1.0);
        EXPECT_EQ(score, saved.Score(Scaled(vector, 18).data()));
        EXPECT_EQ(score > ACCEPTANCE_THRESHOLD, owner) << score;
    }
}

TEST_F(Protocol, MalformedRequestsAreRefusedWithAdviceAndTheServerKeepsServing)
{
    ASSERT_TRUE(StartServer());
    const std::vector<int32> rows = PatternRows(2);
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::function<BMessage()> build;
        const char* reply;  // Part of the "GetIt" text.
        const char* advice; // Part of "VeltranaErr".
    };
    auto lesson = [&](std::function<void(BMessage&)> change) {
        return [&rows, change] {
            BMessage m = LessonRequest(rows);
            change(m);
            return m;
        };
    };
    std::vector<Case> cases = {
        {"missing learning rate", lesson([](BMessage& m) { m.RemoveName(FIELD_LEARNING_RATE); }),
         "no \"learning_rate\"", "update the application"},
        {"mistyped momentum", lesson([](BMessage& m) {
             m.RemoveName(FIELD_MOMENTUM_TERM);
             m.AddFloat(FIELD_MOMENTUM_TERM, 0.9f);
         }),
         "\"momentum_term\" field is not a single double", "update the application"},
        {"non-finite tolerance",
         lesson([&](BMessage& m) { m.ReplaceDouble(FIELD_TOLERANCE, nan); }), "not a finite number",
         "update the application"},
        {"two layer sizes", lesson([](BMessage& m) { m.RemoveData(FIELD_NEURONS_IN_LAYER, 2); }),
         "three int32 layer sizes", "update the application"},
        {"layer size that does not fit the items",
         lesson([](BMessage& m) { m.ReplaceInt32(FIELD_NEURONS_IN_LAYER, 0, 20); }),
         "holds 144 bytes where the layer sizes ask for 160", "update the application"},
        {"item of the wrong byte size",
         lesson([](BMessage& m) { RewriteInputs(m, 3, [](auto& v) { v.pop_back(); }); }),
         "Item 3 of \"input_values\" holds 136 bytes", "update the application"},
        {"non-finite input",
         lesson([&](BMessage& m) { RewriteInputs(m, 7, [&](auto& v) { v[4] = nan; }); }),
         "not a finite number", "record them again"},
        {"fewer targets than inputs",
         lesson([](BMessage& m) { m.RemoveData(FIELD_OUTPUT_VALUES, 0); }),
         "50 input patterns but 49 targets", "update the application"},
        {"no patterns", [] { return LessonRequest({}); }, "holds no patterns",
         "Add entries of your own and impostor entries"},
        {"only the user's patterns",
         [&] {
             return LessonRequest(
                 std::vector<int32>(rows.begin(), rows.begin() + 25 * kRequestRowSlots));
         },
         "All 25 patterns are entries of the user", "\"Impostors\" checked"},
        {"test without input values",
         [] {
             BMessage m = ThinkRequest(TestVector(1));
             m.RemoveName(FIELD_INPUT_VALUES);
             return m;
         },
         "no \"input_values\"", "update the application"},
        {"test with a non-finite value",
         [&] {
             BMessage m = ThinkRequest(TestVector(1));
             std::vector<double> v(18, 1.0);
             v[5] = nan;
             m.RemoveName(FIELD_INPUT_VALUES);
             m.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, v.data(), 18 * 8, true, 1);
             return m;
         },
         "not a finite number", "Type the test entry again"},
        {"test with two generations",
         [] {
             BMessage m = ThinkRequest(TestVector(1));
             m.AddInt32(FIELD_GENERATION, 1);
             return m;
         },
         "\"generation\" is not a single int32", "update the application"},
        {"test with a value beyond any recorded entry",
         [] {
             BMessage m = ThinkRequest(TestVector(1));
             std::vector<double> v(18, 1.0);
             v[3] = 1e300;
             m.RemoveName(FIELD_INPUT_VALUES);
             m.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, v.data(), 18 * 8, true, 1);
             return m;
         },
         "no recorded entry can have", "Type the test entry again"},
        {"test with a mistyped generation",
         [] {
             BMessage m = ThinkRequest(TestVector(1));
             m.RemoveName(FIELD_GENERATION);
             m.AddString(FIELD_GENERATION, "0");
             return m;
         },
         "\"generation\" is not a single int32", "update the application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool refused = false;
        std::string text = Send(c.build(), &refused);
        EXPECT_TRUE(refused) << "the reply marks the refusal";
        EXPECT_EQ(text.rfind("[ERROR] ", 0), 0u) << text;
        EXPECT_NE(text.find(c.reply), std::string::npos) << text;
        BMessage error;
        ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_LEARNING_DONE, MSG_THINK_RESULT}, &error));
        ASSERT_EQ(error.what, MSG_SERVER_ERROR);
        std::string advice = error.GetString(FIELD_VELTRANA_ERR, "");
        EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
    }

    // A request without a signature cannot be notified, but is still answered.
    BMessage unsigned_lesson = LessonRequest(rows);
    unsigned_lesson.RemoveName(FIELD_SIGNATURE_APP);
    EXPECT_NE(Send(unsigned_lesson).find("names no application signature"), std::string::npos);

    // Still serving, and nothing was trained by any refused request.
    EXPECT_FALSE(Exists(StateFile()));
    ASSERT_TRUE(Train(rows));
    double score = 0;
    ASSERT_TRUE(Think(TestVector(5), &score));
    EXPECT_EQ(fInbox->Pending(), 0u);
}

TEST_F(Protocol, TestsBeforeTrainingOrOfAnotherLengthAreRefused)
{
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(Send(ThinkRequest(TestVector(1))), "[ERROR] No network has been trained yet");
    BMessage error;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &error));
    ASSERT_EQ(error.what, MSG_SERVER_ERROR);
    EXPECT_NE(std::string(error.GetString(FIELD_VELTRANA_ERR, "")).find("press Execute to train"),
              std::string::npos);

    ASSERT_TRUE(Train(PatternRows(3)));
    // A 12-key entry: 22 values where the network takes 18.
    std::string text = Send(ThinkRequest(TestVector(1, 12), 12));
    EXPECT_EQ(text,
              "[ERROR] The test entry has 22 timing values but the network was trained on 18");
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &error));
    ASSERT_EQ(error.what, MSG_SERVER_ERROR);
    EXPECT_NE(std::string(error.GetString(FIELD_VELTRANA_ERR, "")).find("Type the same word"),
              std::string::npos);
}

// A request's "request_id" comes back in the notifications about it, so that the application
// shows each in the window that asked; a request without one is answered all the same.
TEST_F(Protocol, NotificationsCarryTheRequestsIdBack)
{
    ASSERT_TRUE(StartServer());
    auto withId = [](BMessage request, int64 id) {
        request.AddInt64(FIELD_REQUEST_ID, id);
        return request;
    };
    struct Step {
        const char* what;
        BMessage request;
        uint32 code;
        int64 id; // 0: none expected
    };
    std::vector<Step> untrained = {
        {"a test before training", withId(ThinkRequest(TestVector(1)), 41), MSG_SERVER_ERROR, 41},
        {"the same without an id", ThinkRequest(TestVector(1)), MSG_SERVER_ERROR, 0},
        {"a lesson without patterns", withId(LessonHeader(18, 9), 43), MSG_SERVER_ERROR, 43},
    };
    std::vector<Step> trained = {
        {"a test", withId(ThinkRequest(TestVector(2)), 44), MSG_THINK_RESULT, 44},
        {"a test without an id", ThinkRequest(TestVector(3)), MSG_THINK_RESULT, 0},
        {"a test of another length", withId(ThinkRequest(TestVector(4, 12), 12), 46),
         MSG_SERVER_ERROR, 46},
    };
    auto run = [&](std::vector<Step>& steps) {
        for (Step& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_FALSE(Send(step.request).empty());
            BMessage notification;
            ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &notification));
            EXPECT_EQ(notification.what, step.code);
            int64 id = 0;
            EXPECT_EQ(notification.FindInt64(FIELD_REQUEST_ID, &id) == B_OK, step.id != 0);
            EXPECT_EQ(id, step.id);
        }
    };
    run(untrained);
    ASSERT_TRUE(Train(PatternRows(5)));
    run(trained);
}

TEST_F(Protocol, WhileTrainingLessonsAreBusyAndTestsUseThePreviousNetwork)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(4)));
    const std::vector<int32> vector = TestVector(9);
    double before = 0;
    ASSERT_TRUE(Think(vector, &before));

    EXPECT_NE(Send(UnmeetableLesson(512, 256)).find("Training started on 400 patterns"),
              std::string::npos);
    std::string busy = Send(LessonRequest(PatternRows(5)));
    EXPECT_EQ(busy.rfind("[ERROR] The server is busy", 0), 0u) << busy;
    BMessage error;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_LEARNING_DONE}, &error));
    ASSERT_EQ(error.what, MSG_SERVER_ERROR);
    EXPECT_NE(std::string(error.GetString(FIELD_VELTRANA_ERR, "")).find("already under way"),
              std::string::npos);

    // The saved file still holds the network trained before.
    double during = 0;
    ASSERT_TRUE(Think(TestVector(10), &during));
    EXPECT_EQ(during, SavedScore(StateFile(), TestVector(10)));
    EXPECT_EQ(before, SavedScore(StateFile(), vector));

    // SIGTERM stops the training under way and the server ends cleanly.
    std::optional<process::ExitStatus> status = StopServer();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST_F(Protocol, TestWhileTheFirstTrainingRunsSaysTrainingIsUnderWay)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NE(Send(UnmeetableLesson(512, 256)).find("Training started"), std::string::npos);
    EXPECT_EQ(Send(ThinkRequest(TestVector(1))),
              "[ERROR] No network is ready yet: training is under way");
    BMessage error;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &error));
    EXPECT_EQ(error.what, MSG_SERVER_ERROR);
}

TEST_F(Protocol, TheTrainedNetworkSurvivesARestart)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(6)));
    double first = 0;
    ASSERT_TRUE(Think(TestVector(10), &first));
    std::optional<process::ExitStatus> status = StopServer();
    ASSERT_TRUE(status && status->exited && status->code == 0);

    ASSERT_TRUE(StartServer());
    double second = 0;
    ASSERT_TRUE(Think(TestVector(11), &second));
    EXPECT_EQ(first, SavedScore(StateFile(), TestVector(10)));
    EXPECT_EQ(second, SavedScore(StateFile(), TestVector(11)));
    EXPECT_NE(LogText().find("loaded the network from"), std::string::npos);
    // So does the memory of what it has tested.
    EXPECT_EQ(Send(ThinkRequest(TestVector(10))),
              "[ERROR] The test entry repeats an entry already tested");
    EXPECT_NE(LogText().find("1 tested vectors"), std::string::npos) << LogText();
}

TEST_F(Protocol, ADamagedStateFileIsSetAsideAndNeverUsed)
{
    // A real stored network to damage.
    veltrana::TrainingSet set;
    set.inputs = 18;
    set.outputs = 1;
    std::vector<int32> rows = PatternRows(7);
    for (int r = 0; r < 50; r++) {
        std::vector<double> x =
            Scaled(std::vector<int32>(rows.begin() + r * kRequestRowSlots,
                                      rows.begin() + (r + 1) * kRequestRowSlots),
                   18);
        set.x.insert(set.x.end(), x.begin(), x.end());
        set.y.push_back(rows[r * kRequestRowSlots + 19]);
    }
    const std::vector<uint8_t> good =
        veltrana::Network::Train({18, 9, 1}, set, veltrana::TrainingOptions{}, nullptr).Serialize();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x01;
    std::vector<Case> cases = {
        {"text", {'h', 'e', 'l', 'l', 'o'}, "bad magic"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 100), "truncated"},
        {"one bit flipped", flipped, "checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::mkdir(fState.c_str(), 0700);
        WriteBytes(StateFile(), c.bytes);
        ASSERT_TRUE(StartServer());
        EXPECT_EQ(Send(ThinkRequest(TestVector(1))), "[ERROR] No network has been trained yet");
        BMessage error;
        ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &error));
        EXPECT_EQ(error.what, MSG_SERVER_ERROR);
        EXPECT_FALSE(Exists(StateFile()));
        EXPECT_EQ(ReadBytes(StateFile() + ".damaged"), c.bytes);
        std::string log = LogText();
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        StopServer();
        ::unlink((StateFile() + ".damaged").c_str());
        ::unlink(fLog.c_str());
    }
}

TEST_F(Protocol, ASaveCutShortLeavesThePreviousNetworkLoadable)
{
    // The reference stays the training's, so that every verdict is the saved network's.
    const std::vector<std::string> fixed = {"--no-adapt"};
    ASSERT_TRUE(StartServer({}, fixed));
    ASSERT_TRUE(Train(PatternRows(8)));
    double before = 0;
    ASSERT_TRUE(Think(TestVector(11), &before));
    StopServer();
    const std::vector<uint8_t> saved = ReadBytes(StateFile());

    // This server is killed after writing the new file and before renaming it into place.
    ASSERT_TRUE(StartServer({"VELTRANA_FAULT=kill-before-rename"}, fixed));
    const std::string temporary = StateFile() + ".tmp." + std::to_string(fServer->Pid());
    // The kill may come before the reply: the training is quick and the file is synced later.
    const std::string reply = Send(LessonRequest(PatternRows(9)));
    EXPECT_TRUE(reply.empty() || reply.find("Training started") != std::string::npos) << reply;
    std::optional<process::ExitStatus> status = fServer->Wait(60 * kSecond);
    ASSERT_TRUE(status && !status->exited && status->code == SIGKILL);
    fServer.reset();
    EXPECT_TRUE(Exists(temporary));
    EXPECT_EQ(ReadBytes(StateFile()), saved);

    ASSERT_TRUE(StartServer({}, fixed));
    double after = 0;
    ASSERT_TRUE(Think(TestVector(12), &after));
    EXPECT_EQ(before, SavedScore(StateFile(), TestVector(11)));
    EXPECT_EQ(after, SavedScore(StateFile(), TestVector(12)));
    EXPECT_FALSE(Exists(temporary));
}

TEST_F(Protocol, CommandLineAndSignals)
{
    EXPECT_EQ(RunVeltrana({"--help"}), 0);
    EXPECT_EQ(RunVeltrana({"--version"}), 0);
    EXPECT_EQ(RunVeltrana({"--bogus"}), 2);
    EXPECT_EQ(RunVeltrana({"--seed", "-3"}), 2);
    EXPECT_EQ(RunVeltrana({"--status"}), 1);

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(StartServer());
        EXPECT_EQ(RunVeltrana({"--status"}), 0);
        // A second server on the same roster refuses to start.
        EXPECT_EQ(RunVeltrana({"--state-dir", fState}), 1);
        ::kill(fServer->Pid(), signal);
        std::optional<process::ExitStatus> status = fServer->Wait(30 * kSecond);
        ASSERT_TRUE(status && status->exited);
        EXPECT_EQ(status->code, 0);
        fServer.reset();
        // Its socket went with it.
        std::vector<bkit::remote::RosterEntry> entries;
        bkit::remote::ListRosterEntries(fScratch + "/roster",
                                        bkit::remote::EscapeSignature(SERVER_SIGNATURE), &entries);
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(RunVeltrana({"--status"}), 1);
    }
}
