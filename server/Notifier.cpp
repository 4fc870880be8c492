/*
 * Queues notifications per target signature and delivers them from a small pool of sender threads
 * started on demand. A caller may take a place first with Reserve() and later use it with Post()
 * or give it back with Release(); Post() also works without a place. Posted copies wait in their
 * target's queue, and the target's signature waits in fReady until a sender in Loop() takes one
 * message and hands it to Deliver() with the lock released. fLock guards the shared state, and
 * fHeld counts places reserved, messages queued and messages being delivered. A target that does
 * not take a message in time loses its queue and is refused for a while.
 */
#include "Notifier.h"

#include "Log.h"

#include <Errors.h>
#include <bkit/Roster.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace veltrana {

namespace {

// How long a sender waits before it offers a notification again to a receiver whose queue was
// full.
constexpr std::chrono::milliseconds kFullQueuePause{10};

} // namespace

Notifier::~Notifier()
{
    {
        // Set under the lock, so that a sender that has just found fStopping false cannot miss the
        // wake-up. From here on Admit() refuses everything, so no sender is added while the list
        // is joined.
        std::lock_guard<std::mutex> guard(fLock);
        fStopping = true;
    }
    fWake.notify_all();
    // Joined without the lock, which the senders need to finish. A delivery under way ends first;
    // messages still queued are not sent.
    for (bkit::KitThread& sender : fSenders) {
        sender.Join();
    }
}

const char* Notifier::Describe(Admission admission)
{
    switch (admission) {
    case Admission::kAdmitted:
        return "admitted";
    case Admission::kTargetFull:
        return "too many notifications are waiting for it";
    case Admission::kOutboxFull:
        return "too many notifications are waiting for all applications";
    case Admission::kNotTaking:
        return "it did not take an earlier notification in time";
    case Admission::kStopped:
        return "the server is stopping or cannot send";
    }
    return "unknown";
}

// The caller holds fLock. An entry is created only on admission, so a refusal leaves fTargets as
// it was. The pointer handed back stays good until that entry is erased, since map nodes do not
// move.
Notifier::Admission Notifier::Admit(const std::string& signature, Target** target)
{
    if (fStopping || fCannotStart) {
        return Admission::kStopped;
    }
    auto it = fTargets.find(signature);
    if (it != fTargets.end()) {
        Target& t = it->second;
        if (Clock::now() < t.quarantinedUntil) {
            return Admission::kNotTaking;
        }
        // Reserved places count like queued messages, so every place promised can be used later.
        // The message being delivered has left the queue and counts only toward fHeld.
        if (t.queue.size() + t.reserved >= kTargetLimit) {
            return Admission::kTargetFull;
        }
    }
    if (fHeld >= kOutboxLimit) {
        return Admission::kOutboxFull;
    }
    *target = &fTargets[signature];
    return Admission::kAdmitted;
}

void Notifier::SetRoomHandler(std::function<void(const std::string&)> handler)
{
    // Loop() calls a copy of the handler outside the lock, so the previous handler may still be
    // running when this returns.
    std::lock_guard<std::mutex> guard(fLock);
    fRoomHandler = std::move(handler);
}

// Each admitted call must be matched by one Post() with reserved set or by one Release();
// otherwise the place stays taken and the entry is never forgotten.
Notifier::Admission Notifier::Reserve(const std::string& signature)
{
    std::lock_guard<std::mutex> guard(fLock);
    Target* target = nullptr;
    Admission admission = Admit(signature, &target);
    if (admission != Admission::kAdmitted) {
        fCounters.refused++;
        if (admission == Admission::kTargetFull) {
            // Asks Loop() to call the room handler once this target has room. The entry exists
            // already, as only an existing one can be full.
            fTargets[signature].wanted = true;
        }
        return admission;
    }
    target->reserved++;
    fHeld++;
    return admission;
}

