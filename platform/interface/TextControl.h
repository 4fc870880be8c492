/*
 * BTextControl: a label and a single-line text field, the BTextView child that gets the keys.
 *
 * The text view, not the control, is the navigable view that takes the focus. Disabling the
 * control makes the text view read-only and takes the focus from it; enabling it again gives
 * the focus back unless another view took it meanwhile.
 */
#pragma once

#include <Control.h>

class BTextView;

class BTextControl : public BControl {
public:
    // Takes ownership of message (may be null); label and initialText are copied (both may be
    // null). B_NAVIGABLE in flags goes to the text view.
    BTextControl(BRect frame, const char* name, const char* label, const char* initialText,
                 BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BTextControl() override;

    // Copies the text; null empties the field.
    virtual void SetText(const char* text);
    // The field's text: "" when empty, never null.
    const char* Text() const;
    // The text view child, owned by the control.
    BTextView* TextView() const { return fTextView; }

    // The x offset where the field starts, in the control's coordinates.
    void SetDivider(float x);
    float Divider() const { return fDivider; }

    void SetEnabled(bool enabled) override;
    void SetLabel(const char* label) override;
    void MakeFocus(bool focus = true) override;
    void Draw(BRect updateRect) override;
    void GetPreferredSize(float* width, float* height) override;
    // Fits the control to its label and lays the field out across the rest of it.
    void ResizeToPreferred() override;
    void FrameResized(float newWidth, float newHeight) override;

private:
    void LayoutField();

    BTextView* fTextView = nullptr;
    float fDivider = 0;
};
