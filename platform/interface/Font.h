/*
 * BFont: a face and a size. Metrics and string widths come from the display backend, so the
 * same code measures with the headless backend's fixed metrics in tests and with real fonts on
 * screen. be_plain_font, be_bold_font and be_fixed_font are the kit's three standard fonts.
 */
#pragma once

#include <DisplayBackend.h>
#include <SupportDefs.h>

#include <string>

struct font_height {
    float ascent = 0;
    float descent = 0;
    float leading = 0;
};

class BFont {
public:
    // The plain font at 12 points.
    BFont();
    // A copy of font; the plain font when font is null.
    explicit BFont(const BFont* font);
    BFont(const BFont& other) = default;
    BFont& operator=(const BFont& other) = default;

    void SetSize(float size);
    float Size() const { return fSettings.size; }

    // Whether the font is the bold face.
    bool IsBold() const { return fSettings.face == bkit::FontSettings::kBold; }
    void SetFace(bkit::FontSettings::Face face) { fSettings.face = face; }

    void GetHeight(font_height* height) const;
    float StringWidth(const char* string) const;
    float StringWidth(const char* string, int32 length) const;

    bool operator==(const BFont& other) const { return fSettings == other.fSettings; }

    // Kit-internal: the description the display backend measures and draws with.
    const bkit::FontSettings& Settings() const { return fSettings; }
    constexpr explicit BFont(const bkit::FontSettings& settings) : fSettings(settings) {}

private:
    bkit::FontSettings fSettings;
};

// The standard fonts; owned by the kit, valid for the life of the process.
extern const BFont* be_plain_font;
extern const BFont* be_bold_font;
extern const BFont* be_fixed_font;
