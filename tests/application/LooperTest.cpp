/*
 * Checks how a BLooper queues, filters, delivers and drops messages, and how its lock and its quit
 * behave. The fixture runs one looper in its own thread; the test thread adds handlers under the
 * lock, posts messages, and waits on an Event or a RecordingHandler before it looks at results.
 * Since a looper handles its messages one after another, several tests post kDone last: once that
 * is signalled, everything posted before it has been dealt with. The lock, quit and queue tests
 * make their own loopers, because they depend on when the loop starts or ends.
 */
#include "TestSupport.h"

#include <Invoker.h>
#include <Looper.h>
#include <Message.h>
#include <MessageFilter.h>
#include <Messenger.h>
#include <bkit/KitThread.h>
#include <bkit/LocalReply.h>
#include <bkit/LooperPort.h>
#include <bkit/LooperPrivate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testing_support::Event;
using testing_support::RecordingHandler;

namespace {

// The filters here are built for kKey alone, so kNote and kDone reach their handlers without
// passing them.
constexpr uint32 kKey = FourCC("tKEY");
constexpr uint32 kNote = FourCC("tNOT");
constexpr uint32 kDone = FourCC("tDON");

// A looper that says when it is gone and in which thread its loop ended.
class WatchedLooper : public BLooper {
public:
    // The pointers stay the caller's and must outlive the looper. The event is for a looper that
    // quits in its own thread, where the test has no call to wait on.
    WatchedLooper(std::atomic<bool>* deleted, std::atomic<thread_id>* loopEndedIn,
                  Event* deletedEvent = nullptr)
        : BLooper("watched"), fDeleted(deleted), fLoopEndedIn(loopEndedIn),
          fDeletedEvent(deletedEvent)
    {
    }
    ~WatchedLooper() override
    {
        *fDeleted = true;
        // Signalled after the flag is set, so a woken waiter sees true. The BLooper part is
        // destroyed only after this body, so a test that needs the thread to be over must join it
        // as well.
        if (fDeletedEvent != nullptr) {
            fDeletedEvent->Signal();
        }
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what == FourCC("quit")) {
            // Quit() ends in the deletion of this looper, so nothing of it is used afterwards.
            Quit();
            return;
        }
        BLooper::MessageReceived(message);
    }

protected:
    // The thread is recorded so that a test can compare it with the id Run() returned: the hook
    // belongs to the looper's thread even when another thread quits it.
    void LoopEnded() override { *fLoopEndedIn = bkit::CurrentThread(); }

private:
    std::atomic<bool>* fDeleted;
    std::atomic<thread_id>* fLoopEndedIn;
    Event* fDeletedEvent;
};

// A looper run for one test, quit and joined from the test thread at the end.
class LooperFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Allocated with new because Quit() deletes the looper.
        looper = new BLooper("test looper");
        ASSERT_GT(looper->Run(), 0);
    }
    void TearDown() override
    {
        // Handlers are removed before the test's own objects go away.
        if (looper->Lock()) {
            // The looper is itself the handler at index 0, so it stays. Removing at index 1 moves
            // the rest down: with looper, A and B, first A goes, then B, and the loop stops at a
            // count of 1.
            while (looper->CountHandlers() > 1) {
                looper->RemoveHandler(looper->HandlerAt(1));
            }
            // Called with the lock held, as Quit() demands. There is no Unlock() after it, since
            // the looper no longer exists.
            looper->Quit();
        }
    }
    void Add(BHandler* handler)
    {
        // The loop's thread uses the handler list too, so it is changed only under the looper's
        // lock.
        looper->Lock();
        looper->AddHandler(handler);
        looper->Unlock();
    }

    BLooper* looper = nullptr;
};

