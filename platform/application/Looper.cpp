#include <Looper.h>

#include <Application.h>

#include <Message.h>
#include <MessageFilter.h>
#include <bkit/HandlerRegistry.h>
#include <bkit/LocalReply.h>
#include <bkit/LooperPort.h>
#include <bkit/LooperPrivate.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

namespace {

thread_local BLooper* tCurrentLooper = nullptr;

// The loopers started while an application object existed.
struct ApplicationLoopers {
    std::mutex mutex;
    std::vector<std::weak_ptr<bkit::LooperPort>> ports;
};

ApplicationLoopers& TheApplicationLoopers()
{
    // Never destroyed: a looper may start while the process exits.
    static ApplicationLoopers* loopers = new ApplicationLoopers;
    return *loopers;
}

void AddApplicationLooper(const std::shared_ptr<bkit::LooperPort>& port)
{
    ApplicationLoopers& loopers = TheApplicationLoopers();
    std::lock_guard<std::mutex> lock(loopers.mutex);
    // Loopers that are gone are dropped, so the list stays as long as the loopers that live.
    std::erase_if(loopers.ports, [](const std::weak_ptr<bkit::LooperPort>& weak) {
        std::shared_ptr<bkit::LooperPort> held = weak.lock();
        return held == nullptr || !held->IsOpen();
    });
    loopers.ports.push_back(port);
}

// Handlers' filter chains are followed this many times at most when filters keep moving the
// message to another handler.
constexpr int kMaxRetargets = 16;

} // namespace

namespace bkit {

// The recursive lock.

status_t RecursiveLock::Lock(bigtime_t timeout)
{
    thread_id self = CurrentThread();
    std::unique_lock<std::mutex> lock(fMutex);
    if (fOwner == self) {
        fCount++;
        return B_OK;
    }
    auto free = [this] { return fOwner == -1; };
    if (timeout == B_INFINITE_TIMEOUT) {
        fCondition.wait(lock, free);
    } else if (!fCondition.wait_for(
                   lock, std::chrono::microseconds(std::max<bigtime_t>(timeout, 0)), free)) {
        return B_TIMED_OUT;
    }
    fOwner = self;
    fCount = 1;
    return B_OK;
}

void RecursiveLock::Unlock()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fOwner != CurrentThread()) {
        return;
    }
    if (--fCount == 0) {
        fOwner = -1;
        fCondition.notify_one();
    }
}

bool RecursiveLock::IsHeldByCaller() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fOwner == CurrentThread();
}

thread_id RecursiveLock::Owner() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fOwner;
}

int32 RecursiveLock::Count() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fCount;
}

int32 RecursiveLock::ReleaseAll()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fOwner != CurrentThread()) {
        return 0;
    }
    int32 count = fCount;
    fCount = 0;
    fOwner = -1;
    fCondition.notify_one();
    return count;
}

void RecursiveLock::Reacquire(int32 count)
{
    if (count <= 0) {
        return;
    }
    Lock();
    std::lock_guard<std::mutex> lock(fMutex);
    fCount = count;
}

// The loop.

LooperPrivate::LooperPrivate(BLooper* looper) : port(std::make_shared<LooperPort>(looper))
{
    handlers.push_back(looper);
}

LooperPrivate& LooperPrivate::Of(const BLooper* looper)
{
    return *looper->fState;
}

namespace {

// Runs the filters of one list that match the message. False when one skips the message or
// leaves no target. With stopOnRetarget, the list ends when a filter picks another handler.
bool RunFilters(BList* list, BMessage* message, BHandler** target, bool stopOnRetarget)
{
    if (list == nullptr) {
        return true;
    }
    // A filter may add or remove filters; run the ones installed when the message came.
    std::vector<BMessageFilter*> filters;
    filters.reserve(static_cast<size_t>(list->CountItems()));
    for (int32 i = 0; i < list->CountItems(); i++) {
        filters.push_back(static_cast<BMessageFilter*>(list->ItemAt(i)));
    }
    BHandler* start = *target;
    for (BMessageFilter* filter : filters) {
        if (!filter->FiltersAnyCommand() && filter->Command() != message->what) {
            continue;
        }
        if (filter->Filter(message, target) == B_SKIP_MESSAGE || *target == nullptr) {
            return false;
        }
        if (stopOnRetarget && *target != start) {
            return true;
        }
    }
    return true;
}

// Runs the filters of target and then those of every handler a filter sends the message on to.
// Returns the handler to dispatch to, or null when a filter skipped the message or left no
// target.
BHandler* RunHandlerFilters(BMessage* message, BHandler* target)
{
    for (int round = 0; round < kMaxRetargets; round++) {
        BHandler* handler = target;
        if (!RunFilters(handler->FilterList(), message, &target, true)) {
            return nullptr;
        }
        if (target == handler) {
            break;
        }
    }
    return target;
}

} // namespace

