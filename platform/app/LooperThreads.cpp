/*
 * Starts threads for loopers and joins them later, through one table of records. Start() enters a
 * record, the new thread publishes its id and at last its end there, and the join functions take a
 * record out under the lock before they join. Whoever removes a record is the one that joins it,
 * so no thread is joined twice. Joins happen without the table's mutex, because an ending thread
 * still needs it to mark itself ended.
 */
#include <bkit/LooperState.h>
#include <bkit/WindowRegistry.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace bkit {

thread_id CurrentThread()
{
    // Cached for each thread, so the system is asked once.
    static thread_local thread_id id = static_cast<thread_id>(gettid());
    return id;
}

namespace {

struct ThreadRecord {
    std::thread thread;
    // Stays -1 until the thread runs; Start() waits for the change.
    thread_id id = -1;
    // The loop has ended and the thread only cleans up; joining it waits no longer than that.
    bool ending = false;
    bool ended = false;
};

// Null in threads that Start() did not create, which makes MarkEnding() do nothing there.
thread_local ThreadRecord* tRecord = nullptr;

struct ThreadTable {
    std::mutex mutex;
    std::condition_variable condition;
    std::list<std::shared_ptr<ThreadRecord>> records;
};

ThreadTable& Table()
{
    // Never destroyed: a thread still running at exit must not meet a destroyed table.
    static ThreadTable* table = new ThreadTable;
    return *table;
}

// Takes the records of the threads that have ended out of the table (never the caller's own).
std::vector<std::shared_ptr<ThreadRecord>> TakeEnded(ThreadTable& t)
{
    std::vector<std::shared_ptr<ThreadRecord>> ended;
    // The caller must hold the table's mutex. Its own record stays, since a thread cannot join
    // itself.
    thread_id self = CurrentThread();
    for (auto it = t.records.begin(); it != t.records.end();) {
        if (((*it)->ended || (*it)->ending) && (*it)->id != self) {
            ended.push_back(*it);
            it = t.records.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

} // namespace

namespace threads {

thread_id Start(std::function<void()> body)
{
    ThreadTable& t = Table();
    std::vector<std::shared_ptr<ThreadRecord>> ended;
    auto record = std::make_shared<ThreadRecord>();
    {
        std::unique_lock<std::mutex> lock(t.mutex);
        ended = TakeEnded(t);
        try {
            // The thread shares ownership of its record, so the record outlives its removal from
            // the table.
            record->thread = std::thread([record, body = std::move(body)] {
                ThreadTable& table = Table();
                {
                    // Blocks until the wait below releases the mutex; by then the record is in the
                    // table and holds its thread.
                    std::lock_guard<std::mutex> started(table.mutex);
                    record->id = CurrentThread();
                    table.condition.notify_all();
                }
                tRecord = record.get();
                body();
                std::lock_guard<std::mutex> done(table.mutex);
                record->ended = true;
                table.condition.notify_all();
            });
        } catch (const std::system_error&) {
            return B_NO_MEMORY;
        }
        t.records.push_back(record);
        t.condition.wait(lock, [&] { return record->id != -1; });
    }
    // Reap the threads that have finished since the last start, outside the lock.
    for (auto& r : ended)
        r->thread.join();
    // Needs no lock: the id is written once, before the wait above could end.
    return record->id;
}

void MarkEnding()
{
    if (tRecord == nullptr)
        return;
    std::lock_guard<std::mutex> lock(Table().mutex);
    tRecord->ending = true;
}

} // namespace threads

status_t JoinLooperThread(thread_id thread)
{
    if (thread < 0)
        return B_BAD_THREAD_ID;
    if (thread == CurrentThread())
        return B_NOT_ALLOWED;
    ThreadTable& t = Table();
    std::shared_ptr<ThreadRecord> record;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.records.begin(); it != t.records.end(); ++it) {
            if ((*it)->id == thread) {
                record = *it;
                // A second caller for the same thread finds no record and gets B_BAD_THREAD_ID.
                t.records.erase(it);
                break;
            }
        }
    }
    if (record == nullptr)
        return B_BAD_THREAD_ID;
    record->thread.join();
    return B_OK;
}

void JoinEndedLooperThreads()
{
    ThreadTable& t = Table();
    std::vector<std::shared_ptr<ThreadRecord>> ended;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        ended = TakeEnded(t);
    }
    for (auto& r : ended)
        r->thread.join();
}

int32 CountLooperThreads()
{
    ThreadTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Counts threads that have ended too, until someone joins them.
    return static_cast<int32>(t.records.size());
}

} // namespace bkit
