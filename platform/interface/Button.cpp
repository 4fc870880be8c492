/*
 * Turns mouse and keyboard input into Invoke() and paints the button. During a mouse press the
 * control's value serves as the pressed look: it is on while the pointer is inside, and Draw()
 * picks the face and bevel from it. Which button is the default is kept by the window; a local
 * wish covers the time before this one is attached.
 */
#include <Button.h>

#include <Window.h>
#include <bkit/Metrics.h>

#include <algorithm>

namespace {
constexpr float kMinimumWidth = 75;
constexpr float kLabelPadding = 24;
} // namespace

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags)
{
}

BButton::~BButton() = default;

void BButton::MakeDefault(bool flag)
{
    fWantsDefault = flag;
    BWindow* window = Window();
    if (window == nullptr) {
        return;
    }
    if (flag) {
        window->SetDefaultButton(this);
    } else if (window->DefaultButton() == this) {
        // Clears the window's default only if it is this button, so another one that took over
        // keeps its place.
        window->SetDefaultButton(nullptr);
    }
}

bool BButton::IsDefault() const
{
    BWindow* window = Window();
    if (window == nullptr) {
        return fWantsDefault;
    }
    // The window decides, since a later default may have replaced this one while fWantsDefault is
    // still set.
    return window->DefaultButton() == this;
}

void BButton::AttachedToWindow()
{
    BControl::AttachedToWindow();
    if (fWantsDefault) {
        Window()->SetDefaultButton(this);
    }
}

void BButton::DetachedFromWindow()
{
    BControl::DetachedFromWindow();
}

void BButton::Draw(BRect)
{
    BRect bounds = Bounds();
    BRect face = bounds;
    if (IsDefault()) {
        // The default button has a dark ring around its face.
        SetHighColor(bkit::kControlFrame);
        StrokeRect(bounds);
        face.InsetBy(2, 2);
    }
    bool pressed = Value() != 0;
    SetHighColor(pressed ? bkit::kControlFacePressed : bkit::kControlFace);
    FillRect(face);
    DrawBevel(face, !pressed);
    if (IsFocus() && IsEnabled()) {
        SetHighColor(B_KEYBOARD_NAVIGATION_COLOR);
        StrokeRect(face.InsetByCopy(3, 3));
    }
    BFont font;
    GetFont(&font);
    float width = font.StringWidth(Label());
    float ascent = bkit::Ascent(font);
    float height = bkit::LineHeight(font);
    float x = std::floor((bounds.Width() - width) / 2);
    float y = std::floor((bounds.Height() - height) / 2) + ascent;
    DrawLabel(BPoint(x, y));
}

void BButton::MouseDown(BPoint)
{
    if (!IsEnabled()) {
        return;
    }
    SetTracking(true);
    SetValue(B_CONTROL_ON);
}

void BButton::MouseMoved(BPoint where, uint32, const BMessage*)
{
    if (!IsTracking()) {
        return;
    }
    // Dragging out lifts the button without ending the press; dragging back in pushes it down
    // again.
    SetValue(Bounds().Contains(where) ? B_CONTROL_ON : B_CONTROL_OFF);
}

void BButton::MouseUp(BPoint where)
{
    if (!IsTracking()) {
        return;
    }
    SetTracking(false);
    SetValue(B_CONTROL_OFF);
    // Checked again here, as the button may have been disabled while the mouse was down.
    if (IsEnabled() && Bounds().Contains(where)) {
        Invoke();
    }
}

void BButton::KeyDown(const char* bytes, int32 numBytes)
{
    if (numBytes == 1 && bytes[0] == B_SPACE) {
        Press();
        return;
    }
    BControl::KeyDown(bytes, numBytes);
}

void BButton::Press()
{
    if (!IsEnabled()) {
        return;
    }
    Invoke();
}

void BButton::GetPreferredSize(float* width, float* height)
{
    BFont font;
    GetFont(&font);
    // A label 60 wide gives 84; one 40 wide gives 64, raised to the minimum of 75.
    if (width != nullptr) {
        *width = std::max(kMinimumWidth, std::ceil(font.StringWidth(Label())) + kLabelPadding);
    }
    if (height != nullptr) {
        *height = bkit::LineHeight(font) + 10;
    }
}
