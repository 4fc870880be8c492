// The listener inside this process, where a test can see what reaches the application.
#include "TestSupport.h"

#include <bkit/Listener.h>
#include <bkit/RemoteTarget.h>
#include <bkit/Roster.h>
#include <bkit/SocketTransport.h>

#include <AppDefs.h>
#include <Message.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace remote_test;
using bkit::remote::Listener;
using bkit::remote::ListenerOptions;

namespace {

// Times here are in microseconds: Next() hands its timeout to std::chrono::microseconds unchanged.
constexpr bigtime_t kSecond = 1000 * 1000;

// Collects what the listener delivers.
class Inbox {
public:
    // The returned function keeps a pointer to this inbox, so the inbox must outlive the listener
    // that holds it. It takes ownership of the message and queues it under the lock, because a
    // delivery may come while the test waits in Next().
    Listener::Sink Sink()
    {
        return [this](std::unique_ptr<BMessage> message) {
            std::lock_guard<std::mutex> lock(fMutex);
            fMessages.push_back(std::move(message));
            fCondition.notify_all();
            return B_OK;
        };
    }

    // The next delivered message, or null when none comes in time.
    std::unique_ptr<BMessage> Next(bigtime_t timeout)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        // The condition is checked before waiting, so a message that came earlier is returned at
        // once, and a wakeup with an empty queue goes back to waiting.
        if (!fCondition.wait_for(lock, std::chrono::microseconds(timeout),
                                 [this] { return !fMessages.empty(); })) {
            return nullptr;
        }
        auto message = std::move(fMessages.front());
        fMessages.pop_front();
        return message;
    }

    // Counts the messages still queued; those already handed out by Next() are not included.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fMessages.size();
    }

private:
    std::mutex fMutex;
    std::condition_variable fCondition;
    std::deque<std::unique_ptr<BMessage>> fMessages;
};

class ListenerTest : public ::testing::Test {
protected:
    // A test may call this again to put a new listener at the same path. The new one delivers to
    // the same inbox, and the assignment destroys the one before it.
    void StartListener(ListenerOptions options = {})
    {
        fPath = fScratch.Path() + "/listener.sock";
        bkit::remote::UniqueFd socket;
        ASSERT_EQ(Listener::Listen(fPath, &socket), B_OK);
        fListener = std::make_unique<Listener>(fInbox.Sink(), options);
        ASSERT_EQ(fListener->Start(std::move(socket)), B_OK);
    }

    // Members are destroyed in reverse order: the listener goes first, while the inbox its sink
    // points to and the folder holding its socket still exist.
    ScratchFolder fScratch;
    Inbox fInbox;
    std::string fPath;
    std::unique_ptr<Listener> fListener;
};

} // namespace

