/*
 * Keeps the label, value and enabled state that derived controls paint, and redraws when one is
 * changed. Input handling is left to the derived classes, which call SetValue() for the look and
 * Invoke() to send.
 */
#include <Control.h>

#include <Message.h>
#include <Window.h>
#include <bkit/WindowPrivate.h>

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
                   uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), BInvoker(message, nullptr, nullptr),
      fLabel(label != nullptr ? label : "")
{
    SetViewColor(B_TRANSPARENT_COLOR);
}

BControl::~BControl() = default;

void BControl::SetLabel(const char* label)
{
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

void BControl::SetValue(int32 value)
{
    // An unchanged value costs no redraw, which matters to a button that sets it on every tracked
    // mouse move.
    if (value == fValue) {
        return;
    }
    fValue = value;
    Invalidate();
}

void BControl::SetEnabled(bool enabled)
{
    if (enabled == fEnabled) {
        return;
    }
    fEnabled = enabled;
    if (!enabled && IsFocus()) {
        MakeFocus(false);
        // The keyboard goes back to the typing field, now or when it is enabled again.
        if (Window() != nullptr) {
            bkit::WindowPrivate::FocusBackToTextField(Window());
        }
    }
    Invalidate();
}

status_t BControl::Invoke(BMessage* message)
{
    // The window is looked up at each call, so the default target follows the control into another
    // window.
    return InvokeOrPostTo(Window(), message);
}

void BControl::DrawLabel(BPoint baseline)
{
    if (fLabel.empty()) {
        return;
    }
    SetHighColor(fEnabled ? B_CONTROL_TEXT_COLOR : B_DISABLED_TEXT_COLOR);
    DrawString(fLabel.c_str(), baseline);
}
