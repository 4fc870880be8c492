/*
 * Takes a BApplication through its life on the test's own thread: construction with a signature,
 * Run, and the ways Run is brought to an end. TestApp logs the hooks it gets, and its onReady
 * callback is where a test puts work that needs the loop running, since Run does not return before
 * the application quits. Windows and plain loopers have threads of their own, and the tests check
 * which of them are deleted and joined once Run is back. A test that calls Run must also arrange
 * the quit, by message or by Quit(), or it hangs.
 */
#include "TestSupport.h"

#include <Application.h>
#include <Message.h>
#include <Messenger.h>
#include <bkit/KitThread.h>
#include <bkit/LooperPrivate.h>
#include <bkit/WindowRegistry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testing_support::Event;

namespace {

constexpr const char* kSignature = "application/x-vnd.test-app";
constexpr uint32 kEarly = FourCC("tERL");
constexpr uint32 kPing = FourCC("tPNG");

class TestApp : public BApplication {
public:
    TestApp() : BApplication(kSignature) {}

    void ReadyToRun() override
    {
        order.push_back("ready");
        // An empty std::function throws when called, so the check keeps the callback optional.
        if (onReady) {
            onReady();
        }
    }
    void AboutRequested() override
    {
        order.push_back("about");
        // The quit goes through the queue, so whatever was posted before it is still handled
        // first.
        PostMessage(B_QUIT_REQUESTED);
    }
    void MessageReceived(BMessage* message) override
    {
        if (message->what == kEarly) {
            order.push_back("early");
            return;
        }
        if (message->what == kPing) {
            // Answers with the code it was sent, which the pinging thread compares with kPing.
            message->SendReply(kPing);
            return;
        }
        BApplication::MessageReceived(message);
    }

    // Needs no lock: the hooks run in the thread that called Run, and the tests read the log after
    // Run has returned.
    std::vector<std::string> order;
    std::function<void()> onReady;
};

// A window as the interface kit makes one: registered while it runs, unregistered when it
// quits, and deleted by its own thread.
class FakeWindow : public BLooper {
public:
    // The flag must outlive the window, whose destructor writes to it.
    FakeWindow(bool agree, std::atomic<bool>* deleted)
        : BLooper("fake window"), fAgree(agree), fDeleted(deleted)
    {
    }
    ~FakeWindow() override { *fDeleted = true; }

    thread_id Run() override
    {
        // Registered before the loop starts, so the window is already counted when Run() returns
        // to its caller.
        bkit::RegisterWindow(this);
        return BLooper::Run();
    }
    bool QuitRequested() override { return fAgree; }
    void Quit() override
    {
        // Unregistered first, because BLooper::Quit() ends in the deletion of this object.
        bkit::UnregisterWindow(this);
        BLooper::Quit();
    }

private:
    bool fAgree;
    std::atomic<bool>* fDeleted;
};

} // namespace

TEST(Application, ReadyToRunComesFirstAndOnce)
{
    TestApp app;
    ASSERT_EQ(app.InitCheck(), B_OK);
    EXPECT_EQ(be_app, &app);
    EXPECT_TRUE(be_app_messenger.IsValid());
    // Posted before Run, handled after ReadyToRun.
    app.PostMessage(kEarly);
    app.onReady = [&] {
        // A second B_READY_TO_RUN, which must not call the hook again. The queue now holds kEarly,
        // this one and then the about request, whose handler adds the quit, so the log ends as
        // ready, early, about.
        app.PostMessage(B_READY_TO_RUN);
        app.PostMessage(B_ABOUT_REQUESTED);
    };
    thread_id thread = app.Run();
    EXPECT_EQ(thread, bkit::CurrentThread());
    EXPECT_EQ(app.order, (std::vector<std::string>{"ready", "early", "about"}));
}