// A thread-safe log of "who got what", shared by several handlers.
struct Log {
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    // Returns a copy, so the test can compare it without the mutex while handlers may still be
    // logging.
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class LoggingHandler : public BHandler {
public:
    // Logs every message but kDone; signals done on doneCode (after logging it).
    LoggingHandler(const char* name, Log* log, Event* done = nullptr, uint32 doneCode = kDone)
        : BHandler(name), fLog(log), fDone(done), fDoneCode(doneCode)
    {
    }
    void MessageReceived(BMessage* message) override
    {
        // kDone is a marker of the tests, and leaving it out keeps the expected lists to the
        // messages under test.
        if (message->what != kDone) {
            // Turns the code back into its four characters, highest byte first: kKey gives 't',
            // 'K', 'E', 'Y', and the closing 0 ends the string, so a handler named "view" logs
            // "view:tKEY".
            char code[5] = {
                static_cast<char>(message->what >> 24), static_cast<char>(message->what >> 16),
                static_cast<char>(message->what >> 8), static_cast<char>(message->what), 0};
            fLog->Add(std::string(Name()) + ":" + code);
        }
        // Comes after the logging, so the entry is there when the waiting test wakes. With kNote
        // as the done code the message is both logged and signalled.
        if (message->what == fDoneCode && fDone != nullptr) {
            fDone->Signal();
        }
    }

private:
    Log* fLog;
    Event* fDone;
    uint32 fDoneCode;
};

class LoggingFilter : public BMessageFilter {
public:
    LoggingFilter(const char* name, Log* log, filter_result result, BHandler* retarget = nullptr)
        : BMessageFilter(kKey), fName(name), fLog(log), fResult(result), fRetarget(retarget)
    {
    }
    filter_result Filter(BMessage*, BHandler** target) override
    {
        // Logged before the target is changed, so the entry names the handler the filter was
        // given: a filter that retargets from first to second still logs "own(first)".
        fLog->Add(fName + "(" + (*target)->Name() + ")");
        if (fRetarget != nullptr) {
            *target = fRetarget;
        }
        return fResult;
    }

private:
    std::string fName;
    Log* fLog;
    filter_result fResult;
    BHandler* fRetarget;
};

// Like the key recorder: hands the key to its handler at once, then tells another handler,
// and keeps the loop from delivering the key a second time.
class DispatchThenNotifyFilter : public BMessageFilter, public BInvoker {
public:
    explicit DispatchThenNotifyFilter(BHandler* notified)
        : BMessageFilter(kKey), BInvoker(new BMessage(kNote), notified)
    {
    }
    filter_result Filter(BMessage* message, BHandler** target) override
    {
        // A direct call, not a post: the target has finished with the key before Invoke() sends
        // the note.
        BMessageFilter::Looper()->DispatchMessage(message, *target);
        Invoke();
        // With B_DISPATCH_MESSAGE the loop would go on to deliver the key, and the handler would
        // get it twice.
        return B_SKIP_MESSAGE;
    }
};

} // namespace

TEST_F(LooperFixture, PostedMessageReachesHandlerAsCopy)
{
    RecordingHandler handler;
    Add(&handler);
    BMessage message(FourCC("abcd"));
    message.AddInt32("value", 7);
    ASSERT_EQ(looper->PostMessage(&message, &handler), B_OK);
    // The caller keeps its own message.
    message.ReplaceInt32("value", 8);

    ASSERT_TRUE(handler.WaitForAll());
    auto received = handler.Messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].what, FourCC("abcd"));
    // Still 7, although the sender changed its own message to 8 right after posting.
    EXPECT_EQ(received[0].GetInt32("value", 0), 7);

    // Never added to the looper, so a message aimed at it is refused when posted and is not
    // queued.
    RecordingHandler stranger;
    EXPECT_EQ(looper->PostMessage(&message, &stranger), B_MISMATCHED_LOOPER);
    EXPECT_EQ(looper->PostMessage(static_cast<BMessage*>(nullptr)), B_BAD_VALUE);
}

