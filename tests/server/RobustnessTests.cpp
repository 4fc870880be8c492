// What a peer, a file or a stopped server may do to the server: none of it loses the trained
// network, hangs the server or lets a second server share its state folder.
#include "ServerFixture.h"

#include <Network.h>
#include <ServiceProtocol.h>

#include <Message.h>
#include <Messenger.h>
#include <TypeConstants.h>
#include <bkit/RosterFolder.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace server_test;

namespace {

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A lesson of ten 4-2-1 rows, half of each class, with the given inputs in every row.
BMessage SmallLesson(const std::vector<double>& inputs)
{
    BMessage request = LessonHeader(4, 2);
    for (int r = 0; r < 10; r++) {
        std::vector<double> x = inputs;
        x[0] *= 1.0 - 0.01 * r;
        double target = r % 2;
        request.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, x.data(), 32, true, 1);
        request.AddData(FIELD_OUTPUT_VALUES, B_DOUBLE_TYPE, &target, 8, true, 1);
    }
    return request;
}

class Robustness : public ServerFixture {
protected:
    // Waits until the server's log holds the text, watching the file for changes; false after
    // the timeout.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout)
    {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, fLog.c_str(), IN_MODIFY) < 0) {
            ADD_FAILURE() << "cannot watch " << fLog << ": " << std::strerror(errno);
            if (watch >= 0) {
                ::close(watch);
            }
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool found = false;
        while (!(found = LogText().find(text) != std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd changed{watch, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&changed, 1, static_cast<int>(left.count())) != 1) {
                break;
            }
            char events[4096];
            if (::read(watch, events, sizeof events) < 0 && errno != EINTR) {
                break;
            }
        }
        ::close(watch);
        return found;
    }

    double ScoreOf(const std::vector<int32>& vector)
    {
        double score = -1;
        EXPECT_TRUE(Think(vector, &score));
        return score;
    }

    // The score the network stored in the bytes gives a test vector of a 10-key entry.
    static double StoredScore(const std::vector<uint8_t>& bytes, const std::vector<int32>& vector)
    {
        veltrana::Network network;
        std::string why;
        EXPECT_TRUE(veltrana::Network::Deserialize(bytes, &network, &why)) << why;
        return network.IsEmpty() ? -2.0 : network.Score(Scaled(vector, 18).data());
    }
};

} // namespace

TEST_F(Robustness, LessonValuesNoEntryCanHaveAreRefusedAndAFailedTrainingKeepsTheNetwork)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(31)));
    const std::vector<uint8_t> saved = ReadBytes(StateFile());

    struct Case {
        const char* name;
        std::vector<double> inputs;
    };
    const std::vector<Case> refused = {
        {"huge finite values", {1e308, -1e307, 5e307, -1e308}},
        {"just beyond the int32 range", {1.0, 21474.85, 1.0, 1.0}},
        {"a negative hold", {1.0, -0.2, 1.5, 1.0}},
        {"a zero hold at slot 0", {0.0, 1.5, 0.2, 1.0}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::string text = Send(SmallLesson(c.inputs));
        EXPECT_NE(text.find("timing value no recorded entry can have"), std::string::npos) << text;
        BMessage error;
        ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_LEARNING_DONE}, &error));
        EXPECT_EQ(error.what, MSG_SERVER_ERROR);
    }
    EXPECT_EQ(ReadBytes(StateFile()), saved);
    EXPECT_EQ(ScoreOf(TestVector(12)), StoredScore(saved, TestVector(12)));

    // A training that ends in a network with a non-finite value: it is neither used nor saved,
    // and the user is told.
    StopServer();
    ASSERT_TRUE(StartServerWithFaults({"VELTRANA_FAULT=non-finite-training"}));
    EXPECT_NE(Send(LessonRequest(PatternRows(32))).find("Training started"), std::string::npos);
    BMessage failed;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_LEARNING_DONE}, &failed));
    ASSERT_EQ(failed.what, MSG_SERVER_ERROR);
    EXPECT_NE(std::string(failed.GetString(FIELD_VELTRANA_ERR, "")).find("The training failed"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(StateFile()), saved);
    EXPECT_EQ(ScoreOf(TestVector(13)), StoredScore(saved, TestVector(13)));
    StopServer();

    // Values at the very edge of the range, with negative latencies: whatever the training
    // makes of them, what is saved loads again.
    ASSERT_TRUE(StartServer());
    EXPECT_NE(Send(SmallLesson({21474.84, 21474.84, -21474.84, 21474.84})).find("Training started"),
              std::string::npos);
    BMessage edge;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_LEARNING_DONE}, &edge));
    veltrana::Network loaded;
    std::string why;
    EXPECT_TRUE(veltrana::Network::Deserialize(ReadBytes(StateFile()), &loaded, &why)) << why;
}

