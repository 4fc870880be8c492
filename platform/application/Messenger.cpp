/*
 * Sends messages to a looper of this process or to another application. A messenger holds the
 * looper's port or a remote target, or neither, as after a failed constructor; no constructor sets
 * both. Sending therefore tests fPort first and falls back to fRemote, and with neither it gives
 * B_BAD_PORT_ID. A local send posts a marked copy of the message, and one that wants a reply then
 * waits for the answer on an object handed to the copy's reply channel.
 */
#include <Messenger.h>

#include <Application.h>
#include <Handler.h>
#include <Looper.h>
#include <Message.h>
#include <bkit/HandlerRegistry.h>
#include <bkit/LocalReply.h>
#include <bkit/LooperPort.h>
#include <bkit/LooperPrivate.h>
#include <bkit/RemoteTarget.h>
#include <bkit/Roster.h>

#include <exception>
#include <strings.h>
#include <unistd.h>

namespace {

// No exception (out of memory, most likely) leaves the kit through a send.
status_t SendRemote(bkit::remote::RemoteTarget& target, const BMessage& message, BMessage* reply,
                    bigtime_t deliveryTimeout, bigtime_t replyTimeout) noexcept
{
    try {
        return target.Send(message, reply, deliveryTimeout, replyTimeout);
    } catch (const std::exception&) {
        // Whatever std::exception was thrown, the caller sees B_NO_MEMORY; an exception of another
        // kind would meet the noexcept and end the process.
        return B_NO_MEMORY;
    }
}

} // namespace

BMessenger::BMessenger() = default;

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
    status_t status = B_OK;
    if (handler != nullptr) {
        BLooper* owner = handler->Looper();
        if (owner == nullptr) {
            status = B_BAD_HANDLER;
        } else if (looper != nullptr && looper != owner) {
            status = B_MISMATCHED_LOOPER;
        } else {
            fPort = owner->Port();
            fHandlerToken = handler->Token();
            fPreferredTarget = false;
        }
    } else if (looper != nullptr) {
        // The token stays -1 and fPreferredTarget stays true, so the messenger names no particular
        // handler and Target() returns null while still reporting the looper.
        fPort = looper->Port();
    } else {
        status = B_BAD_VALUE;
    }
    if (result != nullptr) {
        *result = status;
    }
}

BMessenger::BMessenger(const char* signature, team_id team, status_t* result)
{
    status_t status = B_OK;
    if (signature == nullptr || signature[0] == '\0') {
        status = B_BAD_VALUE;
    } else if (be_app != nullptr && strcasecmp(signature, be_app->Signature()) == 0 &&
               (team < 0 || team == getpid())) {
        // This very application: a local messenger to its looper.
        fPort = be_app->Port();
    } else {
        std::string path;
        team_id found = -1;
        status = bkit::roster::Find(signature, &path, &found);
        // A negative team accepts whichever application was found. Otherwise it must match: with
        // 812 asked for and 640 found, the result is B_BAD_TEAM_ID and the messenger stays
        // invalid.
        if (status == B_OK && team >= 0 && found != team) {
            status = B_BAD_TEAM_ID;
        }
        if (status == B_OK) {
            fRemote = std::make_shared<bkit::remote::RemoteTarget>(path, found);
        }
    }
    if (result != nullptr) {
        *result = status;
    }
}

BMessenger::BMessenger(const BMessenger& other) = default;
BMessenger& BMessenger::operator=(const BMessenger& other) = default;

BMessenger::BMessenger(BMessenger&& other) noexcept
    : fPort(std::move(other.fPort)), fHandlerToken(other.fHandlerToken),
      fPreferredTarget(other.fPreferredTarget), fRemote(std::move(other.fRemote))
{
    other.Reset();
}

BMessenger& BMessenger::operator=(BMessenger&& other) noexcept
{
    // Without this test a self-move would end in Reset() and wipe the messenger.
    if (this != &other) {
        fPort = std::move(other.fPort);
        fHandlerToken = other.fHandlerToken;
        fPreferredTarget = other.fPreferredTarget;
        fRemote = std::move(other.fRemote);
        other.Reset();
    }
    return *this;
}

void BMessenger::Reset() noexcept
{
    fPort.reset();
    fHandlerToken = -1;
    fPreferredTarget = true;
    fRemote.reset();
}
BMessenger::~BMessenger() = default;

bool BMessenger::IsValid() const
{
    if (fPort != nullptr) {
        return fPort->IsOpen();
    }
    // For a remote target this only says that one was found at construction; nothing is asked of
    // the application here, so a send can still fail.
    return fRemote != nullptr;
}

bool BMessenger::IsTargetLocal() const
{
    return fPort != nullptr;
}