TEST_F(LooperFixture, MessagesFromSeveralThreadsKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // The handler waits for 4 * 500 = 2000 messages, so one lost message makes WaitForAll() fail.
    RecordingHandler handler("fifo", kThreads * kPerThread);
    Add(&handler);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it while the threads are running.
        posters.emplace_back([&, t] {
            BMessenger target(&handler);
            for (int i = 0; i < kPerThread; i++) {
                BMessage m(FourCC("fifo"));
                m.AddInt32("thread", t);
                m.AddInt32("seq", i);
                ASSERT_EQ(target.SendMessage(&m), B_OK);
            }
        });
    }
    for (std::thread& p : posters) {
        p.join();
    }
    ASSERT_TRUE(handler.WaitForAll());
    // next[t] is the sequence number due from thread t. Threads may interleave freely: arrivals
    // 0/0, 2/0, 0/1 (thread/seq) pass and leave next at 2, 0, 1, 0, while 0/1 before 0/0 fails.
    std::vector<int32> next(kThreads, 0);
    for (const BMessage& m : handler.Messages()) {
        int32 t = m.GetInt32("thread", -1);
        // Stops at a missing thread number, since -1 would become a huge index below.
        ASSERT_GE(t, 0);
        EXPECT_EQ(m.GetInt32("seq", -1), next[static_cast<size_t>(t)]) << "thread " << t;
        next[static_cast<size_t>(t)]++;
    }
    for (int32 n : next) {
        EXPECT_EQ(n, kPerThread);
    }
}

TEST_F(LooperFixture, FilterThatDispatchesItselfDeliversOnceThenNotifies)
{
    Log log;
    Event done;
    LoggingHandler view("view", &log);
    // Signals on kNote, the last message expected here, so both entries are in the log when the
    // wait ends.
    LoggingHandler panel("panel", &log, &done, kNote);
    Add(&view);
    Add(&panel);
    looper->Lock();
    view.AddFilter(new DispatchThenNotifyFilter(&panel));
    looper->Unlock();

    ASSERT_EQ(looper->PostMessage(kKey, &view), B_OK);
    ASSERT_TRUE(done.Wait());
    // A single "view:tKEY" shows that the skip kept the loop from delivering the key again; its
    // place before the note shows the direct dispatch came first.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"view:tKEY", "panel:tNOT"}));
}

