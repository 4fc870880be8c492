/*
 * Works out how many pixels one unit of the kit takes on this desktop, and converts between the
 * two. FromDesktop tries GDK_SCALE first, then Xft.dpi, and falls back to the default scale; text
 * that does not parse counts as not set. The constructor bounds and rounds the factor that Pixel
 * and Unit then share.
 */
#include <bkit/DesktopScale.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace bkit {

namespace {

// The number a whole value holds, leading and trailing blanks aside; nothing when the text is
// anything else.
std::optional<double> Number(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    while (*end == ' ' || *end == '\t') {
        ++end;
    }
    // Text left after the number rejects the whole value: "96 " gives 96, "96dpi" gives nothing.
    if (*end != '\0') {
        return std::nullopt;
    }
    return value;
}

// GDK_SCALE: a whole number above 0, as the desktop's toolkits read it.
std::optional<float> GdkScale(const char* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string text = value;
    // Digits only, so "1.5" and "-1" are refused; at most three of them keep atoi within range.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 3) {
        return std::nullopt;
    }
    const int whole = std::atoi(text.c_str());
    if (whole <= 0) {
        return std::nullopt;
    }
    return static_cast<float>(whole);
}

// Xft.dpi of the resource database, divided by the base dpi.
std::optional<float> XftScale(const char* resources)
{
    if (resources == nullptr || resources[0] == '\0') {
        return std::nullopt;
    }
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (database == nullptr) {
        return std::nullopt;
    }
    char* type = nullptr;
    XrmValue value{};
    std::optional<double> dpi;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) == True &&
        value.addr != nullptr) {
        // The value points into the database, so it is parsed before the database is destroyed.
        // The length bound covers a value without a closing zero.
        dpi = Number(std::string(value.addr, strnlen(value.addr, value.size)));
    }
    XrmDestroyDatabase(database);
    if (!dpi || *dpi <= 0) {
        return std::nullopt;
    }
    return static_cast<float>(*dpi / DesktopScale::kBaseDpi);
}

} // namespace

DesktopScale::DesktopScale(float factor)
{
    // Infinity and NaN leave the default factor in place.
    if (!std::isfinite(factor)) {
        return;
    }
    const float clamped = std::clamp(factor, kMinimum, kMaximum);
    fFactor = std::round(clamped / kStep) * kStep;
}

DesktopScale DesktopScale::FromDesktop(const char* resources, const char* gdkScale)
{
    if (const std::optional<float> whole = GdkScale(gdkScale)) {
        return DesktopScale(*whole);
    }
    if (const std::optional<float> dpi = XftScale(resources)) {
        return DesktopScale(*dpi);
    }
    return DesktopScale();
}

int DesktopScale::Pixel(float units) const
{
    return static_cast<int>(std::lround(units * fFactor));
}

int DesktopScale::Unit(int pixel) const
{
    // A first guess, then the unit whose pixels [Pixel(a), Pixel(a + 1)) hold the pixel.
    auto unit = static_cast<int>(std::floor((static_cast<float>(pixel) + 0.5f) / fFactor));
    // Pixel rounds, so the guess can be one off. At a factor of 1.5, pixel 4 guesses unit 3, but
    // Pixel(3) is 5; stepping back gives 2, which covers pixels 3 and 4.
    while (Pixel(static_cast<float>(unit)) > pixel) {
        --unit;
    }
    while (Pixel(static_cast<float>(unit + 1)) <= pixel) {
        ++unit;
    }
    return unit;
}

} // namespace bkit