BHandler* BMessenger::Target(BLooper** looper) const
{
    BLooper* owner = fPort != nullptr ? fPort->Looper() : nullptr;
    if (looper != nullptr) {
        *looper = owner;
    }
    if (owner == nullptr || fPreferredTarget) {
        return nullptr;
    }
    BHandler* handler = bkit::handlers::Resolve(fHandlerToken);
    // The handler may have been removed or moved to another looper since the messenger was made,
    // so a token that still resolves is not enough.
    return handler != nullptr && handler->Looper() == owner ? handler : nullptr;
}

bool BMessenger::LockTarget() const
{
    BLooper* owner = fPort != nullptr ? fPort->Looper() : nullptr;
    return owner != nullptr && owner->Lock();
}

status_t BMessenger::LockTargetWithTimeout(bigtime_t timeout) const
{
    BLooper* owner = fPort != nullptr ? fPort->Looper() : nullptr;
    if (owner == nullptr) {
        return B_BAD_PORT_ID;
    }
    return owner->LockWithTimeout(timeout);
}

team_id BMessenger::Team() const
{
    if (fPort != nullptr) {
        return getpid();
    }
    return fRemote != nullptr ? fRemote->Team() : -1;
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
    BMessage message(command);
    return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler* replyTo, bigtime_t timeout) const
{
    if (message == nullptr) {
        return B_BAD_VALUE;
    }
    if (fPort == nullptr) {
        if (fRemote == nullptr) {
            return B_BAD_PORT_ID;
        }
        return SendRemote(*fRemote, *message, nullptr, timeout, 0);
    }
    // Post() takes ownership, and the target and reply channel are written into the message, so
    // both happen on a copy and the caller's message stays unmarked.
    auto copy = std::make_unique<BMessage>(*message);
    bkit::MessagePrivate::SetTarget(*copy, fHandlerToken, fPreferredTarget);
    if (replyTo != nullptr) {
        bkit::MessagePrivate::SetReplyChannel(*copy,
                                              std::make_shared<bkit::HandlerReplyChannel>(replyTo));
    }
    return fPort->Post(std::move(copy));
}

status_t BMessenger::SendMessage(uint32 command, BMessage* reply) const
{
    BMessage message(command);
    return SendMessage(&message, reply);
}

status_t BMessenger::SendMessage(BMessage* message, BMessage* reply, bigtime_t deliveryTimeout,
                                 bigtime_t replyTimeout) const
{
    if (message == nullptr || reply == nullptr) {
        return B_BAD_VALUE;
    }
    if (fPort == nullptr) {
        if (fRemote == nullptr) {
            return B_BAD_PORT_ID;
        }
        return SendRemote(*fRemote, *message, reply, deliveryTimeout, replyTimeout);
    }
    // The looper's own thread would wait for itself.
    if (fPort->Thread() == bkit::CurrentThread()) {
        return B_MESSAGE_TO_SELF;
    }

    // Shared and on the heap, not on the stack, because this call can time out and return while
    // the posted message is still waiting for its answer.
    auto wait = std::make_shared<bkit::ReplyWait>();
    auto copy = std::make_unique<BMessage>(*message);
    bkit::MessagePrivate::SetTarget(*copy, fHandlerToken, fPreferredTarget);
    bkit::MessagePrivate::SetReplyChannel(*copy, std::make_shared<bkit::WaitingReplyChannel>(wait));
    status_t status = fPort->Post(std::move(copy));
    if (status != B_OK) {
        return status;
    }

    // Never wait on another looper while holding our own.
    BLooper* own = BLooper::LooperForThread();
    // Otherwise two loopers could block each other: this one waiting for a reply while the other
    // needs this one's lock to produce it. State guarded by that lock can therefore change during
    // the call, and callers must not rely on it afterwards. A thread without a looper has nothing
    // to release.
    int32 held = own != nullptr ? bkit::LooperPrivate::Of(own).lock.ReleaseAll() : 0;
    // The wait fills *reply, marked as a delivered reply, only when the answer came.
    status = wait->Wait(replyTimeout, reply);
    if (own != nullptr) {
        bkit::LooperPrivate::Of(own).lock.Reacquire(held);
    }
    return status;
}

bool BMessenger::operator==(const BMessenger& other) const
{
    // One port is enough to enter here, so a local and a remote messenger compare unequal through
    // their differing fPort.
    if (fPort != nullptr || other.fPort != nullptr) {
        return fPort == other.fPort && fHandlerToken == other.fHandlerToken &&
               fPreferredTarget == other.fPreferredTarget;
    }
    // Neither side is local now. Two null targets are equal, so two default-made messengers match;
    // one null target against a real one does not.
    if (fRemote == nullptr || other.fRemote == nullptr) {
        return fRemote == other.fRemote;
    }
    // Compared by value, since messengers made separately for the same application own different
    // RemoteTarget objects.
    return fRemote->Path() == other.fRemote->Path() && fRemote->Team() == other.fRemote->Team();
}
