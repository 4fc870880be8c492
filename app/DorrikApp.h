/*
 * DorrikApp: the application object.
 *
 * It claims and registers the application under its signature (one copy per user: a second
 * one's InitCheck() is B_NAME_IN_USE), opens the main window once its loop runs, answers the
 * About request and turns the neural-network server's notifications into alerts. A
 * notification about a request of the window (a test's verdict, a refusal's advice) goes to
 * the window, which shows it after the server's reply while it waits for it, and is dropped
 * when the window no longer waits (PendingRequests); the others (a training's end that comes
 * after its reply was dismissed, the server's own errors) are shown here. For a test result the
 * acceptance rule is an output strictly above 0.9; anything else, a missing or non-numeric
 * output included, refuses the typist.
 *
 * Every handler runs in the application's thread and waits in its alert until the user has
 * dismissed it, so notifications that arrive meanwhile are shown one after another.
 */
#pragma once

#include <Application.h>

class BMessage;

class DorrikApp : public BApplication {
public:
    DorrikApp();
    ~DorrikApp() override;

    void MessageReceived(BMessage* message) override;
    void ReadyToRun() override;
    void AboutRequested() override;
};
