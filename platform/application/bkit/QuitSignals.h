/*
 * QuitSignals: SIGTERM, SIGINT and SIGHUP become a quit request of the application.
 *
 * Install() gives each of those signals whose disposition is still the default a handler that
 * does one thing: it writes the signal's number into a non-blocking pipe. The roster's listener
 * thread watches the pipe's reading end (ReadFd()) and quits the application at once
 * (QuitAtOnce: the alerts open close, and B_QUIT_REQUESTED goes to the application), so the
 * application quits through its own loop and removes its socket on the way out. A program
 * that handles one of the signals itself keeps its handler.
 *
 * While nobody watches the pipe (SetWatched(false): no application is registered), or the second
 * time a signal comes, the signal has its default effect. Thread-safe.
 */
#pragma once

#include <SupportDefs.h>

namespace bkit {

class QuitSignals {
public:
    // Creates the pipe once and installs the handlers that are missing. B_OK, or the error that
    // made the pipe fail (the signals then keep their default effect).
    static status_t Install();
    // The pipe's reading end (transfer none; it stays open for the life of the process), or -1.
    static int ReadFd();
    static void SetWatched(bool watched);
    // Reads what the pipe holds; whether a signal had come.
    static bool Drain();
};

} // namespace bkit
