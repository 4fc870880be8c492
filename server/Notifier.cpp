#include "Notifier.h"

#include "Log.h"

#include <Errors.h>

namespace veltrana {

Notifier::Notifier()
{
    StartThread();
}

Notifier::~Notifier()
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        fStopping = true;
    }
    fWake.notify_all();
    fRoom.notify_all();
    fThread.Join();
}

void Notifier::StartThread()
{
    status_t status = fThread.Start("notifier", [this] { Loop(); });
    if (status != B_OK) {
        Log("cannot start the notification thread: %s; no notification will be sent",
            bkit::StatusText(status));
        return;
    }
    fRunning = true;
}

bool Notifier::Post(const std::string& signature, const BMessage& notification)
{
    std::unique_ptr<BMessage> copy = std::make_unique<BMessage>(notification);
    {
        std::unique_lock<std::mutex> guard(fLock);
        auto quarantined = [&] {
            auto it = fQuarantined.find(signature);
            if (it == fQuarantined.end()) {
                return false;
            }
            if (std::chrono::steady_clock::now() < it->second) {
                return true;
            }
            fQuarantined.erase(it);
            return false;
        };
        auto shareFull = [&] {
            auto it = fQueued.find(signature);
            return it != fQueued.end() && it->second >= kTargetLimit;
        };
        if (!quarantined() && shareFull()) {
            fRoom.wait_for(guard, kRoomWait,
                           [&] { return fStopping || quarantined() || !shareFull(); });
        }
        if (quarantined()) {
            Log("dropped a notification for %s: it did not take an earlier one in time",
                signature.c_str());
            return false;
        }
        if (!fRunning) {
            return false;
        }
        if (fStopping || shareFull() || fOutbox.size() >= kOutboxLimit) {
            Log("dropped a notification for %s: %s", signature.c_str(),
                shareFull() ? "too many are waiting for it" : "the outbox is full");
            return false;
        }
        fQueued[signature]++;
        fOutbox.push_back({signature, std::move(copy)});
    }
    fWake.notify_one();
    return true;
}

bool Notifier::Drain(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(fLock);
    return fIdle.wait_for(guard, timeout, [this] { return fOutbox.empty() && !fSending; });
}

size_t Notifier::DropQueued(const std::string& signature)
{
    size_t dropped = 0;
    for (auto it = fOutbox.begin(); it != fOutbox.end();) {
        if (it->signature == signature) {
            it = fOutbox.erase(it);
            dropped++;
        } else {
            ++it;
        }
    }
    fQueued.erase(signature);
    return dropped;
}

void Notifier::Loop()
{
    std::unique_lock<std::mutex> guard(fLock);
    for (;;) {
        fWake.wait(guard, [this] { return fStopping || !fOutbox.empty(); });
        if (fStopping) {
            return;
        }
        Item item = std::move(fOutbox.front());
        fOutbox.pop_front();
        auto queued = fQueued.find(item.signature);
        if (queued != fQueued.end() && --queued->second == 0) {
            fQueued.erase(queued);
        }
        fRoom.notify_all();
        fSending = true;
        guard.unlock();
        status_t status = Deliver(item.signature, item.message.get());
        guard.lock();
        fSending = false;
        if (status == B_TIMED_OUT || status == B_WOULD_BLOCK) {
            size_t dropped = DropQueued(item.signature);
            fQuarantined[item.signature] = std::chrono::steady_clock::now() + kQuarantine;
            fRoom.notify_all();
            Log("cannot notify %s: it did not take a notification in time; dropped %zu more "
                "queued for it, and drop what comes for it in the next %lld s",
                item.signature.c_str(), dropped, static_cast<long long>(kQuarantine.count()));
        }
        if (fOutbox.empty()) {
            fIdle.notify_all();
        }
    }
}

status_t Notifier::Deliver(const std::string& signature, BMessage* message)
{
    auto it = fMessengers.find(signature);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (it == fMessengers.end() || attempt == 1) {
            BMessenger fresh(signature.c_str(), -1);
            if (!fresh.IsValid()) {
                Log("cannot notify %s: it is not running", signature.c_str());
                if (it != fMessengers.end()) {
                    fMessengers.erase(it);
                }
                return B_BAD_TEAM_ID;
            }
            it = fMessengers.insert_or_assign(signature, fresh).first;
        }
        // A messenger kept from an earlier notification may point at an application that has
        // since restarted; a failure other than a timeout makes a fresh one.
        status_t status =
            it->second.SendMessage(message, static_cast<BHandler*>(nullptr), kDeliveryTimeout);
        if (status == B_OK) {
            return B_OK;
        }
        if (attempt == 1 || status == B_TIMED_OUT || status == B_WOULD_BLOCK) {
            if (status != B_TIMED_OUT && status != B_WOULD_BLOCK) {
                Log("cannot notify %s: %s", signature.c_str(), bkit::StatusText(status));
            }
            return status;
        }
    }
    return B_ERROR;
}

} // namespace veltrana