TEST_F(ListenerTest, RefusesAPeerOfAnotherUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a client as another user needs root";
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "there is no user \"nobody\"";
    }
    StartListener();
    // The other user must be able to reach the socket itself.
    ASSERT_EQ(chmod(fScratch.Path().c_str(), 0755), 0);
    // Mode 0755 lets the other user pass through the folder and 0777 lets it connect to the
    // socket. Without them the connection would fail on file permissions, and the child would exit
    // with 2 before the listener had a say.
    ASSERT_EQ(chmod(fPath.c_str(), 0777), 0);

    BMessage message(FourCC("evil"));
    std::vector<uint8> frame = FrameBytes(message, 0);
    // The ids are copied because getpwnam returns storage that a later lookup may overwrite. They
    // and the frame are ready before the fork, which leaves the child little to do.
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group is changed before the user, since setgid would fail once root is given up. The
    // child leaves through _exit so that it does not run the rest of the test program or its exit
    // handlers.
    if (child == 0) {
        // Exit codes: 0 refused (closed without a word), 1 not refused, 2 could not try.
        if (setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        int fd = ConnectRaw(fPath);
        if (fd < 0) {
            _exit(2);
        }
        // The listener may already have closed the connection. MSG_NOSIGNAL keeps that from
        // killing the child with SIGPIPE, which would fail the WIFEXITED check below. The result
        // is ignored because the wait for the close decides the outcome.
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        _exit(WaitForClose(fd, 5 * kSecond) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the client could not run as nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection stayed open";

    // The same frame from this user is delivered, and it is the first thing delivered.
    ASSERT_EQ(chmod(fScratch.Path().c_str(), 0700), 0);
    ASSERT_EQ(bkit::roster::Send(fPath, message, nullptr, kSecond, 0), B_OK);
    std::unique_ptr<BMessage> delivered = fInbox.Next(5 * kSecond);
    ASSERT_NE(delivered, nullptr);
    EXPECT_EQ(delivered->what, FourCC("evil"));
    // Both frames carry the same code, so the code alone cannot tell them apart. Had the other
    // user's frame been delivered as well, one message would still be queued here.
    EXPECT_EQ(fInbox.Count(), 0u);
}

TEST_F(ListenerTest, ASenderWhosePeerHangsUpGetsAnErrorNotSigpipe)
{
    // A server that closes every connection it accepts. A message far larger than the socket's
    // buffer makes the sender write into a closed connection.
    std::string path = fScratch.Path() + "/closing.sock";
    bkit::remote::UniqueFd server;
    ASSERT_EQ(Listener::Listen(path, &server), B_OK);
    // Accepts one connection and closes it at once. The poll gives up after ten seconds, so the
    // join below returns even if no client connects.
    std::thread closer([&server] {
        pollfd p{server.Get(), POLLIN, 0};
        if (poll(&p, 1, 10000) == 1) {
            close(accept(server.Get(), nullptr, nullptr));
        }
    });
    std::vector<uint8> big(8 * 1024 * 1024, 0x5A);
    BMessage message(FourCC("big "));
    message.AddData("bytes", B_RAW_TYPE, big.data(), static_cast<ssize_t>(big.size()));
    BMessage reply;
    status_t status = bkit::roster::Send(path, message, &reply, 10 * kSecond, 10 * kSecond);
    // Joined before the check, because the thread uses server by reference and a std::thread
    // destroyed while joinable ends the program.
    closer.join();
    EXPECT_EQ(status, B_CONNECTION_BROKEN) << bkit::StatusText(status);
}

TEST_F(ListenerTest, ClientsBeyondTheLimitWaitTheirTurn)
{
    // With one place, a second client is served once the first has left, and a client that
    // keeps its place without a word gives it up to a newcomer.
    ListenerOptions options;
    options.maxConnections = 1;
    StartListener(options);
    // This client takes the single place and sends nothing.
    int silent = ConnectRaw(fPath);
    ASSERT_GE(silent, 0);
    BMessage message(FourCC("next"));
    ASSERT_EQ(bkit::roster::Send(fPath, message, nullptr, 10 * kSecond, 0), B_OK);
    std::unique_ptr<BMessage> delivered = fInbox.Next(10 * kSecond);
    ASSERT_NE(delivered, nullptr);
    EXPECT_EQ(delivered->what, FourCC("next"));
    // The listener must have closed its end to make room; the descriptor on this side is still the
    // test's to close.
    EXPECT_TRUE(WaitForClose(silent, 10 * kSecond));
    close(silent);

    // With one place, each send depends on the place of the client before it being given back. A
    // place that leaked would stall the loop.
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(bkit::roster::Send(fPath, message, nullptr, 10 * kSecond, 0), B_OK) << i;
    }
    for (int i = 0; i < 50; i++) {
        ASSERT_NE(fInbox.Next(10 * kSecond), nullptr) << i;
    }
}

TEST_F(ListenerTest, RepliesFromManyThreadsReachTheirOwnSenders)
{
    StartListener();
    constexpr int kSenders = 8;
    std::vector<std::thread> senders;
    // The starting values B_ERROR and -1 match no expected result, so a sender that gets no answer
    // cannot pass. Each thread writes its own element and the vectors keep their size, so no lock
    // is needed.
    std::vector<status_t> statuses(kSenders, B_ERROR);
    std::vector<int32> answers(kSenders, -1);
    for (int i = 0; i < kSenders; i++) {
        senders.emplace_back([this, i, &statuses, &answers] {
            BMessage request(FourCC("ask "));
            request.AddInt32("index", i);
            BMessage reply;
            statuses[i] = bkit::roster::Send(fPath, request, &reply, 5 * kSecond, 10 * kSecond);
            // A -1 here means the reply had no index, while the -2 used by the handlers means the
            // request arrived without one.
            answers[i] = reply.GetInt32("index", -1);
        });
    }
    // Every request is answered from a thread of its own, as handlers of several loopers would.
    std::vector<std::thread> handlers;
    // Requests may arrive in an order other than that of the senders. The index copied from
    // request to reply is what ties an answer to its sender.
    for (int i = 0; i < kSenders; i++) {
        std::unique_ptr<BMessage> request = fInbox.Next(10 * kSecond);
        ASSERT_NE(request, nullptr);
        EXPECT_TRUE(request->IsSourceWaiting());
        // The request moves into its thread, which keeps it alive until both replies have been
        // tried.
        handlers.emplace_back([message = std::move(request)]() mutable {
            BMessage reply(FourCC("ans "));
            reply.AddInt32("index", message->GetInt32("index", -2));
            EXPECT_EQ(message->SendReply(&reply), B_OK);
            // A request takes one reply; the second is refused and must not disturb the answer
            // already sent.
            EXPECT_EQ(message->SendReply(&reply), B_DUPLICATE_REPLY);
        });
    }
    for (auto& thread : handlers) {
        thread.join();
    }
    // The senders must be finished before statuses and answers are read below.
    for (auto& thread : senders) {
        thread.join();
    }
    for (int i = 0; i < kSenders; i++) {
        EXPECT_EQ(statuses[i], B_OK) << i;
        EXPECT_EQ(answers[i], i);
    }
}

TEST_F(ListenerTest, StoppingEndsWaitsAndLaterRepliesFailQuietly)
{
    StartListener();
    BMessage request(FourCC("ask "));
    BMessage reply;
    status_t sent = B_ERROR;
    // The wait for the reply has no time limit, so stopping the listener is what has to end it. If
    // it did not, the join below would hang.
    std::thread sender(
        [&] { sent = bkit::roster::Send(fPath, request, &reply, kSecond, B_INFINITE_TIMEOUT); });
    // Waiting for the delivery makes sure that Stop() meets a request that has arrived and is
    // still unanswered.
    std::unique_ptr<BMessage> delivered = fInbox.Next(5 * kSecond);
    ASSERT_NE(delivered, nullptr);
    fListener->Stop();
    sender.join();
    EXPECT_EQ(sent, B_CONNECTION_BROKEN);
    EXPECT_FALSE(delivered->IsSourceWaiting());
    BMessage answer(FourCC("late"));
    EXPECT_NE(delivered->SendReply(&answer), B_OK);
}

TEST_F(ListenerTest, AKeptConnectionCarriesManyMessagesAndIsMadeAgainWhenBroken)
{
    StartListener();
    bkit::remote::RemoteTarget target(fPath, -1);
    for (int32 i = 0; i < 20; i++) {
        BMessage message(FourCC("many"));
        message.AddInt32("i", i);
        ASSERT_EQ(target.Send(message, nullptr, kSecond, 0), B_OK) << i;
    }
    BMessage request(FourCC("ask?"));
    BMessage reply;
    // Send blocks until the reply comes, so another thread has to answer. It passes over the
    // twenty earlier messages until it meets the request, and gives up when the inbox stays empty
    // for ten seconds.
    std::thread answerer([&] {
        auto asked = fInbox.Next(10 * kSecond);
        while (asked != nullptr && asked->what != request.what) {
            asked = fInbox.Next(10 * kSecond);
        }
        if (asked != nullptr) {
            asked->SendReply(FourCC("answ"));
        }
    });
    EXPECT_EQ(target.Send(request, &reply, kSecond, 10 * kSecond), B_OK);
    answerer.join();
    EXPECT_EQ(reply.what, FourCC("answ"));
    // Twenty messages and one request with its reply, 21 sends in all, went over a single
    // connection.
    EXPECT_EQ(target.ConnectionsMade(), 1);

    // The receiver goes away and another takes its place: the kept connection is dead, and the
    // next message takes a new one without the sender noticing.
    fListener->Stop();
    // The socket file is still there after Stop(). It is removed here so that the new listener can
    // bind the same path.
    ASSERT_EQ(unlink(fPath.c_str()), 0);
    StartListener();
    BMessage after(FourCC("aftr"));
    EXPECT_EQ(target.Send(after, nullptr, kSecond, 0), B_OK);
    EXPECT_EQ(target.ConnectionsMade(), 2);
    std::unique_ptr<BMessage> received;
    // Both listeners deliver to the same inbox, so anything other than the new message is passed
    // over. A null after ten seconds without a delivery ends the loop and fails the check.
    do {
        received = fInbox.Next(10 * kSecond);
    } while (received != nullptr && received->what != after.what);
    EXPECT_NE(received, nullptr);
}

TEST_F(ListenerTest, ARefusedMessageSendsItsStatusBackToTheSender)
{
    fPath = fScratch.Path() + "/refusing.sock";
    bkit::remote::UniqueFd socket;
    ASSERT_EQ(Listener::Listen(fPath, &socket), B_OK);
    // Atomic because the sink may run on another thread than the one that reads the count.
    std::atomic<int32> offered{0};
    Listener refusing([&](std::unique_ptr<BMessage>) {
        offered++;
        return B_WOULD_BLOCK;
    });
    ASSERT_EQ(refusing.Start(std::move(socket)), B_OK);

    bkit::remote::RemoteTarget target(fPath, -1);
    BMessage message(FourCC("full"));
    // The code set here shows whether Send touched the reply: after a refusal it must still be the
    // same.
    BMessage reply(FourCC("untc"));
    // Even without asking for a reply, the sender learns the status that the sink returned.
    EXPECT_EQ(target.Send(message, nullptr, 5 * kSecond, 0), B_WOULD_BLOCK);
    EXPECT_EQ(target.Send(message, &reply, 5 * kSecond, 5 * kSecond), B_WOULD_BLOCK);
    EXPECT_EQ(reply.what, FourCC("untc"));
    // The refusals did not cost the connection.
    EXPECT_EQ(target.Send(message, nullptr, 5 * kSecond, 0), B_WOULD_BLOCK);
    EXPECT_EQ(target.ConnectionsMade(), 1);
    // Three sends make three offers, so a refused message is not sent again behind the caller's
    // back.
    EXPECT_EQ(offered.load(), 3);
}
