#include <DisplayBackend.h>
#include <bkit/WindowRegistry.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace bkit {

namespace {

std::mutex& BackendLock()
{
    static std::mutex lock;
    return lock;
}

std::unique_ptr<DisplayBackend>& Installed()
{
    static std::unique_ptr<DisplayBackend> backend;
    return backend;
}

BackendFactory& DefaultFactory()
{
    static BackendFactory factory = nullptr;
    return factory;
}

} // namespace

DisplayBackend& Display()
{
    std::lock_guard<std::mutex> guard(BackendLock());
    std::unique_ptr<DisplayBackend>& backend = Installed();
    if (backend == nullptr) {
        BackendFactory factory = DefaultFactory();
        if (factory == nullptr) {
            std::fprintf(stderr, "No display backend is available.\n");
            std::exit(1);
        }
        backend = factory();
        if (backend == nullptr) {
            std::fprintf(stderr, "The display could not be opened.\n");
            std::exit(1);
        }
        // A backend made here ends with the application's loop, so its thread does not outlive
        // Run(). One that a caller installed is the caller's to remove.
        const DisplayBackend* made = backend.get();
        AtLoopEnd([made] {
            std::unique_ptr<DisplayBackend> old;
            {
                std::lock_guard<std::mutex> lock(BackendLock());
                if (Installed().get() == made)
                    old = std::move(Installed());
            }
        });
    }
    return *backend;
}

void InstallDisplayBackend(std::unique_ptr<DisplayBackend> backend)
{
    std::unique_ptr<DisplayBackend> old;
    {
        std::lock_guard<std::mutex> guard(BackendLock());
        old = std::move(Installed());
        Installed() = std::move(backend);
    }
    // The old backend is deleted outside the lock: its destructor may join threads that
    // measure fonts.
}

void UninstallDisplayBackend()
{
    std::unique_ptr<DisplayBackend> old;
    {
        std::lock_guard<std::mutex> guard(BackendLock());
        old = std::move(Installed());
    }
}

bool HasDisplayBackend()
{
    std::lock_guard<std::mutex> guard(BackendLock());
    return Installed() != nullptr;
}

void RegisterDefaultBackendFactory(BackendFactory factory)
{
    std::lock_guard<std::mutex> guard(BackendLock());
    DefaultFactory() = factory;
}

} // namespace bkit
