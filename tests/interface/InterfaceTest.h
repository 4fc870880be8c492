/*
 * What the interface kit's tests share: a fresh headless display for every test, an
 * unexpected-alert handler that fails the test and presses the last button (so nothing hangs),
 * a looper that records the messages controls send, and helpers that wait with a deadline.
 */
#pragma once

#include <HeadlessBackend.h>
#include <Looper.h>
#include <Message.h>
#include <Window.h>
#include <bkit/KitThread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace test {

constexpr bigtime_t kTimeout = 5000000;

// A looper that keeps every message it receives.
class Recorder : public BLooper {
public:
    Recorder() : BLooper("recorder") {}

    void MessageReceived(BMessage* message) override
    {
        std::lock_guard<std::mutex> guard(fLock);
        fMessages.push_back(*message);
        fChanged.notify_all();
    }

    // Waits until count messages arrived; false at the deadline.
    bool WaitFor(size_t count, bigtime_t timeout = kTimeout)
    {
        std::unique_lock<std::mutex> guard(fLock);
        return fChanged.wait_for(guard, std::chrono::microseconds(timeout),
                                 [&] { return fMessages.size() >= count; });
    }

    std::vector<uint32> Codes()
    {
        std::lock_guard<std::mutex> guard(fLock);
        std::vector<uint32> codes;
        for (const BMessage& message : fMessages) {
            codes.push_back(message.what);
        }
        return codes;
    }

    // A copy of the first message that arrived.
    BMessage First()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fMessages.empty() ? BMessage() : fMessages.front();
    }

    // A copy of the latest message that arrived.
    BMessage Last()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fMessages.empty() ? BMessage() : fMessages.back();
    }

    // The messages after every message queued before this call has been handled.
    std::vector<uint32> CodesAfterDrain()
    {
        BMessage reply;
        BMessenger(this).SendMessage(FourCC("_drn"), &reply);
        std::vector<uint32> codes = Codes();
        codes.erase(std::remove(codes.begin(), codes.end(), FourCC("_drn")), codes.end());
        return codes;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<BMessage> fMessages;
};

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = &bkit::HeadlessBackend::Install();
        display->SetUnexpectedAlertHandler([](const bkit::AlertInfo& info) {
            ADD_FAILURE() << "unexpected alert \"" << info.title << "\": " << info.text;
            return static_cast<int32>(info.buttons.size()) - 1;
        });
        recorder = new Recorder();
        recorder->Run();
    }

    void TearDown() override
    {
        for (BWindow* window : fWindows) {
            window->Lock();
            window->Quit();
        }
        fWindows.clear();
        recorder->Lock();
        recorder->Quit();
        EXPECT_EQ(display->PendingAlertExpectations(), 0);
        // Windows that closed themselves (an alert answered later, a close box) end their
        // threads on their own; join them so none outlives the test.
        bigtime_t deadline = system_time() + 5000000;
        while (bkit::KitThread::CountKept() > 0 && system_time() < deadline) {
            bkit::KitThread::JoinFinished();
            std::this_thread::yield();
        }
        EXPECT_EQ(bkit::KitThread::CountKept(), 0) << "a window's thread is still running";
        bkit::UninstallDisplayBackend();
    }

    // Shows the window (which the fixture then quits at the end) and returns its display id.
    int32 Show(BWindow* window)
    {
        fWindows.push_back(window);
        window->Show();
        EXPECT_TRUE(display->Sync(window->DisplayId()));
        return window->DisplayId();
    }

    // Quits a window the fixture showed, before the end of the test.
    void Close(BWindow* window)
    {
        fWindows.erase(std::remove(fWindows.begin(), fWindows.end(), window), fWindows.end());
        window->Lock();
        window->Quit();
    }

    // Forgets a window that quit by itself.
    void Forget(BWindow* window)
    {
        fWindows.erase(std::remove(fWindows.begin(), fWindows.end(), window), fWindows.end());
    }

    bkit::HeadlessBackend* display = nullptr;
    Recorder* recorder = nullptr;

private:
    std::vector<BWindow*> fWindows;
};

} // namespace test
