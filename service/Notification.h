/*
 * What the application shows for each of the server's notifications.
 */
#pragma once

#include <SupportDefs.h>

class BMessage;

// Text shown for a MSG_SERVER_ERROR that carries no "VeltranaErr" string.
inline constexpr const char* STR_SERVER_ERROR_UNKNOWN =
    "[ERROR] The server reported an error without a description.";

struct NotificationAlert {
    const char* text = nullptr;   // points into the message or at a constant
    const char* button = nullptr; // a constant
};

// Fills alert with the text and the button to show for a notification and yields true; yields
// false for any other message. The texts stay valid as long as the message is unchanged.
bool AlertForNotification(const BMessage& message, NotificationAlert* alert);

// The acceptance rule: true only for an output strictly above the threshold.
bool AcceptsTypist(double output);
