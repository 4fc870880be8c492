/*
 * Notifier: delivers the server's notifications from threads of its own, off the server's loop.
 *
 * Every target (an application signature) has a queue of its own, bounded by kTargetLimit, and
 * all queues together by kOutboxLimit. Senders (at most kSenders threads, started as work comes)
 * take the targets with something queued in turn, one notification at a time; a target is
 * served by one sender at a time, so its notifications arrive in order, and a slow or stuck
 * target holds one sender for at most a delivery timeout, never the loop and never another
 * target's sender.
 *
 * A request reserves its notification's place when it comes (Reserve), so the requester is told
 * at once when its application has too many notifications waiting (the server then holds the
 * request until there is room, see SetRoomHandler, or refuses it in its reply), and a
 * notification that comes later (after a training) always has its place. Post() never waits.
 *
 * Each notification goes out once at most: it is sent again only when it cannot have been read
 * (no connection, a failed write), or when the receiver refused it whole because its own queue
 * was full (then for at most a delivery timeout). A target that does not answer within the
 * delivery timeout loses what is queued for it, and new requests for it are refused for
 * kQuarantine. Every notification dropped is logged with its target and why.
 *
 * Connections: a sender keeps its target's connection after a notification, for kKeepIdle at
 * most and for kMaxKept targets at most (the least recently used goes first), so the server
 * holds at most kSenders + kMaxKept connections to targets, however many applications it serves.
 */
#pragma once

#include <Message.h>
#include <OS.h>
#include <bkit/KitThread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace bkit::remote {
class RemoteTarget;
}

namespace veltrana {

class Notifier {
public:
    // The most notifications queued (or places reserved) for one target, and for all of them (a
    // notification is a few hundred bytes). One target takes its notifications one at a time,
    // and a flood of requests naming it (many threads of one program) can outpace that for a
    // while: its limit is there for memory, not for a person at a window.
    static constexpr size_t kTargetLimit = 1024;
    static constexpr size_t kOutboxLimit = 16384;
    // The most sender threads, and so the most targets being sent to at once.
    static constexpr int kSenders = 16;
    // The most targets whose connection is kept between notifications, and for how long.
    static constexpr size_t kMaxKept = 16;
    static constexpr std::chrono::milliseconds kKeepIdle{1000};
    // How long one notification may take to reach its application.
    static constexpr bigtime_t kDeliveryTimeout = 2 * 1000 * 1000;
    // How long a target that did not take a notification in time is refused new ones.
    static constexpr std::chrono::seconds kQuarantine{10};

    enum class Admission {
        kAdmitted,
        kTargetFull, // Too many notifications wait for this target.
        kOutboxFull, // Too many wait for all targets together.
        kNotTaking,  // The target did not take a notification in time a moment ago.
        kStopped,    // The notifier is stopping or has no sender.
    };

    struct Counters {
        uint64_t delivered = 0;
        uint64_t dropped = 0; // Queued, or refused at Post(), and never delivered.
        uint64_t refused = 0; // Reservations refused.
    };

    Notifier() = default;
    // Stops the senders; notifications still queued are dropped.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Before the first Reserve(): called, from a sender and without the notifier's lock, once a
    // target whose reservation was refused as kTargetFull has room again, or has been given up
    // (its reservations are refused as kNotTaking from then on).
    void SetRoomHandler(std::function<void(const std::string&)> handler);

    // Reserves the place of one notification for the target; a reservation is used by
    // Post(..., true) or given back by Release().
    Admission Reserve(const std::string& signature);
    void Release(const std::string& signature);

    // Queues a copy of the notification (the caller keeps it) for the application with the
    // signature, in the place reserved for it when reserved is true; false, with a log line, when
    // it was dropped.
    bool Post(const std::string& signature, const BMessage& notification, bool reserved = false);

    // Waits until nothing is queued and nothing is being sent, at most `timeout`; true when so.
    // For an orderly stop.
    bool Drain(std::chrono::milliseconds timeout);

    Counters Count() const;

    // The log's words for a refused reservation.
    static const char* Describe(Admission admission);

private:
    using Clock = std::chrono::steady_clock;

    struct Target {
        std::deque<std::unique_ptr<BMessage>> queue;
        size_t reserved = 0;
        bool busy = false;   // A sender is delivering to it.
        bool ready = false;  // It is in fReady.
        bool wanted = false; // A reservation was refused as kTargetFull since it last had room.
        Clock::time_point quarantinedUntil{};
        // The kept connection; touched by the sender that has the target busy, or under the
        // lock when it is not busy.
        std::shared_ptr<bkit::remote::RemoteTarget> link;
        Clock::time_point lastUse{};
    };

    enum class Result { kDelivered, kNotRunning, kNotTaking, kRefused, kLost, kStopping };

    // With the lock held.
    Admission Admit(const std::string& signature, Target** target);
    void StartSenderLocked();
    void CloseIdleLocked(Clock::time_point now);
    void ForgetLocked(std::map<std::string, Target>::iterator it, Clock::time_point now);

    void Loop();
    // Sends one notification; runs in a sender without the lock.
    Result Deliver(const std::string& signature, const BMessage& message,
                   std::shared_ptr<bkit::remote::RemoteTarget>* link);

    mutable std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fIdle;
    std::map<std::string, Target> fTargets;
    std::deque<std::string> fReady;
    size_t fHeld = 0;     // Queued and reserved, all targets together.
    int fInFlight = 0;    // Notifications being sent.
    int fIdleSenders = 0; // Senders waiting for work.
    bool fStopping = false;
    bool fCannotStart = false;
    Counters fCounters;
    std::function<void(const std::string&)> fRoomHandler;
    std::list<bkit::KitThread> fSenders;
};

} // namespace veltrana
