#include <DisplayBackend.h>
#include <bkit/KitThread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace bkit {

namespace {

struct Slot {
    std::mutex lock;
    std::shared_ptr<DisplayBackend> backend;
};

Slot& TheSlot()
{
    // Never destroyed: a thread still drawing at exit must not meet a destroyed slot.
    static Slot* slot = new Slot;
    return *slot;
}

// Swaps the installed backend for another; the old one is returned, to be let go of outside the
// lock (its destructor may join a thread that measures fonts).
std::shared_ptr<DisplayBackend> Swap(std::shared_ptr<DisplayBackend> backend)
{
    Slot& slot = TheSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.backend.swap(backend);
    return backend;
}

} // namespace

std::shared_ptr<DisplayBackend> Display()
{
    std::shared_ptr<DisplayBackend> backend;
    {
        Slot& slot = TheSlot();
        std::lock_guard<std::mutex> guard(slot.lock);
        backend = slot.backend;
    }
    if (backend == nullptr) {
        std::fprintf(stderr, "No display backend is installed: the program must install one "
                             "before its first window or font.\n");
        std::abort();
    }
    return backend;
}

void InstallDisplayBackend(std::unique_ptr<DisplayBackend> backend)
{
    (void)Swap(std::move(backend));
}

void InstallDisplayBackendForLoop(std::unique_ptr<DisplayBackend> backend)
{
    std::shared_ptr<DisplayBackend> installed(std::move(backend));
    // The hook knows the backend by a weak reference: once it was replaced and deleted, a later
    // backend at the same address is not the one it installed.
    std::weak_ptr<DisplayBackend> mine = installed;
    (void)Swap(std::move(installed));
    KitThread::AtLoopEnd([mine] {
        // Both are let go of outside the lock.
        std::shared_ptr<DisplayBackend> current = mine.lock();
        std::shared_ptr<DisplayBackend> old;
        if (current == nullptr) {
            return;
        }
        Slot& slot = TheSlot();
        std::lock_guard<std::mutex> guard(slot.lock);
        if (slot.backend == current) {
            old.swap(slot.backend);
        }
    });
}

void UninstallDisplayBackend()
{
    (void)Swap(nullptr);
}

bool HasDisplayBackend()
{
    Slot& slot = TheSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.backend != nullptr;
}

} // namespace bkit
