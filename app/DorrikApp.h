/*
 * DorrikApp: the application object.
 *
 * It registers the application under its signature, opens the main window once its loop runs,
 * answers the About request and turns the neural-network server's notifications into alerts.
 * For a test result it applies the acceptance rule: an output strictly above 0.9 accepts the
 * typist; anything else, a missing or non-numeric output included, refuses them.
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
