/*
 * Formats each message into a bounded buffer and writes it to standard error behind a prefix whose
 * form is chosen once per process; the three public functions differ only in the priority they
 * pass.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana {

namespace {

__attribute__((format(printf, 2, 0))) void Write(int priority, const char* format, va_list args)
{
    // Whether stderr is the journal does not change while the server runs.
    static const bool journal = IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
    static std::mutex lock;
    // A longer text is cut to 1023 characters.
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> guard(lock);
    if (journal) {
        std::fprintf(stderr, "<%d>%s\n", priority, line);
    } else {
        std::fprintf(stderr, "veltrana: %s\n", line);
    }
    std::fflush(stderr);
}

} // namespace

bool IsJournalStream(int fd, const char* journalStream)
{
    if (journalStream == nullptr) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    int used = 0;
    // %n does not count towards the result, so 2 means both numbers were read. For "8:123x" `used`
    // is 5, where an x stands instead of the end, and the value is refused.
    if (std::sscanf(journalStream, "%llu:%llu%n", &device, &inode, &used) != 2 ||
        journalStream[used] != '\0') {
        return false;
    }
    struct stat info {};
    // The variable can outlive a redirection of the descriptor, so both numbers must match.
    return ::fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(6, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(4, format, args);
    va_end(args);
}

void LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(3, format, args);
    va_end(args);
}

} // namespace veltrana
