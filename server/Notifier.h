// Notifier: delivers the server's notifications from a thread of its own, off the server's loop.
//
// Post() copies a notification into a bounded outbox; the sender thread delivers the outbox in
// order, each send bounded by a delivery timeout. Each target (an application signature) has a
// share of the outbox. A target that does not take a notification within the timeout loses
// every notification queued for it, and those posted to it for a while afterwards, so that it
// costs the other targets at most one timeout for a while; a target that is simply not running
// loses only that one notification. Post() returns at once unless the target's share is full,
// which happens when the loop outpaces the sender under a flood of requests: it then waits for
// room a bounded time (a little more than one delivery timeout, by which a stuck target has been
// dropped), and drops the notification, with a log line, if there is still none.
#pragma once

#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <bkit/KitThread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace veltrana {

class Notifier {
public:
    // The most notifications waiting in the outbox, and the most of them for one target (a
    // notification is a few hundred bytes).
    static constexpr size_t kOutboxLimit = 1024;
    static constexpr size_t kTargetLimit = 64;
    // How long one notification may take to reach its application.
    static constexpr bigtime_t kDeliveryTimeout = 2 * 1000 * 1000;
    // How long a target that did not take a notification in time loses its notifications.
    static constexpr std::chrono::seconds kQuarantine{10};
    // The longest Post() waits for room in a target's share.
    static constexpr std::chrono::milliseconds kRoomWait{2500};

    Notifier();
    // Stops the sender thread; notifications still queued are dropped.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Queues a copy of the notification (the caller keeps it) for the application with the
    // signature; false, with a log line, when it was dropped.
    bool Post(const std::string& signature, const BMessage& notification);

    // Waits until the outbox is empty and nothing is being sent, at most `timeout`; true when
    // it is. For an orderly stop.
    bool Drain(std::chrono::milliseconds timeout);

private:
    struct Item {
        std::string signature;
        std::unique_ptr<BMessage> message;
    };

    // The one place the sender thread is started.
    void StartThread();
    void Loop();
    // Sends one notification; B_OK or why not. Runs in the sender thread only.
    status_t Deliver(const std::string& signature, BMessage* message);
    // Drops what is queued for the signature; with the lock held.
    size_t DropQueued(const std::string& signature);

    std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fIdle;
    std::condition_variable fRoom;
    std::deque<Item> fOutbox;
    std::map<std::string, size_t> fQueued;
    std::map<std::string, std::chrono::steady_clock::time_point> fQuarantined;
    bool fSending = false;
    bool fStopping = false;

    // Used by the sender thread only.
    std::map<std::string, BMessenger> fMessengers;

    bool fRunning = false; // The sender thread started.
    bkit::KitThread fThread;
};

} // namespace veltrana
