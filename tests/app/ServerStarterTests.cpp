// Finding or starting the server: the service manager first when there is one, the program
// itself otherwise, and a reason whenever neither gives a server. The service manager is a
// stand-in script on PATH that records how it was called.
#include "RunningServer.h"
#include "ServerStarter.h"

#include <ServiceProtocol.h>

#include <Messenger.h>
#include <bkit/Roster.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ServerStarterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[] = "/tmp/server-starter-XXXXXX";
        ASSERT_NE(mkdtemp(temp), nullptr);
        fTemp = temp;
        fs::create_directory(fTemp + "/roster");
        fs::permissions(fTemp + "/roster", fs::perms::owner_all);
        fs::create_directory(fTemp + "/bin");
        setenv("BKIT_ROSTER_DIR", (fTemp + "/roster").c_str(), 1);
        setenv("XDG_STATE_HOME", (fTemp + "/state").c_str(), 1);
        fPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        setenv("PATH", (fTemp + "/bin:" + fPath).c_str(), 1);
    }

    void TearDown() override
    {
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
        WriteScript(fTemp + "/bin/systemctl",
                    "echo \"$@\" >> " + fTemp + "/systemctl.calls\n" + then + "\n");
    }

    void WriteScript(const std::string& path, const std::string& body)
    {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }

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
    // The unit's server is to choose the state folder from the same XDG_STATE_HOME.
    EXPECT_EQ(Calls(), "--user import-environment XDG_STATE_HOME\n"
                       "--user --quiet start veltrana.service\n");
    EXPECT_TRUE(BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid());

    // Now one runs: nobody is asked again.
    EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kRunning);
    EXPECT_EQ(Calls(), "--user import-environment XDG_STATE_HOME\n"
                       "--user --quiet start veltrana.service\n");
}

TEST_F(ServerStarterTest, WithoutTheManagersUnitTheProgramIsStartedAndLogs)
{
    FakeServiceManager("exit 5");
    std::string why;
    ServerStarter starter(Settings(true, {fTemp + "/missing/veltrana", VELTRANA_PATH}));
    ASSERT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kStartedDirectly) << why;
    EXPECT_FALSE(Calls().empty());
    EXPECT_TRUE(BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid());
    std::ifstream log(fTemp + "/veltrana.log");
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first.rfind("veltrana: ", 0), 0u) << first;
}

TEST_F(ServerStarterTest, EveryFailureHasAReason)
{
    // A program that ends at once, one that cannot be executed, and none at all.
    WriteScript(fTemp + "/bin/quits", "exit 1\n");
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
        ServerStarter starter(Settings(false, c.paths));
        EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kFailed);
        EXPECT_EQ(why, c.reason);
    }

    // A manager that fails to start the unit and no program: both reasons.
    FakeServiceManager("[ \"$2\" = import-environment ] || exit 1");
    std::string why;
    ServerStarter starter(Settings(true, {fTemp + "/a"}));
    EXPECT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kFailed);
    EXPECT_EQ(why, "the service manager did not start veltrana.service, and there is no program " +
                       fTemp + "/a");
    const std::string text = ServerStarter::FailureText(why, fTemp + "/veltrana.log");
    EXPECT_EQ(
        text.rfind("[ERROR] The server veltrana is not running and could not be started: ", 0), 0u);
    EXPECT_NE(text.find(fTemp + "/veltrana.log"), std::string::npos);
}

TEST_F(ServerStarterTest, ALogThatIsNoPlainFileOfTheUsersCostsTheLogNeverTheStart)
{
    // Opening a pipe with no reader for writing would wait for one without a deadline; a link
    // would have the server write where it points.
    const std::string elsewhere = fTemp + "/elsewhere";
    std::ofstream(elsewhere) << "whatever";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a link",
         [&](const std::string& p) { ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0); },
         "is not a regular file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerStarter::Settings settings = Settings(false, {VELTRANA_PATH});
        settings.logPath = fTemp + "/logs/veltrana.log";
        fs::remove_all(fTemp + "/logs");
        fs::create_directory(fTemp + "/logs");
        c.make(settings.logPath);
        ServerStarter starter(settings);
        std::string why;
        auto outcome = std::async(std::launch::async, [&] { return starter.EnsureServer(&why); });
        const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended) {
            // A reader lets the stuck open return, so that the test ends.
            close(open(settings.logPath.c_str(), O_RDONLY | O_NONBLOCK));
        }
        ASSERT_TRUE(ended) << "the start waited for a reader of the log";
        EXPECT_EQ(outcome.get(), ServerStarter::Outcome::kStartedDirectly) << why;
        EXPECT_EQ(starter.LogProblem(), "the log " + settings.logPath + " " + c.problem);
        StopServer();
    }
    std::ifstream kept(elsewhere);
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "whatever");

    // A log folder that others may write is not used either.
    ServerStarter::Settings settings = Settings(false, {VELTRANA_PATH});
    fs::create_directory(fTemp + "/shared");
    fs::permissions(fTemp + "/shared", fs::perms::all);
    settings.logPath = fTemp + "/shared/veltrana.log";
    ServerStarter starter(settings);
    std::string why;
    ASSERT_EQ(starter.EnsureServer(&why), ServerStarter::Outcome::kStartedDirectly) << why;
    EXPECT_NE(starter.LogProblem().find("is not a private folder"), std::string::npos)
        << starter.LogProblem();
    EXPECT_FALSE(fs::exists(settings.logPath));
}

