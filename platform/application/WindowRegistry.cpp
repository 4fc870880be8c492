/*
 * Keeps a mutex-guarded, process-wide list of window loopers, each with its shared port and a
 * dialog flag. Registration fills the list, and the snapshot functions copy from it so that
 * callers work without the lock. Quitting at once raises an atomic flag, asks the listed dialogs
 * to quit through their ports, then posts a quit message to the application; the flag stays up
 * until it is reset.
 */
#include <bkit/WindowRegistry.h>

#include <Looper.h>
#include <bkit/LooperPort.h>
#include <bkit/ReplyChannel.h>

#include <AppDefs.h>
#include <Message.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace bkit {
namespace {

struct Entry {
    BLooper* window;
    // Shared ownership keeps the port usable after the looper is deleted, when the raw pointer
    // beside it dangles.
    std::shared_ptr<LooperPort> port;
    bool dialog;
};

std::atomic<bool> gQuittingAtOnce{false};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Registry& TheRegistry()
{
    // Never deleted, so threads still running at exit find the mutex and list intact.
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void RegisterWindow(BLooper* window, bool dialog)
{
    if (window == nullptr) {
        return;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Entry& e : r.entries) {
        // A second registration changes nothing: the dialog flag given first stays.
        if (e.window == window) {
            return;
        }
    }
    r.entries.push_back({window, window->Port(), dialog});
}

void UnregisterWindow(BLooper* window)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase_if(r.entries, [window](const Entry& e) { return e.window == window; });
}

std::vector<BLooper*> Windows()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<BLooper*> windows;
    // A window deleted without unregistering has a closed port; it is not listed.
    for (const Entry& e : r.entries) {
        if (e.port->IsOpen()) {
            windows.push_back(e.window);
        }
    }
    return windows;
}

std::vector<std::shared_ptr<LooperPort>> WindowPorts()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::shared_ptr<LooperPort>> ports;
    for (const Entry& e : r.entries) {
        // Closed ports are copied too, unlike in Windows().
        ports.push_back(e.port);
    }
    return ports;
}

void QuitAtOnce(const std::shared_ptr<LooperPort>& application)
{
    // Set first: a dialog registered after the snapshot below sees it and closes itself.
    gQuittingAtOnce.store(true);
    std::vector<std::shared_ptr<LooperPort>> dialogs;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const Entry& e : r.entries) {
            if (e.dialog) {
                dialogs.push_back(e.port);
            }
        }
    }
    // Works on copied ports with the lock released, so dialogs can unregister meanwhile.
    for (const std::shared_ptr<LooperPort>& port : dialogs) {
        port->RequestQuit();
    }
    if (application == nullptr) {
        return;
    }
    auto quit = std::make_unique<BMessage>(B_QUIT_REQUESTED);
    // The token with false addresses the looper itself, not its preferred handler.
    MessagePrivate::SetTarget(*quit, application->LooperToken(), false);
    application->Post(std::move(quit));
}

bool QuittingAtOnce()
{
    return gQuittingAtOnce.load();
}

void ResetQuitAtOnce()
{
    gQuittingAtOnce.store(false);
}

} // namespace bkit
