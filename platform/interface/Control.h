/*
 * BControl: a view with a label, a value and an enabled state that sends its message when the
 * user operates it.
 *
 * SetValue() only changes the value and redraws; it never sends anything. Invoke() sends a copy
 * of the control's message to its target; until SetTarget() is called, the target is the
 * control's window. A disabled control ignores input.
 */
#pragma once

#include <Invoker.h>
#include <View.h>

#include <string>

enum : int32 { B_CONTROL_OFF = 0, B_CONTROL_ON = 1 };

class BControl : public BView, public BInvoker {
public:
    // Takes ownership of message (may be null). The label is copied.
    BControl(BRect frame, const char* name, const char* label, BMessage* message,
             uint32 resizingMode, uint32 flags);
    ~BControl() override;

    virtual void SetLabel(const char* label);
    // Never null.
    const char* Label() const { return fLabel.c_str(); }

    virtual void SetValue(int32 value);
    int32 Value() const { return fValue; }

    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const { return fEnabled; }

    // Sends a copy of message (default: the control's own) to the target, or to the window
    // while no target was set. The caller keeps message.
    status_t Invoke(BMessage* message = nullptr) override;

protected:
    bool IsTracking() const { return fTracking; }
    void SetTracking(bool tracking) { fTracking = tracking; }
    // Draws the label at the baseline point, grey when disabled.
    void DrawLabel(BPoint baseline);

private:
    std::string fLabel;
    int32 fValue = B_CONTROL_OFF;
    bool fEnabled = true;
    bool fTracking = false;
};
