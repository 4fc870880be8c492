/*
 * Writes events as JSON, one object to a line, to the file named by the BKIT_TRACE environment
 * variable. A TraceEvent gathers its members in fBody through chained Add calls, and Write adds
 * the process id and the time and appends the line. All events share one TraceFile, opened on
 * first use; without it, Write does nothing.
 */
#include <bkit/Trace.h>

#include <OS.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace bkit {

namespace {

struct TraceFile {
    std::mutex lock;
    // Negative while tracing is off, which TraceEnabled and Write test.
    int fd = -1;

    TraceFile()
    {
        const char* path = std::getenv("BKIT_TRACE");
        if (path == nullptr || path[0] == '\0') {
            return;
        }
        // O_APPEND puts each write at the current end, so processes sharing the file do not
        // overwrite one another. O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "BKIT_TRACE: cannot open %s\n", path);
        }
    }
};

TraceFile& File()
{
    // Built once, even if threads race to the first call; later changes to the environment have no
    // effect.
    static TraceFile file;
    return file;
}

std::string FormatNumber(float value)
{
    char buffer[32];
    // Whole numbers come out without a fraction, 12 as "12", and others with up to six significant
    // digits.
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    return buffer;
}

std::string RectJson(BRect rect)
{
    return "[" + FormatNumber(rect.left) + "," + FormatNumber(rect.top) + "," +
           FormatNumber(rect.right) + "," + FormatNumber(rect.bottom) + "]";
}

} // namespace

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not look negative, pass for control
        // characters and get escaped.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    out += "\"";
    return out;
}

bool TraceEnabled()
{
    return File().fd >= 0;
}

// fBody has no braces and is never empty, so each Add can begin with a comma. event must not be
// null.
TraceEvent::TraceEvent(const char* event) : fBody("\"event\":" + JsonQuote(event)) {}

TraceEvent& TraceEvent::Add(const char* name, const std::string& value)
{
    fBody += "," + JsonQuote(name) + ":" + JsonQuote(value);
    return *this;
}

TraceEvent& TraceEvent::Add(const char* name, const char* value)
{
    return Add(name, std::string(value != nullptr ? value : ""));
}

TraceEvent& TraceEvent::Add(const char* name, int64 value)
{
    fBody += "," + JsonQuote(name) + ":" + std::to_string(value);
    return *this;
}

TraceEvent& TraceEvent::Add(const char* name, const std::vector<std::string>& values)
{
    fBody += "," + JsonQuote(name) + ":[";
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) {
            fBody += ",";
        }
        fBody += JsonQuote(values[i]);
    }
    fBody += "]";
    return *this;
}

TraceEvent& TraceEvent::Add(const char* name, BRect rect)
{
    fBody += "," + JsonQuote(name) + ":" + RectJson(rect);
    return *this;
}

TraceEvent& TraceEvent::Add(const char* name, const std::vector<BRect>& rects)
{
    fBody += "," + JsonQuote(name) + ":[";
    for (size_t i = 0; i < rects.size(); i++) {
        if (i > 0) {
            fBody += ",";
        }
        fBody += RectJson(rects[i]);
    }
    fBody += "]";
    return *this;
}

std::string TraceEvent::Json() const
{
    return "{" + fBody + "}";
}

void TraceEvent::Write()
{
    TraceFile& file = File();
    if (file.fd < 0) {
        return;
    }
    // The line is built from a copy, so the event itself stays unchanged, and the lock is held
    // only for the output.
    std::string line = "{" + fBody + ",\"pid\":" + std::to_string(::getpid()) +
                       ",\"time\":" + std::to_string(system_time()) + "}\n";
    // A line may take several writes; the lock keeps other threads' lines out of the middle.
    std::lock_guard<std::mutex> guard(file.lock);
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(file.fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Other errors give up the rest of the line, and the caller is not told.
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace bkit
