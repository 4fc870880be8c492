/*
 * The alert that tells the user something: the panel's user errors, the server's reply to
 * "Execute" and the application's notifications all look alike.
 */
#pragma once

#include <SupportDefs.h>

// Shows a modal info alert titled "Add menu alert" with text and one button, and returns once
// the user has pressed it: 0, or an error when the alert closed without an answer (the
// application is quitting). Neither pointer is kept.
int32 ShowPanelAlert(const char* text, const char* button = "OK");
