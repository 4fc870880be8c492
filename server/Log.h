/*
 * The server's log: one line per event on standard error.
 *
 * When standard error is the journal (JOURNAL_STREAM names its device and inode), each line
 * starts with its priority as the journal reads it ("<3>" error, "<4>" warning, "<6>" info)
 * and nothing else, as the journal names the program itself. Otherwise (a terminal, the log
 * file the application opens) a line is "veltrana: " and the text.
 */
#pragma once

namespace veltrana {

// Something the server did or found that needs nothing from anyone.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Something went wrong, and the server goes on without it (a file not used, a notification
// dropped).
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The server cannot do what it is for (it cannot start, a request fails).
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether the descriptor is the journal's stream, by the JOURNAL_STREAM value given
// ("device:inode"; null: not under the journal).
bool IsJournalStream(int fd, const char* journalStream);

} // namespace veltrana
