/*
 * BButton: a push button. A mouse press, tracked until the release, invokes the button when it
 * is released inside; Space invokes it when it has the focus, and Enter when it is the window's
 * default button. A disabled button does nothing.
 */
#pragma once

#include <Control.h>

class BButton : public BControl {
public:
    // Takes ownership of message.
    BButton(BRect frame, const char* name, const char* label, BMessage* message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BButton() override;

    // Makes this the button that Enter presses in its window (or stops it being that). Before
    // the button is in a window, the wish is kept and applied when it is attached.
    virtual void MakeDefault(bool flag);
    bool IsDefault() const;

    void Draw(BRect updateRect) override;
    void MouseDown(BPoint where) override;
    void MouseUp(BPoint where) override;
    void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
    void KeyDown(const char* bytes, int32 numBytes) override;
    void GetPreferredSize(float* width, float* height) override;
    void AttachedToWindow() override;
    void DetachedFromWindow() override;

    // Presses the button as a click would: nothing when disabled, else Invoke().
    void Press();

private:
    bool fWantsDefault = false;
};
