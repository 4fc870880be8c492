// The installed application, started with no server running, as from the desktop's menu: a
// server answers before the first request, and when none can be started the user is told.
#include "Harness.h"
#include "RunningServer.h"

#include <ServiceProtocol.h>

#include <Messenger.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace e2e {
namespace {

class InstalledAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[] = "/tmp/morvane-installed-XXXXXX";
        ASSERT_NE(mkdtemp(temp), nullptr) << std::strerror(errno);
        fTemp = temp;
        fPrefix = fTemp + "/prefix";
        fRoster = fTemp + "/roster";
        fRuntime = fTemp + "/runtime";
        for (const std::string& folder : {fRoster, fRuntime}) {
            ASSERT_TRUE(std::filesystem::create_directory(folder));
        }
        std::filesystem::permissions(fRoster, std::filesystem::perms::owner_all);
        std::filesystem::permissions(fRuntime, std::filesystem::perms::owner_all);

        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fHarness = std::make_unique<Harness>(E2E_ARTIFACT_DIR, "installed-" + name);
        ASSERT_TRUE(fHarness->Start()) << fHarness->Error();
        ChildProcess* install =
            fHarness->Launch("install", CMAKE_PATH, {"--install", BUILD_DIR, "--prefix", fPrefix});
        ASSERT_NE(install, nullptr) << fHarness->Error();
        auto ended = install->Wait(120s);
        ASSERT_TRUE(ended && ended->exited && ended->code == 0) << Output("install");
        // The test process looks for the server where the application's sockets are.
        setenv("BKIT_ROSTER_DIR", fRoster.c_str(), 1);
    }

    void TearDown() override
    {
        StopStartedServer();
        // A sanitised build writes its reports as the programs end.
        if (fHarness) {
            std::ifstream log(fRuntime + "/veltrana.log");
            const std::string output =
                Output("morvane") + std::string((std::istreambuf_iterator<char>(log)),
                                                std::istreambuf_iterator<char>());
            for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                       "WARNING: ThreadSanitizer", "runtime error:"}) {
                const size_t at = output.find(marker);
                if (at != std::string::npos) {
                    ADD_FAILURE() << "a program reported: " << output.substr(at, 2000);
                }
            }
        }
        unsetenv("BKIT_ROSTER_DIR");
        fHarness.reset();
        std::error_code ignored;
        std::filesystem::remove_all(fTemp, ignored);
    }

    // Starts the installed application with folders of the test's own: sockets, runtime
    // folder (where the server's log goes) and state.
    ChildProcess* StartApp()
    {
        return fHarness->Launch("morvane", fPrefix + "/bin/morvane", {},
                                {{"BKIT_ROSTER_DIR", fRoster},
                                 {"XDG_RUNTIME_DIR", fRuntime},
                                 {"XDG_STATE_HOME", fTemp + "/state"}});
    }

    // Waits for the start-up question; its trace line, or null at the deadline.
    std::optional<JsonValue> WaitForQuestion(ChildProcess* app, size_t* shownAt)
    {
        return fHarness->WaitForTrace(
            [](const JsonValue& v) {
                return v["event"].AsString() == "alert" &&
                       v["text"].AsString() == "What do you want to do ?";
            },
            30s, 0, shownAt, app);
    }

    // Waits until a server's socket appears in the roster folder (or is there already).
    bool WaitForServerSocket(std::chrono::milliseconds timeout)
    {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0) {
            return false;
        }
        inotify_add_watch(watch, fRoster.c_str(), IN_CREATE | IN_MOVED_TO);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool found = false;
        while (!(found = BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                while (read(watch, events, sizeof events) > 0) {
                }
            }
        }
        close(watch);
        return found;
    }

    // Whether the installed veltrana --status reports a running server.
    bool StatusSaysRunning()
    {
        ChildProcess* status = fHarness->Launch("status", fPrefix + "/bin/veltrana", {"--status"},
                                                {{"BKIT_ROSTER_DIR", fRoster}});
        if (status == nullptr) {
            return false;
        }
        auto ended = status->Wait(20s);
        return ended && ended->exited && ended->code == 0;
    }

    // Presses a button of the alert whose trace line is at index shownAt, and waits for its
    // answer. A click can come before the alert is on the screen: then it is pressed again.
    bool Answer(const JsonValue& alert, size_t shownAt, size_t button, ChildProcess* app)
    {
        const std::string label = alert["buttons"][button].AsString();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            fHarness->ClickRect(alert["button_frames"][button]);
            fHarness->Driver().Sync();
            if (fHarness->WaitForTrace(
                    [&label](const JsonValue& v) {
                        return v["event"].AsString() == "alert-answer" &&
                               v["label"].AsString() == label;
                    },
                    2s, shownAt + 1, nullptr, app)) {
                return true;
            }
        }
        return false;
    }

    // The server the application started is no child of this test: it is stopped by its pid.
    void StopStartedServer()
    {
        EXPECT_TRUE(test_support::StopRunningServer(20s))
            << "the started server did not end on SIGTERM";
    }

    std::string Output(const std::string& label) const
    {
        std::string text;
        for (const char* suffix : {".out", ".err"}) {
            std::ifstream file(fHarness->ArtifactPath(label + suffix));
            text += std::string((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        }
        return text;
    }

    std::unique_ptr<Harness> fHarness;
    std::string fTemp;
    std::string fPrefix;
    std::string fRoster;
    std::string fRuntime;
};

TEST_F(InstalledAppTest, StartsTheServerBeforeTheFirstRequestAndLogsIt)
{
    ASSERT_FALSE(BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid());
    ChildProcess* app = StartApp();
    ASSERT_NE(app, nullptr) << fHarness->Error();

    // No request can go out before the start-up question is answered: the server must answer
    // while it is still open.
    size_t questionAt = 0;
    auto question = WaitForQuestion(app, &questionAt);
    ASSERT_TRUE(question) << "no start-up question; morvane: " << Output("morvane");
    ASSERT_TRUE(WaitForServerSocket(20s)) << "no server came up; morvane: " << Output("morvane");
    EXPECT_TRUE(StatusSaysRunning()) << Output("status");
    fHarness->Trace().Refresh();
    for (const JsonValue& line : fHarness->Trace().Entries()) {
        ASSERT_NE(line["event"].AsString(), "alert-answer") << "the question was answered";
    }

    // The server is the installed one, detached, and its output went to the runtime folder.
    EXPECT_TRUE(std::filesystem::exists(fRuntime + "/veltrana.log"));
    std::ifstream cmdline(
        "/proc/" + std::to_string(BMessenger(SERVER_SIGNATURE, SERVER_TEAM).Team()) + "/cmdline");
    std::string program;
    std::getline(cmdline, program, '\0');
    EXPECT_EQ(program, fPrefix + "/bin/veltrana");

    // It outlives the application.
    ASSERT_TRUE(Answer(*question, questionAt, 1, app));
    ASSERT_TRUE(fHarness->WaitForTrace(
        [](const JsonValue& v) { return v["event"].AsString() == "window-shown"; }, 20s, 0, nullptr,
        app));
    auto ended = app->Stop(SIGTERM, 20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(StatusSaysRunning()) << Output("status");
}

TEST_F(InstalledAppTest, SaysPlainlyWhenNoServerCanBeStarted)
{
    if (std::filesystem::exists(MORVANE_INSTALL_BINDIR "/veltrana")) {
        GTEST_SKIP() << "a veltrana is installed in " << MORVANE_INSTALL_BINDIR;
    }
    std::filesystem::remove(fPrefix + "/bin/veltrana");
    ChildProcess* app = StartApp();
    ASSERT_NE(app, nullptr) << fHarness->Error();
    size_t questionAt = 0;
    auto question = WaitForQuestion(app, &questionAt);
    ASSERT_TRUE(question) << "no start-up question; morvane: " << Output("morvane");
    ASSERT_TRUE(Answer(*question, questionAt, 1, app));

    size_t shownAt = 0;
    auto failure = fHarness->WaitForTrace(
        [](const JsonValue& v) {
            return v["event"].AsString() == "alert" &&
                   v["text"].AsString().rfind("[ERROR] The server veltrana is not running", 0) == 0;
        },
        30s, 0, &shownAt, app);
    ASSERT_TRUE(failure) << "no alert about the server; morvane: " << Output("morvane");
    const std::string text = (*failure)["text"].AsString();
    EXPECT_NE(text.find(fPrefix + "/bin/veltrana"), std::string::npos) << text;
    EXPECT_NE(text.find(fRuntime + "/veltrana.log"), std::string::npos) << text;
    EXPECT_NE(Output("morvane").find("could not be started"), std::string::npos);
    EXPECT_TRUE(app->Running()) << "the application ended";

    // Once the alert is answered, the application carries on and quits as usual.
    EXPECT_TRUE(Answer(*failure, shownAt, 0, app));
    auto ended = app->Stop(SIGTERM, 20s);
    EXPECT_TRUE(ended && ended->exited && ended->code == 0) << "morvane did not quit";
}

} // namespace
} // namespace e2e
