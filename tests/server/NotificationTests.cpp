// Who gets the server's notifications, and what the peers around it can do: slow, stuck and
// many applications, sockets planted under other names, a client that half-closes, a roster
// folder of another user, and --quit and --status beside processes that are not the server.
#include "ServerFixture.h"

#include <Notifier.h>
#include <ServiceProtocol.h>
#include <VeltranaApp.h>

#include <Message.h>
#include <Messenger.h>
#include <bkit/FrameFormat.h>
#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>
#include <bkit/Listener.h>
#include <bkit/Roster.h>
#include <bkit/RosterFolder.h>
#include <bkit/SocketTransport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace server_test;

namespace {

using Clock = std::chrono::steady_clock;

// An application as the server sees it: a socket in the roster folder, named after this test
// process, whose listener counts the messages it receives. It can take its time over each one
// (a slow application), take it only once `ready` says so (within 1.5 s, well inside the
// server's delivery timeout), or refuse them.
class FakeTarget {
public:
    FakeTarget(const std::string& rosterFolder, std::string signature, team_id nameTeam,
               std::chrono::milliseconds delay = {}, status_t answer = B_OK,
               std::function<bool()> ready = {})
        : fSignature(std::move(signature)),
          fPath(rosterFolder + "/" + bkit::remote::SocketName(fSignature.c_str(), nameTeam)),
          fListener([this, delay, answer, ready](std::unique_ptr<BMessage> message) {
              if (delay.count() > 0) {
                  std::this_thread::sleep_for(delay);
              }
              const auto until = Clock::now() + std::chrono::milliseconds(1500);
              while (ready && !ready() && Clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              std::lock_guard<std::mutex> guard(fLock);
              fGenerations.push_back(message->GetInt32(FIELD_GENERATION, -1));
              fChanged.notify_all();
              return answer;
          })
    {
        bkit::remote::UniqueFd socket;
        fListening = bkit::remote::Listener::Listen(fPath, &socket) == B_OK &&
                     fListener.Start(std::move(socket)) == B_OK;
    }
    ~FakeTarget()
    {
        fListener.Stop();
        ::unlink(fPath.c_str());
    }

    bool Listening() const { return fListening; }
    const std::string& Signature() const { return fSignature; }

    // Waits until `count` messages have come, at most `timeout`.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(fLock);
        return fChanged.wait_for(guard, timeout, [&] { return fGenerations.size() >= count; });
    }
    std::vector<int32> Generations()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fGenerations;
    }

private:
    std::string fSignature;
    std::string fPath;
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<int32> fGenerations;
    bkit::remote::Listener fListener;
    bool fListening = false;
};

