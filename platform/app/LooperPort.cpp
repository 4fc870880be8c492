/*
 * Queues messages for a looper's thread, bounded by number and bytes. Senders call Post(), the
 * loop takes messages with Next(), and a null from Next() tells the loop to look at its state,
 * such as TakeQuitRequest() or IsOpen(). One mutex guards the queue and the flags, and one
 * condition wakes the loop. After Close() the port refuses messages, though the object itself can
 * still be asked.
 */
#include <bkit/LooperPort.h>

#include <Looper.h>
#include <bkit/ReplyChannel.h>

namespace bkit {

LooperPort::LooperPort(BLooper* looper) : fLooper(looper), fLooperToken(looper->Token()) {}

LooperPort::~LooperPort() = default;

status_t LooperPort::Post(std::unique_ptr<BMessage> message, bool front)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    std::unique_lock<std::mutex> lock(fMutex);
    if (!fOpen) {
        // Deleted outside the lock: its reply channel may answer a waiting sender.
        lock.unlock();
        message.reset();
        return B_BAD_PORT_ID;
    }
    size_t bytes = MessagePrivate::Footprint(*message);
    // Messages for the front pass both limits. With 900 bytes queued and a limit of 1000, a
    // message of 100 still fits and one of 101 does not.
    if (!front && (fQueue.size() >= fMaxMessages || fQueuedBytes + bytes > fMaxBytes)) {
        lock.unlock();
        message.reset();
        return B_WOULD_BLOCK;
    }
    MessagePrivate::SetDelivered(*message, true);
    // The size is stored beside the message, so that Next() subtracts exactly what was added here.
    fQueuedBytes += bytes;
    if (front)
        fQueue.push_front({std::move(message), bytes});
    else
        fQueue.push_back({std::move(message), bytes});
    fCondition.notify_one();
    return B_OK;
}

std::unique_ptr<BMessage> LooperPort::Next()
{
    std::unique_lock<std::mutex> lock(fMutex);
    fCondition.wait(lock, [this] { return !fQueue.empty() || fWoken || !fOpen; });
    // A wake-up goes before queued messages, which stay for the next call. Several wake-ups before
    // one call yield a single null.
    if (fWoken || !fOpen) {
        fWoken = false;
        return nullptr;
    }
    std::unique_ptr<BMessage> message = std::move(fQueue.front().message);
    fQueuedBytes -= fQueue.front().bytes;
    fQueue.pop_front();
    return message;
}

void LooperPort::Wake()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fWoken = true;
    fCondition.notify_all();
}

void LooperPort::Close()
{
    // Declared outside the locked block, so that the messages outlive the lock.
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fOpen = false;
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
    // Messages already queued stay, even above the new limits.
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
    return fOpen;
}

BLooper* LooperPort::Looper() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fLooper;
}

thread_id LooperPort::Thread() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fThread;
}

void LooperPort::SetThread(thread_id thread)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fThread = thread;
}

bool LooperPort::IsQuitting() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fQuitting;
}

void LooperPort::SetQuitting()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fQuitting = true;
}

void LooperPort::RequestQuit()
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Kept apart from fWoken, which Next() clears, so the wish lasts until TakeQuitRequest() reads
    // it.
    fQuitWanted = true;
    fWoken = true;
    fCondition.notify_all();
}

bool LooperPort::TakeQuitRequest()
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Reading and clearing under one lock gives each request to one caller only.
    bool wanted = fQuitWanted;
    fQuitWanted = false;
    return wanted;
}

} // namespace bkit
