#include "DorrikApp.h"

#include "AppConstants.h"
#include "DorrikWindow.h"
#include "Notification.h"
#include "PanelAlert.h"
#include "PendingRequests.h"
#include "SingleInstance.h"

#include <Alert.h>
#include <Message.h>
#include <Window.h>

DorrikApp::DorrikApp() : BApplication(STR_APP_SIG, B_EXCLUSIVE_LAUNCH, nullptr) {}

DorrikApp::~DorrikApp() = default;

void DorrikApp::MessageReceived(BMessage* message)
{
    if (message->what == SingleInstance::kMsgBringForward) {
        // Another copy was started: this one's window comes forward instead.
        for (int32 i = 0; i < CountWindows(); i++) {
            if (auto* window = dynamic_cast<BWindow*>(WindowAt(i))) {
                window->Activate();
            }
        }
        return;
    }
    // A notification about a request goes to the window that asked, which shows it after the
    // reply, or nowhere when the window no longer waits for it.
    if (PendingRequests::Shared().Deliver(*message)) {
        return;
    }
    NotificationAlert shown;
    if (!AlertForNotification(*message, &shown)) {
        BApplication::MessageReceived(message);
        return;
    }
    // The alert runs modally in this thread.
    ShowPanelAlert(shown.text, shown.button);
}

void DorrikApp::ReadyToRun()
{
    // The window lives until it quits; the application keeps no pointer to it.
    DorrikWindow* window = new DorrikWindow(STR_APP_NAME);
    window->Show();
}

void DorrikApp::AboutRequested()
{
    BAlert* alert = new BAlert(STR_ABOUT_TITLE, STR_ABOUT_DESC, STR_ABOUT_BUTTON, nullptr, nullptr,
                               B_WIDTH_AS_USUAL, B_INFO_ALERT);
    alert->Go();
}
