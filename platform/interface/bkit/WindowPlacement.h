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
 * Lock order: a window's own lock, then this one; nothing that holds this lock waits for a
 * looper. The display thread never takes it.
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

    // Held while a window is placed and shown, so that dialogs opened at the same time by two
    // threads take different steps and reach the display in the order of their steps.
    static std::unique_lock<std::recursive_mutex> Lock();

    // With the lock held: a window comes onto the display; the window it belongs to when it is
    // a dialog (caller: the id of the window whose thread shows it, or -1).
    static void Add(const Entry& entry);
    static std::optional<Entry> OwnerOfDialog(int32 caller);
    static int32 CountDialogs();

    // Take the lock themselves.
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