TEST_F(Robustness, OneServerHoldsTheStateFolderAndAStoppedOneIsToldFromNone)
{
    std::string output;
    EXPECT_EQ(Run({"--status", "--state-dir", fState}, &output), 1);
    EXPECT_NE(output.find("not running"), std::string::npos) << output;

    ASSERT_TRUE(StartServer());
    const std::string pid = std::to_string(fServer->Pid());
    EXPECT_EQ(Run({"--state-dir", fState}, &output), 1);
    EXPECT_NE(output.find("process " + pid + ") is already running"), std::string::npos) << output;

    ASSERT_EQ(::kill(fServer->Pid(), SIGSTOP), 0);
    EXPECT_EQ(Run({"--state-dir", fState}, &output), 1);
    EXPECT_NE(output.find("process " + pid + ") holds"), std::string::npos) << output;
    EXPECT_NE(output.find("does not answer"), std::string::npos) << output;
    EXPECT_EQ(Run({"--status", "--state-dir", fState}, &output), 3);
    EXPECT_NE(output.find("process " + pid + ") but does not answer"), std::string::npos) << output;
    // A second server on another folder is refused too: clients would reach the stopped one.
    EXPECT_EQ(Run({"--state-dir", fScratch + "/other"}, &output), 1);
    EXPECT_NE(output.find("process " + pid + ") is registered but does not answer"),
              std::string::npos)
        << output;

    // --quit stops it although it is stopped, and it still ends cleanly.
    EXPECT_EQ(Run({"--quit", "--state-dir", fState}, &output), 0);
    EXPECT_NE(output.find("has stopped"), std::string::npos) << output;
    std::optional<process::ExitStatus> status = fServer->Wait(30 * kSecond);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
    fServer.reset();
    EXPECT_EQ(Run({"--status", "--state-dir", fState}), 1);

    // And a server that answers is asked to quit.
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(33)));
    EXPECT_EQ(Run({"--quit", "--state-dir", fState}, &output), 0);
    status = fServer->Wait(30 * kSecond);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
    fServer.reset();
    EXPECT_EQ(Run({"--quit", "--state-dir", fState}, &output), 0);
    EXPECT_NE(output.find("not running"), std::string::npos) << output;
    EXPECT_TRUE(Exists(StateFile()));
}

TEST_F(Robustness, ATargetThatNeverTakesNotificationsHoldsNeitherTheLoopNorOthers)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(34)));

    // A socket under another application's name that is listened on and never accepted: the
    // first connection fills its backlog, and every later one waits.
    const char* stuck = "application/x-vnd.Test-Stuck";
    const std::string path =
        fScratch + "/roster/" + bkit::remote::SocketName(stuck, static_cast<team_id>(getpid()));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 0), 0);

    // Six tests for it, then one for us: the replies come at once, and our verdict long before
    // six delivery timeouts have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int i = 0; i < 6; i++) {
        BMessage request = ThinkRequest(TestVector(40 + static_cast<uint64_t>(i)));
        request.ReplaceString(FIELD_SIGNATURE_APP, stuck);
        EXPECT_EQ(Send(request), "Test entry received. The verdict follows.");
    }
    EXPECT_EQ(Send(ThinkRequest(TestVector(50))), "Test entry received. The verdict follows.");
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    BMessage result;
    ASSERT_TRUE(Next({MSG_THINK_RESULT, MSG_SERVER_ERROR}, &result,
                     std::max<bigtime_t>(0, static_cast<bigtime_t>(left.count()))));
    EXPECT_EQ(result.what, MSG_THINK_RESULT);
    // Its own sender gives up on it after one delivery timeout, and says so.
    EXPECT_TRUE(WaitForLog(std::string("cannot notify ") + stuck, std::chrono::seconds(10)))
        << LogText();
    ::close(fd);
    ::unlink(path.c_str());
}

