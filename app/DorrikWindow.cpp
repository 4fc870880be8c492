#include "DorrikWindow.h"

#include "Constants.h"
#include "DorrikView.h"
#include "InternalError.h"

#include <AppDefs.h>
#include <Application.h>
#include <Box.h>
#include <Font.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Message.h>
#include <StringView.h>

#include <cinttypes>
#include <cstdio>

DorrikWindow::DorrikWindow(const char* title)
    : BWindow(BRect(60, 60, 60, 60), title, B_TITLED_WINDOW, B_NOT_RESIZABLE | B_NOT_ZOOMABLE,
              B_CURRENT_WORKSPACE)
{
    full_menu_bar = new BMenuBar(BRect(0, 0, 0, 0), "Full Menu Bar",
                                 B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_ITEMS_IN_ROW, true);
    if (BMenu* menu = BuildFileMenu()) {
        full_menu_bar->AddItem(menu);
    }
    AddChild(full_menu_bar);
    const float menuHeight = full_menu_bar->Bounds().Height();

    // The panel asks the start-up question here, before the window is ever shown.
    menu_view = new DorrikView(B_FOLLOW_NONE);
    menu_view->MoveBy(0, menuHeight + 1);
    AddChild(menu_view);

    const BRect panel = menu_view->Frame();
    font_height height;
    be_plain_font->GetHeight(&height);

    // The box sticks out 2 pixels left and right and 4 below the window, so only its top line
    // shows, as a rule between the panel and the status text.
    BBox* statusBox =
        new BBox(BRect(panel.left - 2, panel.bottom + 1, panel.right + 2,
                       panel.bottom + 1 + height.ascent + height.descent + height.leading + 4),
                 nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 B_WILL_DRAW | B_NAVIGABLE_JUMP | B_FRAME_EVENTS, B_FANCY_BORDER);
    AddChild(statusBox);

    BRect statusFrame = statusBox->Bounds();
    statusFrame.InsetBy(2, 2);
    status_view = new BStringView(statusFrame, "Status View", STR_STATUS_DEFAULT,
                                  B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
    status_view->SetViewColor(BKG_GREY);
    statusBox->AddChild(status_view);

    ResizeTo(panel.right, statusBox->Frame().bottom - 4);
}

DorrikWindow::~DorrikWindow() = default;

void DorrikWindow::MessageReceived(BMessage* message)
{
    if (message->what == MSG_UPDATE_STATUS) {
        MajStatusBar(message);
    }
    BWindow::MessageReceived(message);
}

bool DorrikWindow::QuitRequested()
{
    be_app->PostMessage(B_QUIT_REQUESTED);
    return true;
}

void DorrikWindow::MajStatusBar(BMessage* message)
{
    int32 scheme = 0;
    int32 impostors = 0;
    if (message->FindInt32("Scheme", &scheme) != B_OK ||
        message->FindInt32("Impostors", &impostors) != B_OK) {
        return;
    }

    // The longest text, with both counts at their most negative, is 57 characters.
    char text[1024];
    std::snprintf(text, sizeof text, "# of patterns : You = %" PRId32 " Impostors = %" PRId32,
                  static_cast<int32>(static_cast<uint32>(scheme) - static_cast<uint32>(impostors)),
                  impostors);

    // The window's thread already holds the lock while it handles a message; this one nests.
    if (!Lock()) {
        return;
    }
    if (Valid()) {
        status_view->SetText(text);
    }
    Unlock();
}

BMenu* DorrikWindow::BuildFileMenu() const
{
    BMenu* menu = new BMenu(STR_MNU_FILE, B_ITEMS_IN_COLUMN);

    // About goes to the application object, not to this window.
    BMenuItem* about = new BMenuItem(STR_MNU_FILE_ABOUT, new BMessage(B_ABOUT_REQUESTED), 0, 0);
    about->SetTarget(nullptr, be_app);
    menu->AddItem(about);
    menu->AddSeparatorItem();
    // Close keeps the default target, this window.
    menu->AddItem(
        new BMenuItem(STR_MNU_FILE_CLOSE, new BMessage(B_QUIT_REQUESTED), CMD_FILE_CLOSE, 0));
    return menu;
}

bool DorrikWindow::Valid() const
{
    if (full_menu_bar == nullptr) {
        ierror(STR_NO_FULL_MENU_BAR);
        return false;
    }
    if (menu_view == nullptr) {
        ierror(STR_NO_MENU_VIEW);
        return false;
    }
    if (status_view == nullptr) {
        ierror(STR_NO_STATUS_VIEW);
        return false;
    }
    return true;
}
