/*
 * BCheckBox: a box with a label, on (1) or off (0). A click, or Space while it has the focus,
 * toggles the value and invokes; SetValue() only changes the value.
 */
#pragma once

#include <Control.h>

class BCheckBox : public BControl {
public:
    // Takes ownership of message.
    BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
              uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
              uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BCheckBox() override;

    void Draw(BRect updateRect) override;
    void MouseDown(BPoint where) override;
    void MouseUp(BPoint where) override;
    void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
    void KeyDown(const char* bytes, int32 numBytes) override;
    void GetPreferredSize(float* width, float* height) override;

    // Toggles and invokes, as a click would; nothing when disabled.
    void Toggle();
};