// A socket listened on and never accepted: the first connection fills its backlog.
struct StuckTarget {
    StuckTarget(const std::string& rosterFolder, const std::string& signature)
        : path(rosterFolder + "/" +
               bkit::remote::SocketName(signature.c_str(), static_cast<team_id>(getpid())))
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listening = fd >= 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 0) == 0;
    }
    ~StuckTarget()
    {
        ::close(fd);
        ::unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
    bool listening = false;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountDescriptors(pid_t pid)
{
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count;
}

bool IsAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

class Notifications : public ServerFixture {
protected:
    std::string Roster() const { return fScratch + "/roster"; }

    // Sends a test for the application with the signature; the reply's text.
    std::string TestFor(const std::string& signature, uint64_t seed, int32 generation,
                        bool* refused = nullptr)
    {
        // An impostor's entry: the server takes it for a test whatever the owner's entries are
        // (an owner-like one may come too close to their average).
        BMessage request = ThinkRequest(TestVector(seed, 10, false));
        request.ReplaceString(FIELD_SIGNATURE_APP, signature.c_str());
        request.ReplaceInt32(FIELD_GENERATION, generation);
        return Send(request, refused);
    }

    // Polls the log for the text until the deadline.
    bool LogShows(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (LogText().find(text) == std::string::npos) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static constexpr const char* kOk = "Test entry received. The verdict follows.";
};

} // namespace

TEST_F(Notifications, ASlowAndAStuckApplicationCostOnlyThemselves)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(34)));
    // Slow: it takes 1.8 s over each notification, under the delivery timeout. Stuck: it never
    // takes one.
    FakeTarget slow(Roster(), "application/x-vnd.Test-Slow", static_cast<team_id>(getpid()),
                    std::chrono::milliseconds(1800));
    StuckTarget stuck(Roster(), "application/x-vnd.Test-Stuck");
    ASSERT_TRUE(slow.Listening());
    ASSERT_TRUE(stuck.listening);

    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(TestFor(slow.Signature(), 40 + static_cast<uint64_t>(i), i), kOk);
        EXPECT_EQ(TestFor("application/x-vnd.Test-Stuck", 50 + static_cast<uint64_t>(i), i), kOk);
    }
    // Our own verdicts each come within a second of their reply, while both others hold theirs.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(TestFor(CLIENT_SIGNATURE, 60 + static_cast<uint64_t>(i), 100 + i), kOk);
        BMessage result;
        ASSERT_TRUE(Next({MSG_THINK_RESULT, MSG_SERVER_ERROR}, &result, kSecond));
        EXPECT_EQ(result.what, MSG_THINK_RESULT);
        EXPECT_EQ(result.GetInt32(FIELD_GENERATION, -1), 100 + i);
    }

    // The slow one gets all of its own, once each and in order.
    ASSERT_TRUE(slow.WaitFor(3, std::chrono::seconds(15)));
    EXPECT_EQ(slow.Generations(), (std::vector<int32>{0, 1, 2}));
    // The stuck one is given up after one delivery timeout, with what it lost, and a request
    // for it is then refused in its reply instead of queued for nobody.
    EXPECT_TRUE(LogShows("cannot notify application/x-vnd.Test-Stuck: it did not take a "
                         "notification in time; dropped it and 2 more",
                         std::chrono::seconds(10)))
        << LogText();
    bool refused = false;
    EXPECT_EQ(TestFor("application/x-vnd.Test-Stuck", 70, 9, &refused),
              "[ERROR] Your application did not take the server's last message in time; the "
              "test was not made");
    EXPECT_TRUE(refused);
}

TEST_F(Notifications, ThreeHundredApplicationsUnderADescriptorLimitOf256)
{
    // The server runs under a limit of 256 descriptors, set in its own process.
    const std::string wrapper = fScratch + "/limited";
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nulimit -n 256 || exit 97\nexec " << VELTRANA_PATH << " \"$@\"\n";
    }
    ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
    fServer = std::make_unique<eval::ServerProcess>();
    std::string why;
    ASSERT_TRUE(fServer->Start(wrapper, Roster(), fState, {}, {}, fLog, 20 * kSecond, &why))
        << why << LogText();
    const std::string limits = ReadText("/proc/" + std::to_string(fServer->Pid()) + "/limits");
    ASSERT_NE(limits.find("Max open files            256"), std::string::npos) << limits;
    ASSERT_TRUE(Train(PatternRows(35)));
    const int before = CountDescriptors(fServer->Pid());

    constexpr int kTargets = 300;
    std::vector<std::unique_ptr<FakeTarget>> targets;
    for (int i = 0; i < kTargets; i++) {
        targets.push_back(std::make_unique<FakeTarget>(
            Roster(), "application/x-vnd.Test-Many-" + std::to_string(i),
            static_cast<team_id>(getpid())));
        ASSERT_TRUE(targets.back()->Listening());
    }
    for (int i = 0; i < kTargets; i++) {
        ASSERT_EQ(TestFor(targets[static_cast<size_t>(i)]->Signature(),
                          1000 + static_cast<uint64_t>(i), i),
                  kOk)
            << "request " << i << "\n"
            << LogText();
    }
    for (int i = 0; i < kTargets; i++) {
        FakeTarget& target = *targets[static_cast<size_t>(i)];
        ASSERT_TRUE(target.WaitFor(1, std::chrono::seconds(20))) << target.Signature();
        EXPECT_EQ(target.Generations(), std::vector<int32>{i});
    }
    // It still answers, and its connections to the applications close once idle.
    EXPECT_EQ(TestFor(CLIENT_SIGNATURE, 2000, 7), kOk);
    BMessage result;
    ASSERT_TRUE(Next({MSG_THINK_RESULT}, &result, 5 * kSecond));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int now = CountDescriptors(fServer->Pid());
    while (now > before + 2 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = CountDescriptors(fServer->Pid());
    }
    EXPECT_LE(now, before + 2) << "descriptors before the applications came: " << before;
    EXPECT_EQ(LogText().find("Too many open files"), std::string::npos) << LogText();
}