void Notifier::Release(const std::string& signature)
{
    std::lock_guard<std::mutex> guard(fLock);
    auto it = fTargets.find(signature);
    // A release without a matching reservation is ignored, which keeps both counters from wrapping
    // below zero.
    if (it == fTargets.end() || it->second.reserved == 0) {
        return;
    }
    it->second.reserved--;
    fHeld--;
    ForgetLocked(it, Clock::now());
    if (fHeld == 0 && fInFlight == 0) {
        fIdle.notify_all();
    }
}

bool Notifier::Post(const std::string& signature, const BMessage& notification, bool reserved)
{
    // Copied before the lock is taken, so that a large message does not hold up the senders.
    std::unique_ptr<BMessage> copy = std::make_unique<BMessage>(notification);
    std::lock_guard<std::mutex> guard(fLock);
    Target* target = nullptr;
    if (reserved) {
        auto it = fTargets.find(signature);
        if (it == fTargets.end() || it->second.reserved == 0) {
            // Without a reservation to use, the message must pass the limits like an unreserved
            // one.
            reserved = false;
        } else {
            // The place is used, or given back if the notification cannot go now.
            it->second.reserved--;
            // The increment at queueing balances this one: with 5 held, it goes to 4 and back to
            // 5. A reserved message therefore skips the limits without exceeding them.
            fHeld--;
            target = &it->second;
            if (fStopping || Clock::now() < target->quarantinedUntil) {
                target = nullptr;
            }
        }
    }
    Admission admission = Admission::kAdmitted;
    if (target == nullptr) {
        admission = Admit(signature, &target);
    }
    if (admission != Admission::kAdmitted || target == nullptr) {
        fCounters.dropped++;
        Log("dropped a notification for %s: %s", signature.c_str(),
            Describe(admission == Admission::kAdmitted ? Admission::kNotTaking : admission));
        auto it = fTargets.find(signature);
        if (it != fTargets.end()) {
            // Giving back the reservation may have left the entry with nothing to keep it.
            ForgetLocked(it, Clock::now());
        }
        return false;
    }
    target->queue.push_back(std::move(copy));
    fHeld++;
    // A busy target is put back in line by its sender after the delivery, and a ready one is in
    // line already. So a signature is in fReady at most once and one sender at a time serves a
    // target, which keeps its messages in order.
    if (!target->busy && !target->ready) {
        target->ready = true;
        fReady.push_back(signature);
        if (fIdleSenders > 0) {
            fWake.notify_one();
        }
        // More targets waiting than senders free to take them: one more sender, up to the bound.
        if (fReady.size() > static_cast<size_t>(fIdleSenders)) {
            // A sender just notified still counts as idle until it gets the lock, but its
            // signature is still in fReady too, so the comparison holds. With 2 idle and 3 ready,
            // one is started; with 2 and 2, none.
            StartSenderLocked();
        }
    }
    return true;
}

// The caller holds fLock, so a new sender waits at the top of Loop() until the caller lets go. If
// a start fails while other senders exist, those take the work.
void Notifier::StartSenderLocked()
{
    if (static_cast<int>(fSenders.size()) >= kSenders) {
        return;
    }
    fSenders.emplace_back();
    status_t status = fSenders.back().Start("notifier", [this] { Loop(); });
    if (status != B_OK) {
        fSenders.pop_back();
        if (fSenders.empty()) {
            // Nobody can send: say so once, and refuse from now on rather than queue for nobody.
            fCannotStart = true;
            Log("cannot start a notification thread: %s; no notification will be sent",
                bkit::StatusText(status));
        }
    }
}

bool Notifier::Drain(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(fLock);
    return fIdle.wait_for(guard, timeout, [this] {
        // The queues are summed because fHeld also includes reservations, which Drain() does not
        // wait for. False means the timeout passed first.
        size_t queued = 0;
        for (const auto& [signature, target] : fTargets) {
            queued += target.queue.size();
        }
        return queued == 0 && fInFlight == 0;
    });
}