TEST_F(LooperFixture, FiltersRunCommonFirstAndCanSkipOrRetarget)
{
    struct Case {
        const char* what;
        filter_result common;
        filter_result own;
        bool retarget;
        std::vector<std::string> expected;
    };
    // In "common skips", the common filter logs and stops the message, so neither the handler's
    // own filter nor the handler adds an entry. In "own retargets", both filters see first, yet
    // second gets the key.
    const Case cases[] = {
        {"both dispatch",
         B_DISPATCH_MESSAGE,
         B_DISPATCH_MESSAGE,
         false,
         {"common(first)", "own(first)", "first:tKEY"}},
        {"common skips", B_SKIP_MESSAGE, B_DISPATCH_MESSAGE, false, {"common(first)"}},
        {"own skips", B_DISPATCH_MESSAGE, B_SKIP_MESSAGE, false, {"common(first)", "own(first)"}},
        {"own retargets",
         B_DISPATCH_MESSAGE,
         B_DISPATCH_MESSAGE,
         true,
         {"common(first)", "own(first)", "second:tKEY"}},
    };
    for (const Case& c : cases) {
        Log log;
        Event done;
        LoggingHandler first("first", &log, &done);
        LoggingHandler second("second", &log);
        Add(&first);
        Add(&second);
        // The pointer is kept because the test removes this filter again and deletes it after each
        // case. The other filter is left to the handler it is added to.
        auto* common = new LoggingFilter("common", &log, c.common);
        looper->Lock();
        looper->AddCommonFilter(common);
        first.AddFilter(new LoggingFilter("own", &log, c.own, c.retarget ? &second : nullptr));
        looper->Unlock();

        // A message of another code passes the filters untouched.
        ASSERT_EQ(looper->PostMessage(FourCC("othr"), &first), B_OK);
        ASSERT_EQ(looper->PostMessage(kKey, &first), B_OK);
        // Goes last as the marker: by the time first handles it, the key has been delivered,
        // retargeted or skipped.
        ASSERT_EQ(looper->PostMessage(kDone, &first), B_OK);
        ASSERT_TRUE(done.Wait()) << c.what;
        std::vector<std::string> expected = {"first:othr"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(log.Entries(), expected) << c.what;

        looper->Lock();
        EXPECT_TRUE(looper->RemoveCommonFilter(common));
        delete common;
        // Both handlers end with this round, so they are taken off the looper, which runs on into
        // the next case.
        looper->RemoveHandler(&first);
        looper->RemoveHandler(&second);
        looper->Unlock();
    }
}

TEST_F(LooperFixture, PreferredHandlerGetsUntargetedMessages)
{
    RecordingHandler preferred;
    Add(&preferred);
    looper->Lock();
    looper->SetPreferredHandler(&preferred);
    looper->Unlock();
    // No handler is named, so the message goes to the preferred handler instead of the looper
    // itself.
    ASSERT_EQ(looper->PostMessage(FourCC("pref")), B_OK);
    ASSERT_TRUE(preferred.WaitForAll());
    EXPECT_EQ(preferred.Codes(), std::vector<uint32>{FourCC("pref")});
}

TEST_F(LooperFixture, MessageToDeletedHandlerIsDropped)
{
    Event done;
    Log log;
    LoggingHandler survivor("survivor", &log, &done);
    Add(&survivor);
    auto* doomed = new LoggingHandler("doomed", &log);
    Add(doomed);
    BMessenger toDoomed(doomed);

    // Queued while the handler lives, delivered after it is gone.
    looper->Lock();
    // The loop cannot deliver while the lock is held here, so "late" is certain to be still queued
    // when its handler is deleted.
    ASSERT_EQ(toDoomed.SendMessage(FourCC("late")), B_OK);
    delete doomed;
    looper->Unlock();
    // Sending still succeeds: the looper is alive and accepts the message, and the missing handler
    // matters only at delivery.
    ASSERT_EQ(toDoomed.SendMessage(FourCC("aftr")), B_OK);
    EXPECT_EQ(toDoomed.Target(nullptr), nullptr);
    ASSERT_EQ(looper->PostMessage(kDone, &survivor), B_OK);
    ASSERT_TRUE(done.Wait());
    // The marker came after both messages, so an empty log means they were dropped, not still
    // waiting or handed to survivor.
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(LooperFixture, ExceptionInHandlerDoesNotStopTheLoop)
{
    class Thrower : public BHandler {
    public:
        void MessageReceived(BMessage*) override { throw std::runtime_error("on purpose"); }
    };
    Thrower thrower;
    RecordingHandler after;
    Add(&thrower);
    Add(&after);
    testing::internal::CaptureStderr();
    ASSERT_EQ(looper->PostMessage(FourCC("thrw"), &thrower), B_OK);
    // Queued behind the throwing message, so it arrives only if the loop went on. Its arrival also
    // means the exception has been reported, and the capture can end.
    ASSERT_EQ(looper->PostMessage(FourCC("next"), &after), B_OK);
    ASSERT_TRUE(after.WaitForAll());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("on purpose"), std::string::npos) << err;
}

TEST_F(LooperFixture, DetachedMessageIsNotDeleted)
{
    class Detacher : public BHandler {
    public:
        void MessageReceived(BMessage* message) override
        {
            // Detaching hands the message to the caller, and the loop then no longer deletes it
            // after the handler returns.
            kept.reset(Looper()->DetachCurrentMessage());
            sameAsCurrent = kept.get() == message;
            // Signalled last, so the test thread finds both fields set.
            done.Signal();
        }
        std::unique_ptr<BMessage> kept;
        bool sameAsCurrent = false;
        Event done;
    };
    Detacher detacher;
    Add(&detacher);
    BMessage m(FourCC("keep"));
    m.AddString("text", "still here");
    ASSERT_EQ(looper->PostMessage(&m, &detacher), B_OK);
    ASSERT_TRUE(detacher.done.Wait());
    // The loop holds the lock while it handles a message, so getting it here means the handler has
    // returned. What is read below has therefore outlived the delivery.
    looper->Lock();
    ASSERT_NE(detacher.kept, nullptr);
    EXPECT_TRUE(detacher.sameAsCurrent);
    EXPECT_STREQ(detacher.kept->GetString("text", ""), "still here");
    EXPECT_EQ(looper->CurrentMessage(), nullptr);
    looper->Unlock();
}

TEST(LooperLock, NestsAndTimesOutForOtherThreads)
{
    BLooper looper("lock");
    ASSERT_TRUE(looper.Lock());
    // The owner may lock again without blocking; each Lock() needs its own Unlock(), so the looper
    // is free only after the second one.
    ASSERT_TRUE(looper.Lock());
    EXPECT_EQ(looper.CountLocks(), 2);
    EXPECT_TRUE(looper.IsLocked());
    EXPECT_EQ(looper.LockingThread(), bkit::CurrentThread());

    status_t whileHeld = B_OK;
    bool lockedElsewhere = true;
    std::thread([&] {
        // The timeout is in microseconds, so this gives up after 20 ms. It has to expire, because
        // the thread that holds the lock is waiting in join().
        whileHeld = looper.LockWithTimeout(20000);
        // IsLocked() speaks for the calling thread: it is false here although the other thread
        // holds the lock.
        lockedElsewhere = looper.IsLocked();
    }).join();
    EXPECT_EQ(whileHeld, B_TIMED_OUT);
    EXPECT_FALSE(lockedElsewhere);

    looper.Unlock();
    EXPECT_EQ(looper.CountLocks(), 1);
    looper.Unlock();
    EXPECT_FALSE(looper.IsLocked());

    status_t afterRelease = B_ERROR;
    std::thread([&] {
        afterRelease = looper.LockWithTimeout(B_INFINITE_TIMEOUT);
        looper.Unlock();
    }).join();
    EXPECT_EQ(afterRelease, B_OK);
}

TEST(LooperQuit, FromItsOwnThreadEndsTheLoopAndDeletesTheLooper)
{
    std::atomic<bool> deleted{false};
    std::atomic<thread_id> endedIn{-1};
    Event gone;
    auto* looper = new WatchedLooper(&deleted, &endedIn, &gone);
    thread_id thread = looper->Run();
    ASSERT_GT(thread, 0);
    // Taken while the looper still exists, since it will delete itself; the shared pointer keeps
    // the port usable for the test.
    std::shared_ptr<bkit::LooperPort> port = looper->Port();

    // Hold the lock so both messages are queued before the first one is handled.
    looper->Lock();
    ASSERT_EQ(looper->PostMessage(FourCC("quit")), B_OK);
    auto wait = std::make_shared<bkit::ReplyWait>();
    auto behind = std::make_unique<BMessage>(FourCC("bhnd"));
    // The reply channel ties the message to wait, which is how its sender learns what became of
    // it. It is posted to the port directly, which takes over the message with its channel.
    bkit::MessagePrivate::SetReplyChannel(*behind,
                                          std::make_shared<bkit::WaitingReplyChannel>(wait));
    ASSERT_EQ(port->Post(std::move(behind)), B_OK);
    // Made before the lock is released: after Unlock() the looper may be deleted at any moment and
    // must not be touched.
    BMessenger messenger(nullptr, looper);
    looper->Unlock();

    ASSERT_TRUE(gone.Wait());
    // A looper that quits in its own thread is not joined by that, so the join succeeds here.
    // After it, the thread is over.
    EXPECT_EQ(bkit::KitThread::JoinKept(thread), B_OK);
    EXPECT_EQ(endedIn.load(), thread) << "LoopEnded runs in the looper's thread";

    // The message queued behind the quit was dropped, and its sender told so.
    BMessage reply;
    // A timeout of 0 is enough: with the thread joined, the answer must already be there.
    ASSERT_EQ(wait->Wait(0, &reply), B_OK);
    EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
    EXPECT_FALSE(messenger.IsValid());
    EXPECT_EQ(messenger.SendMessage(FourCC("late")), B_BAD_PORT_ID);
}

TEST(LooperQuit, FromAnotherThreadJoinsAndDeletesBeforeReturning)
{
    std::atomic<bool> deleted{false};
    std::atomic<thread_id> endedIn{-1};
    auto* looper = new WatchedLooper(&deleted, &endedIn);
    thread_id thread = looper->Run();
    ASSERT_GT(thread, 0);
    BMessenger messenger(nullptr, looper);
    ASSERT_TRUE(looper->Lock());
    // Called from outside, so it waits for the looper's thread to end and needs no event, unlike
    // the quit from its own thread.
    looper->Quit();
    // Everything is over when Quit returns: no waiting needed.
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(endedIn.load(), thread) << "LoopEnded runs in the looper's thread";
    EXPECT_EQ(bkit::KitThread::JoinKept(thread), B_BAD_THREAD_ID) << "already joined";
    EXPECT_EQ(messenger.SendMessage(FourCC("late")), B_BAD_PORT_ID);
}

TEST(LooperQuit, ThatNeverRanIsJustDeleted)
{
    std::atomic<bool> deleted{false};
    std::atomic<thread_id> endedIn{-1};
    auto* looper = new WatchedLooper(&deleted, &endedIn);
    looper->Lock();
    // There is no thread to end or join, so only the deletion is checked.
    looper->Quit();
    EXPECT_TRUE(deleted.load());
}

TEST(LooperQueue, PostsPastEitherBoundAreRefusedAndRoomComesBackAsMessagesLeave)
{
    // A looper that has not run keeps everything posted to it.
    auto* looper = new BLooper("bounded");
    std::shared_ptr<bkit::LooperPort> port = looper->Port();
    port->SetLimits(3, 1024 * 1024);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(looper->PostMessage(kKey), B_OK) << i;
    }
    // The fourth message meets the limit of 3. It is refused at once, and the count below shows it
    // was not queued.
    EXPECT_EQ(looper->PostMessage(kKey), B_WOULD_BLOCK);
    EXPECT_EQ(port->QueuedMessages(), 3u);

    // In bytes: a message larger than the room left is refused, a small one still fits.
    size_t held = port->QueuedBytes();
    // Now the byte bound decides, as 100 messages are far off. The room is 64 KiB: the 128 KiB
    // body does not fit, while the 1 KiB one does and becomes the fourth message.
    port->SetLimits(100, held + 64 * 1024);
    std::vector<uint8> bytes(128 * 1024);
    BMessage big(kKey);
    big.AddData("bytes", B_RAW_TYPE, bytes.data(), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(looper->PostMessage(&big), B_WOULD_BLOCK);
    BMessage small(kKey);
    small.AddData("bytes", B_RAW_TYPE, bytes.data(), 1024);
    EXPECT_EQ(looper->PostMessage(&small), B_OK);
    EXPECT_EQ(port->QueuedMessages(), 4u);
    EXPECT_LE(port->QueuedBytes(), held + 64 * 1024);

    // Once the loop has taken the messages, there is room again.
    RecordingHandler handler("after", 1);
    looper->Lock();
    looper->AddHandler(&handler);
    looper->Unlock();
    ASSERT_GT(looper->Run(), 0);
    // With a limit of 1 a post is accepted only when the queue is empty, so success shows that the
    // loop has taken the four messages out.
    port->SetLimits(1, 1024 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kDeadline;
    status_t status = B_WOULD_BLOCK;
    // Tries again for as long as the queue is full; the deadline ends the loop if room never comes
    // back. The starting status makes it try at least once.
    while (status == B_WOULD_BLOCK && std::chrono::steady_clock::now() < deadline) {
        BMessage last(FourCC("last"));
        status = looper->PostMessage(&last, &handler);
    }
    EXPECT_EQ(status, B_OK);
    EXPECT_TRUE(handler.WaitForAll());
    looper->Lock();
    // The handler is on this stack, so it is detached under the lock before the looper is quit and
    // deleted.
    looper->RemoveHandler(&handler);
    looper->Quit();
}
