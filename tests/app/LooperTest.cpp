#include "TestSupport.h"

#include <Looper.h>
#include <Message.h>
#include <Messenger.h>

#include <gtest/gtest.h>

using testing_support::RecordingHandler;

namespace {

// A looper that is quit and joined from the test thread when the test ends.
struct RunningLooper {
    BLooper* looper = new BLooper("test looper");

    RunningLooper() { looper->Run(); }
    ~RunningLooper()
    {
        if (looper->Lock())
            looper->Quit();
    }
};

} // namespace

TEST(Looper, PostedMessageReachesHandlerAsCopy)
{
    RunningLooper running;
    RecordingHandler handler;
    running.looper->Lock();
    running.looper->AddHandler(&handler);
    running.looper->Unlock();

    BMessage message(FourCC("abcd"));
    message.AddInt32("value", 7);
    ASSERT_EQ(running.looper->PostMessage(&message, &handler), B_OK);
    // The caller keeps its own message, untouched.
    message.ReplaceInt32("value", 8);

    ASSERT_TRUE(handler.WaitForAll());
    auto received = handler.Messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].what, FourCC("abcd"));
    EXPECT_EQ(received[0].GetInt32("value", 0), 7);

    running.looper->Lock();
    running.looper->RemoveHandler(&handler);
    running.looper->Unlock();
}
