/*
 * SingleInstance: one copy of the application per user.
 *
 * The server addresses its notifications to the application's signature, and the roster gives
 * a signature to one running copy, so a second copy would see the verdicts and training reports
 * that the first one asked for, or the other way round. The application object claims the
 * signature before it registers (B_EXCLUSIVE_LAUNCH), so of copies started at once only one
 * runs; each of the others asks the running one to bring its window forward and says so.
 */
#pragma once

#include <SupportDefs.h>

#include <chrono>

class SingleInstance {
public:
    // Sent to the running copy: bring the main window (or its open alert) forward.
    static constexpr uint32 kMsgBringForward = FourCC("kFWD");

    // Called by a copy whose claim failed, with no application object left. The copy that
    // holds the claim may be registering just now: waits for it, at most timeout. When it
    // took the request, prints a line that says so and returns true: the caller then exits.
    // False when no running copy took it in time (it was ending).
    static bool
    HandOverToRunningCopy(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
};
