/*
 * Measures text by handing a font's face and size to the display backend, after answering null
 * pointers and empty lengths itself, and holds the three standard fonts.
 */
#include <Font.h>

#include <cstring>

namespace {

constexpr BFont kPlain(bkit::FontSettings{bkit::FontSettings::kPlain, 12});
constexpr BFont kBold(bkit::FontSettings{bkit::FontSettings::kBold, 12});
constexpr BFont kFixed(bkit::FontSettings{bkit::FontSettings::kFixed, 12});

} // namespace

// The fonts are compile-time constants, so these pointers are already set when static initialisers
// in other files run.
const BFont* be_plain_font = &kPlain;
const BFont* be_bold_font = &kBold;
const BFont* be_fixed_font = &kFixed;

BFont::BFont() = default;

BFont::BFont(const BFont* font)
{
    if (font != nullptr) {
        fSettings = font->fSettings;
    }
}

void BFont::SetSize(float size)
{
    // Zero, negative and NaN sizes fail this test and leave the previous size in place.
    if (size > 0) {
        fSettings.size = size;
    }
}

void BFont::GetHeight(font_height* height) const
{
    if (height == nullptr) {
        return;
    }
    bkit::FontMetrics metrics = bkit::Display()->GetFontMetrics(fSettings);
    height->ascent = metrics.ascent;
    height->descent = metrics.descent;
    height->leading = metrics.leading;
}

float BFont::StringWidth(const char* string) const
{
    if (string == nullptr) {
        return 0;
    }
    return StringWidth(string, static_cast<int32>(std::strlen(string)));
}

float BFont::StringWidth(const char* string, int32 length) const
{
    if (string == nullptr || length <= 0) {
        return 0;
    }
    return bkit::Display()->StringWidth(fSettings, string, length);
}
