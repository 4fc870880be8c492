#include "Notification.h"

#include "ServiceProtocol.h"

#include <Message.h>

bool AcceptsTypist(double output)
{
    // A NaN compares false, so it refuses as every value at or below the threshold does.
    return output > ACCEPTANCE_THRESHOLD;
}

bool AlertForNotification(const BMessage& message, NotificationAlert* alert)
{
    switch (message.what) {
    case MSG_LEARNING_DONE:
        alert->text = "Learning phase finished. You can test.";
        alert->button = "Good !";
        return true;
    case MSG_SERVER_ERROR:
        if (message.FindString(FIELD_VELTRANA_ERR, &alert->text) != B_OK) {
            alert->text = STR_SERVER_ERROR_UNKNOWN;
        }
        alert->button = "OK !";
        return true;
    case MSG_THINK_RESULT: {
        // Without an output there is nothing to accept: the typist is refused.
        double output = 0;
        if (message.FindDouble(FIELD_I_THINK, &output) == B_OK && AcceptsTypist(output)) {
            alert->text = "Hello Master !";
            alert->button = "Good Boy !";
        } else {
            alert->text = "ACCES DENIED";
            alert->button = "OK !";
        }
        return true;
    }
    default:
        return false;
    }
}
