/*
 * Keeps one list of window loopers for the whole process, each stored with its port, under a
 * single mutex. The queries copy what they need under the lock and return the copy, so a caller
 * can wait for a window to quit while that window unregisters itself.
 */
#include <bkit/WindowRegistry.h>

#include <Looper.h>
#include <bkit/LooperPort.h>

#include <mutex>
#include <vector>

namespace bkit {
namespace {

struct Entry {
    BLooper* window;
    // The shared hold keeps the port usable after the window is deleted, so Windows() can test it
    // without touching the window.
    std::shared_ptr<LooperPort> port;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Registry& TheRegistry()
{
    // Never deleted, so threads still running during static destruction can use it.
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void RegisterWindow(BLooper* window)
{
    if (window == nullptr)
        return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Entry& e : r.entries)
        if (e.window == window)
            return;
    r.entries.push_back({window, window->Port()});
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
    for (const Entry& e : r.entries)
        if (e.port->IsOpen())
            windows.push_back(e.window);
    return windows;
}

std::vector<std::shared_ptr<LooperPort>> WindowPorts()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::shared_ptr<LooperPort>> ports;
    for (const Entry& e : r.entries)
        ports.push_back(e.port);
    return ports;
}

} // namespace bkit
