/*
 * WindowPlacement: where the process's windows are on the screen, so that a dialog can be
 * placed over the window it belongs to.
 *
 * The table lists every window on the display in the order shown, with its frame and title; it
 * has a lock of its own, so any thread may ask it without locking another window. A dialog
 * (a modal window) belongs to the window whose thread shows it, or else to the newest window
 * that is no dialog. It is centred over that window, lower and to the right by one step for
 * each dialog already open, so that none hides another and the newest lies on top; its title
 * on the display names the window it belongs to.
 *
 * Two locks. The order lock (Lock()) is held while a window is placed and shown, and by an
 * alert until its trace line is written, so that dialogs opened at the same time take their
 * steps, reach the display and reach the trace in one order. The table has a lock of its own,
 * held only for a look or a change. Lock order: a window's own lock, then the order lock, then
 * the lock of the window being shown, then the table's. A window's thread never takes the
 * order lock for a window that already runs, and the display thread takes neither.
 */
#pragma once

#include <Rect.h>
#include <SupportDefs.h>

#include <mutex>
#include <optional>
#include <string>

namespace bkit {

class WindowPlacement {
public:
    struct Entry {
        int32 id = -1;
        BRect frame;
        std::string title;
        bool modal = false;
    };

    // The order lock.
    static std::unique_lock<std::recursive_mutex> Lock();

    // A window comes onto the display; the window a dialog belongs to (caller: the id of the
    // window whose thread shows it, or -1); the dialogs open.
    static void Add(const Entry& entry);
    static std::optional<Entry> OwnerOfDialog(int32 caller);
    static int32 CountDialogs();

    static void Moved(int32 id, BRect frame);
    static void Retitled(int32 id, const std::string& title);
    static void Removed(int32 id);

    // A dialog's frame: centred over owner (the screen's upper third without one), moved by
    // step for each of the dialogs open below it, kept on the screen.
    static BRect DialogFrame(BRect dialog, const std::optional<Entry>& owner, int32 dialogsBelow,
                             BRect screen);
    // The title a dialog shows on the display, as a task bar lists it: its owner's title (the
    // program's name without an owner), then its own title when it has one.
    static std::string DialogTitle(const std::optional<Entry>& owner, const std::string& title);
    // The program's name, capitalised.
    static std::string ProgramName();
};

} // namespace bkit
