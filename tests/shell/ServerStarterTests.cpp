// Finding or starting the server: the service manager first when there is one, the program
// itself otherwise, and a reason whenever neither gives a server. The service manager is a
// stand-in script on PATH that records how it was called.
#include "RunningServer.h"
#include "ServerStarter.h"

#include <ServiceProtocol.h>

#include <Messenger.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder with its own roster, state folder and program folder, reached
// through environment variables. These belong to the whole process, so TearDown() has to put them
// back before the next test.
class ServerStarterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp() writes the final name over
        // the X's.
        char temp[] = "/tmp/server-starter-XXXXXX";
        ASSERT_NE(mkdtemp(temp), nullptr);
        fTemp = temp;
        fs::create_directory(fTemp + "/roster");
        // Sets exactly 0700, whatever the umask left when the folder was created.
        fs::permissions(fTemp + "/roster", fs::perms::owner_all);
        fs::create_directory(fTemp + "/bin");
        setenv("BKIT_ROSTER_DIR", (fTemp + "/roster").c_str(), 1);
        setenv("XDG_STATE_HOME", (fTemp + "/state").c_str(), 1);
        fPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        // The test's folder goes in front, so its systemctl is found before a real one. The old
        // PATH stays behind it because the scripts use programs such as setsid and touch.
        setenv("PATH", (fTemp + "/bin:" + fPath).c_str(), 1);
    }

    void TearDown() override
    {
        // Must come first: the server is looked up through the roster, which needs both
        // BKIT_ROSTER_DIR and the folder removed below.
        StopServer();
        setenv("PATH", fPath.c_str(), 1);
        unsetenv("BKIT_ROSTER_DIR");
        unsetenv("XDG_STATE_HOME");
        std::error_code ignored;
        fs::remove_all(fTemp, ignored);
    }

    // A stand-in systemctl that records its arguments, then runs the shell code given.
    void FakeServiceManager(const std::string& then)
    {
        // Appends, so that every call leaves a line and a second call cannot hide behind the
        // first. The code in then decides the exit status.
        WriteScript(fTemp + "/bin/systemctl",
                    "echo \"$@\" >> " + fTemp + "/systemctl.calls\n" + then + "\n");
    }

    void WriteScript(const std::string& path, const std::string& body)
    {
        // The stream is a temporary and closes at the end of this statement. The script is
        // therefore complete, and no longer open for writing, before anything runs it.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }

    // Empty when systemctl was never called, since the file then does not exist.
    std::string Calls() const
    {
        std::ifstream file(fTemp + "/systemctl.calls");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    ServerStarter::Settings Settings(bool manager, std::vector<std::string> paths) const
    {
        ServerStarter::Settings settings;
        settings.useServiceManager = manager;
        settings.serverPaths = std::move(paths);
        settings.logPath = fTemp + "/veltrana.log";
        settings.startTimeout = std::chrono::seconds(20);
        return settings;
    }

    // The server is no child of this test: it is stopped by its pid.
    static void StopServer()
    {
        // Also passes when no server is registered, so TearDown() can call it after the tests that
        // start none.
        EXPECT_TRUE(test_support::StopRunningServer(std::chrono::seconds(20)))
            << "the server did not end on SIGTERM";
    }

    std::string fTemp;
    std::string fPath;
};

TEST_F(ServerStarterTest, AskTheServiceManagerFirstAndLeaveARunningServerBe)
{
    FakeServiceManager(std::string("setsid ") + VELTRANA_PATH + " </dev/null >/dev/null 2>&1 &");
    std::string why;
    ServerStarter starter(Settings(true, {VELTRANA_PATH}));
    ASSERT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kStartedByManager) << why;
    EXPECT_EQ(Calls(), "--user --quiet start veltrana.service\n");
    EXPECT_TRUE(BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid());

    // Now one runs: nobody is asked again.
    EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kRunning);
    // Still a single line, so the second EnsureServer() made no call.
    EXPECT_EQ(Calls(), "--user --quiet start veltrana.service\n");
}

TEST_F(ServerStarterTest, WithoutTheManagersUnitTheProgramIsStartedAndLogs)
{
    FakeServiceManager("exit 5");
    std::string why;
    // The first path does not exist and has to be passed over for the second.
    ServerStarter starter(Settings(true, {fTemp + "/missing/veltrana", VELTRANA_PATH}));
    ASSERT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kStartedDirectly) << why;
    // Shows that the manager was asked, and failed, before the program was started directly.
    EXPECT_FALSE(Calls().empty());
    EXPECT_TRUE(BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid());
    std::ifstream log(fTemp + "/veltrana.log");
    std::string first;
    std::getline(log, first);
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(first.rfind("veltrana: ", 0), 0u) << first;
}