void LooperPrivate::HandleMessage(BLooper* looper, std::unique_ptr<BMessage> message)
{
    LooperPrivate& s = Of(looper);
    s.lock.Lock();
    if (s.port->State() == LoopState::kStopping) {
        message.reset();
        s.lock.Unlock();
        return;
    }

    BHandler* target = nullptr;
    if (MessagePrivate::UsesPreferredTarget(*message)) {
        target = s.preferred != nullptr ? s.preferred : looper;
    } else {
        BHandler* handler = handlers::Resolve(MessagePrivate::TargetToken(*message));
        // A handler that was deleted, or moved to another looper, no longer gets the message.
        if (handler != nullptr && handler->Looper() == looper) {
            target = handler;
        }
    }

    BMessage* previous = s.current;
    bool previousDetached = s.currentDetached;
    s.current = message.get();
    s.currentDetached = false;
    try {
        if (target != nullptr && RunFilters(&s.commonFilters, message.get(), &target, false)) {
            target = RunHandlerFilters(message.get(), target);
        } else {
            target = nullptr;
        }
        if (target != nullptr && target->Looper() == looper) {
            looper->DispatchMessage(message.get(), target);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "looper \"%s\": message handling failed: %s\n", looper->Name(),
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "looper \"%s\": message handling failed with an unknown exception\n",
                     looper->Name());
    }
    if (s.currentDetached) {
        (void)message.release();
    }
    s.current = previous;
    s.currentDetached = previousDetached;
    // Deleting an unanswered message answers B_NO_REPLY to a waiting sender.
    message.reset();
    s.lock.Unlock();
}

void LooperPrivate::RunLoop(BLooper* looper)
{
    LooperPrivate& s = Of(looper);
    std::shared_ptr<LooperPort> port = s.port;
    BLooper* outer = tCurrentLooper;
    tCurrentLooper = looper;
    port->SetThread(CurrentThread());
    for (;;) {
        LoopState state = port->State();
        if (state == LoopState::kQuitAsked) {
            // The application quits the windows that remain at shutdown.
            s.lock.Lock();
            if (port->State() == LoopState::kQuitAsked) {
                looper->Quit();
            }
            port->Resume();
            s.lock.Unlock();
            continue;
        }
        if (state != LoopState::kRunning) {
            break;
        }
        std::unique_ptr<BMessage> message = port->Next();
        if (message != nullptr) {
            HandleMessage(looper, std::move(message));
        }
    }
    tCurrentLooper = outer;
}

std::vector<std::shared_ptr<LooperPort>> LooperPrivate::TakeApplicationLoopers()
{
    ApplicationLoopers& loopers = TheApplicationLoopers();
    std::vector<std::weak_ptr<LooperPort>> taken;
    {
        std::lock_guard<std::mutex> lock(loopers.mutex);
        taken.swap(loopers.ports);
    }
    std::vector<std::shared_ptr<LooperPort>> ports;
    for (const std::weak_ptr<LooperPort>& weak : taken) {
        if (std::shared_ptr<LooperPort> port = weak.lock(); port != nullptr && port->IsOpen()) {
            ports.push_back(std::move(port));
        }
    }
    return ports;
}

} // namespace bkit

using bkit::KitThread;
using bkit::LooperPrivate;
using bkit::LoopState;

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : BHandler(name), fState(std::make_unique<LooperPrivate>(this))
{
    // Every message is queued; the queue has no fixed capacity and the kit has no priorities.
    (void)priority;
    (void)portCapacity;
    fLooper = this;
}

