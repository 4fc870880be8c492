#include "PanelAlert.h"

#include <Alert.h>

int32 ShowPanelAlert(const char* text, const char* button)
{
    // The alert deletes itself when Go returns.
    auto* alert = new BAlert("Add menu alert", text, button, nullptr, nullptr, B_WIDTH_AS_USUAL,
                             B_INFO_ALERT);
    return alert->Go();
}
