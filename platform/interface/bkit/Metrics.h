/*
 * Sizes the kit's controls share, derived from the font so that nothing is fixed in pixels
 * by callers.
 */
#pragma once

#include <Font.h>

#include <cmath>

namespace bkit {

// The height of one line of the font: ascent + descent + leading, rounded up.
inline float LineHeight(const BFont& font)
{
    font_height height;
    font.GetHeight(&height);
    return std::ceil(height.ascent + height.descent + height.leading);
}

inline float Ascent(const BFont& font)
{
    font_height height;
    font.GetHeight(&height);
    return std::ceil(height.ascent);
}

// Colours of the bevels and frames the controls draw.
inline constexpr rgb_color kControlFace = {224, 224, 224, 255};
inline constexpr rgb_color kControlFacePressed = {184, 184, 184, 255};
inline constexpr rgb_color kControlFrame = {96, 96, 96, 255};
inline constexpr rgb_color kFieldBackground = {255, 255, 255, 255};
inline constexpr rgb_color kDisabledField = {232, 232, 232, 255};

} // namespace bkit
