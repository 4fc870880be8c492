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
    const DisplayBackend* installed = backend.get();
    InstallDisplayBackend(std::move(backend));
    KitThread::AtLoopEnd([installed] {
        std::shared_ptr<DisplayBackend> old;
        {
            Slot& slot = TheSlot();
            std::lock_guard<std::mutex> guard(slot.lock);
            if (slot.backend.get() == installed)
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
