/*
 * The alert that tells the user something: the panel's user errors, the server's reply to
 * "Execute" and the application's notifications all look alike.
 */
#pragma once

// Shows a modal info alert titled "Add menu alert" with text and one button, and returns once
// the user has pressed it. Neither pointer is kept.
void ShowPanelAlert(const char* text, const char* button = "OK");
