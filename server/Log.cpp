#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace veltrana {

void Log(const char* format, ...)
{
    static std::mutex lock;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "veltrana: %s\n", line);
    std::fflush(stderr);
}

} // namespace veltrana
