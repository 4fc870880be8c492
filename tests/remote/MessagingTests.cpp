// Messaging between two real processes: this test and remote_peer.
#include "PeerProtocol.h"
#include "TestSupport.h"

#include <bkit/FrameFormat.h>
#include <bkit/Roster.h>
#include <bkit/RosterFolder.h>

#include <AppDefs.h>
#include <Message.h>
#include <Messenger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace remote_test;

namespace {

// bigtime_t counts microseconds, so 5 * kSecond is a timeout of 5,000,000.
constexpr bigtime_t kSecond = 1000 * 1000;

// Googletest makes a new instance for each test, so the scratch folder is new too. A PeerProcess
// is a local of the test body and is killed and reaped before fScratch deletes the folder it used.
class Messaging : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The constructor of ScratchFolder cannot report a failure and leaves the path empty
        // instead. A fatal failure here keeps the test body from running.
        ASSERT_FALSE(fScratch.Path().empty());
        // This has to come before a peer starts: the child inherits the environment at fork, and
        // that is how both processes come to use the same folder.
        fScratch.UseAsRoster();
    }
    // The variable belongs to the whole test process, and would otherwise still name a deleted
    // folder when the next test runs.
    void TearDown() override { unsetenv("BKIT_ROSTER_DIR"); }

    // A messenger to the peer; fails the test when there is none.
    BMessenger PeerMessenger(const char* signature = kPeerSignature)
    {
        // Starts as an error, so a constructor that left it untouched would fail the check. The
        // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        status_t status = B_ERROR;
        BMessenger messenger(signature, -1, &status);
        EXPECT_EQ(status, B_OK);
        return messenger;
    }

    // Works as a barrier as well as a query: the peer handles its messages one after another, so
    // the reply shows that those queued earlier are done. A reply without a count gives -1, which
    // cannot be mistaken for a real count.
    int32 OneWayCount(const BMessenger& messenger)
    {
        BMessage request(kCount);
        BMessage reply;
        EXPECT_EQ(messenger.SendMessage(&request, &reply, 5 * kSecond, 5 * kSecond), B_OK);
        return reply.GetInt32("count", -1);
    }

    ScratchFolder fScratch;
};

} // namespace

TEST_F(Messaging, RoundTripKeepsEveryFieldTypeAndItemOrder)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());

    BMessage nested(FourCC("nest"));
    nested.AddString("inner", "deep");
    // 1e-300 is far below the range of a float and would come back as 0 if the values were
    // narrowed on the way.
    const double block1[3] = {0.5, -1.25, 1e-300};
    const double block2[3] = {3.0, 4.0, 5.0};

    BMessage request(kEcho);
    request.AddBool("bool", true);
    request.AddInt8("int8", -8);
    request.AddInt16("int16", -1616);
    // Three items under one name, with both signs and the largest value. SameFields compares them
    // index by index, so a changed order fails as well as a changed value.
    request.AddInt32("int32", 7);
    request.AddInt32("int32", -7);
    request.AddInt32("int32", INT32_MAX);
    request.AddInt64("int64", INT64_MIN);
    request.AddFloat("float", 1.5f);
    request.AddDouble("double", 0.45);
    request.AddDouble("double", 0.9);
    request.AddString("string", "application/x-vnd.Silvaren_Morvane");
    request.AddString("string", "");
    request.AddPoint("point", BPoint(1.5f, -2.5f));
    request.AddRect("rect", BRect(1, 2, 30, 40));
    // Each item is 24 bytes although its type is that of an 8-byte double, so the size has to
    // travel with the item and cannot be derived from the type code.
    request.AddData("raw", B_DOUBLE_TYPE, block1, sizeof(block1), true, 1);
    request.AddData("raw", B_DOUBLE_TYPE, block2, sizeof(block2), true, 1);
    request.AddMessage("message", &nested);

    // Case does not matter when an application is looked up.
    BMessenger messenger = PeerMessenger("APPLICATION/X-VND.bkit-remote-PEER");
    EXPECT_FALSE(messenger.IsTargetLocal());
    // The pid ties the messenger to the process started above, not merely to something with the
    // same signature.
    EXPECT_EQ(messenger.Team(), peer.Pid());
    BMessage reply;
    ASSERT_EQ(messenger.SendMessage(&request, &reply), B_OK);
    EXPECT_EQ(reply.what, kEchoReply);
    EXPECT_TRUE(reply.IsReply());
    // SameFields does not look at the what code, which the peer changes to kEchoReply; that is why
    // the code has its own check above.
    EXPECT_TRUE(SameFields(request, reply));

    const void* data = nullptr;
    ssize_t size = 0;
    // Index 1 must give the second block. Mixing up the offsets of the two equally large items
    // would return block1 here.
    ASSERT_EQ(reply.FindData("raw", B_DOUBLE_TYPE, 1, &data, &size), B_OK);
    ASSERT_EQ(size, static_cast<ssize_t>(sizeof(block2)));
    EXPECT_EQ(memcmp(data, block2, sizeof(block2)), 0);
}

