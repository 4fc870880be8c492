/*
 * Turns termination signals into bytes in a pipe, so that quitting runs on an ordinary thread
 * instead of inside a signal handler. Install() makes the pipe and hooks the signals; the reader
 * waits on ReadFd() and calls Drain(). Until SetWatched(true) a signal keeps its default effect.
 */
#include <bkit/QuitSignals.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace bkit {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> gReadFd{-1};
std::atomic<int> gWriteFd{-1};
std::atomic<bool> gWatched{false};

// Async-signal-safe: a write into the pipe, or the default effect when nobody would read it.
void OnSignal(int signal)
{
    int saved = errno;
    int fd = gWriteFd.load();
    if (gWatched.load() && fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe loses the byte harmlessly, as others already wait to be read.
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    } else {
        ::signal(signal, SIG_DFL);
        // The signal is blocked while its handler runs, so this one strikes on return.
        raise(signal);
    }
    errno = saved;
}

} // namespace

status_t QuitSignals::Install()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (gReadFd.load() < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return B_NO_MEMORY;
        }
        gReadFd.store(fds[0]);
        gWriteFd.store(fds[1]);
    }
    for (int signal : kSignals) {
        struct sigaction current {};
        // Only default actions are replaced: a SIGHUP ignored under nohup stays ignored.
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        struct sigaction wanted {};
        wanted.sa_handler = OnSignal;
        sigemptyset(&wanted.sa_mask);
        // The second signal ends the process, should the application refuse to quit.
        wanted.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(signal, &wanted, nullptr);
    }
    return B_OK;
}

int QuitSignals::ReadFd()
{
    return gReadFd.load();
}

void QuitSignals::SetWatched(bool watched)
{
    gWatched.store(watched);
}

bool QuitSignals::Drain()
{
    int fd = gReadFd.load();
    bool any = false;
    unsigned char buffer[16];
    // The pipe is non-blocking, so an empty one ends the loop; three signals give one true.
    while (fd >= 0 && read(fd, buffer, sizeof(buffer)) > 0) {
        any = true;
    }
    return any;
}

} // namespace bkit
