/*
 * SingleInstance: one copy of the application per user.
 *
 * The server addresses its notifications to the application's signature, and the roster gives
 * a signature to one running copy, so a second copy would see the verdicts and training reports
 * that the first one asked for, or the other way round. A second copy therefore does not
 * start: it asks the running one to bring its window forward and says so.
 */
#pragma once

#include <SupportDefs.h>

class SingleInstance {
public:
    // Sent to the running copy: bring the main window (or its open alert) forward.
    static constexpr uint32 kMsgBringForward = FourCC("kFWD");

    // Called before the application object exists. When another copy runs and took the
    // request, prints a line that says so and returns true: the caller then exits.
    static bool HandOverToRunningCopy();
};