TEST_F(Messaging, LargeMessagesTravelWhole)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    // One million doubles make 8,000,000 bytes, far more than a socket buffer usually holds, so
    // neither side can count on moving the frame in one call.
    std::vector<double> values(1000 * 1000);
    for (size_t i = 0; i < values.size(); i++) {
        // The values differ from one another, so a lost, repeated or swapped stretch shows up in
        // the comparison.
        values[i] = static_cast<double>(i) * 0.5;
    }
    BMessage request(kEcho);
    request.AddData("input_values", B_DOUBLE_TYPE, values.data(),
                    static_cast<ssize_t>(values.size() * sizeof(double)), true, 1);
    BMessage reply;
    ASSERT_EQ(PeerMessenger().SendMessage(&request, &reply), B_OK);
    EXPECT_TRUE(SameFields(request, reply));
}

TEST_F(Messaging, OneWayMessagesArriveInOrderOfSending)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    BMessenger messenger = PeerMessenger();
    // The result is 20 only if every send was handled before the count request; 19 would mean that
    // one was lost or overtaken.
    for (int i = 0; i < 20; i++) {
        BMessage message(kOneWay);
        ASSERT_EQ(messenger.SendMessage(&message), B_OK);
    }
    // The count request is queued behind all of them by the peer's loop.
    EXPECT_EQ(OneWayCount(messenger), 20);
}

TEST_F(Messaging, ReplyTimeoutIsHonouredAndALateReplyHarmsNobody)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    BMessenger messenger = PeerMessenger();

    BMessage hold(kHold);
    BMessage reply;
    // 300 ms. The peer does not answer kHold until it gets kRelease, so the timeout is the
    // expected end of the wait.
    constexpr bigtime_t kTimeout = 300 * 1000;
    bigtime_t start = system_time();
    EXPECT_EQ(messenger.SendMessage(&hold, &reply, 5 * kSecond, kTimeout), B_TIMED_OUT);
    bigtime_t waited = system_time() - start;
    // The lower bound catches a wait that gives up early. The upper one leaves 5 seconds of slack
    // for a busy machine.
    EXPECT_GE(waited, kTimeout);
    EXPECT_LT(waited, kTimeout + 5 * kSecond);
    EXPECT_TRUE(reply.IsEmpty());
    // The line may have been printed long ago and waits in the pipe. Reading it proves that the
    // peer holds the message, so the release below has something to answer.
    ASSERT_TRUE(peer.WaitForLine("held", 5 * kSecond));

    // The peer answers on a connection its sender has left: the write fails, the peer lives.
    BMessage release(kRelease);
    BMessage released;
    ASSERT_EQ(messenger.SendMessage(&release, &released, 5 * kSecond, 5 * kSecond), B_OK);
    // Starts as the very value the test rejects, so only a status that came from the peer can
    // pass.
    int32 answer = B_OK;
    ASSERT_EQ(released.FindInt32("status", &answer), B_OK);
    EXPECT_NE(answer, B_OK);
    BMessage echo(kEcho);
    // A second exchange after the failed write shows that the peer's loop still runs and that this
    // messenger is still usable.
    EXPECT_EQ(messenger.SendMessage(&echo, &reply, 5 * kSecond, 5 * kSecond), B_OK);
}