TEST_F(Notifications, TestsFasterThanTheirApplicationTakesResultsAreHeldNotLost)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(38)));
    // Eight clients send it 2,400 tests. It takes no result until the server has held a test
    // because its queue was full (or all tests are in), so the queue fills however fast the
    // server runs.
    constexpr int kClients = 8;
    constexpr int kPerClient = 300;
    std::atomic<int> accepted{0};
    std::atomic<bool> overflowed{false};
    FakeTarget leisurely(Roster(), "application/x-vnd.Test-Leisurely",
                         static_cast<team_id>(getpid()), {}, B_OK, [&] {
                             if (!overflowed && accepted < kClients * kPerClient) {
                                 BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
                                 BMessage status(veltrana::MSG_SERVER_STATUS);
                                 BMessage answer;
                                 overflowed = server.SendMessage(&status, &answer, kSecond,
                                                                 kSecond) == B_OK &&
                                              answer.GetInt64("notifications_refused", 0) > 0;
                             }
                             return overflowed || accepted == kClients * kPerClient;
                         });
    ASSERT_TRUE(leisurely.Listening());
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([&, c] {
            BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
            for (int i = 0; i < kPerClient; i++) {
                const int32 id = c * kPerClient + i;
                BMessage request =
                    ThinkRequest(TestVector(3000 + static_cast<uint64_t>(id), 10, false));
                request.ReplaceString(FIELD_SIGNATURE_APP, leisurely.Signature().c_str());
                request.ReplaceInt32(FIELD_GENERATION, id);
                BMessage reply;
                if (server.SendMessage(&request, &reply, 10 * kSecond, 60 * kSecond) == B_OK &&
                    std::string(reply.GetString(FIELD_GET_IT, "")) == kOk) {
                    accepted++;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(accepted, kClients * kPerClient);
    ASSERT_TRUE(leisurely.WaitFor(kClients * kPerClient, std::chrono::seconds(30)));
    // Every result once, and each client's in the order it sent them.
    std::vector<int32> got = leisurely.Generations();
    std::vector<int> seen(kClients * kPerClient, 0);
    std::vector<int32> last(kClients, -1);
    for (int32 id : got) {
        ASSERT_TRUE(id >= 0 && id < kClients * kPerClient) << id;
        seen[static_cast<size_t>(id)]++;
        EXPECT_GT(id, last[static_cast<size_t>(id / kPerClient)]);
        last[static_cast<size_t>(id / kPerClient)] = id;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kClients * kPerClient);
    // The queue did fill: the server held requests rather than refuse or drop them.
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    BMessage status(veltrana::MSG_SERVER_STATUS);
    BMessage answer;
    ASSERT_EQ(server.SendMessage(&status, &answer, 5 * kSecond, 5 * kSecond), B_OK);
    EXPECT_GT(answer.GetInt64("notifications_refused", 0), 0);
    EXPECT_EQ(answer.GetInt64("notifications_dropped", -1), 0);
}

TEST_F(Notifications, AVerdictGoesToTheRealApplicationOnceNotToALowerSortingPlantedName)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(36)));
    // A socket under the application's name with process 1, which sorts first and is always
    // alive, but is listened on by this process.
    FakeTarget planted(Roster(), CLIENT_SIGNATURE, 1);
    ASSERT_TRUE(planted.Listening());
    std::string path;
    team_id team = -1;
    ASSERT_EQ(bkit::roster::Find(CLIENT_SIGNATURE, &path, &team), B_OK);
    EXPECT_EQ(team, static_cast<team_id>(getpid()));

    // Two verdicts, in order: a second copy of the first would come before the second.
    EXPECT_EQ(TestFor(CLIENT_SIGNATURE, 80, 1), kOk);
    EXPECT_EQ(TestFor(CLIENT_SIGNATURE, 81, 2), kOk);
    for (int32 generation : {1, 2}) {
        BMessage result;
        ASSERT_TRUE(Next({MSG_THINK_RESULT, MSG_SERVER_ERROR}, &result, 5 * kSecond));
        EXPECT_EQ(result.what, MSG_THINK_RESULT);
        EXPECT_EQ(result.GetInt32(FIELD_GENERATION, -1), generation);
    }
    EXPECT_EQ(fInbox->Pending(), 0u);
    EXPECT_TRUE(planted.Generations().empty());
}