TEST_F(ServerStarterTest, TheManagerIsAskedOnlyForTheSessionsOwnSockets)
{
    fs::create_directory(fTemp + "/runtime");
    fs::create_directory(fTemp + "/runtime/systemd");
    std::ofstream(fTemp + "/runtime/systemd/private") << "";
    setenv("XDG_RUNTIME_DIR", (fTemp + "/runtime").c_str(), 1);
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
    // Without a runtime folder, the log goes to the server's state folder, never to /tmp.
    EXPECT_EQ(none.logPath, fTemp + "/state/veltrana/veltrana.log");
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", (fTemp + "/home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    const ServerStarter::Settings homeOnly = ServerStarter::DefaultSettings();
    unsetenv("HOME");
    const ServerStarter::Settings nowhere = ServerStarter::DefaultSettings();
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(homeOnly.logPath, fTemp + "/home/.local/state/veltrana/veltrana.log");
    EXPECT_EQ(nowhere.logPath, "");
    // The program next to this one comes first, the installed one after it.
    ASSERT_EQ(own.serverPaths.size(), 2u);
    EXPECT_EQ(own.serverPaths[0], fs::path(VELTRANA_PATH).parent_path().string() + "/veltrana");
    EXPECT_EQ(own.serverPaths[1], std::string(MORVANE_INSTALL_BINDIR) + "/veltrana");
}

// The unit's command line, as the packaged unit file holds it, with the server built here.
std::vector<std::string> UnitCommandLine()
{
    std::ifstream unit(VELTRANA_UNIT_TEMPLATE);
    std::string line;
    while (std::getline(unit, line)) {
        if (line.rfind("ExecStart=", 0) != 0) {
            continue;
        }
        std::vector<std::string> words;
        std::istringstream split(line.substr(std::strlen("ExecStart=")));
        for (std::string word; split >> word;) {
            words.push_back(word == "@VELTRANA_BIN@" ? VELTRANA_PATH : word);
        }
        return words;
    }
    return {};
}

// The process registered as the server, once one answers; 0 when none does by the deadline.
pid_t WaitForRegisteredServer(std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        team_id team = -1;
        if (BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid() &&
            bkit::roster::Find(SERVER_SIGNATURE, nullptr, &team) == B_OK && team > 0) {
            return static_cast<pid_t>(team);
        }
        pollfd none{-1, 0, 0};
        poll(&none, 0, 50);
    }
    return 0;
}

// The process id the lock file of the folder names; 0 when there is none.
pid_t LockHolderIn(const std::string& folder)
{
    std::ifstream lock(folder + "/veltrana.lock");
    long pid = 0;
    return lock >> pid ? static_cast<pid_t>(pid) : 0;
}

TEST_F(ServerStarterTest, TheUnitsServerAndTheStartersUseOneStateFolder)
{
    const std::vector<std::string> unit = UnitCommandLine();
    ASSERT_FALSE(unit.empty()) << "no ExecStart= in " << VELTRANA_UNIT_TEMPLATE;
    for (const std::string& word : unit) {
        // A specifier would be the manager's choice, not the one the environment makes.
        EXPECT_EQ(word.find('%'), std::string::npos) << word;
    }
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", (fTemp + "/home").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    for (bool stateHome : {true, false}) {
        SCOPED_TRACE(stateHome ? "with XDG_STATE_HOME" : "without XDG_STATE_HOME");
        if (stateHome) {
            setenv("XDG_STATE_HOME", (fTemp + "/state").c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        const std::string folder =
            stateHome ? fTemp + "/state/veltrana" : fTemp + "/home/.local/state/veltrana";
        EXPECT_EQ(ServerStarter::StateFolder(), folder);

        // As the service manager runs it (its own folders made beforehand).
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        std::vector<char*> argv;
        for (const std::string& word : unit) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        EXPECT_EQ(WaitForRegisteredServer(std::chrono::seconds(20)), child);
        EXPECT_EQ(LockHolderIn(folder), child);
        StopServer();
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);

        // As the application starts it, with its log there too.
        ServerStarter::Settings settings = ServerStarter::DefaultSettings();
        settings.useServiceManager = false;
        settings.serverPaths = {VELTRANA_PATH};
        ServerStarter own(settings);
        std::string why;
        ASSERT_EQ(own.EnsureServer(&why), ServerStarter::Outcome::kStartedDirectly) << why;
        const pid_t started = WaitForRegisteredServer(std::chrono::seconds(20));
        EXPECT_GT(started, 0);
        EXPECT_EQ(LockHolderIn(folder), started);
        EXPECT_EQ(settings.logPath, folder + "/veltrana.log");
        EXPECT_TRUE(fs::is_regular_file(folder + "/veltrana.log"));
        EXPECT_EQ(own.LogProblem(), "");
        StopServer();
    }
    setenv("HOME", savedHome.c_str(), 1);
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
    fs::permissions(theirs, fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    setenv("BKIT_ROSTER_DIR", theirs.c_str(), 1);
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
    EXPECT_NE(why.find("XDG_RUNTIME_DIR"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(fTemp + "/ran"));
}
