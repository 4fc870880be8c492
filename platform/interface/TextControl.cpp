/*
 * Places a label and a text field side by side in one control and passes text and focus calls on
 * to the field. fDivider is the field's left edge: the constructor, SetDivider and
 * ResizeToPreferred lay the field out from it, while FrameResized only trims the field. Disabling
 * leaves a note in the window's state, and enabling reads it to decide whether the field takes the
 * focus again.
 */
#include <TextControl.h>

#include <TextView.h>
#include <Window.h>
#include <bkit/Metrics.h>
#include <bkit/WindowPrivate.h>

#include <algorithm>

namespace {
constexpr float kDividerGap = 8;
constexpr float kMinimumFieldWidth = 120;
// The field's frame lies this far inside the control's bounds, on the top, right and bottom.
constexpr float kFieldInset = 2;
} // namespace

// The base class gets the flags without B_NAVIGABLE and the text view gets that bit, so one
// control does not count as two navigable views.
BTextControl::BTextControl(BRect frame, const char* name, const char* label,
                           const char* initialText, BMessage* message, uint32 resizingMode,
                           uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags & ~B_NAVIGABLE)
{
    BFont font;
    GetFont(&font);
    // A label 41.3 wide puts the field at 42 + 8 = 50; with an empty label it starts at 0.
    fDivider = Label()[0] != '\0' ? std::ceil(font.StringWidth(Label())) + kDividerGap : 0;
    // The maxima keep the rectangle from turning inside out when the control is narrower than its
    // label or lower than the insets.
    BRect field(fDivider, kFieldInset, std::max(fDivider, Bounds().right - kFieldInset),
                std::max(kFieldInset, Bounds().bottom - kFieldInset));
    BRect text(3, 3, std::max(3.0f, field.Width() - 3), std::max(3.0f, field.Height() - 3));
    fTextView = new BTextView(field, "_input_", text, B_FOLLOW_LEFT | B_FOLLOW_TOP,
                              B_WILL_DRAW | (flags & B_NAVIGABLE));
    fTextView->SetSingleLine(true);
    fTextView->SetText(initialText);
    AddChild(fTextView);
}

BTextControl::~BTextControl() = default;

void BTextControl::SetText(const char* text)
{
    fTextView->SetText(text);
}

const char* BTextControl::Text() const
{
    return fTextView->Text();
}

void BTextControl::SetDivider(float x)
{
    fDivider = std::max(0.0f, x);
    LayoutField();
}

void BTextControl::SetLabel(const char* label)
{
    BControl::SetLabel(label);
    Invalidate();
}

void BTextControl::SetEnabled(bool enabled)
{
    if (enabled == IsEnabled()) {
        return;
    }
    BControl::SetEnabled(enabled);
    BWindow* window = Window();
    if (!enabled) {
        // Read before MakeEditable(false), which drops the focus itself.
        bool hadFocus = fTextView->IsFocus();
        fTextView->MakeEditable(false);
        fTextView->SetViewColor(bkit::kDisabledField);
        if (hadFocus && window != nullptr) {
            bkit::WindowPrivate::State(window).focusToRestore = fTextView;
        }
    } else {
        // Has to precede MakeFocus below, since the text view refuses the focus while it is
        // read-only.
        fTextView->MakeEditable(true);
        fTextView->SetViewColor(bkit::kFieldBackground);
        if (window != nullptr) {
            bkit::WindowState& state = bkit::WindowPrivate::State(window);
            if (state.focusToRestore == fTextView) {
                // Cleared even if another view now has the focus, so the note cannot move the
                // focus at some later enabling.
                state.focusToRestore = nullptr;
                if (state.focus == nullptr) {
                    fTextView->MakeFocus(true);
                }
            }
        }
    }
}

void BTextControl::MakeFocus(bool focus)
{
    fTextView->MakeFocus(focus);
}

void BTextControl::Draw(BRect)
{
    BFont font;
    GetFont(&font);
    float line = bkit::LineHeight(font);
    float y = std::floor((Bounds().Height() - line) / 2) + bkit::Ascent(font);
    DrawLabel(BPoint(0, y));
    // The field's sunken frame, just around the text view.
    BRect field = fTextView->Frame().InsetByCopy(-1, -1);
    DrawBevel(field, false);
    if (fTextView->IsFocus()) {
        SetHighColor(B_KEYBOARD_NAVIGATION_COLOR);
        StrokeRect(field);
    }
}

void BTextControl::GetPreferredSize(float* width, float* height)
{
    BFont font;
    GetFont(&font);
    // Text 95.2 wide needs 96 + 10 = 106 and gets the minimum of 120; text 150.5 wide gets 161.
    float field = std::max(kMinimumFieldWidth, std::ceil(font.StringWidth(Text())) + 10);
    if (width != nullptr) {
        *width = fDivider + field + kFieldInset;
    }
    if (height != nullptr) {
        *height = bkit::LineHeight(font) + 10;
    }
}

void BTextControl::ResizeToPreferred()
{
    BControl::ResizeToPreferred();
    // FrameResized never widens the field, so taking up new room needs the full layout.
    LayoutField();
}

void BTextControl::FrameResized(float newWidth, float newHeight)
{
    // The field never reaches out of the control; it grows only when asked (ResizeBy on the
    // text view) or by a new layout.
    BRect field = fTextView->Frame();
    // A field ending at 198 in a control narrowed to 150 is cut to end at 148.
    float right = std::min(field.right, newWidth - kFieldInset);
    float bottom = std::min(field.bottom, newHeight - kFieldInset);
    if (right < field.right || bottom < field.bottom) {
        fTextView->ResizeTo(std::max(0.0f, right - field.left), std::max(0.0f, bottom - field.top));
    }
}

void BTextControl::LayoutField()
{
    BRect bounds = Bounds();
    fTextView->MoveTo(fDivider, kFieldInset);
    // A control 200 wide and 24 high with the divider at 60 gets a field of 138 by 20, which ends
    // at (198, 22).
    fTextView->ResizeTo(std::max(0.0f, bounds.right - kFieldInset - fDivider),
                        std::max(0.0f, bounds.bottom - 2 * kFieldInset));
    Invalidate();
}
