/*
 * X11WindowHints: what a window tells the window manager about itself.
 *
 * Every window carries the program's class (WM_CLASS: the program's name, and the same name
 * capitalised as the class, so that task bars match it to its desktop entry), the program's
 * icon (_NET_WM_ICON: the pictures the package installs, see IconPictures) and its process
 * (_NET_WM_PID with WM_CLIENT_MACHINE). A modal window is a dialog: transient for the window it
 * belongs to, typed _NET_WM_WINDOW_TYPE_DIALOG and _NET_WM_STATE_MODAL, with no minimise or
 * maximise button (Motif hints). The kit's flags say which other buttons a window offers.
 *
 * Display thread only. SetBeforeShow() goes before a window's first show(), Set() right after
 * it, while the server is grabbed, so that the window manager sees every hint when it first
 * looks at the window.
 */
#pragma once

#include <SupportDefs.h>

#include <string>

class Fl_Window;

namespace bkit {

class X11WindowHints {
public:
    // The class and the icon, which FLTK itself hands to X when it creates the window.
    static void SetBeforeShow(Fl_Window& window);
    // The rest, on a window FLTK has created. parent is 0 for none; flags are the kit's window
    // flags.
    static void Set(unsigned long xid, unsigned long parent, bool modal, uint32 flags);

    // Asks the window manager to raise the window and give it the keyboard; without one, raises
    // it.
    static void Activate(unsigned long xid);

    // A window of fixed size is never full screen or maximised: some window managers offer
    // both whatever its hints say. When the window's _NET_WM_STATE has either, this asks the
    // window manager to take them off again (called when that property changes).
    static void KeepFixedSize(unsigned long xid);

    // The program's name as WM_CLASS gives it: the executable's name in lower case.
    static std::string ClassName();
};

} // namespace bkit
