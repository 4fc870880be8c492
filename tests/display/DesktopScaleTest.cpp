// The desktop's scale as the X display reads it, and the mapping of the kit's units to pixels.
#include <bkit/DesktopScale.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using bkit::DesktopScale;

TEST(DesktopScaleTest, ReadFromGdkScaleThenXftDpi)
{
    struct Case {
        const char* resources; // the server's resource string; null for none
        const char* gdkScale;  // null: not set
        float expected;
    } const cases[] = {
        {nullptr, nullptr, 1},
        {"", nullptr, 1},
        {"Xft.dpi:\t96\n", nullptr, 1},
        {"Xft.dpi:\t192\n", nullptr, 2},
        {"Xft.dpi:\t144\n", nullptr, 1.5f},
        {"Xft.dpi: 120\n", nullptr, 1.25f},
        {"Xft.dpi:\t110\n", nullptr, 1.25f}, // 1.146: the nearest quarter
        {"Xft.dpi:\t192.0  \n", nullptr, 2},
        {"Xft.antialias:\t1\nXft.hinting:\t1\nXft.dpi:\t192\nXft.rgba:\trgb\n", nullptr, 2},
        {"*dpi:\t144\n", nullptr, 1.5f}, // a loose binding matches too
        {"Xft.dpi:\t72\n", nullptr, 1},  // never below 1
        {"Xft.dpi:\t960\n", nullptr, 4}, // nor above 4
        // Bad values are ignored.
        {"Xft.dpi:\tabc\n", nullptr, 1},
        {"Xft.dpi:\t192dpi\n", nullptr, 1},
        {"Xft.dpi:\t-192\n", nullptr, 1},
        {"Xft.dpi:\t0\n", nullptr, 1},
        {"Xft.dpi:\tnan\n", nullptr, 1},
        {"Xft.dpi:\tinf\n", nullptr, 1},
        {"Xft.dpi:\t1e999\n", nullptr, 1},
        {"Xft.dpi:\n", nullptr, 1},
        {"Xft.dpi\t192\n", nullptr, 1}, // no colon: no resource
        {"Xterm.dpi:\t192\n", nullptr, 1},
        // GDK_SCALE, a whole number, comes first.
        {nullptr, "2", 2},
        {"Xft.dpi:\t96\n", "2", 2},
        {"Xft.dpi:\t192\n", "1", 1},
        {nullptr, "3", 3},
        {nullptr, "9", 4},
        {"Xft.dpi:\t144\n", "0", 1.5f}, // not a scale: Xft.dpi holds
        {"Xft.dpi:\t144\n", "1.5", 1.5f},
        {"Xft.dpi:\t144\n", "-2", 1.5f},
        {"Xft.dpi:\t144\n", "two", 1.5f},
        {"Xft.dpi:\t144\n", "", 1.5f},
        {"Xft.dpi:\t144\n", " 2", 1.5f},
        {nullptr, "99999999999999999999", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("resources \"") + (c.resources ? c.resources : "(none)") +
                     "\", GDK_SCALE " +
                     (c.gdkScale ? "\"" + std::string(c.gdkScale) + "\"" : "unset"));
        EXPECT_EQ(DesktopScale::FromDesktop(c.resources, c.gdkScale).Factor(), c.expected);
    }
}

TEST(DesktopScaleTest, FactorsAreKeptInRangeAndRoundedToAQuarter)
{
    struct Case {
        float factor;
        float expected;
    } const cases[] = {{1, 1},    {2, 2}, {1.4f, 1.5f}, {1.12f, 1}, {1.13f, 1.25f},
                       {0.5f, 1}, {0, 1}, {-3, 1},      {7, 4},     {std::nanf(""), 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopScale(c.factor).Factor(), c.expected) << c.factor;
    }
}

// Units side by side cover the pixels side by side, each pixel once, and a pixel maps back to
// the unit drawn on it: what a click hits is what is drawn there.
TEST(DesktopScaleTest, UnitsTileThePixelsAndPixelsMapBackToTheirUnit)
{
    for (float factor : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f}) {
        SCOPED_TRACE(factor);
        const DesktopScale scale(factor);
        for (int unit = -20; unit < 400; ++unit) {
            const auto u = static_cast<float>(unit);
            const int first = scale.Pixel(u);
            const int next = scale.Pixel(u + 1);
            ASSERT_GE(next - first, 1) << "unit " << unit << " has no pixel";
            ASSERT_LE(next - first, static_cast<int>(factor) + 1) << "unit " << unit;
            EXPECT_EQ(scale.Span(u, u), next - first);
            for (int pixel = first; pixel < next; ++pixel) {
                ASSERT_EQ(scale.Unit(pixel), unit) << "pixel " << pixel;
            }
        }
        // A run of units is as long as its units together, to a pixel.
        EXPECT_NEAR(scale.Span(10, 109), 100 * factor, 1);
    }
    // At 1 a unit is a pixel; at 2 two.
    EXPECT_EQ(DesktopScale().Span(40, 239), 200);
    EXPECT_EQ(DesktopScale(2).Span(40, 239), 400);
    EXPECT_EQ(DesktopScale(2).Pixel(40), 80);
    EXPECT_EQ(DesktopScale(2).Unit(81), 40);
}

} // namespace
