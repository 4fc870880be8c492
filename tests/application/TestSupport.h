/*
 * Helpers shared by the application kit tests: an event to wait on with a deadline, and a
 * handler that records what it receives.
 */
#pragma once

#include <Handler.h>
#include <Message.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace testing_support {

// How long a test waits for something that should happen at once.
constexpr auto kDeadline = std::chrono::seconds(10);

class Event {
public:
    void Signal()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fSignalled = true;
        fCondition.notify_all();
    }
    // True when signalled before the deadline.
    bool Wait(std::chrono::milliseconds timeout = kDeadline)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fCondition.wait_for(lock, timeout, [this] { return fSignalled; });
    }

private:
    std::mutex fMutex;
    std::condition_variable fCondition;
    bool fSignalled = false;
};

// Records the what codes (and copies) of the messages it gets, thread-safely; signals when it
// has seen `expected` messages.
class RecordingHandler : public BHandler {
public:
    explicit RecordingHandler(const char* name = "recorder", size_t expected = 1)
        : BHandler(name), fExpected(expected)
    {
    }

    void MessageReceived(BMessage* message) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fMessages.push_back(*message);
        if (fMessages.size() >= fExpected) {
            fDone.Signal();
        }
    }

    bool WaitForAll() { return fDone.Wait(); }

    std::vector<BMessage> Messages()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fMessages;
    }

    std::vector<uint32> Codes()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        std::vector<uint32> codes;
        for (const BMessage& m : fMessages) {
            codes.push_back(m.what);
        }
        return codes;
    }

private:
    std::mutex fMutex;
    std::vector<BMessage> fMessages;
    size_t fExpected;
    Event fDone;
};

} // namespace testing_support
