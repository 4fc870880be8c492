/*
 * Draws a border whose top edge runs through the middle of an optional label. The setters store
 * their value and invalidate; Draw() then lays down the border first and the label over it.
 */
#include <Box.h>

#include <bkit/Metrics.h>

namespace {
constexpr rgb_color kShadow = {152, 152, 152, 255};
constexpr rgb_color kLight = {255, 255, 255, 255};
} // namespace

BBox::BBox(BRect frame, const char* name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags), fBorder(border)
{
    SetViewColor(B_TRANSPARENT_COLOR);
}

BBox::~BBox() = default;

void BBox::SetBorder(border_style border)
{
    fBorder = border;
    Invalidate();
}

void BBox::SetLabel(const char* label)
{
    // An empty string still counts as a label: Label() returns "" and the top edge stays lowered,
    // though no text is drawn.
    fHasLabel = label != nullptr;
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

const char* BBox::Label() const
{
    return fHasLabel ? fLabel.c_str() : nullptr;
}

void BBox::Draw(BRect)
{
    BRect bounds = Bounds();
    BFont font;
    GetFont(&font);
    float top = 0;
    if (fHasLabel) {
        // With a line height of 15 the edge drops by 7, level with the middle of the text.
        top = std::floor(bkit::LineHeight(font) / 2);
    }
    BRect frame(bounds.left, bounds.top + top, bounds.right, bounds.bottom);
    switch (fBorder) {
    case B_PLAIN_BORDER:
        SetHighColor(kShadow);
        StrokeRect(frame);
        break;
    case B_FANCY_BORDER:
        // An engraved line: a dark outline with a light one just inside it.
        SetHighColor(kShadow);
        StrokeRect(BRect(frame.left, frame.top, frame.right - 1, frame.bottom - 1));
        SetHighColor(kLight);
        StrokeRect(BRect(frame.left + 1, frame.top + 1, frame.right, frame.bottom));
        break;
    case B_NO_BORDER:
        break;
    }
    if (fHasLabel && !fLabel.empty()) {
        float width = font.StringWidth(fLabel.c_str());
        SetHighColor(B_PANEL_BACKGROUND_COLOR);
        // Wipes the border behind the text, 2 pixels wider on each side: a label 40 wide at 10
        // clears 8 to 52.
        FillRect(BRect(8, 0, 8 + width + 4, bkit::LineHeight(font)));
        SetHighColor(B_CONTROL_TEXT_COLOR);
        DrawString(fLabel.c_str(), BPoint(10, bkit::Ascent(font)));
    }
}
