/*
 * Shows one line of text, aligned horizontally as asked and centred vertically, measuring it anew
 * at each draw so that text and font changes need no stored layout.
 */
#include <StringView.h>

#include <bkit/Metrics.h>
#include <bkit/Trace.h>

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags), fText(text != nullptr ? text : "")
{
    SetViewColor(B_TRANSPARENT_COLOR);
}

BStringView::~BStringView() = default;

void BStringView::SetText(const char* text)
{
    fText = text != nullptr ? text : "";
    // Written on each call, even when the text is unchanged.
    bkit::TraceEvent("string-view").Add("name", Name()).Add("text", fText).Write();
    Invalidate();
}

void BStringView::SetAlignment(alignment flag)
{
    fAlignment = flag;
    Invalidate();
}

void BStringView::Draw(BRect)
{
    BFont font;
    GetFont(&font);
    float width = font.StringWidth(fText.c_str());
    float x = 0;
    if (fAlignment == B_ALIGN_RIGHT) {
        // Text wider than the view gives a negative x, so its beginning is what falls outside.
        x = Bounds().Width() - width;
    } else if (fAlignment == B_ALIGN_CENTER) {
        x = std::floor((Bounds().Width() - width) / 2);
    }
    float line = bkit::LineHeight(font);
    // DrawString takes the baseline, hence the added ascent: height 20, line height 15 and ascent
    // 12 give 2 + 12 = 14.
    float y = std::floor((Bounds().Height() - line) / 2) + bkit::Ascent(font);
    SetHighColor(B_CONTROL_TEXT_COLOR);
    DrawString(fText.c_str(), BPoint(x, y));
}

void BStringView::GetPreferredSize(float* width, float* height)
{
    BFont font;
    GetFont(&font);
    // Either pointer may be null when the caller wants one dimension.
    if (width != nullptr) {
        *width = std::ceil(font.StringWidth(fText.c_str()));
    }
    if (height != nullptr) {
        *height = bkit::LineHeight(font);
    }
}
