/*
 * The kit's trace: when the environment variable BKIT_TRACE names a file, the kit appends one
 * JSON object a line to it for what a person would have seen (windows shown and closed, alerts
 * and their answers, menu choices, texts of string views). Tests that drive the real program
 * read it to learn what happened on screen.
 *
 * The file is opened once with O_APPEND; each event is written as one whole line with a single
 * write, under a lock, so lines from threads and processes never interleave. Every line carries
 * "event", then the event's own fields, then "pid" and "time" (system_time()).
 */
#pragma once

#include <Rect.h>
#include <SupportDefs.h>

#include <string>
#include <vector>

namespace bkit {

class TraceEvent {
public:
    explicit TraceEvent(const char* event);

    TraceEvent& Add(const char* name, const std::string& value);
    TraceEvent& Add(const char* name, const char* value);
    TraceEvent& Add(const char* name, int64 value);
    TraceEvent& Add(const char* name, int32 value) { return Add(name, static_cast<int64>(value)); }
    TraceEvent& Add(const char* name, const std::vector<std::string>& values);
    // [left, top, right, bottom]
    TraceEvent& Add(const char* name, BRect rect);
    TraceEvent& Add(const char* name, const std::vector<BRect>& rects);

    // Appends the line (with "pid" and "time") when tracing is on; otherwise does nothing.
    void Write();

    // The line as it would be written, without the final line break.
    std::string Json() const;

private:
    std::string fBody;
};

// Whether BKIT_TRACE is set (read once).
bool TraceEnabled();

// Quotes a string for JSON (UTF-8 passes through; control characters are escaped).
std::string JsonQuote(const std::string& text);

} // namespace bkit
