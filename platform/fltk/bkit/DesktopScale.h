/*
 * DesktopScale: how many screen pixels one of the kit's units takes, and the mapping both ways.
 *
 * The kit lays out, measures and draws in its own units, the same at every scale; the FLTK
 * backend multiplies by the desktop's scale on the way to the screen (window sizes, every
 * coordinate, line and font size of a display list) and divides pointer positions by it on the
 * way back. Keys carry no coordinates and pass untouched.
 *
 * The scale is read once, when the display opens: GDK_SCALE when it holds a whole number, else
 * the X resource Xft.dpi divided by 96, else 1. It is kept within [1, 4] and rounded to a
 * quarter, so 144 dpi is 1.5 and 192 dpi is 2; a value that is no number is ignored.
 *
 * Unit a covers the pixels [Pixel(a), Pixel(a + 1)): units side by side stay side by side on
 * the screen, without gaps or overlaps, and each pixel belongs to exactly one unit (Unit), so
 * what a click hits is what was drawn there. At 1.5 a one-unit line is one or two pixels wide,
 * by where it lies.
 */
#pragma once

#include <string>

namespace bkit {

class DesktopScale {
public:
    static constexpr float kMinimum = 1;
    static constexpr float kMaximum = 4;
    static constexpr float kStep = 0.25f;
    static constexpr float kBaseDpi = 96;

    // 1: a unit is a pixel.
    DesktopScale() = default;
    // factor kept within [kMinimum, kMaximum] and rounded to kStep; 1 when it is no number.
    explicit DesktopScale(float factor);

    // The desktop's scale from the X resources (the text XResourceManagerString() gives; null
    // when the server has none) and GDK_SCALE's value (null when it is not set).
    static DesktopScale FromDesktop(const char* resources, const char* gdkScale);

    float Factor() const { return fFactor; }

    // The pixel where unit position a begins.
    int Pixel(float units) const;
    // How many pixels the units from..to (both inside) cover.
    int Span(float from, float to) const { return Pixel(to + 1) - Pixel(from); }
    // The unit whose pixels hold the pixel.
    int Unit(int pixel) const;

private:
    float fFactor = 1;
};

} // namespace bkit
