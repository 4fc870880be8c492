/*
 * BMessenger: the address of a handler, a looper or another application.
 *
 * A local messenger names a looper's queue and a handler token; it outlives its target safely
 * (sending then fails with B_BAD_PORT_ID). A messenger made from an application signature
 * finds a running application with that signature (it never starts one) and talks to it over
 * the kit's inter-application messaging; a signature that names this very application makes a
 * local messenger to be_app.
 *
 * SendMessage() with a reply blocks the calling thread until the reply arrives, the reply
 * timeout runs out (B_TIMED_OUT), or the receiver is gone or drops the message unanswered
 * (the reply then is B_NO_REPLY). B_INFINITE_TIMEOUT waits without limit.
 *
 * A remote messenger and its copies keep their connections to the target open between sends,
 * so a messenger kept for many messages costs one connection, not one per message. A one-way
 * send to another application returns once the receiver has queued the message (or refused it:
 * its queue is full), so its status tells whether the message arrived.
 */
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <memory>

class BHandler;
class BLooper;
class BMessage;

namespace bkit {
class LooperPort;
namespace remote {
class RemoteTarget;
}
} // namespace bkit

class BMessenger {
public:
    BMessenger();
    BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
               status_t* result = nullptr);
    BMessenger(const char* signature, team_id team = -1, status_t* result = nullptr);
    BMessenger(const BMessenger& other);
    BMessenger& operator=(const BMessenger& other);
    // Moving leaves the source invalid, as a default-made messenger.
    BMessenger(BMessenger&& other) noexcept;
    BMessenger& operator=(BMessenger&& other) noexcept;
    ~BMessenger();

    bool IsValid() const;
    bool IsTargetLocal() const;
    // The local target; null for a remote or invalid messenger.
    BHandler* Target(BLooper** looper) const;
    bool LockTarget() const;
    status_t LockTargetWithTimeout(bigtime_t timeout) const;
    // The team (process id) of the target application; -1 when unknown.
    team_id Team() const;

    // Without a reply. The message is copied; the caller keeps it.
    status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
    status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;
    // With a reply: reply is filled (replaced) with the answer.
    status_t SendMessage(uint32 command, BMessage* reply) const;
    status_t SendMessage(BMessage* message, BMessage* reply,
                         bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                         bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

    bool operator==(const BMessenger& other) const;
    bool operator!=(const BMessenger& other) const { return !(*this == other); }

private:
    // Local target.
    std::shared_ptr<bkit::LooperPort> fPort;
    int32 fHandlerToken = -1;
    bool fPreferredTarget = true;
    // Remote target: the application's socket and the connections kept to it, shared by copies.
    std::shared_ptr<bkit::remote::RemoteTarget> fRemote;

    void Reset() noexcept;
};
