/*
 * The application's own texts: its signature, the main window's title and the About alert.
 */
#pragma once

#include "ServiceProtocol.h"

// The application's signature; the server addresses its notifications to it.
inline constexpr const char* STR_APP_SIG = CLIENT_SIGNATURE;
// The main window's title.
inline constexpr const char* STR_APP_NAME = "Morvane06b-ppc";

inline constexpr const char* STR_ABOUT_TITLE = "About Orlimbe";
// The first line and an empty line, then the credit block; the alert wraps long lines.
inline constexpr const char* STR_ABOUT_DESC =
    "Morvane V06b\n"
    "\n"
    "Tells its owner from impostors by the rhythm of their typing: every entry becomes a "
    "vector of hold times and latencies, and a neural-network server learns yours and judges "
    "new entries.\n"
    "\n"
    "Written by the Morvane developers.";
inline constexpr const char* STR_ABOUT_BUTTON = "BigTime!";
