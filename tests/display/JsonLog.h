/*
 * A file of JSON lines that another process appends to (the kit's trace, a test program's
 * log), read as it grows. Waits are on the file's changes (inotify) with a deadline, and end
 * early when a watched process exits. Lines that are not JSON are kept as errors.
 */
#pragma once

#include "JsonValue.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class JsonLog {
public:
    explicit JsonLog(std::string path);
    ~JsonLog();
    JsonLog(const JsonLog&) = delete;
    JsonLog& operator=(const JsonLog&) = delete;

    const std::string& Path() const { return fPath; }

    // Reads the complete lines added since the last read.
    void Refresh();
    const std::vector<JsonValue>& Entries() const { return fEntries; }
    // Lines that did not parse.
    const std::vector<std::string>& BadLines() const { return fBadLines; }

    using Predicate = std::function<bool(const JsonValue&)>;
    // Waits for the first entry at index from or later that matches. *index, when given,
    // receives its index. Ends at the deadline, or when exitDescriptor (a process descriptor,
    // -1 for none) says that the writer has ended and the file holds no match.
    std::optional<JsonValue> WaitFor(const Predicate& match, std::chrono::milliseconds timeout,
                                     size_t from = 0, size_t* index = nullptr,
                                     int exitDescriptor = -1);
    // Entries with "event" equal to name.
    static Predicate Event(const std::string& name);

    // All lines so far, for messages of failed tests.
    std::string Dump() const;

private:
    std::string fPath;
    int fNotify = -1;
    size_t fOffset = 0;
    std::string fPartial;
    std::vector<JsonValue> fEntries;
    std::vector<std::string> fLines;
    std::vector<std::string> fBadLines;
};

} // namespace e2e
