#include <bkit/KitThread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bkit {

thread_id CurrentThread()
{
    static thread_local thread_id id = static_cast<thread_id>(gettid());
    return id;
}

void ContractBroken(const char* contract, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: thread contract broken: %s\n", file, line, contract);
    std::abort();
}

struct ThreadRecord {
    enum class Phase : uint8 { kStarting, kRunning, kFinishing, kDone };

    std::string name;
    std::thread thread;
    thread_id id = -1;
    Phase phase = Phase::kStarting;
    // Kept by the table (a looper's thread) rather than by a KitThread object.
    bool kept = false;
};

namespace {

thread_local ThreadRecord* tRecord = nullptr;

struct ThreadTable {
    std::mutex mutex;
    std::condition_variable condition;
    std::list<std::shared_ptr<ThreadRecord>> records;

    std::mutex hooksMutex;
    std::vector<std::function<void()>> hooks;
};

ThreadTable& Table()
{
    // Never destroyed: a thread still running at exit must not meet a destroyed table.
    static ThreadTable* table = new ThreadTable;
    return *table;
}

// Runs body, reporting an exception that escapes it instead of letting it end the process.
bool RunBehindBarrier(const std::string& name, const std::function<void()>& body)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread \"%s\": ended by an exception: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "thread \"%s\": ended by an unknown exception\n", name.c_str());
    }
    return false;
}

void SetPhase(ThreadRecord& record, ThreadRecord::Phase phase)
{
    ThreadTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    record.phase = phase;
    table.condition.notify_all();
}

// Takes the kept records of the threads that have reached `from` or a later phase out of the
// table (never the caller's own). Called with the table locked.
std::vector<std::shared_ptr<ThreadRecord>> TakeFinished(ThreadTable& t, ThreadRecord::Phase from)
{
    std::vector<std::shared_ptr<ThreadRecord>> finished;
    thread_id self = CurrentThread();
    for (auto it = t.records.begin(); it != t.records.end();) {
        const ThreadRecord& r = **it;
        if (r.kept && r.phase >= from && r.id != self) {
            finished.push_back(*it);
            it = t.records.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

// Starts a thread for the record and waits until it knows its id. Called with the table locked.
status_t Launch(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadRecord>& record,
                std::function<void()> body)
{
    ThreadTable& t = Table();
    try {
        record->thread = std::thread([record, body = std::move(body)] {
            {
                std::lock_guard<std::mutex> started(Table().mutex);
                record->id = CurrentThread();
                record->phase = ThreadRecord::Phase::kRunning;
                Table().condition.notify_all();
            }
            tRecord = record.get();
            RunBehindBarrier(record->name, body);
            tRecord = nullptr;
            SetPhase(*record, ThreadRecord::Phase::kDone);
        });
    } catch (const std::system_error&) {
        return B_NO_MEMORY;
    }
    t.records.push_back(record);
    t.condition.wait(lock, [&] { return record->id != -1; });
    return B_OK;
}

void Remove(const std::shared_ptr<ThreadRecord>& record)
{
    ThreadTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.records.remove(record);
}

} // namespace

KitThread::KitThread() = default;

KitThread::~KitThread()
{
    if (fRecord == nullptr) {
        return;
    }
    if (IsCaller()) {
        // Deleted by its own thread: nobody is left to join it.
        fRecord->thread.detach();
        Remove(fRecord);
        return;
    }
    Join();
}

status_t KitThread::Start(const char* name, std::function<void()> body)
{
    if (fRecord != nullptr) {
        return B_NOT_ALLOWED;
    }
    auto record = std::make_shared<ThreadRecord>();
    record->name = name != nullptr ? name : "";
    // Set before the thread starts, so that the thread itself can ask IsCaller().
    fRecord = record;
    ThreadTable& t = Table();
    std::unique_lock<std::mutex> lock(t.mutex);
    status_t status = Launch(lock, record, std::move(body));
    if (status != B_OK) {
        fRecord.reset();
    }
    return status;
}

status_t KitThread::Join()
{
    if (fRecord == nullptr) {
        return B_OK;
    }
    if (IsCaller()) {
        return B_NOT_ALLOWED;
    }
    fRecord->thread.join();
    Remove(fRecord);
    fRecord.reset();
    return B_OK;
}

bool KitThread::IsJoinable() const
{
    return fRecord != nullptr;
}

thread_id KitThread::Id() const
{
    return fRecord != nullptr ? fRecord->id : -1;
}

bool KitThread::IsCaller() const
{
    return fRecord != nullptr && fRecord->id == CurrentThread();
}

thread_id KitThread::StartKept(const char* name, std::function<void()> body)
{
    ThreadTable& t = Table();
    auto record = std::make_shared<ThreadRecord>();
    record->name = name != nullptr ? name : "";
    record->kept = true;
    std::vector<std::shared_ptr<ThreadRecord>> finished;
    {
        std::unique_lock<std::mutex> lock(t.mutex);
        // Only threads whose bodies have returned: the caller may hold locks (a window that is
        // being shown holds its own and the placement's), and a thread that is still cleaning
        // up after its loop may be waiting for one of them, or for something the caller does
        // next.
        finished = TakeFinished(t, ThreadRecord::Phase::kDone);
        if (status_t status = Launch(lock, record, std::move(body)); status != B_OK) {
            t.records.insert(t.records.end(), finished.begin(), finished.end());
            return status;
        }
    }
    // Reap the threads that have finished since the last start, outside the lock.
    for (auto& r : finished) {
        r->thread.join();
    }
    return record->id;
}

status_t KitThread::JoinKept(thread_id thread)
{
    if (thread < 0) {
        return B_BAD_THREAD_ID;
    }
    if (thread == CurrentThread()) {
        return B_NOT_ALLOWED;
    }
    ThreadTable& t = Table();
    std::shared_ptr<ThreadRecord> record;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.records.begin(); it != t.records.end(); ++it) {
            if ((*it)->kept && (*it)->id == thread) {
                record = *it;
                t.records.erase(it);
                break;
            }
        }
    }
    if (record == nullptr) {
        return B_BAD_THREAD_ID;
    }
    record->thread.join();
    return B_OK;
}

