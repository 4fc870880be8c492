#include "TestSupport.h"

#include <Looper.h>
#include <bkit/KitThread.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using testing_support::Event;

namespace {

// Every way a body can end: the thread is joined like any other, and an exception is reported
// with the thread's name instead of ending the process.
TEST(KitThread, AnExceptionEndsOnlyItsOwnThread)
{
    struct Case {
        const char* name;
        void (*body)();
        const char* reported; // null: nothing is reported
    } const cases[] = {
        {"returns", [] {}, nullptr},
        {"throws-error", [] { throw std::runtime_error("no more room"); },
         "thread \"throws-error\": ended by an exception: no more room"},
        {"throws-int", [] { throw 7; }, "thread \"throws-int\": ended by an unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        bkit::KitThread thread;
        ASSERT_EQ(thread.Start(c.name, c.body), B_OK);
        EXPECT_TRUE(thread.IsJoinable());
        EXPECT_GT(thread.Id(), 0);
        EXPECT_EQ(thread.Join(), B_OK);
        EXPECT_FALSE(thread.IsJoinable());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.reported == nullptr) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.reported), std::string::npos) << err;
        }
    }
}

TEST(KitThread, AThreadCannotJoinItselfAndIsJoinedOnce)
{
    bkit::KitThread thread;
    status_t fromItself = B_OK;
    bool isCaller = false;
    ASSERT_EQ(thread.Start("self",
                           [&] {
                               isCaller = thread.IsCaller();
                               fromItself = thread.Join();
                           }),
              B_OK);
    EXPECT_EQ(thread.Start("again", [] {}), B_NOT_ALLOWED) << "one thread at a time";
    EXPECT_FALSE(thread.IsCaller());
    EXPECT_EQ(thread.Join(), B_OK);
    EXPECT_TRUE(isCaller);
    EXPECT_EQ(fromItself, B_NOT_ALLOWED);
    EXPECT_EQ(thread.Join(), B_OK) << "nothing left to join";
    // Once joined, the object starts a new thread.
    ASSERT_EQ(thread.Start("again", [] {}), B_OK);
}

// A kept thread that throws is finishing like one whose loop ended: the table joins it, and
// counts it until then.
TEST(KitThread, AKeptThreadThatThrowsIsJoinedByTheTable)
{
    bkit::KitThread::JoinFinished();
    const int32 before = bkit::KitThread::CountKept();
    Event release;
    testing::internal::CaptureStderr();
    thread_id waiting = bkit::KitThread::StartKept("kept-waits", [&] { release.Wait(); });
    thread_id throwing =
        bkit::KitThread::StartKept("kept-throws", [] { throw std::logic_error("broken"); });
    ASSERT_GT(waiting, 0);
    ASSERT_GT(throwing, 0);
    EXPECT_EQ(bkit::KitThread::CountKept(), before + 2);

    // The throwing one is joined by JoinFinished; the waiting one is never waited on there.
    bigtime_t deadline = system_time() + 5000000;
    while (bkit::KitThread::CountKept() > before + 1 && system_time() < deadline) {
        bkit::KitThread::JoinFinished();
    }
    EXPECT_EQ(bkit::KitThread::CountKept(), before + 1);
    EXPECT_EQ(bkit::KitThread::JoinKept(throwing), B_BAD_THREAD_ID) << "already joined";

    release.Signal();
    EXPECT_EQ(bkit::KitThread::JoinKept(waiting), B_OK);
    EXPECT_EQ(bkit::KitThread::CountKept(), before);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("thread \"kept-throws\": ended by an exception: broken"), std::string::npos)
        << err;
}

// Starting a kept thread never waits for one that is still cleaning up after its loop: that
// one may be waiting for the starter (a window shown while an alert's thread ends).
TEST(KitThread, StartingAKeptThreadDoesNotWaitForOneThatIsFinishing)
{
    Event finishing, release;
    bool released = false;
    thread_id cleaning = bkit::KitThread::StartKept("kept-cleans-up", [&] {
        bkit::KitThread::MarkFinishing();
        finishing.Signal();
        released = release.Wait();
    });
    ASSERT_GT(cleaning, 0);
    ASSERT_TRUE(finishing.Wait());
    thread_id next = bkit::KitThread::StartKept("kept-next", [] {});
    release.Signal();
    EXPECT_GT(next, 0);
    EXPECT_EQ(bkit::KitThread::JoinKept(cleaning), B_OK);
    EXPECT_TRUE(released) << "the start waited for the finishing thread";
    bkit::KitThread::JoinKept(next);
}

TEST(KitThread, RunHereReportsAnExceptionAndIsNoKeptThread)
{
    const int32 before = bkit::KitThread::CountKept();
    int32 countedInside = -1;
    EXPECT_TRUE(
        bkit::KitThread::RunHere("here", [&] { countedInside = bkit::KitThread::CountKept(); }));
    EXPECT_EQ(countedInside, before);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bkit::KitThread::RunHere("here", [] { throw std::runtime_error("lost"); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("thread \"here\": ended by an "
                                                          "exception: lost"),
              std::string::npos);
}

// The hooks run once each, in the order added; one that throws does not keep the others from
// running, and a hook may add another, for the next loop end.
TEST(KitThread, LoopEndHooksRunOnceInOrder)
{
    bkit::KitThread::RunLoopEndHooks(); // whatever an earlier test left
    std::vector<int> ran;
    bkit::KitThread::AtLoopEnd([&] { ran.push_back(1); });
    bkit::KitThread::AtLoopEnd([&] {
        ran.push_back(2);
        bkit::KitThread::AtLoopEnd([&] { ran.push_back(4); });
        throw std::runtime_error("hook failed");
    });
    bkit::KitThread::AtLoopEnd([&] { ran.push_back(3); });
    testing::internal::CaptureStderr();
    bkit::KitThread::RunLoopEndHooks();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    bkit::KitThread::RunLoopEndHooks();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    bkit::KitThread::RunLoopEndHooks();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

#ifndef NDEBUG
// Debug builds stop at a broken thread contract, and say which.
TEST(KitThreadDeathTest, QuitWithoutTheLockIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* looper = new BLooper("unlocked");
            looper->Run();
            looper->Quit();
        },
        "BLooper::Quit\\(\\) is called with the looper locked");
}
#endif

} // namespace