TEST_F(Notifications, ANotificationAnsweredWithAnErrorIsNotSentAgain)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(37)));
    FakeTarget refusing(Roster(), "application/x-vnd.Test-Refusing", static_cast<team_id>(getpid()),
                        {}, B_BAD_VALUE);
    ASSERT_TRUE(refusing.Listening());
    EXPECT_EQ(TestFor(refusing.Signature(), 90, 1), kOk);
    EXPECT_EQ(TestFor(refusing.Signature(), 91, 2), kOk);
    ASSERT_TRUE(refusing.WaitFor(2, std::chrono::seconds(5)));
    // Each arrived once: the second came right after the first, with no second copy between.
    EXPECT_EQ(refusing.Generations(), (std::vector<int32>{1, 2}));
    EXPECT_TRUE(LogShows("cannot notify application/x-vnd.Test-Refusing: it refused the "
                         "notification",
                         std::chrono::seconds(5)))
        << LogText();
}

TEST_F(Notifications, QuitAndStatusTouchNoProcessThatAPlantedNameOrLockTextGives)
{
    process::ChildProcess sleeper;
    std::string error;
    ASSERT_TRUE(sleeper.Start("/bin/sleep", {"120"}, {}, "", "", &error)) << error;
    const pid_t innocent = sleeper.Pid();
    // A listening socket named as the server of the sleeping process.
    FakeTarget planted(Roster(), SERVER_SIGNATURE, static_cast<team_id>(innocent));
    ASSERT_TRUE(planted.Listening());

    std::string output;
    EXPECT_EQ(Run({"--status", "--state-dir", fState}, &output), 1) << output;
    EXPECT_NE(output.find("veltrana is not running"), std::string::npos) << output;
    EXPECT_EQ(Run({"--quit", "--state-dir", fState}, &output), 0) << output;
    EXPECT_NE(output.find("veltrana is not running"), std::string::npos) << output;
    EXPECT_TRUE(IsAlive(innocent));

    // A real server that does not answer, whose lock file's text names the sleeping process.
    ASSERT_TRUE(StartServer());
    const pid_t server = fServer->Pid();
    {
        std::ofstream lock(fState + "/veltrana.lock", std::ios::trunc);
        lock << innocent << "\n";
    }
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    EXPECT_EQ(Run({"--status", "--state-dir", fState}, &output), 3) << output;
    EXPECT_NE(output.find("(process " + std::to_string(server) + ")"), std::string::npos) << output;
    EXPECT_EQ(Run({"--quit", "--state-dir", fState}, &output), 0) << output;
    EXPECT_NE(output.find("veltrana (process " + std::to_string(server) + ") has stopped"),
              std::string::npos)
        << output;
    EXPECT_TRUE(IsAlive(innocent));
    std::optional<process::ExitStatus> ended = fServer->Wait(5 * kSecond);
    EXPECT_TRUE(ended.has_value());
    fServer.reset();
    sleeper.Stop(SIGKILL, std::chrono::seconds(5));
}

TEST_F(Notifications, AClientThatHalfClosesAfterItsRequestGetsTheReply)
{
    ASSERT_TRUE(StartServer());
    std::string path;
    team_id team = -1;
    ASSERT_EQ(bkit::roster::Find(SERVER_SIGNATURE, &path, &team), B_OK);
    bkit::remote::UniqueFd fd;
    ASSERT_EQ(bkit::remote::ConnectSocket(path, bkit::remote::Deadline::After(kSecond), &fd), B_OK);
    std::vector<uint8> frame;
    ASSERT_EQ(bkit::remote::FrameWriter::Build(BMessage(veltrana::MSG_SERVER_STATUS),
                                               bkit::remote::kFrameWantsReply, &frame),
              B_OK);
    ASSERT_EQ(bkit::remote::WriteAll(fd.Get(), frame.data(), frame.size(),
                                     bkit::remote::Deadline::After(kSecond)),
              B_OK);
    ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
    bkit::remote::FrameReader reader;
    bkit::remote::Frame answer;
    ASSERT_EQ(bkit::remote::ReadFrame(fd.Get(), &reader, bkit::remote::Deadline::After(5 * kSecond),
                                      &answer),
              B_OK);
    BMessage reply;
    ASSERT_EQ(reply.Unflatten(reinterpret_cast<const char*>(answer.payload.data()),
                              answer.payload.size()),
              B_OK);
    EXPECT_EQ(std::string(reply.GetString(FIELD_GET_IT, "")), "no trained network");
}

