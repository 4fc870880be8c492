/*
 * A test's own connection to the X server: finding windows by title, their frames, the
 * keyboard focus, the close box as a window manager would press it, and screenshots.
 * Waits are on X events with a deadline. X errors are recorded, never fatal.
 */
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool Open(const std::string& display, std::string* error);
    void Close();

    // The first viewable top-level window whose title is title; 0 when none appears in time.
    unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds timeout);
    // Waits until no viewable window with the title is left.
    bool WaitForWindowGone(const std::string& title, std::chrono::milliseconds timeout);
    // Waits until no viewable window is transient for owner (its dialogs are off the screen).
    bool WaitForDialogsGone(unsigned long owner, std::chrono::milliseconds timeout);
    // The window's frame on the screen; false when the window is gone.
    bool Frame(unsigned long window, ScreenRect* frame);
    // Gives the window the keyboard focus (and the pointer, as focus follows it under a
    // server without a window manager). True once the server reports the focus there.
    bool Focus(unsigned long window, std::chrono::milliseconds timeout);
    // Asks the window to close as a window manager's close box does (WM_DELETE_WINDOW).
    bool SendCloseRequest(unsigned long window);
    // Asks the window manager, as a panel or a pager does (a client message to the root): to
    // close the window (_NET_CLOSE_WINDOW), or to add a state to it (_NET_WM_STATE, such as
    // "_NET_WM_STATE_FULLSCREEN").
    bool AskToClose(unsigned long window);
    bool AskForState(unsigned long window, const std::string& state);
    // The atoms of a window's property of atoms, by name (empty when it has none).
    std::vector<std::string> AtomNames(unsigned long window, const std::string& property);
    // The pixels of a part of the screen, 8-bit RGB, rows top to bottom.
    bool Capture(const ScreenRect& area, std::vector<unsigned char>* rgb);
    // The smallest and largest size the window asks for (0 when it sets none).
    bool SizeLimits(unsigned long window, ScreenRect* smallest, ScreenRect* largest);
    // The window the window is transient for (WM_TRANSIENT_FOR), or 0.
    unsigned long TransientFor(unsigned long window);
    // The window that has the keyboard focus, or 0.
    unsigned long FocusWindow();
    // Where the pointer is on the screen; false without a connection.
    bool PointerPosition(int* x, int* y);
    // The window's title, as a window manager reads it.
    std::string Title(unsigned long window);
    // Whether window a lies above window b: their top-level windows (a window manager's
    // frames, if any) in the root's stacking order.
    bool IsAbove(unsigned long a, unsigned long b);
    // Gives the key the keysyms (by name, unshifted then shifted), as another keyboard layout
    // would; false when a name is unknown.
    bool MapKey(unsigned keycode, const std::string& plain, const std::string& shifted);
    // Waits until a window manager runs on the display (it announces itself on the root).
    bool WaitForWindowManager(std::chrono::milliseconds timeout);
    // The 32-bit items of a window's property (_NET_WM_ICON, say); empty when it has none.
    std::vector<unsigned long> Cardinals(unsigned long window, const std::string& property);
    // Sets the server's X resources (RESOURCE_MANAGER on the root, as xrdb does), which
    // programs read when they connect: "Xft.dpi:\t192\n", say.
    bool SetResources(const std::string& resources);
    // Writes the whole screen as a PNG.
    bool Screenshot(const std::string& path, std::string* error);

private:
    unsigned long FindWindow(const std::string& title);
    bool WaitForEvent(std::chrono::steady_clock::time_point deadline);

    _XDisplay* fDisplay = nullptr;
};

// Writes 8-bit RGB pixels (width * height * 3 bytes, rows top to bottom) as a PNG file.
bool WritePng(const std::string& path, int width, int height, const unsigned char* rgb);

} // namespace e2e
