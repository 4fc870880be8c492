/*
 * Tests message delivery between threads: BMessenger sending with and without waiting for a reply,
 * and BInvoker posting to a target. The fixture runs an Answerer on its own looper thread while
 * the test thread sends to it and reads the results from atomics. A result is stored before the
 * reply or signal that lets the test read it, and that order has to be kept. The handlers are
 * owned by the tests, so they are detached under the looper's lock before Quit.
 */
#include "TestSupport.h"

#include <Invoker.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testing_support::Event;
using testing_support::RecordingHandler;

namespace {

constexpr uint32 kAsk = FourCC("tASK");
constexpr uint32 kAnswer = FourCC("tANS");
constexpr uint32 kIgnore = FourCC("tIGN");
constexpr uint32 kHold = FourCC("tHLD");
constexpr uint32 kSelf = FourCC("tSLF");
constexpr uint32 kTwice = FourCC("tTWI");

// Answers kAsk with kAnswer (echoing "n" + 1), ignores kIgnore, blocks on kHold until
// released, and tries to send to its own looper on kSelf.
class Answerer : public BHandler {
public:
    Answerer() : BHandler("answerer") {}

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
        case kAsk: {
            // Recorded before replying, since the reply wakes the sender, which reads this flag at
            // once.
            waiting = message->IsSourceWaiting();
            BMessage answer(kAnswer);
            answer.AddInt32("n", message->GetInt32("n", 0) + 1);
            message->SendReply(&answer);
            break;
        }
        case kTwice:
            first = message->SendReply(kAnswer);
            second = message->SendReply(kAnswer);
            // Signalled only after both statuses are stored. The first reply alone already lets
            // the sender go on.
            twiceDone.Signal();
            break;
        case kIgnore: {
            // A copy does not carry the reply channel.
            BMessage copy(*message);
            // The handler then returns without answering the original, so the sender is released
            // when that message is deleted.
            copyReply = copy.SendReply(kAnswer);
            break;
        }
        case kHold:
            // Blocks the looper's thread, so nothing else sent to this looper is handled until
            // release is signalled.
            release.Wait();
            break;
        case kSelf: {
            BMessenger self(this);
            BMessage reply;
            // Only this thread could handle the inner kAsk, and it would be the one waiting, so
            // the call must fail at once instead of hanging.
            selfStatus = self.SendMessage(kAsk, &reply);
            message->SendReply(kAnswer);
            break;
        }
        default:
            BHandler::MessageReceived(message);
            break;
        }
    }

    std::atomic<bool> waiting{false};
    // These start as B_ERROR, which no test expects, so a branch that was not reached cannot look
    // like a pass.
    std::atomic<status_t> first{B_ERROR}, second{B_ERROR}, copyReply{B_ERROR}, selfStatus{B_ERROR};
    Event release;
    Event twiceDone;
};

class MessengerFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Allocated with new because a running BLooper deletes itself on Quit. It must not be a
        // member or be deleted by hand.
        looper = new BLooper("messenger looper");
        looper->AddHandler(&answerer);
        ASSERT_GT(looper->Run(), 0);
    }
    void TearDown() override
    {
        // Frees a handler that may still be blocked in kHold. Otherwise the Lock below could wait
        // on a looper that is stuck in dispatch.
        answerer.release.Signal();
        if (looper->Lock()) {
            // answerer is a member of the fixture, so it has to leave the looper before Quit,
            // which would otherwise dispose of it. Quit needs the lock and ends it together with
            // the looper, so no Unlock follows.
            looper->RemoveHandler(&answerer);
            looper->Quit();
        }
    }

    BLooper* looper = nullptr;
    Answerer answerer;
};

} // namespace

TEST_F(MessengerFixture, SendWithReplyReturnsTheAnswer)
{
    BMessenger messenger(&answerer);
    ASSERT_TRUE(messenger.IsValid());
    ASSERT_TRUE(messenger.IsTargetLocal());
    BLooper* owner = nullptr;
    EXPECT_EQ(messenger.Target(&owner), &answerer);
    EXPECT_EQ(owner, looper);

    BMessage ask(kAsk);
    ask.AddInt32("n", 41);
    BMessage reply;
    // Returns once the handler has answered: 41 goes out and comes back as 42.
    ASSERT_EQ(messenger.SendMessage(&ask, &reply), B_OK);
    EXPECT_EQ(reply.what, kAnswer);
    EXPECT_EQ(reply.GetInt32("n", 0), 42);
    EXPECT_TRUE(reply.IsReply());
    EXPECT_TRUE(answerer.waiting.load());
}

TEST_F(MessengerFixture, MovingKeepsTheTargetAndLeavesTheSourceInvalid)
{
    BMessenger source(&answerer);
    BMessenger moved(std::move(source));
    EXPECT_FALSE(source.IsValid());
    EXPECT_EQ(source.SendMessage(kAsk), B_BAD_PORT_ID);
    ASSERT_TRUE(moved.IsValid());
    BMessage reply;
    ASSERT_EQ(moved.SendMessage(kAsk, &reply), B_OK);
    EXPECT_EQ(reply.what, kAnswer);

    BMessenger assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsValid());
    // Messengers compare equal by target, so a freshly built one matches the one that was moved
    // twice.
    EXPECT_EQ(assigned, BMessenger(&answerer));
    EXPECT_EQ(assigned.Target(nullptr), &answerer);
}