void KitThread::JoinFinished()
{
    ThreadTable& t = Table();
    std::vector<std::shared_ptr<ThreadRecord>> finished;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        finished = TakeFinished(t, ThreadRecord::Phase::kFinishing);
    }
    for (auto& r : finished) {
        r->thread.join();
    }
}

int32 KitThread::CountKept()
{
    ThreadTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    int32 count = 0;
    for (const auto& r : t.records) {
        count += r->kept ? 1 : 0;
    }
    return count;
}

void KitThread::MarkFinishing()
{
    if (tRecord != nullptr) {
        SetPhase(*tRecord, ThreadRecord::Phase::kFinishing);
    }
}

bool KitThread::RunHere(const char* name, const std::function<void()>& body)
{
    auto record = std::make_shared<ThreadRecord>();
    record->name = name != nullptr ? name : "";
    record->id = CurrentThread();
    record->phase = ThreadRecord::Phase::kRunning;
    {
        ThreadTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.records.push_back(record);
    }
    bool finished = RunBehindBarrier(record->name, body);
    Remove(record);
    return finished;
}

void KitThread::AtLoopEnd(std::function<void()> hook)
{
    ThreadTable& t = Table();
    std::lock_guard<std::mutex> guard(t.hooksMutex);
    t.hooks.push_back(std::move(hook));
}

void KitThread::RunLoopEndHooks()
{
    ThreadTable& t = Table();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> guard(t.hooksMutex);
        hooks.swap(t.hooks);
    }
    // Run outside the lock: a hook may join threads that add hooks of their own.
    for (std::function<void()>& hook : hooks) {
        RunBehindBarrier("loop-end hook", hook);
    }
}

} // namespace bkit
