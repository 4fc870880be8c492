/*
 * Paints a square box with a tick and a label beside it, and toggles on a completed click or
 * Space. Both inputs end in Toggle(), which holds the enabled check, flips the value and invokes.
 * Sizes follow the font's line height, and Draw() and GetPreferredSize() must agree on them.
 */
#include <CheckBox.h>

#include <cmath>

#include <bkit/Metrics.h>

#include <algorithm>

namespace {
constexpr float kLabelGap = 6;
} // namespace

BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
                     uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags)
{
}

BCheckBox::~BCheckBox() = default;

void BCheckBox::Draw(BRect)
{
    BFont font;
    GetFont(&font);
    float line = bkit::LineHeight(font);
    // With a line height of 16 and a view 20 high, the box is 14 high and starts at 3.
    float boxSize = line - 2;
    float top = std::floor((Bounds().Height() - boxSize) / 2);
    BRect box(0, top, boxSize, top + boxSize);
    SetHighColor(IsEnabled() ? bkit::kFieldBackground : bkit::kDisabledField);
    FillRect(box);
    DrawBevel(box, false);
    if (Value() != 0) {
        SetHighColor(IsEnabled() ? B_CONTROL_TEXT_COLOR : B_DISABLED_TEXT_COLOR);
        // A tick: a short stroke down to the low point, a long one up to the right, two pixels
        // thick so it reads at a glance.
        BRect mark = box.InsetByCopy(3, 3);
        // For a box from (0, 3) to (14, 17) the strokes run from (3, 10) to (6, 14) to (11, 6),
        // then again one pixel higher.
        BPoint low(mark.left + std::floor(mark.Width() * 0.4f), mark.bottom);
        for (float dy = 0; dy < 2; dy++) {
            StrokeLine(BPoint(mark.left, mark.top + std::floor(mark.Height() * 0.55f) - dy),
                       low - BPoint(0, dy));
            StrokeLine(low - BPoint(0, dy), BPoint(mark.right, mark.top - dy));
        }
    }
    if (IsFocus() && IsEnabled()) {
        SetHighColor(B_KEYBOARD_NAVIGATION_COLOR);
        float labelWidth = font.StringWidth(Label());
        float y = std::floor((Bounds().Height() - line) / 2) + line;
        StrokeLine(BPoint(boxSize + kLabelGap, y), BPoint(boxSize + kLabelGap + labelWidth, y));
    }
    float y = std::floor((Bounds().Height() - line) / 2) + bkit::Ascent(font);
    DrawLabel(BPoint(boxSize + kLabelGap, y));
}

void BCheckBox::MouseDown(BPoint)
{
    if (!IsEnabled()) {
        return;
    }
    SetTracking(true);
    Invalidate();
}

// The value stays as it was until the release, so there is nothing to update while the pointer
// moves.
void BCheckBox::MouseMoved(BPoint, uint32, const BMessage*) {}

void BCheckBox::MouseUp(BPoint where)
{
    if (!IsTracking()) {
        return;
    }
    SetTracking(false);
    // Toggle() does nothing if the box was disabled during the press.
    if (Bounds().Contains(where)) {
        Toggle();
    }
}

void BCheckBox::KeyDown(const char* bytes, int32 numBytes)
{
    if (numBytes == 1 && bytes[0] == B_SPACE) {
        Toggle();
        return;
    }
    BControl::KeyDown(bytes, numBytes);
}

void BCheckBox::Toggle()
{
    if (!IsEnabled()) {
        return;
    }
    // Any nonzero value counts as on and becomes off. The change comes before Invoke(), so a
    // receiver that reads the value finds the new one.
    SetValue(Value() != 0 ? B_CONTROL_OFF : B_CONTROL_ON);
    Invoke();
}

void BCheckBox::GetPreferredSize(float* width, float* height)
{
    BFont font;
    GetFont(&font);
    float line = bkit::LineHeight(font);
    if (width != nullptr) {
        *width = (line - 2) + kLabelGap + std::ceil(font.StringWidth(Label())) + 2;
    }
    if (height != nullptr) {
        *height = line + 4;
    }
}