TEST_F(Notifications, ThreeHundredIdleConnectionsMakeRoomForTheNextClientAtOnce)
{
    ASSERT_TRUE(StartServer());
    std::string path;
    team_id team = -1;
    ASSERT_EQ(bkit::roster::Find(SERVER_SIGNATURE, &path, &team), B_OK);
    std::vector<bkit::remote::UniqueFd> idle(300);
    for (auto& fd : idle) {
        ASSERT_EQ(bkit::remote::ConnectSocket(path, bkit::remote::Deadline::After(kSecond), &fd),
                  B_OK);
    }
    // The kit's own short timeouts: one turn of eviction per second would take minutes.
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    BMessage status(veltrana::MSG_SERVER_STATUS);
    BMessage reply;
    EXPECT_EQ(server.SendMessage(&status, &reply, kSecond, kSecond), B_OK);
    EXPECT_EQ(std::string(reply.GetString(FIELD_GET_IT, "")), "no trained network");
}

TEST_F(Notifications, ARosterFolderOfAnotherUserIsNamedWithWhatToDo)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    const std::string theirs = fScratch + "/bkit-theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fServer = std::make_unique<eval::ServerProcess>();
    std::string why;
    EXPECT_FALSE(fServer->Start(VELTRANA_PATH, theirs, fState, {}, {}, fLog, 20 * kSecond, &why));
    std::optional<process::ExitStatus> ended = fServer->Wait(10 * kSecond);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->exited && ended->code == 1);
    fServer.reset();
    const std::string expected = "cannot register as " + std::string(SERVER_SIGNATURE) + ": " +
                                 theirs + " belongs to user 65534";
    EXPECT_NE(LogText().find(expected), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("remove or rename " + theirs), std::string::npos) << LogText();

    // The application's side says the same.
    setenv("BKIT_ROSTER_DIR", theirs.c_str(), 1);
    const std::string problem = bkit::roster::FolderProblem();
    setenv("BKIT_ROSTER_DIR", Roster().c_str(), 1);
    EXPECT_NE(problem.find(theirs + " belongs to user 65534"), std::string::npos) << problem;
    EXPECT_NE(problem.find("XDG_RUNTIME_DIR"), std::string::npos) << problem;
}

TEST_F(Notifications, RefusedTestsGiveTheirVerdictsPlaceBack)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(PatternRows(39)));
    // More repeats of one tested entry than the server keeps places for one application: each is
    // refused after its verdict's place was reserved, and its error goes out in that place.
    EXPECT_EQ(TestFor(CLIENT_SIGNATURE, 4000, 1), kOk);
    BMessage note;
    ASSERT_TRUE(Next({MSG_THINK_RESULT}, &note, 5 * kSecond));
    const int repeats = static_cast<int>(veltrana::Notifier::kTargetLimit) + 100;
    for (int i = 0; i < repeats; i++) {
        bool refused = false;
        ASSERT_EQ(TestFor(CLIENT_SIGNATURE, 4000, 2, &refused),
                  "[ERROR] The test entry repeats an entry already tested")
            << "repeat " << i;
        ASSERT_TRUE(refused);
        ASSERT_TRUE(Next({MSG_SERVER_ERROR}, &note, 5 * kSecond)) << "repeat " << i;
    }
    // A new entry is still taken at once, and its verdict comes.
    EXPECT_EQ(TestFor(CLIENT_SIGNATURE, 4001, 3), kOk);
    ASSERT_TRUE(Next({MSG_THINK_RESULT}, &note, 5 * kSecond));
    EXPECT_EQ(note.GetInt32(FIELD_GENERATION, -1), 3);
}