TEST_F(MessengerFixture, SecondReplyIsRefused)
{
    BMessage reply;
    ASSERT_EQ(BMessenger(&answerer).SendMessage(kTwice, &reply), B_OK);
    EXPECT_EQ(reply.what, kAnswer);
    // The reply wakes this thread before the handler tries again.
    ASSERT_TRUE(answerer.twiceDone.Wait());
    EXPECT_EQ(answerer.first.load(), B_OK);
    EXPECT_EQ(answerer.second.load(), B_DUPLICATE_REPLY);
}

TEST_F(MessengerFixture, MessageDeletedUnansweredGivesNoReply)
{
    BMessage reply;
    // The status covers delivery only, so it is B_OK although nobody answered. The missing answer
    // shows in the code of the reply.
    ASSERT_EQ(BMessenger(&answerer).SendMessage(kIgnore, &reply), B_OK);
    EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
    EXPECT_EQ(answerer.copyReply.load(), B_NO_REPLY_CHANNEL);
}

TEST_F(MessengerFixture, ReplyTimeoutEndsTheWait)
{
    BMessenger messenger(&answerer);
    BMessage hold(kHold);
    BMessage reply(FourCC("prev"));
    // Waits without limit for delivery but only 20000 microseconds, 20 ms, for the answer, which
    // the held handler cannot give in time.
    EXPECT_EQ(messenger.SendMessage(&hold, &reply, B_INFINITE_TIMEOUT, 20000), B_TIMED_OUT);
    EXPECT_EQ(reply.what, FourCC("prev"));
    answerer.release.Signal();
    // The looper goes on working after the abandoned wait.
    BMessage ask(kAsk);
    // The same reply object is used again: it must receive the answer to this request, not a late
    // result of the abandoned one.
    ASSERT_EQ(messenger.SendMessage(&ask, &reply), B_OK);
    EXPECT_EQ(reply.what, kAnswer);
}

TEST_F(MessengerFixture, SendingToOwnLooperWithReplyIsRefused)
{
    BMessage reply;
    // The outer request comes from the test thread, so it may wait. Only the inner one, sent from
    // the looper's own thread, is refused.
    ASSERT_EQ(BMessenger(&answerer).SendMessage(kSelf, &reply), B_OK);
    EXPECT_EQ(answerer.selfStatus.load(), B_MESSAGE_TO_SELF);
}

TEST_F(MessengerFixture, DeletedHandlerOrLooperAnswersSafely)
{
    auto* doomed = new Answerer;
    looper->Lock();
    looper->AddHandler(doomed);
    looper->Unlock();
    BMessenger toDoomed(doomed);
    looper->Lock();
    // Deleted while still attached, under the lock so that the looper isn't dispatching to it at
    // that moment.
    delete doomed;
    looper->Unlock();
    BMessage reply;
    // The looper still accepts the message but finds no handler, so the sender gets B_NO_REPLY
    // instead of waiting forever. With the looper gone, as below, sending itself fails.
    ASSERT_EQ(toDoomed.SendMessage(kAsk, &reply), B_OK);
    EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));

    // A looper that is gone: the messenger stays safe to use.
    auto* other = new BLooper("short-lived");
    other->Run();
    BMessenger toOther(nullptr, other);
    other->Lock();
    other->Quit();
    EXPECT_FALSE(toOther.IsValid());
    EXPECT_EQ(toOther.SendMessage(kAsk, &reply), B_BAD_PORT_ID);
    EXPECT_EQ(toOther.Target(nullptr), nullptr);
    EXPECT_FALSE(toOther.LockTarget());
    EXPECT_EQ(BMessenger().SendMessage(kAsk), B_BAD_PORT_ID);
}

TEST(Messenger, ConstructionChecksHandlerAndLooper)
{
    BHandler loose("loose");
    status_t status = B_OK;
    // A handler that belongs to no looper has no queue to send to, so the messenger stays invalid.
    BMessenger none(&loose, nullptr, &status);
    EXPECT_EQ(status, B_BAD_HANDLER);
    EXPECT_FALSE(none.IsValid());

    BLooper a("a"), b("b");
    BHandler inA("inA");
    a.AddHandler(&inA);
    BMessenger wrong(&inA, &b, &status);
    EXPECT_EQ(status, B_MISMATCHED_LOOPER);
    BMessenger right(&inA, &a, &status);
    EXPECT_EQ(status, B_OK);
    EXPECT_EQ(right, BMessenger(&inA));
    // Same looper but a different target: one names a handler and the other the looper itself, so
    // they must not be equal.
    EXPECT_NE(right, BMessenger(nullptr, &a));
    a.RemoveHandler(&inA);
}