Notifier::Counters Notifier::Count() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fCounters;
}

void Notifier::ForgetLocked(std::map<std::string, Target>::iterator it, Clock::time_point now)
{
    // The entry stays while it still carries something: work, a reservation, a connection, a room
    // call owed, or a quarantine that must be remembered. Erasing invalidates the iterator, so
    // callers must not use it afterwards.
    const Target& t = it->second;
    if (t.queue.empty() && t.reserved == 0 && !t.busy && !t.ready && !t.wanted &&
        t.link == nullptr && now >= t.quarantinedUntil) {
        fTargets.erase(it);
    }
}

void Notifier::CloseIdleLocked(Clock::time_point now)
{
    // Connections unused for kKeepIdle go, and the least recently used beyond kMaxKept.
    std::vector<std::map<std::string, Target>::iterator> kept;
    for (auto it = fTargets.begin(); it != fTargets.end();) {
        Target& t = it->second;
        // Taken first, because ForgetLocked() may erase the current entry.
        auto next = std::next(it);
        if (!t.busy && t.link != nullptr) {
            if (now - t.lastUse >= kKeepIdle) {
                t.link.reset();
            } else {
                // Safe to store: an entry with a connection is not forgotten, so the iterator
                // remains valid through the loop.
                kept.push_back(it);
            }
        }
        ForgetLocked(it, now);
        it = next;
    }
    if (kept.size() > kMaxKept) {
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a->second.lastUse < b->second.lastUse;
        });
        for (size_t i = 0; i < kept.size() - kMaxKept; i++) {
            kept[i]->second.link.reset();
            ForgetLocked(kept[i], now);
        }
    }
}

void Notifier::Loop()
{
    std::unique_lock<std::mutex> guard(fLock);
    for (;;) {
        while (!fStopping && fReady.empty()) {
            CloseIdleLocked(Clock::now());
            fIdleSenders++;
            // The wait is timed so that unused connections are closed even when nothing is posted.
            fWake.wait_for(guard, kKeepIdle / 2);
            fIdleSenders--;
        }
        if (fStopping) {
            return;
        }
        const std::string signature = std::move(fReady.front());
        fReady.pop_front();
        auto it = fTargets.find(signature);
        if (it == fTargets.end()) {
            continue;
        }
        Target* target = &it->second;
        target->ready = false;
        if (target->queue.empty()) {
            ForgetLocked(it, Clock::now());
            continue;
        }
        std::unique_ptr<BMessage> message = std::move(target->queue.front());
        target->queue.pop_front();
        // Marks the entry as in use before the lock goes, so that it is neither erased nor served
        // by a second sender. The connection moves out with the message and comes back after the
        // delivery.
        target->busy = true;
        std::shared_ptr<bkit::remote::RemoteTarget> link = std::move(target->link);
        fInFlight++;
        // Deliver() can take the whole delivery timeout and locks fLock itself, so holding the
        // lock here would deadlock.
        guard.unlock();
        Result result = Deliver(signature, *message, &link);
        message.reset();
        guard.lock();
        fInFlight--;
        fHeld--;
        // The target is busy, so nobody has removed it meanwhile.
        it = fTargets.find(signature);
        target = &it->second;
        target->busy = false;
        target->link = std::move(link);
        const Clock::time_point now = Clock::now();
        target->lastUse = now;
        switch (result) {
        case Result::kDelivered:
            fCounters.delivered++;
            break;
        case Result::kNotTaking: {
            fCounters.dropped++;
            // One missed deadline gives up the whole queue. With 4 more queued, dropped rises by 5
            // in all, and fHeld falls by 4 here after the 1 above. Reservations stay until their
            // holders post or release them.
            const size_t dropped = target->queue.size();
            fCounters.dropped += dropped;
            fHeld -= dropped;
            target->queue.clear();
            target->link.reset();
            target->quarantinedUntil = now + kQuarantine;
            Log("cannot notify %s: it did not take a notification in time; dropped it and %zu "
                "more queued for it, and refuse requests for it for %lld s",
                signature.c_str(), dropped, static_cast<long long>(kQuarantine.count()));
            break;
        }
        case Result::kNotRunning:
        case Result::kRefused:
        case Result::kLost:
        case Result::kStopping:
            // Only this message is given up; the rest of the queue still gets its turn.
            fCounters.dropped++;
            break;
        }
        if (!target->queue.empty() && !target->ready) {
            target->ready = true;
            // Goes to the back of the line after a single message, so a long queue does not starve
            // other targets.
            fReady.push_back(signature);
        }
        // Whoever waits for room for it is told, now that there is some (or that it is given
        // up), without the lock.
        const bool tell = target->wanted && fRoomHandler &&
                          (result == Result::kNotTaking ||
                           target->queue.size() + target->reserved < kTargetLimit);
        if (tell) {
            target->wanted = false;
        }
        // May erase this target's entry, so neither it nor the pointer is used below.
        CloseIdleLocked(now);
        // A target with queued messages is either in fReady or busy, so this means that every
        // queue is empty.
        if (fReady.empty() && fInFlight == 0) {
            fIdle.notify_all();
        }
        if (tell) {
            // Copied under the lock, as it may be replaced meanwhile, and called without it, so
            // that the handler can call Reserve() or Post().
            std::function<void(const std::string&)> handler = fRoomHandler;
            guard.unlock();
            handler(signature);
            guard.lock();
        }
    }
}