TEST_F(Robustness, AStateFolderOthersCouldChangeIsRefusedWithHowToFixIt)
{
    const std::string real = fScratch + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"open to everyone",
         [&] {
             ::mkdir(fState.c_str(), 0700);
             ::chmod(fState.c_str(), 0777);
         },
         "chmod 700"},
        {"writable by the group",
         [&] {
             ::mkdir(fState.c_str(), 0700);
             ::chmod(fState.c_str(), 0770);
         },
         "writable by other users"},
        {"a symbolic link", [&] { ASSERT_EQ(::symlink(real.c_str(), fState.c_str()), 0); },
         "is a symbolic link"},
        {"a file", [&] { std::ofstream(fState) << "x"; }, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::string output;
        EXPECT_EQ(Run({"--state-dir", fState}, &output), 1);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(Exists(fState + "/veltrana.lock"));
        EXPECT_FALSE(Exists(real + "/veltrana.lock"));
        ::unlink(fState.c_str());
        ::rmdir(fState.c_str());
    }
    // A missing folder is made private to the user.
    ASSERT_TRUE(StartServer());
    struct stat info {};
    ASSERT_EQ(::lstat(fState.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Robustness, WhatLiesAtAnyNameTheServerOpensNeverBlocksItNorKeepsItFromStartingOrEnding)
{
    // A pipe without a writer, a link to a file of the user's, or a network too large for the
    // limits at each name of the state folder: the server starts and answers without that file,
    // says so in its log, ends on SIGTERM, and writes nothing through the link.
    const std::string elsewhere = fScratch + "/elsewhere";
    std::ofstream(elsewhere) << "whatever";
    const std::vector<int32> test = TestVector(1);
    const std::string network = StateFile();
    const std::string replay = fState + "/replay.vrpl";
    const std::string lock = fState + "/veltrana.lock";
    auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    auto link = [&](const std::string& path) {
        ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    };
    const void* values = nullptr;
    ssize_t size = 0;
    ASSERT_EQ(ThinkRequest(test).FindData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, 0, &values, &size),
              B_OK);
    const int inputs = static_cast<int>(size / static_cast<ssize_t>(sizeof(double)));
    auto saved = [&] {
        std::vector<uint8_t> bytes = veltrana::Network::Create({inputs, 4, 1}, 1).Serialize();
        std::ofstream out(network, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    enum class Then { kRefusesTests, kAnswersTests, kTrains };
    struct Case {
        const char* name;
        std::function<void()> before;               // Before the start.
        std::function<void(const std::string&)> at; // Once it runs, given its process id.
        Then then;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a pipe at the network's name",
         [&] { fifo(network); },
         {},
         Then::kRefusesTests,
         "network.vnet is a pipe, not a file; not read"},
        {"a link at the network's name",
         [&] { link(network); },
         {},
         Then::kRefusesTests,
         "network.vnet is a symbolic link, not a file; not read"},
        {"a network of more units than a request may ask for",
         [&] {
             std::vector<uint8_t> bytes = veltrana::Network::Create({2048, 4, 1}, 1).Serialize();
             std::ofstream out(network, std::ios::binary);
             out.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
         },
         {},
         Then::kRefusesTests,
         "bad layer sizes"},
        {"a pipe at the replay memory's name",
         [&] {
             saved();
             fifo(replay);
         },
         {},
         Then::kAnswersTests,
         "replay.vrpl is a pipe, not a file, not read"},
        {"a link at the replay memory's name",
         [&] {
             saved();
             link(replay);
         },
         {},
         Then::kAnswersTests,
         "replay.vrpl is a symbolic link, not a file, not read"},
        {"a pipe at the owner's reference's name",
         [&] {
             saved();
             fifo(fState + "/reference.vref");
         },
         {},
         Then::kAnswersTests,
         "the file is a pipe, not a file in"},
        {"a link at the owner's reference's name",
         [&] {
             saved();
             link(fState + "/reference.vref");
         },
         {},
         Then::kAnswersTests,
         "the file is a symbolic link, not a file in"},
        {"a pipe at the lock's name",
         [&] { fifo(lock); },
         {},
         Then::kRefusesTests,
         "veltrana.lock is a pipe, not a file; set aside as"},
        {"a link at the lock's name",
         [&] { link(lock); },
         {},
         Then::kRefusesTests,
         "veltrana.lock is a symbolic link, not a file; set aside as"},
        {"pipes at the names of the running server's temporary files",
         {},
         [&](const std::string& pid) {
             fifo(network + ".tmp." + pid);
             fifo(replay + ".tmp." + pid + ".1");
         },
         Then::kTrains,
         "replay memory started"},
        {"links at the names of the running server's temporary files",
         {},
         [&](const std::string& pid) {
             link(network + ".tmp." + pid);
             link(replay + ".tmp." + pid + ".1");
         },
         Then::kTrains,
         "replay memory started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(fState);
        ::mkdir(fState.c_str(), 0700);
        if (c.before) {
            c.before();
        }
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(StartServer());
        if (c.at) {
            c.at(std::to_string(fServer->Pid()));
        }
        switch (c.then) {
        case Then::kRefusesTests: {
            EXPECT_EQ(Send(ThinkRequest(test)), "[ERROR] No network has been trained yet");
            BMessage error;
            ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &error));
            break;
        }
        case Then::kAnswersTests: {
            double score = 0;
            ASSERT_TRUE(Think(test, &score));
            break;
        }
        case Then::kTrains:
            ASSERT_TRUE(Train(PatternRows(3)));
            EXPECT_TRUE(Exists(network));
            break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s: started and answered in %.3f s\n", c.name, seconds);
        // The replay memory's file is written after the training's notification.
        EXPECT_TRUE(WaitForLog(c.logged, std::chrono::seconds(10))) << LogText();
        std::optional<process::ExitStatus> status = StopServer();
        ASSERT_TRUE(status && status->exited);
        EXPECT_EQ(status->code, 0);
        EXPECT_EQ(ReadBytes(elsewhere).size(), 8u);
        ::unlink(fLog.c_str());
    }
}

TEST_F(Robustness, UnderTheJournalEachLogLineCarriesItsPriorityAndNoProgramName)
{
    // The journal names the stream it hands a service as JOURNAL_STREAM=device:inode.
    std::ofstream(fLog).flush();
    struct stat log {};
    ASSERT_EQ(::stat(fLog.c_str(), &log), 0);
    const std::string journal =
        "JOURNAL_STREAM=" + std::to_string(log.st_dev) + ":" + std::to_string(log.st_ino);
    ASSERT_TRUE(StartServer({journal}));
    // A refused request is a warning; a second server on the folder an error.
    EXPECT_EQ(Send(ThinkRequest(TestVector(1))), "[ERROR] No network has been trained yet");
    BMessage error;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &error));
    std::string output;
    EXPECT_EQ(Run({"--state-dir", fState}, &output), 1);
    StopServer();
    const std::string text = LogText();
    EXPECT_NE(text.find("<6>ready; no network yet"), std::string::npos) << text;
    EXPECT_NE(text.find("<4>refused a request: No network has been trained yet"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("veltrana:"), std::string::npos) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 ||
                    line.rfind("<6>", 0) == 0)
            << line;
    }
    // Run() gives the second server another stream: plain lines there.
    EXPECT_NE(output.find("veltrana: another veltrana (process"), std::string::npos) << output;

    // A stream that is not the one named, as when the server's output is redirected.
    // (The old file stays, so that the new one cannot get its inode.)
    ASSERT_EQ(::rename(fLog.c_str(), (fLog + ".old").c_str()), 0);
    ASSERT_TRUE(StartServer({journal}));
    StopServer();
    EXPECT_EQ(LogText().rfind("veltrana: ", 0), 0u) << LogText();
    EXPECT_EQ(LogText().find("<6>"), std::string::npos) << LogText();
}