TEST(Application, SignatureMustBeAnApplicationType)
{
    struct Case {
        const char* signature;
        status_t expected;
    };
    const Case cases[] = {
        {"application/x-vnd.Good_App", B_OK},
        {"APPLICATION/x-vnd.upper", B_OK},
        {nullptr, B_BAD_VALUE},
        {"", B_BAD_VALUE},
        {"text/plain", B_BAD_VALUE},
        {"application/", B_BAD_VALUE},
        {"application", B_BAD_VALUE},
        {"application/with space", B_BAD_VALUE},
        {"application/two/slashes", B_BAD_VALUE},
        {"application/semi;colon", B_BAD_VALUE},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // No case expects B_ERROR, so a constructor that left status unwritten would fail the
        // check.
        status_t status = B_ERROR;
        {
            // The inner block destroys the application before be_app is checked and before the
            // next case constructs another.
            BApplication app(c.signature, &status);
            EXPECT_EQ(app.InitCheck(), c.expected) << (c.signature ? c.signature : "(null)");
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(err.empty(), c.expected == B_OK) << err;
        EXPECT_EQ(be_app, nullptr);
    }
}

TEST(Application, MessengerBySignatureOfThisAppIsLocal)
{
    TestApp app;
    status_t status = B_ERROR;
    // Capitals against the lower-case kSignature: the match ignores case, and it works before Run
    // has started.
    BMessenger bySignature("APPLICATION/X-VND.TEST-APP", -1, &status);
    ASSERT_EQ(status, B_OK);
    EXPECT_TRUE(bySignature.IsTargetLocal());
    std::atomic<status_t> pingStatus{B_ERROR};
    std::atomic<uint32> pingReply{0};
    std::thread pinger;
    app.onReady = [&] {
        // SendMessage waits for a reply that the application's loop has to send. Called straight
        // from this hook, it would block the very loop it is waiting for.
        pinger = std::thread([&] {
            BMessage reply;
            pingStatus = bySignature.SendMessage(kPing, &reply);
            pingReply = reply.what;
            // Sent once the ping has returned, so the loop is still there to answer it.
            be_app_messenger.SendMessage(B_QUIT_REQUESTED);
        });
    };
    app.Run();
    pinger.join();
    EXPECT_EQ(pingStatus.load(), B_OK);
    EXPECT_EQ(pingReply.load(), kPing);
}

TEST(Application, QuitFromAnotherThreadEndsRun)
{
    TestApp app;
    std::thread quitter;
    app.onReady = [&] {
        quitter = std::thread([&] {
            // The hook runs with the application locked, so this waits until onReady has returned.
            // Quit() has to be called with the lock held.
            ASSERT_TRUE(app.Lock());
            app.Quit();
        });
    };
    app.Run();
    quitter.join();
    // The application lives on the stack and is still read here: its Quit() ends the loop but does
    // not delete the object.
    EXPECT_EQ(app.order, std::vector<std::string>{"ready"});
}

TEST(Application, QuitAsksTheWindowsAndJoinsTheirThreads)
{
    std::atomic<bool> agreeingDeleted{false}, refusingDeleted{false};
    TestApp app;
    auto* agreeing = new FakeWindow(true, &agreeingDeleted);
    auto* refusing = new FakeWindow(false, &refusingDeleted);
    // Both results start at values the checks below refuse, so an onReady that did not run is
    // noticed.
    bool firstAnswer = true;
    int32 windowsAfterRefusal = -1;
    app.onReady = [&] {
        agreeing->Run();
        refusing->Run();
        EXPECT_EQ(app.CountWindows(), 2);
        // The refusing window stops the quit; the agreeing one asked first is gone.
        firstAnswer = app.QuitRequested();
        // Of the two registered windows the agreeing one has unregistered itself in its Quit(),
        // which leaves 1.
        windowsAfterRefusal = app.CountWindows();
        EXPECT_TRUE(app.IsLocked()) << "the lock is taken back after asking";
        // The hook is entered with one lock, so the count must be back at exactly 1, neither
        // released nor nested deeper.
        EXPECT_EQ(app.CountLocks(), 1);
        // Then quit for good: Run quits what remains.
        app.Quit();
    };
    app.Run();
    EXPECT_FALSE(firstAnswer);
    EXPECT_EQ(windowsAfterRefusal, 1);
    EXPECT_TRUE(agreeingDeleted.load());
    EXPECT_TRUE(refusingDeleted.load()) << "Run quits the windows that remain";
    EXPECT_EQ(app.CountWindows(), 0);
    EXPECT_EQ(bkit::KitThread::CountKept(), 0) << "no window thread outlives Run";
}

// A plain looper of the application (no window) quits in its own thread and is joined by Run,
// as the windows are; one started before the application object is left to its owner.
TEST(Application, RunJoinsThePlainLoopersOfTheApplication)
{
    struct CountedLooper : BLooper {
        explicit CountedLooper(std::atomic<bool>* deleted) : BLooper("plain"), fDeleted(deleted) {}
        ~CountedLooper() override { *fDeleted = true; }
        std::atomic<bool>* fDeleted;
    };
    std::atomic<bool> earlierDeleted{false}, plainDeleted{false};
    auto* earlier = new CountedLooper(&earlierDeleted);
    earlier->Run();
    {
        TestApp app;
        app.onReady = [&] {
            (new CountedLooper(&plainDeleted))->Run();
            app.PostMessage(B_QUIT_REQUESTED);
        };
        app.Run();
        EXPECT_TRUE(plainDeleted.load()) << "the plain looper's loop outlived Run";
        EXPECT_EQ(bkit::KitThread::CountKept(), 1) << "only the earlier looper still runs";
    }
    EXPECT_FALSE(earlierDeleted.load());
    earlier->Lock();
    // Quit() from another thread joins and deletes before it returns, so the flag can be read at
    // once.
    earlier->Quit();
    EXPECT_TRUE(earlierDeleted.load());
    EXPECT_EQ(bkit::KitThread::CountKept(), 0);
}

TEST(Application, QuitRequestedIsTrueWhenEveryWindowAgrees)
{
    std::atomic<bool> aDeleted{false}, bDeleted{false}, selfDeleted{false};
    TestApp app;
    auto* a = new FakeWindow(true, &aDeleted);
    auto* b = new FakeWindow(true, &bDeleted);
    // One window closes by itself meanwhile, as with its close box.
    auto* closing = new FakeWindow(true, &selfDeleted);
    app.onReady = [&] {
        a->Run();
        b->Run();
        closing->Run();
        // This window may go through its own message or through the application's asking,
        // whichever comes first. Either way it must be deleted and must not hold up the quit.
        closing->PostMessage(B_QUIT_REQUESTED);
        app.PostMessage(B_QUIT_REQUESTED);
    };
    // Nothing else ends this Run, so it returns only if the quit request was answered with true.
    app.Run();
    EXPECT_TRUE(aDeleted.load());
    EXPECT_TRUE(bDeleted.load());
    EXPECT_TRUE(selfDeleted.load());
    EXPECT_EQ(bkit::KitThread::CountKept(), 0);
}