TEST(Messenger, WaitingForAReplyReleasesTheSendersOwnLooper)
{
    // Looper A's handler asks looper B and waits; B's handler must be able to lock A meanwhile.
    class LocksOther : public BHandler {
    public:
        void MessageReceived(BMessage* message) override
        {
            // The limit of 5 seconds turns a deadlock into a failed status, so the test ends
            // either way.
            lockStatus = other->LockWithTimeout(5000000);
            if (lockStatus == B_OK) {
                other->Unlock();
            }
            message->SendReply(kAnswer);
        }
        BLooper* other = nullptr;
        std::atomic<status_t> lockStatus{B_ERROR};
    };
    class AsksOther : public BHandler {
    public:
        void MessageReceived(BMessage* message) override
        {
            BMessage reply;
            // Runs with looper A locked for dispatch. The wait has to give that lock up, or the
            // handler on B could not take it.
            askStatus = target.SendMessage(kAsk, &reply);
            stillLocked = Looper()->IsLocked();
            message->SendReply(kAnswer);
        }
        BMessenger target;
        std::atomic<status_t> askStatus{B_ERROR};
        std::atomic<bool> stillLocked{false};
    };

    auto* a = new BLooper("a");
    auto* b = new BLooper("b");
    LocksOther locker;
    AsksOther asker;
    // The handlers are wired up before either looper runs, so their threads find these plain
    // members already set.
    locker.other = a;
    a->AddHandler(&asker);
    b->AddHandler(&locker);
    asker.target = BMessenger(&locker);
    a->Run();
    b->Run();

    BMessage reply;
    ASSERT_EQ(BMessenger(&asker).SendMessage(kAsk, &reply), B_OK);
    EXPECT_EQ(asker.askStatus.load(), B_OK);
    EXPECT_EQ(locker.lockStatus.load(), B_OK);
    EXPECT_TRUE(asker.stillLocked.load()) << "the lock is taken back after the wait";

    for (BLooper* l : {a, b}) {
        l->Lock();
        // The cast gives both branches of the conditional a common type, as the two handler
        // classes are unrelated to each other.
        l->RemoveHandler(l == a ? static_cast<BHandler*>(&asker) : &locker);
        l->Quit();
    }
}

TEST(Invoker, InvokePostsACopyToTheTarget)
{
    auto* looper = new BLooper("invoker looper");
    RecordingHandler handler("target", 2);
    // Targeted before the handler joins a looper: the looper is found at Invoke.
    BInvoker invoker(new BMessage(FourCC("invk")), &handler);
    // The target has no looper yet. The failed call doesn't spoil the invoker, which works once
    // the handler has been added.
    EXPECT_EQ(invoker.Invoke(), B_BAD_HANDLER);
    looper->AddHandler(&handler);
    looper->Run();

    invoker.Message()->AddInt32("n", 1);
    ASSERT_EQ(invoker.Invoke(), B_OK);
    // The invoker keeps its message: changing it now does not change what was sent.
    invoker.Message()->ReplaceInt32("n", 2);
    BMessage other(FourCC("othr"));
    // Sends the given message in place of the stored one for this call only, so Command still
    // reports the stored code below.
    ASSERT_EQ(invoker.Invoke(&other), B_OK);
    ASSERT_TRUE(handler.WaitForAll());
    auto received = handler.Messages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].what, FourCC("invk"));
    EXPECT_EQ(received[0].GetInt32("n", 0), 1);
    EXPECT_EQ(received[1].what, FourCC("othr"));
    EXPECT_EQ(invoker.Command(), FourCC("invk"));
    BLooper* owner = nullptr;
    EXPECT_EQ(invoker.Target(&owner), &handler);
    EXPECT_EQ(owner, looper);

    // Replacing the message deletes the old one (the sanitizers see a leak otherwise).
    invoker.SetMessage(new BMessage(FourCC("new ")));
    EXPECT_EQ(invoker.Command(), FourCC("new "));

    looper->Lock();
    looper->RemoveHandler(&handler);
    looper->Quit();
}

TEST(Invoker, WithoutATargetOrAfterItIsGone)
{
    BInvoker empty;
    EXPECT_EQ(empty.Invoke(), B_BAD_VALUE) << "no message";
    BInvoker noTarget(new BMessage(FourCC("none")), nullptr);
    // Here a message exists but no target, which is a different error from having nothing to send.
    EXPECT_EQ(noTarget.Invoke(), B_BAD_PORT_ID);

    BLooper looper("stopped");
    auto* handler = new BHandler("gone");
    looper.AddHandler(handler);
    BInvoker invoker(new BMessage(FourCC("gone")), handler);
    // The invoker still refers to the deleted handler, and must notice that it is gone without
    // touching it.
    delete handler;
    EXPECT_EQ(invoker.Invoke(), B_BAD_HANDLER);
    EXPECT_EQ(invoker.Target(nullptr), nullptr);
}