TEST_F(Messaging, AMessageDeletedUnansweredRepliesNoReply)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    BMessage drop(kDrop);
    BMessage reply;
    // The send itself succeeds. The missing answer shows in the code of the reply, which arrives
    // when the peer's copy of the message is deleted, so the wait does not run into its 5 seconds.
    ASSERT_EQ(PeerMessenger().SendMessage(&drop, &reply, 5 * kSecond, 5 * kSecond), B_OK);
    EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
}

TEST_F(Messaging, APeerKilledMidRequestEndsTheWaitAtOnce)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    BMessenger messenger = PeerMessenger();

    std::atomic<bigtime_t> returned{0};
    // No timeouts are given, so the sender waits without limit and the peer's death has to end the
    // wait. The future is declared after the messenger and the atomic: its destructor joins the
    // thread, which therefore cannot outlive what it captured by reference.
    auto sent = std::async(std::launch::async, [&messenger, &returned] {
        BMessage hold(kHold);
        BMessage reply;
        status_t status = messenger.SendMessage(&hold, &reply);
        returned.store(system_time());
        return status;
    });
    // Killing before this line appears could hit the delivery of the message and not the wait for
    // its reply.
    ASSERT_TRUE(peer.WaitForLine("held", 5 * kSecond));
    // Taken before the kill, so the measured latency includes the kill itself and is not
    // understated.
    bigtime_t killed = system_time();
    peer.Kill();
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the sender still waits for a dead peer";
    status_t status = sent.get();
    EXPECT_TRUE(status == B_CONNECTION_BROKEN || status == B_BAD_PORT_ID)
        << bkit::StatusText(status);
    bigtime_t latency = returned.load() - killed;
    EXPECT_LT(latency, 2 * kSecond);
    // Puts the latency into googletest's report, where it can be followed from run to run.
    RecordProperty("wait_end_after_kill_us", std::to_string(latency));
    std::printf("[          ] the wait ended %lld us after the peer was killed\n",
                static_cast<long long>(latency));
}

TEST_F(Messaging, WithoutALivePeerLookupsFailAndNothingIsStarted)
{
    std::string path;
    team_id team = -1;
    EXPECT_EQ(bkit::roster::Find(kPeerSignature, &path, &team), B_BAD_TEAM_ID);
    // Starts as B_OK, so the expected error must have been written by the constructor.
    status_t status = B_OK;
    BMessenger messenger(kPeerSignature, -1, &status);
    EXPECT_EQ(status, B_BAD_TEAM_ID);
    EXPECT_FALSE(messenger.IsValid());
    BMessage request(kEcho);
    BMessage reply;
    EXPECT_NE(messenger.SendMessage(&request, &reply), B_OK);
    EXPECT_TRUE(reply.IsEmpty());
    // Nobody registered: the folder holds no socket, and no child process came into being.
    EXPECT_TRUE(fScratch.RosterFiles().empty());
    // With WNOHANG the result is -1 when this process has no children and 0 when one is still
    // running. The check relies on PeerProcess having reaped the peers of earlier tests.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // A socket path nobody listens on.
    EXPECT_EQ(bkit::roster::Send(fScratch.RosterPath() + "/nobody.1.sock", request, &reply, kSecond,
                                 kSecond),
              B_BAD_PORT_ID);
}

