/*
 * Holds a looper's incoming messages in a deque that shares one mutex with the loop state. Post()
 * adds from the calling thread; Next() blocks until there is a message or the state leaves
 * kRunning, so MarkRunning() has to come before the loop. RequestQuit(), Stop() and Close() change
 * the state and wake that wait, and Resume() undoes a quit request. Close() is final: later posts
 * fail and no method here leaves kClosed.
 */
#include <bkit/LooperPort.h>

#include <Looper.h>
#include <bkit/ReplyChannel.h>

namespace bkit {

// The token is read once, here; Close() clears fLooper but leaves the token as it is.
LooperPort::LooperPort(BLooper* looper) : fLooper(looper), fLooperToken(looper->Token()) {}

LooperPort::~LooperPort() = default;

status_t LooperPort::Post(std::unique_ptr<BMessage> message, bool front)
{
    if (message == nullptr) {
        return B_BAD_VALUE;
    }
    std::unique_lock<std::mutex> lock(fMutex);
    if (fState == LoopState::kClosed) {
        // Deleted outside the lock: its reply channel may answer a waiting sender.
        lock.unlock();
        message.reset();
        return B_BAD_PORT_ID;
    }
    size_t bytes = MessagePrivate::Footprint(*message);
    // Posts to the front skip both limits, so they get in even when the queue is full. With a
    // limit of 2 messages, a third ordinary post returns B_WOULD_BLOCK.
    if (!front && (fQueue.size() >= fMaxMessages || fQueuedBytes + bytes > fMaxBytes)) {
        lock.unlock();
        message.reset();
        return B_WOULD_BLOCK;
    }
    MessagePrivate::SetDelivered(*message, true);
    fQueuedBytes += bytes;
    if (front) {
        fQueue.push_front({std::move(message), bytes});
    } else {
        fQueue.push_back({std::move(message), bytes});
    }
    fCondition.notify_one();
    return B_OK;
}

std::unique_ptr<BMessage> LooperPort::Next()
{
    std::unique_lock<std::mutex> lock(fMutex);
    fCondition.wait(lock, [this] { return !fQueue.empty() || fState != LoopState::kRunning; });
    // The state is tested before the queue, so a quit request wins over waiting messages. They
    // stay queued until Resume() lets the loop take them or Close() drops them.
    if (fState != LoopState::kRunning) {
        return nullptr;
    }
    std::unique_ptr<BMessage> message = std::move(fQueue.front().message);
    // Subtracts the size recorded by Post(), not a new measurement, so the total returns to zero
    // when the queue empties.
    fQueuedBytes -= fQueue.front().bytes;
    fQueue.pop_front();
    return message;
}

void LooperPort::Close()
{
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fState = LoopState::kClosed;
        fLooper = nullptr;
        dropped.swap(fQueue);
        fQueuedBytes = 0;
        fCondition.notify_all();
    }
    // Deleting the messages answers B_NO_REPLY to the senders that wait on them.
    dropped.clear();
}

void LooperPort::SetLimits(size_t maxMessages, size_t maxBytes)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fMaxMessages = maxMessages;
    fMaxBytes = maxBytes;
}

size_t LooperPort::QueuedMessages() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fQueue.size();
}

size_t LooperPort::QueuedBytes() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fQueuedBytes;
}

bool LooperPort::IsOpen() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fState != LoopState::kClosed;
}

BLooper* LooperPort::Looper() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fLooper;
}

LoopState LooperPort::State() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fState;
}

void LooperPort::MarkRunning()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fState != LoopState::kClosed) {
        fState = LoopState::kRunning;
    }
}

void LooperPort::MarkIdle()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fState != LoopState::kClosed) {
        fState = LoopState::kIdle;
    }
}

bool LooperPort::RequestQuit()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fState != LoopState::kRunning) {
        return false;
    }
    fState = LoopState::kQuitAsked;
    fCondition.notify_all();
    return true;
}

void LooperPort::Resume()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fState == LoopState::kQuitAsked) {
        fState = LoopState::kRunning;
    }
}

void LooperPort::MarkQuitting()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fState == LoopState::kRunning || fState == LoopState::kQuitAsked) {
        fState = LoopState::kQuitting;
    }
}

// Stop() and EndLoop() accept the same three states and move on to one that neither accepts, so
// whichever comes first returns true and the other returns false.
bool LooperPort::Stop()
{
    std::lock_guard<std::mutex> lock(fMutex);
    switch (fState) {
    case LoopState::kRunning:
    case LoopState::kQuitAsked:
    case LoopState::kQuitting:
        fState = LoopState::kStopping;
        fCondition.notify_all();
        return true;
    default:
        return false;
    }
}

bool LooperPort::EndLoop()
{
    std::lock_guard<std::mutex> lock(fMutex);
    switch (fState) {
    case LoopState::kRunning:
    case LoopState::kQuitAsked:
    case LoopState::kQuitting:
        fState = LoopState::kEnded;
        return true;
    default:
        return false;
    }
}

bool LooperPort::IsQuitting() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Relies on the declaration order of LoopState: the states from kQuitting on must follow the
    // ones in which the loop may still go on.
    return fState >= LoopState::kQuitting;
}

} // namespace bkit