Notifier::Result Notifier::Deliver(const std::string& signature, const BMessage& message,
                                   std::shared_ptr<bkit::remote::RemoteTarget>* link)
{
    using Reach = bkit::roster::Reach;
    // One deadline covers the lookup and all attempts; each retry gets only the time left.
    const bigtime_t deadline = system_time() + kDeliveryTimeout;
    bool looked = false;
    for (;;) {
        if (*link == nullptr) {
            // A kept connection may lead to an application that has since gone; one fresh look
            // per notification finds the one running now.
            if (looked) {
                return Result::kNotRunning;
            }
            looked = true;
            if (bkit::roster::Connect(signature.c_str(), link) != B_OK) {
                Log("cannot notify %s: it is not running", signature.c_str());
                return Result::kNotRunning;
            }
        }
        const bigtime_t left = deadline - system_time();
        if (left <= 0) {
            return Result::kNotTaking;
        }
        Reach outcome = Reach::kNotSent;
        status_t status = bkit::roster::SendOneWay(**link, message, left, &outcome);
        if (status == B_OK) {
            return Result::kDelivered;
        }
        if (status == B_TIMED_OUT) {
            return Result::kNotTaking;
        }
        if (outcome == Reach::kNotSent) {
            // Nothing went out, so trying again cannot deliver twice. A stale connection leads to
            // one lookup and a second try; if that is not sent either, the next round returns
            // kNotRunning.
            link->reset();
            continue;
        }
        if (outcome == Reach::kAnswered && status == B_WOULD_BLOCK) {
            // Its queue is full and it took nothing: offered again until the deadline.
            {
                std::lock_guard<std::mutex> guard(fLock);
                if (fStopping) {
                    return Result::kStopping;
                }
            }
            std::this_thread::sleep_for(kFullQueuePause);
            continue;
        }
        link->reset();
        if (outcome == Reach::kAnswered) {
            Log("cannot notify %s: it refused the notification (%s); it is not sent again",
                signature.c_str(), bkit::StatusText(status));
            return Result::kRefused;
        }
        Log("cannot notify %s: %s after the notification went out; it may not have arrived, and "
            "is not sent again",
            signature.c_str(), bkit::StatusText(status));
        // The message may have arrived, so sending it again could deliver it twice.
        return Result::kLost;
    }
}

} // namespace veltrana
