/*
 * Follows a growing file of JSON lines and waits for one that matches. Refresh takes in what was
 * added since fOffset, keeps an unfinished line in fPartial and sorts whole lines into entries and
 * bad lines. WaitFor takes turns between Refresh and a poll on the folder's watch and, if given, a
 * process's descriptor. Refresh only appends entries, so an index stays good for later waits.
 * There is no locking: one thread at a time may use a log.
 */
#include "JsonLog.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace e2e {

JsonLog::JsonLog(std::string path) : fPath(std::move(path))
{
    // Non-blocking, so the loop in WaitFor that empties the watch ends when no events are left.
    fNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fNotify >= 0) {
        // The folder, not the file: the file may not exist yet.
        const size_t slash = fPath.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : fPath.substr(0, slash);
        inotify_add_watch(fNotify, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    }
}

JsonLog::~JsonLog()
{
    if (fNotify >= 0) {
        close(fNotify);
    }
}

void JsonLog::Refresh()
{
    const int fd = open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that does not exist yet is no error; the next call tries again.
        return;
    }
    if (lseek(fd, static_cast<off_t>(fOffset), SEEK_SET) >= 0) {
        char buffer[8192];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            fOffset += static_cast<size_t>(got);
            fPartial.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    size_t start = 0;
    for (size_t nl = fPartial.find('\n'); nl != std::string::npos;
         nl = fPartial.find('\n', start)) {
        const std::string line = fPartial.substr(start, nl - start);
        start = nl + 1;
        if (line.empty()) {
            continue;
        }
        JsonValue value;
        if (JsonValue::Parse(line, &value)) {
            fEntries.push_back(std::move(value));
            fLines.push_back(line);
        } else {
            fBadLines.push_back(line);
        }
    }
    // Drops the lines handled above. After "a\nb" only "b" stays, to be completed by a later read.
    fPartial.erase(0, start);
}

std::optional<JsonValue> JsonLog::WaitFor(const Predicate& match, std::chrono::milliseconds timeout,
                                          size_t from, size_t* index, int exitDescriptor)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Kept across rounds, so each entry is tested once per wait.
    size_t next = from;
    bool writerGone = false;
    for (;;) {
        Refresh();
        for (; next < fEntries.size(); ++next) {
            if (match(fEntries[next])) {
                if (index != nullptr) {
                    *index = next;
                }
                return fEntries[next];
            }
        }
        // Checked after the search, so the writer's last lines still get their chance to match.
        if (writerGone) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd fds[2] = {{fNotify, POLLIN, 0}, {exitDescriptor, POLLIN, 0}};
        const nfds_t count = exitDescriptor >= 0 ? 2 : 1;
        // Without inotify, look again every few milliseconds.
        const int wait = fNotify >= 0 ? static_cast<int>(left.count())
                                      : static_cast<int>(std::min<long long>(left.count(), 5));
        // Changes to other files in the folder wake this too, and cost only another Refresh.
        poll(fds, count, wait);
        if (fNotify >= 0 && (fds[0].revents & POLLIN)) {
            char events[4096];
            // Events left unread would make every later poll return at once.
            while (read(fNotify, events, sizeof events) > 0) {
            }
        }
        // The writer ended: read what it left, once more, and stop.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
            writerGone = true;
        }
    }
}

JsonLog::Predicate JsonLog::Event(const std::string& name)
{
    // The name is captured by copy, as the predicate outlives the argument.
    return [name](const JsonValue& v) { return v["event"].AsString() == name; };
}

std::string JsonLog::Dump() const
{
    std::string out;
    for (const std::string& line : fLines) {
        out += line + "\n";
    }
    // Bad lines follow all the good ones, not in their place in the file.
    for (const std::string& line : fBadLines) {
        out += "(not JSON) " + line + "\n";
    }
    return out;
}

} // namespace e2e