TEST_F(Messaging, StaleSocketsAreRemoved)
{
    // Creates the folder. No peer has run yet, and bind() does not make missing directories.
    ASSERT_EQ(bkit::remote::CheckRosterFolder(fScratch.RosterPath()), B_OK);

    // A process that is gone...
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
        // from the test process.
        _exit(0);
    }
    // Until it is reaped, the child remains as a zombie and its pid still counts as existing.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // ...and a live process whose socket nobody listens on.
    auto makeSocketFile = [this](const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = fScratch.RosterPath() + "/" + name;
        // Copying one byte less than the array holds keeps the final zero that address{} put
        // there.
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // Closing the descriptor leaves the socket file in place. Since listen() was not called,
        // the file is a socket that refuses connections.
        close(fd);
        return bound;
    };
    const std::string other = "application/x-vnd.BKit-Other";
    ASSERT_TRUE(makeSocketFile(bkit::remote::SocketName(other.c_str(), gone)));
    ASSERT_TRUE(makeSocketFile(bkit::remote::SocketName(other.c_str(), getpid())));
    ASSERT_TRUE(makeSocketFile(bkit::remote::SocketName(kPeerSignature, gone)));

    // Registering sweeps the stale sockets of its own signature.
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    std::vector<std::string> files = fScratch.RosterFiles();
    // Three files stood here before. The peer removed the one of its own signature and added its
    // own; the two of the other signature remain.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(std::count(files.begin(), files.end(),
                         bkit::remote::SocketName(kPeerSignature, peer.Pid())),
              1);

    // Looking up sweeps those of the signature looked up.
    std::string path;
    team_id team = -1;
    // Both sockets of the other signature have to go: one names a dead pid, the other this live
    // process, which does not listen. That takes the folder from three files to one.
    EXPECT_EQ(bkit::roster::Find(other.c_str(), &path, &team), B_BAD_TEAM_ID);
    files = fScratch.RosterFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], bkit::remote::SocketName(kPeerSignature, peer.Pid()));
    EXPECT_EQ(bkit::roster::Find(kPeerSignature, &path, &team), B_OK);
    EXPECT_EQ(team, peer.Pid());
}

TEST_F(Messaging, QuittingRemovesTheSocket)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(fScratch.RosterFiles().size(), 1u);
    // B_OK says that the message was delivered, not that the peer has quit, so the folder is
    // looked at only after Wait.
    ASSERT_EQ(PeerMessenger().SendMessage(B_QUIT_REQUESTED), B_OK);
    int status = peer.Wait(10 * kSecond);
    // Wait reports its own failure as -1. The low seven bits of that are set, so WIFEXITED is
    // false and a timeout fails here too.
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fScratch.RosterFiles().empty());
}

