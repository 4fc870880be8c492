/*
 * DorrikWindow: the application's only window.
 *
 * From top to bottom it holds the menu bar with the "Window" menu, the control panel and a
 * one-line status area that shows how many user and impostor patterns are stored. It sizes
 * itself to the control panel and cannot be resized or zoomed. Closing it, by the menu, the
 * command key with W or the close box, asks the application to quit.
 *
 * The constructor runs in the application's thread and builds the control panel, which asks
 * the start-up question before the constructor returns; every other member runs in the
 * window's own thread.
 */
#pragma once

#include <Window.h>

class BMenu;
class BMenuBar;
class BMessage;
class BStringView;
class DorrikView;

class DorrikWindow : public BWindow {
public:
    // Builds the whole window with the given title; the window is not shown.
    explicit DorrikWindow(const char* title);
    ~DorrikWindow() override;

    // Shows the counts of a MSG_UPDATE_STATUS, then hands every message to BWindow.
    void MessageReceived(BMessage* message) override;
    // Asks the application to quit and agrees to close.
    bool QuitRequested() override;

    // Sets the status line from a count message with "Scheme" and "Impostors". A message that
    // lacks either count leaves the status line as it is.
    void MajStatusBar(BMessage* message);
    // A new "Window" menu; the caller owns it until it adds it to a menu bar.
    BMenu* BuildFileMenu() const;
    // True when the menu bar, the control panel and the status line exist; otherwise reports
    // the first missing one through ierror and yields false.
    bool Valid() const;

    // The window's views, owned by the view hierarchy once added.
    BMenuBar* full_menu_bar = nullptr;
    BStringView* status_view = nullptr;
    DorrikView* menu_view = nullptr;
};
