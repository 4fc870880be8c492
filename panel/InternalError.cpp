#include "InternalError.h"

#include "Constants.h"

#include <Alert.h>

#include <cstring>
#include <string>

void ierror(const char* message)
{
    if (message == nullptr) {
        message = "";
    }

    // The text is sized from both parts, so a message of any length is shown whole.
    std::string text;
    text.reserve(std::strlen(STR_IERROR) + std::strlen(message) + 1);
    text += STR_IERROR;
    text += message;

    // The alert deletes itself when Go returns.
    auto* alert = new BAlert("Internal Error", text.c_str(), "OK", nullptr, nullptr,
                             B_WIDTH_AS_USUAL, B_STOP_ALERT);
    alert->Go();
}