BLooper::~BLooper()
{
    LooperPrivate& s = *fState;
    // A looper deleted while its loop still runs in another thread: stop the loop first.
    LoopState state = s.port->State();
    if (state != LoopState::kIdle && state != LoopState::kClosed && !IsLooperThread()) {
        thread_id thread = s.port->Thread();
        s.port->Stop();
        s.lock.ReleaseAll();
        KitThread::JoinKept(thread);
    }
    s.port->Close();
    for (BHandler* handler : s.handlers) {
        if (handler == this) {
            continue;
        }
        handler->fLooper = nullptr;
        if (handler->NextHandler() == this) {
            handler->SetNextHandler(nullptr);
        }
    }
    s.handlers.clear();
    for (int32 i = 0; i < s.commonFilters.CountItems(); i++) {
        delete static_cast<BMessageFilter*>(s.commonFilters.ItemAt(i));
    }
    s.commonFilters.MakeEmpty();
    if (tCurrentLooper == this) {
        tCurrentLooper = nullptr;
    }
    fLooper = nullptr;
}

// Posting.

status_t BLooper::PostMessage(uint32 command)
{
    BMessage message(command);
    return PostMessage(&message, nullptr, nullptr);
}

status_t BLooper::PostMessage(BMessage* message)
{
    return PostMessage(message, nullptr, nullptr);
}

status_t BLooper::PostMessage(uint32 command, BHandler* handler, BHandler* replyTo)
{
    BMessage message(command);
    return PostMessage(&message, handler, replyTo);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo)
{
    if (message == nullptr) {
        return B_BAD_VALUE;
    }
    if (handler != nullptr && handler->Looper() != this) {
        return B_MISMATCHED_LOOPER;
    }
    auto copy = std::make_unique<BMessage>(*message);
    bkit::MessagePrivate::SetTarget(*copy, handler != nullptr ? handler->Token() : -1,
                                    handler == nullptr);
    if (replyTo != nullptr) {
        bkit::MessagePrivate::SetReplyChannel(*copy,
                                              std::make_shared<bkit::HandlerReplyChannel>(replyTo));
    }
    return fState->port->Post(std::move(copy));
}

// Dispatching.

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (message == nullptr || handler == nullptr) {
        return;
    }
    if (message->what == B_QUIT_REQUESTED && handler == this) {
        if (QuitRequested()) {
            Quit();
        }
        return;
    }
    handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message)
{
    BHandler::MessageReceived(message);
}

BMessage* BLooper::CurrentMessage() const
{
    return fState->current;
}

BMessage* BLooper::DetachCurrentMessage()
{
    LooperPrivate& s = *fState;
    if (s.current == nullptr || s.currentDetached) {
        return nullptr;
    }
    s.currentDetached = true;
    return s.current;
}

// Running and quitting.

thread_id BLooper::Run()
{
    std::shared_ptr<bkit::LooperPort> port = fState->port;
    if (port->State() != LoopState::kIdle) {
        return B_BAD_VALUE;
    }
    port->MarkRunning();
    thread_id thread = KitThread::StartKept(Name(), [this, port] {
        LooperPrivate::RunLoop(this);
        KitThread::MarkFinishing();
        // The loop's own thread deletes the looper unless another thread stopped it first.
        bool deleteSelf = port->EndLoop();
        // Waits for a thread that is quitting this looper from outside to let go of it.
        Lock();
        try {
            LoopEnded();
        } catch (...) {
            std::fprintf(stderr, "looper \"%s\": LoopEnded failed\n", Name());
        }
        if (deleteSelf) {
            port->Close();
            delete this;
        } else {
            Unlock();
        }
    });
    if (thread < 0) {
        port->MarkIdle();
        return thread;
    }
    port->SetThread(thread);
    if (be_app != nullptr && be_app != this) {
        AddApplicationLooper(port);
    }
    return thread;
}