TEST_F(Robustness, ATrainingStopsAtItsTimeBudgetAndSaysSo)
{
    ASSERT_TRUE(StartServerWithFaults({"VELTRANA_TRAINING_BUDGET_MS=300"}));
    EXPECT_NE(Send(UnmeetableLesson(512, 256)).find("Training started"), std::string::npos);
    BMessage done;
    ASSERT_TRUE(Next({MSG_LEARNING_DONE, MSG_SERVER_ERROR}, &done));
    ASSERT_EQ(done.what, MSG_LEARNING_DONE);
    std::string result = done.GetString(FIELD_LEARNING_RESULT, "");
    EXPECT_NE(result.find("stopped training at the time limit of 0.3 s"), std::string::npos)
        << result;
    // The server is free for the next training.
    ASSERT_TRUE(Train(PatternRows(35)));
}

TEST_F(Robustness, AReadyDescriptorWhoseReaderHasGoneIsLoggedAndTheServerRuns)
{
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The reader is gone before the server can write its byte.
    ::close(ready[0]);
    process::ChildProcess child;
    std::string error;
    const bool started =
        child.Start(VELTRANA_PATH, {"--state-dir", fState, "--ready-fd", std::to_string(ready[1])},
                    {}, fLog, fLog, &error, ready[1]);
    ::close(ready[1]);
    ASSERT_TRUE(started) << error;

    ASSERT_TRUE(WaitForLog("cannot write to the ready descriptor", std::chrono::seconds(30)))
        << LogText();
    EXPECT_NE(LogText().find("Broken pipe"), std::string::npos) << LogText();
    ASSERT_TRUE(child.Running()) << LogText();
    std::string output;
    EXPECT_EQ(Run({"--status", "--state-dir", fState}, &output), 0) << output;
    std::optional<process::ExitStatus> status = child.Stop(SIGTERM, std::chrono::seconds(30));
    ASSERT_TRUE(status && status->exited) << LogText();
    EXPECT_EQ(status->code, 0);
}