TEST_F(ServerStarterTest, EveryFailureHasAReason)
{
    // A program that ends at once, one that cannot be executed, and none at all.
    WriteScript(fTemp + "/bin/quits", "exit 1\n");
    // Executable by its mode, but with neither a script's first line nor a binary format, so the
    // system refuses to run it.
    std::ofstream(fTemp + "/bin/garbage") << "not a program";
    fs::permissions(fTemp + "/bin/garbage", fs::perms::owner_all);
    const struct {
        std::vector<std::string> paths;
        std::string reason;
    } cases[] = {
        {{fTemp + "/bin/quits"}, fTemp + "/bin/quits ended before it was ready"},
        {{fTemp + "/bin/garbage"}, "cannot run " + fTemp + "/bin/garbage: Exec format error"},
        {{fTemp + "/a", fTemp + "/b"}, "there is no program " + fTemp + "/a nor " + fTemp + "/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string why;
        // Without the manager, the reason comes from the program paths alone.
        ServerStarter starter(Settings(false, c.paths));
        EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kFailed);
        EXPECT_EQ(why, c.reason);
    }

    // A manager that fails and no program: both reasons.
    FakeServiceManager("exit 1");
    std::string why;
    ServerStarter starter(Settings(true, {fTemp + "/a"}));
    EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kFailed);
    // The two reasons are joined in the order of the attempts, the manager's first.
    EXPECT_EQ(why, "the service manager did not start veltrana.service, and there is no program " +
                       fTemp + "/a");
    // The text for the user wraps the reason and names the log, where more may be found.
    const std::string text = ServerStarter::FailureText(why, fTemp + "/veltrana.log");
    EXPECT_EQ(
        text.rfind("[ERROR] The server veltrana is not running and could not be started: ", 0), 0u);
    EXPECT_NE(text.find(fTemp + "/veltrana.log"), std::string::npos);
}

TEST_F(ServerStarterTest, ALogThatIsNoPlainFileIsRefusedWithoutWaiting)
{
    // Opening a pipe with no reader for writing would wait for one without a deadline.
    WriteScript(fTemp + "/bin/quits", "exit 1\n");
    ServerStarter::Settings settings = Settings(false, {fTemp + "/bin/quits"});
    settings.logPath = fTemp + "/pipe.log";
    ASSERT_EQ(mkfifo(settings.logPath.c_str(), 0600), 0);
    ServerStarter starter(settings);
    std::string why;
    // Runs on another thread so that this one can give up after 10 seconds instead of hanging with
    // it.
    auto outcome = std::async(std::launch::async, [&] { return starter.EnsureServer(&why); });
    const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Needed before the ASSERT below: it leaves the function, and the destructor of a future from
    // std::async waits for its thread, which would still be stuck in the open.
    if (!ended) {
        // A reader lets the stuck open return, so that the test ends.
        close(open(settings.logPath.c_str(), O_RDONLY | O_NONBLOCK));
    }
    ASSERT_TRUE(ended) << "the start waited for a reader of the log";
    EXPECT_EQ(outcome.get(), ServerStarter::Outcome::kFailed);
    EXPECT_EQ(why, "the log " + settings.logPath + " is not a regular file");
}

TEST_F(ServerStarterTest, TheManagerIsAskedOnlyForTheSessionsOwnSockets)
{
    fs::create_directory(fTemp + "/runtime");
    fs::create_directory(fTemp + "/runtime/systemd");
    // An empty plain file is enough here: own expects the manager to be used although nothing
    // listens at this path.
    std::ofstream(fTemp + "/runtime/systemd/private") << "";
    setenv("XDG_RUNTIME_DIR", (fTemp + "/runtime").c_str(), 1);
    // SetUp() has set it, and a roster folder of its own is the very thing that rules the manager
    // out in the second case.
    unsetenv("BKIT_ROSTER_DIR");
    const ServerStarter::Settings own = ServerStarter::DefaultSettings();
    setenv("BKIT_ROSTER_DIR", (fTemp + "/roster").c_str(), 1);
    const ServerStarter::Settings moved = ServerStarter::DefaultSettings();
    unsetenv("XDG_RUNTIME_DIR");
    const ServerStarter::Settings none = ServerStarter::DefaultSettings();

    EXPECT_TRUE(own.useServiceManager);
    EXPECT_EQ(own.logPath, fTemp + "/runtime/veltrana.log");
    EXPECT_FALSE(moved.useServiceManager);
    EXPECT_FALSE(none.useServiceManager);
    // The user id in the name keeps the logs of different users apart in the shared folder.
    EXPECT_EQ(none.logPath, "/tmp/veltrana-" + std::to_string(geteuid()) + ".log");
    // The program next to this one comes first, the installed one after it.
    ASSERT_EQ(own.serverPaths.size(), 2u);
    EXPECT_EQ(own.serverPaths[0], fs::path(VELTRANA_PATH).parent_path().string() + "/veltrana");
    EXPECT_EQ(own.serverPaths[1], std::string(MORVANE_INSTALL_BINDIR) + "/veltrana");
}

} // namespace

TEST_F(ServerStarterTest, ARosterFolderOfAnotherUserIsNamedWithWhatToDo)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // As a folder another user made at the shared fallback's name would be.
    const std::string theirs = fTemp + "/bkit-theirs";
    fs::create_directory(theirs);
    // Mode 0700 leaves the owner as the only thing wrong with the folder.
    fs::permissions(theirs, fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    setenv("BKIT_ROSTER_DIR", theirs.c_str(), 1);
    // Leaves the file "ran" behind if it is ever started. Its absence at the end shows that the
    // folder was refused before any program was run.
    WriteScript(fTemp + "/bin/never-run", "touch " + fTemp + "/ran\n");
    std::string why;
    ServerStarter starter(Settings(false, {fTemp + "/bin/never-run"}));
    EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kFailed);
    EXPECT_EQ(why.rfind(theirs +
                            " belongs to user 65534, not to user 0; refusing to use it; "
                            "remove or rename " +
                            theirs,
                        0),
              0u)
        << why;
    // Besides removing the folder, the reason must mention the variable by which another place can
    // be chosen.
    EXPECT_NE(why.find("XDG_RUNTIME_DIR"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(fTemp + "/ran"));
}