void BLooper::Quit()
{
    LooperPrivate& s = *fState;
    LoopState state = s.port->State();
    BKIT_ASSERT_CONTRACT(state == LoopState::kIdle || s.lock.IsHeldByCaller(),
                         "BLooper::Quit() is called with the looper locked");
    if (state == LoopState::kIdle) {
        // Never ran: nothing to stop.
        delete this;
        return;
    }
    if (IsLooperThread()) {
        s.port->MarkQuitting();
        return;
    }
    // From another thread: stop the loop, let go of the lock, join the thread. The port decides
    // whether this thread or the loop's own deletes the looper.
    thread_id thread = s.port->Thread();
    bool deleteHere = s.port->Stop();
    s.lock.ReleaseAll();
    KitThread::JoinKept(thread);
    if (deleteHere) {
        delete this;
    }
}

bool BLooper::QuitRequested()
{
    return true;
}

void BLooper::RunLoopInCurrentThread()
{
    fState->port->MarkRunning();
    LooperPrivate::RunLoop(this);
}

// Locking.

bool BLooper::Lock()
{
    return fState->lock.Lock() == B_OK;
}

void BLooper::Unlock()
{
    fState->lock.Unlock();
}

status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
    return fState->lock.Lock(timeout);
}

bool BLooper::IsLocked() const
{
    return fState->lock.IsHeldByCaller();
}

thread_id BLooper::LockingThread() const
{
    return fState->lock.Owner();
}

int32 BLooper::CountLocks() const
{
    return fState->lock.Count();
}

thread_id BLooper::Thread() const
{
    return fState->port->Thread();
}

bool BLooper::IsLooperThread() const
{
    return fState->port->Thread() == bkit::CurrentThread();
}

// Handlers.

void BLooper::AddHandler(BHandler* handler)
{
    if (handler == nullptr || handler == this) {
        return;
    }
    if (handler->fLooper != nullptr && handler->fLooper != this) {
        return;
    }
    LooperPrivate& s = *fState;
    if (std::find(s.handlers.begin(), s.handlers.end(), handler) != s.handlers.end()) {
        return;
    }
    s.handlers.push_back(handler);
    handler->fLooper = this;
    if (handler->NextHandler() == nullptr) {
        handler->SetNextHandler(this);
    }
}

bool BLooper::RemoveHandler(BHandler* handler)
{
    if (handler == nullptr || handler == this) {
        return false;
    }
    LooperPrivate& s = *fState;
    auto it = std::find(s.handlers.begin(), s.handlers.end(), handler);
    if (it == s.handlers.end()) {
        return false;
    }
    s.handlers.erase(it);
    handler->fLooper = nullptr;
    if (handler->NextHandler() == this) {
        handler->SetNextHandler(nullptr);
    }
    if (s.preferred == handler) {
        s.preferred = nullptr;
    }
    return true;
}

int32 BLooper::CountHandlers() const
{
    return static_cast<int32>(fState->handlers.size());
}

BHandler* BLooper::HandlerAt(int32 index) const
{
    const auto& handlers = fState->handlers;
    if (index < 0 || static_cast<size_t>(index) >= handlers.size()) {
        return nullptr;
    }
    return handlers[static_cast<size_t>(index)];
}

int32 BLooper::IndexOf(BHandler* handler) const
{
    const auto& handlers = fState->handlers;
    auto it = std::find(handlers.begin(), handlers.end(), handler);
    return it == handlers.end() ? -1 : static_cast<int32>(it - handlers.begin());
}

BHandler* BLooper::PreferredHandler() const
{
    return fState->preferred;
}

void BLooper::SetPreferredHandler(BHandler* handler)
{
    // Only a handler of this looper can be preferred; null goes back to the looper itself.
    if (handler != nullptr && handler->Looper() != this) {
        return;
    }
    fState->preferred = handler;
}

void BLooper::AddCommonFilter(BMessageFilter* filter)
{
    if (filter == nullptr || fState->commonFilters.HasItem(filter)) {
        return;
    }
    filter->SetOwner(this, this);
    fState->commonFilters.AddItem(filter);
}

bool BLooper::RemoveCommonFilter(BMessageFilter* filter)
{
    if (!fState->commonFilters.RemoveItem(filter)) {
        return false;
    }
    filter->SetOwner(nullptr, nullptr);
    return true;
}

BLooper* BLooper::LooperForThread()
{
    return tCurrentLooper;
}

std::shared_ptr<bkit::LooperPort> BLooper::Port() const
{
    return fState->port;
}
