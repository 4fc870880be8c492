// The server's log: one line per event on standard error, prefixed with the program's name.
#pragma once

namespace veltrana {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace veltrana
