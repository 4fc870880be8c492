/*
 * Runs an application loop in a second thread and hands its messages to the thread that calls
 * Wait. The loop's hooks and the waiting side share the queue and the ready flag under one lock,
 * and a single condition variable announces changes to either. Start comes before Wait.
 */
#include "ClientInbox.h"

#include <AppDefs.h>

#include <algorithm>
#include <chrono>

namespace eval {

ClientInbox::ClientInbox(const char* signature) : BApplication(signature) {}

ClientInbox::~ClientInbox()
{
    Stop();
}

void ClientInbox::Start()
{
    fThread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [this] { return fReady; });
}

void ClientInbox::Stop()
{
    // After a join the thread is no longer joinable, so the destructor may call this again. The
    // loop's own thread must not, as it cannot join itself.
    if (fThread.joinable()) {
        PostMessage(B_QUIT_REQUESTED);
        fThread.join();
    }
}

void ClientInbox::ReadyToRun()
{
    std::lock_guard<std::mutex> guard(fLock);
    fReady = true;
    fChanged.notify_all();
}

void ClientInbox::MessageReceived(BMessage* message)
{
    std::lock_guard<std::mutex> guard(fLock);
    fMessages.push_back(*message);
    fChanged.notify_all();
}

bool ClientInbox::Wait(std::initializer_list<uint32> codes, bigtime_t timeout, BMessage* out)
{
    std::unique_lock<std::mutex> lock(fLock);
    auto match = [&] {
        return std::find_if(fMessages.begin(), fMessages.end(), [&](const BMessage& m) {
            return std::find(codes.begin(), codes.end(), m.what) != codes.end();
        });
    };
    // The predicate is tested before sleeping, so a message that arrived earlier is found at once.
    bool found = fChanged.wait_for(lock, std::chrono::microseconds(timeout),
                                   [&] { return match() != fMessages.end(); });
    if (!found) {
        return false;
    }
    auto it = match();
    *out = *it;
    fMessages.erase(it);
    return true;
}

size_t ClientInbox::Pending()
{
    std::lock_guard<std::mutex> guard(fLock);
    return fMessages.size();
}

} // namespace eval
