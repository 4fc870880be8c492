/*
 * Matches notifications that arrive on one thread with requests that other threads opened and wait
 * for. Open() lists a request, Replied() records its phase, Deliver() stores the notification in
 * it and wakes the waiters, and Wait() and Close() hand out copies. The list, the phases and the
 * remembered trainings share one lock, and one condition variable serves every waiter. Replied()
 * has to come before a notification without an id for the phase to steer the match.
 */
#include "PendingRequests.h"

#include "ServiceProtocol.h"

#include <bkit/Trace.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

namespace {

bool IsRequestNotification(uint32 what)
{
    return what == MSG_THINK_RESULT || what == MSG_SERVER_ERROR || what == MSG_LEARNING_DONE;
}

std::string CodeText(uint32 what)
{
    // Takes the highest byte first and puts '?' for what is not printable ASCII: 0x41424300 gives
    // "ABC?".
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((what >> shift) & 0xff);
        code += c >= ' ' && c < 127 ? c : '?';
    }
    return code;
}

} // namespace

PendingRequests& PendingRequests::Shared()
{
    static PendingRequests requests;
    return requests;
}

PendingRequests::PendingRequests()
{
    // Ids start at a random point, so that a notification meant for an earlier run of the
    // application (a server that was stopped meanwhile) never matches a request of this one.
    std::random_device seed;
    const uint64 start = (static_cast<uint64>(seed()) << 20) ^ static_cast<uint64>(seed());
    // The mask leaves 0 to 2^52 - 1 and the 1 added keeps 0 out, which leaves ample room to count
    // upwards.
    fNextId = static_cast<int64>(start & ((uint64{1} << 52) - 1)) + 1;
}

int64 PendingRequests::Open(Kind kind)
{
    std::lock_guard<std::mutex> guard(fLock);
    const int64 id = fNextId++;
    fOpen.push_back({id, kind, Phase::kSent, false, BMessage()});
    return id;
}

void PendingRequests::Replied(int64 id, bool accepted)
{
    std::lock_guard<std::mutex> guard(fLock);
    if (Request* request = Find(id)) {
        // The phase decides later which notifications without an id fit, and whether Close()
        // remembers a training.
        request->phase = accepted ? Phase::kAccepted : Phase::kRefused;
    }
}

bool PendingRequests::Wait(int64 id, bigtime_t timeout, BMessage* notification)
{
    std::unique_lock<std::mutex> guard(fLock);
    // A fixed deadline keeps wake-ups meant for other requests from extending the wait; a negative
    // timeout counts as zero.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(timeout > 0 ? timeout : 0);
    for (;;) {
        // Looked up anew on each round, because the lock is released while waiting and Close() may
        // have erased the request.
        Request* request = Find(id);
        if (request == nullptr) {
            return false;
        }
        if (request->answered) {
            *notification = request->notification;
            return true;
        }
        if (fChanged.wait_until(guard, deadline) == std::cv_status::timeout) {
            // The notification may have come just as the time ran out; then the loop goes round
            // once more and returns it.
            request = Find(id);
            if (request == nullptr || !request->answered) {
                return false;
            }
        }
    }
}

bool PendingRequests::Close(int64 id, BMessage* notification)
{
    // The few trainings remembered are the ones whose end can still come.
    constexpr size_t kRememberedTrainings = 16;
    std::lock_guard<std::mutex> guard(fLock);
    for (auto it = fOpen.begin(); it != fOpen.end(); ++it) {
        if (it->id != id) {
            continue;
        }
        const bool answered = it->answered;
        if (answered && notification != nullptr) {
            *notification = it->notification;
        }
        // An answered training is not remembered, so a second notification carrying its id is
        // dropped.
        if (it->kind == Kind::kLesson && it->phase == Phase::kAccepted && !answered) {
            fTrainings.push_back(id);
            // The seventeenth training pushes out the oldest.
            if (fTrainings.size() > kRememberedTrainings) {
                fTrainings.pop_front();
            }
        }
        fOpen.erase(it);
        return answered;
    }
    return false;
}

bool PendingRequests::Deliver(const BMessage& message)
{
    if (!IsRequestNotification(message.what)) {
        return false;
    }
    std::unique_lock<std::mutex> guard(fLock);
    int64 id = 0;
    Request* request = nullptr;
    if (message.FindInt64(FIELD_REQUEST_ID, &id) == B_OK) {
        request = Find(id);
        // Verdicts are left out here, so a late one is dropped whatever its id.
        if (request == nullptr && message.what != MSG_THINK_RESULT &&
            std::find(fTrainings.begin(), fTrainings.end(), id) != fTrainings.end()) {
            return false;
        }
        if (request == nullptr || request->answered) {
            // The trace is written without the lock, so that it holds up no other thread.
            guard.unlock();
            TraceDropped(message, id,
                         request == nullptr ? "no window waits for this request"
                                            : "the request has had its notification");
            return true;
        }
    } else {
        request = MatchWithoutId(message.what);
        if (request == nullptr) {
            // A verdict nobody waits for is never shown; other notifications without an id
            // (a training's end, an error of the server's own) are the application's.
            if (message.what != MSG_THINK_RESULT) {
                return false;
            }
            guard.unlock();
            TraceDropped(message, 0, "no test waits for a verdict");
            return true;
        }
    }
    request->notification = message;
    request->answered = true;
    // Wakes all, since waiters for different requests share the condition and a single wake-up
    // could reach the wrong one.
    fChanged.notify_all();
    return true;
}

PendingRequests::Request* PendingRequests::MatchWithoutId(uint32 what)
{
    // The list is in opening order, so the first fit is the oldest request.
    for (Request& request : fOpen) {
        if (request.answered) {
            continue;
        }
        switch (what) {
        case MSG_THINK_RESULT:
            // A test still in kSent fits too, as its verdict may arrive before Replied() is
            // called.
            if (request.kind == Kind::kThink && request.phase != Phase::kRefused) {
                return &request;
            }
            break;
        case MSG_LEARNING_DONE:
            if (request.kind == Kind::kLesson && request.phase == Phase::kAccepted) {
                return &request;
            }
            break;
        case MSG_SERVER_ERROR:
            if (request.phase == Phase::kRefused ||
                (request.kind == Kind::kLesson && request.phase == Phase::kAccepted)) {
                return &request;
            }
            break;
        default:
            break;
        }
    }
    return nullptr;
}

PendingRequests::Request* PendingRequests::Find(int64 id)
{
    for (Request& request : fOpen) {
        if (request.id == id) {
            return &request;
        }
    }
    return nullptr;
}

void PendingRequests::TraceDropped(const BMessage& message, int64 id, const char* why)
{
    bkit::TraceEvent("notification-dropped")
        .Add("what", CodeText(message.what))
        .Add("request", id)
        .Add("reason", why)
        .Write();
}
