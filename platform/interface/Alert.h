/*
 * BAlert: a modal window with an icon, a text and one to three buttons.
 *
 * Go() shows the alert and blocks the calling thread, a window's or the application's, until a
 * button is pressed; it returns the button's index (0 = first) and deletes the alert. The last
 * button is the default one (Enter presses it); Escape presses the first. Every alert and its
 * answer is written to the kit's trace, with the buttons' frames in screen coordinates.
 *
 * When the application quits at once (a quit signal), every alert closes unanswered: Go()
 * returns B_ERROR, and one called from then on returns B_ERROR without showing anything. An
 * alert that no window of the application lies behind (a question before the first window) can
 * be closed by the window manager; its close quits the application at once.
 */
#pragma once

#include <InterfaceDefs.h>
#include <Window.h>

#include <memory>

class BButton;
class BInvoker;
class BTextView;

namespace bkit {
struct AlertState;
}

class BAlert : public BWindow {
public:
    // All texts are copied; button1 and button2 may be null.
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);
    ~BAlert() override;

    // Shows the alert and waits for a button; returns its index, or an error when the alert
    // could not be shown. The alert is deleted before Go returns.
    int32 Go();
    // Shows the alert without waiting; when a button is pressed, invoker (which Go takes over
    // and deletes) gets a copy of its message with "which" (int32) set to the index.
    status_t Go(BInvoker* invoker);

    // Null when index is out of range; owned by the alert.
    BButton* ButtonAt(int32 index) const;
    int32 CountButtons() const;
    // The view that shows the text; owned by the alert.
    BTextView* TextView() const;
    alert_type Type() const;

    void MessageReceived(BMessage* message) override;
    void DispatchMessage(BMessage* message, BHandler* handler) override;

protected:
    bool HandleUnusedKey(BMessage* keyMessage) override;

private:
    void Answer(int32 index);
    // Closes the alert when the application quits at once (the caller holds the lock).
    void CloseIfQuittingAtOnce();
    // Shows the alert to the trace and the backend (the caller holds the lock).
    void Publish();
    std::unique_ptr<bkit::AlertState> fAlertState;
};