TEST_F(Messaging, BadFramesAreRefusedWhileGoodClientsAreServed)
{
    PeerProcess peer;
    // A minute of allowed idleness is far beyond the 5 seconds given to each bad frame. A
    // connection that closes in that time was refused, not timed out, and the two slow clients are
    // not dropped meanwhile.
    ASSERT_TRUE(peer.Start({"--idle-ms", "60000"}));
    std::string path;
    team_id team = -1;
    ASSERT_EQ(bkit::roster::Find(kPeerSignature, &path, &team), B_OK);
    BMessenger messenger = PeerMessenger();

    // Clients that hold a connection open with nothing, or half a frame, block nobody.
    int silent = ConnectRaw(path);
    ASSERT_GE(silent, 0);
    // The frame carries kOneWay, which the peer counts. A damaged copy that was delivered after
    // all could therefore show up in the final count.
    std::vector<uint8> good = FrameBytes(BMessage(kOneWay), 0);
    int half = ConnectRaw(path);
    ASSERT_GE(half, 0);
    ASSERT_EQ(send(half, good.data(), good.size() / 2, MSG_NOSIGNAL),
              static_cast<ssize_t>(good.size() / 2));

    // Overwrites the first three header fields, each 4 bytes, at offsets 0, 4 and 8, and leaves
    // the payload as it was. Each case can thus be wrong in one respect.
    auto withHeader = [&good](uint32 magic, uint32 flags, uint32 size) {
        std::vector<uint8> bytes = good;
        memcpy(bytes.data(), &magic, 4);
        memcpy(bytes.data() + 4, &flags, 4);
        memcpy(bytes.data() + 8, &size, 4);
        return bytes;
    };
    const uint32 magic = bkit::remote::kFrameMagic;
    const uint32 payload = static_cast<uint32>(good.size() - bkit::remote::kFrameHeaderSize);
    // The header is correct and the length matches, so the refusal has to come from reading the
    // payload as a message.
    std::vector<uint8> garbage = withHeader(magic, 0, payload);
    for (size_t i = bkit::remote::kFrameHeaderSize; i < garbage.size(); i++) {
        garbage[i] = static_cast<uint8>(0xA5 ^ i);
    }
    // The oversized case claims one byte more than the limit but sends a short payload, so it must
    // be refused on its header. The one cut short claims 3 bytes fewer than the message needs,
    // which leaves an incomplete message.
    struct Case {
        const char* what;
        std::vector<uint8> bytes;
    } cases[] = {
        {"wrong magic", withHeader(magic + 1, 0, payload)},
        {"unknown flags", withHeader(magic, 0x80, payload)},
        {"a reply sent as a request", withHeader(magic, bkit::remote::kFrameIsReply, payload)},
        {"a status sent as a request", withHeader(magic, bkit::remote::kFrameStatus, payload)},
        {"oversized", withHeader(magic, 0, static_cast<uint32>(BMessage::kMaxFlattenedSize + 1))},
        {"payload cut short", withHeader(magic, 0, payload - 3)},
        {"payload that is no message", garbage},
    };
    for (const Case& c : cases) {
        // A refused frame costs the client its connection, so each case opens a new one.
        int fd = ConnectRaw(path);
        ASSERT_GE(fd, 0) << c.what;
        // The peer may close before it has read everything; that is fine.
        send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(WaitForClose(fd, 5 * kSecond)) << c.what << ": the connection stayed open";
        close(fd);

        BMessage request(kEcho);
        // The name of the case comes back in the echo, which ties the reply to this request and
        // not to that of an earlier round.
        request.AddString("after", c.what);
        BMessage reply;
        EXPECT_EQ(messenger.SendMessage(&request, &reply, 5 * kSecond, 5 * kSecond), B_OK)
            << c.what;
        EXPECT_STREQ(reply.GetString("after", ""), c.what);
    }
    // A frame cut short by a client that leaves is dropped.
    int cut = ConnectRaw(path);
    ASSERT_GE(cut, 0);
    // One byte is missing, so the frame is still incomplete when the connection closes.
    send(cut, good.data(), good.size() - 1, MSG_NOSIGNAL);
    close(cut);

    // None of the bad frames was delivered; the clients that waited are still served.
    ASSERT_EQ(send(silent, good.data(), good.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(good.size()));
    // The rest is computed as size minus half, which also covers an odd size: 41 bytes would go as
    // 20 and then 21.
    ASSERT_EQ(
        send(half, good.data() + good.size() / 2, good.size() - good.size() / 2, MSG_NOSIGNAL),
        static_cast<ssize_t>(good.size() - good.size() / 2));
    close(silent);
    close(half);
    // Both frames were in their sockets before the count request connected, so the listener
    // has posted them first.
    EXPECT_EQ(OneWayCount(messenger), 2);
}

TEST_F(Messaging, IdleConnectionsAreClosed)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start({"--idle-ms", "200"}));
    std::string path;
    team_id team = -1;
    ASSERT_EQ(bkit::roster::Find(kPeerSignature, &path, &team), B_OK);
    int silent = ConnectRaw(path);
    ASSERT_GE(silent, 0);
    int half = ConnectRaw(path);
    ASSERT_GE(half, 0);
    std::vector<uint8> good = FrameBytes(BMessage(kOneWay), 0);
    // Five bytes end inside the header, so the peer does not even know the payload size when the
    // limit of 200 ms runs out.
    send(half, good.data(), 5, MSG_NOSIGNAL);
    // This side keeps both descriptors open while it waits, so the close that is seen comes from
    // the peer.
    EXPECT_TRUE(WaitForClose(silent, 10 * kSecond));
    EXPECT_TRUE(WaitForClose(half, 10 * kSecond));
    close(silent);
    close(half);
}

TEST_F(Messaging, AFullQueueRefusesARemoteSenderWithAnError)
{
    // The peer's queue holds at most 256 KiB: a message of 1 MiB can never fit.
    PeerProcess peer;
    ASSERT_TRUE(peer.Start({"--queue-bytes", "262144"}));
    BMessenger messenger = PeerMessenger();
    // 131,072 doubles of 8 bytes are 1,048,576 bytes, four times the limit of the queue.
    std::vector<double> block(128 * 1024, 0.5);
    BMessage big(kOneWay);
    big.AddData("block", B_DOUBLE_TYPE, block.data(),
                static_cast<ssize_t>(block.size() * sizeof(double)));
    // The cast selects the overload that takes a reply handler, here none. Even without a reply
    // the sender learns that the queue refused the message.
    EXPECT_EQ(messenger.SendMessage(&big, static_cast<BHandler*>(nullptr), 5 * kSecond),
              B_WOULD_BLOCK);
    // The same payload through the overload that waits for a reply: the refusal has to arrive as
    // the status and leave the reply empty.
    big.what = kEcho;
    BMessage reply;
    EXPECT_EQ(messenger.SendMessage(&big, &reply, 5 * kSecond, 5 * kSecond), B_WOULD_BLOCK);
    EXPECT_TRUE(reply.IsEmpty());

    // Small messages still go through, on the same connection; the refused one was not counted.
    EXPECT_EQ(messenger.SendMessage(kOneWay), B_OK);
    EXPECT_EQ(OneWayCount(messenger), 1);
}

TEST_F(Messaging, ARemovedRosterFolderIsMadeAgainAndTheApplicationReturns)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.Start());
    BMessenger messenger = PeerMessenger();
    BMessage request(kEcho);
    BMessage reply;
    ASSERT_EQ(messenger.SendMessage(&request, &reply, 5 * kSecond, 5 * kSecond), B_OK);

    // This unlinks the socket file while the peer goes on running, so the peer can no longer be
    // reached through its path until it publishes a new one.
    ASSERT_EQ(std::system(("rm -rf '" + fScratch.RosterPath() + "'").c_str()), 0);
    // The next connection recreates the folder and waits for the peer to publish its socket
    // again; a messenger made anew finds it by signature too.
    BMessenger fresh;
    // A lookup that comes too early gives an invalid messenger, so it is repeated until one is
    // valid or 10 seconds have passed.
    for (bigtime_t deadline = system_time() + 10 * kSecond;
         !fresh.IsValid() && system_time() < deadline;) {
        fresh = BMessenger(kPeerSignature);
    }
    ASSERT_TRUE(fresh.IsValid());
    // The messenger from before the removal has to work again, not just the one that was looked up
    // afterwards.
    for (const BMessenger* m : {&messenger, &fresh}) {
        BMessage again(kEcho);
        again.AddInt32("n", 2);
        BMessage answer;
        EXPECT_EQ(m->SendMessage(&again, &answer, 5 * kSecond, 5 * kSecond), B_OK);
        EXPECT_EQ(answer.GetInt32("n", 0), 2);
    }
    struct stat st {};
    ASSERT_EQ(lstat(fScratch.RosterPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The pid and the signature have not changed, so the socket returns under the same name, and
    // it is the sole file.
    EXPECT_EQ(fScratch.RosterFiles(),
              std::vector<std::string>{bkit::remote::SocketName(kPeerSignature, peer.Pid())});
}

TEST_F(Messaging, QuitSignalsEndTheApplicationAndRemoveItsSocket)
{
    // The peer is local to the loop body, so it is gone before the next signal's peer starts. The
    // count of one socket below would also reveal a leftover from the round before.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        PeerProcess peer;
        ASSERT_TRUE(peer.Start());
        ASSERT_EQ(fScratch.RosterFiles().size(), 1u) << strsignal(signal);
        ASSERT_EQ(kill(peer.Pid(), signal), 0);
        int status = peer.Wait(10 * kSecond);
        // A signal left to its default action would end the process without WIFEXITED. A normal
        // exit with status 0 shows that the application left its loop and returned from main.
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal) << ": wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signal);
        EXPECT_TRUE(fScratch.RosterFiles().empty()) << strsignal(signal);
    }
}
