// The kit's window and its dialog on X displays of 96, 144 and 192 dpi (Xft.dpi in the display's
// own resources): kit_demo's window, its controls' frames, their lines and focus ring, its texts
// and the pointer's hit areas all scale with the display, and the command key with Q quits.
// The screenshots stay in the artifacts folder as scale-<dpi>dpi.*.png.
#include "Harness.h"

#include <bkit/DesktopScale.h>

#include <FL/Fl_PNG_Image.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace std::chrono_literals;
using bkit::DesktopScale;
using e2e::JsonLog;
using e2e::JsonValue;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb kBackground{216, 216, 216}; // the panel's colour
constexpr Rgb kFrame{96, 96, 96};         // the default button's ring
constexpr Rgb kFocus{0, 0, 229};          // the keyboard's focus ring

std::string Text(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A rectangle of pixels, [left, right) x [top, bottom), in the window's pixels.
struct Pixels {
    int left = 0, top = 0, right = 0, bottom = 0;
    int MidX() const { return (left + right) / 2; }
    int MidY() const { return (top + bottom) / 2; }
};

// The window's capture.
class Capture {
public:
    Capture(std::vector<unsigned char> rgb, int width) : fRgb(std::move(rgb)), fWidth(width) {}
    Rgb At(int x, int y) const
    {
        const size_t i =
            (static_cast<size_t>(y) * static_cast<size_t>(fWidth) + static_cast<size_t>(x)) * 3;
        return Rgb{fRgb[i], fRgb[i + 1], fRgb[i + 2]};
    }
    // The smallest rectangle that holds the text's dark pixels within the area; empty
    // (right <= left) when there are none.
    Pixels Ink(const Pixels& area) const
    {
        Pixels ink{area.right, area.bottom, area.left, area.top};
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                const Rgb c = At(x, y);
                if (c.r < 80 && c.g < 80 && c.b < 80) {
                    ink.left = std::min(ink.left, x);
                    ink.top = std::min(ink.top, y);
                    ink.right = std::max(ink.right, x + 1);
                    ink.bottom = std::max(ink.bottom, y + 1);
                }
            }
        }
        return ink;
    }

private:
    std::vector<unsigned char> fRgb;
    int fWidth;
};

// What one run measured, to compare the runs with each other.
struct Seen {
    int windowWidth = 0, windowHeight = 0;
    int dialogWidth = 0, dialogHeight = 0;
    std::map<std::string, int> inkWidths; // by control
    std::map<std::string, int> widths;    // controls' widths in pixels
};

class ScaleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure() && fHarness != nullptr) {
            fHarness->Screenshot("failure");
            if (fLog != nullptr) {
                fLog->Refresh();
                std::fprintf(stderr, "demo log:\n%s\n", fLog->Dump().c_str());
            }
        }
    }

    std::optional<JsonValue> WaitLog(const JsonLog::Predicate& match, size_t from = 0,
                                     size_t* index = nullptr)
    {
        return fLog->WaitFor(match, 20s, from, index, fDemo ? fDemo->ExitDescriptor() : -1);
    }

    static JsonLog::Predicate Event(const std::string& name, const std::string& key = "",
                                    const std::string& value = "")
    {
        return [=](const JsonValue& v) {
            return v["event"].AsString() == name && (key.empty() || v[key].AsString() == value);
        };
    }

    void Press(const char* keysym, const char* modifier = nullptr)
    {
        xtest::XTestDriver& driver = fHarness->Driver();
        const unsigned mod = modifier != nullptr ? driver.KeycodeFor(modifier) : 0;
        if (mod != 0) {
            driver.KeyDown(mod);
        }
        driver.Tap(driver.KeycodeFor(keysym), 15000);
        if (mod != 0) {
            driver.KeyUp(mod);
        }
        driver.Sync();
    }

    // Runs kit_demo on a display of this dpi and checks what it shows.
    void Run(int dpi, float factor, Seen* seen);

    std::unique_ptr<e2e::Harness> fHarness;
    std::unique_ptr<JsonLog> fLog;
    process::ChildProcess* fDemo = nullptr;
};

void ScaleTest::Run(int dpi, float factor, Seen* seen)
{
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    fHarness =
        std::make_unique<e2e::Harness>(E2E_ARTIFACT_DIR, "scale-" + std::to_string(dpi) + "dpi");
    ASSERT_TRUE(fHarness->Start()) << fHarness->Error();
    ASSERT_TRUE(fHarness->X().SetResources("Xft.dpi:\t" + std::to_string(dpi) + "\n"));
    const std::string logPath = fHarness->ArtifactPath("log.jsonl");
    std::filesystem::remove(logPath);
    fLog = std::make_unique<JsonLog>(logPath);
    fDemo = fHarness->Launch("kit_demo", KIT_DEMO_PATH, {}, {{"DEMO_LOG", logPath}});
    ASSERT_NE(fDemo, nullptr) << fHarness->Error();
    const unsigned long window = fHarness->WaitForWindow("Kit Demo");
    ASSERT_NE(window, 0u);
    auto ready = WaitLog(Event("ready"));
    ASSERT_TRUE(ready);
    const JsonValue frames = (*ready)["frames"];
    auto shown = fHarness->WaitForTrace(Event("window-shown", "title", "Kit Demo"));
    ASSERT_TRUE(shown);
    const JsonValue& units = (*shown)["frame"]; // the content area, in the kit's units

    // The window: its units, scaled.
    const DesktopScale scale(factor);
    ASSERT_EQ(scale.Factor(), factor);
    e2e::ScreenRect frame;
    ASSERT_TRUE(fHarness->X().Frame(window, &frame));
    const auto unitLeft = static_cast<float>(units[0].AsNumber());
    const auto unitTop = static_cast<float>(units[1].AsNumber());
    EXPECT_EQ(frame.width, scale.Span(unitLeft, static_cast<float>(units[2].AsNumber())));
    EXPECT_EQ(frame.height, scale.Span(unitTop, static_cast<float>(units[3].AsNumber())));
    seen->windowWidth = frame.width;
    seen->windowHeight = frame.height;

    // A view's frame (screen units, as the demo logs it) in the window's units.
    struct Units {
        float left, top, right, bottom;
    };
    auto unitsOf = [&](const std::string& name, float inset = 0) {
        const JsonValue& r = frames[name];
        return Units{static_cast<float>(r[0].AsNumber()) - unitLeft + inset,
                     static_cast<float>(r[1].AsNumber()) - unitTop + inset,
                     static_cast<float>(r[2].AsNumber()) - unitLeft - inset,
                     static_cast<float>(r[3].AsNumber()) - unitTop - inset};
    };
    // The same in the window's pixels.
    auto pixels = [&](const std::string& name, float inset = 0) {
        const Units u = unitsOf(name, inset);
        return Pixels{scale.Pixel(u.left), scale.Pixel(u.top), scale.Pixel(u.right + 1),
                      scale.Pixel(u.bottom + 1)};
    };
    // The first and the last pixel of a unit.
    auto first = [&](float u) { return scale.Pixel(u); };
    auto last = [&](float u) { return scale.Pixel(u + 1) - 1; };

    // Two Tabs take the focus from the field to "Ask", which draws its ring 3 units inside.
    ASSERT_TRUE(fHarness->Focus(window));
    Press("Tab");
    Press("Tab");
    const Units ring = unitsOf("ask", 3);
    const int ringY = pixels("ask").MidY();
    std::unique_ptr<Capture> capture;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        std::vector<unsigned char> rgb;
        ASSERT_TRUE(fHarness->X().Capture(frame, &rgb));
        capture = std::make_unique<Capture>(std::move(rgb), frame.width);
    } while (capture->At(first(ring.left), ringY) != kFocus &&
             std::chrono::steady_clock::now() < deadline &&
             fHarness->WaitForWindow("\x01no such window", 50ms) == 0);
    fHarness->Screenshot("window");

    // Probes: the pixel at (x, y) has the colour, or (when not is set) any other.
    struct Probe {
        int x, y;
        Rgb colour;
        bool is;
        const char* what;
    };
    const Units ask = unitsOf("ask");
    const Units ok = unitsOf("ok");
    const int askY = pixels("ask").MidY(), askX = pixels("ask").MidX();
    const int okY = pixels("ok").MidY(), okX = pixels("ok").MidX();
    const Probe probes[] = {
        // The focus ring: the units three inside the button's edges, and no more.
        {first(ring.left), ringY, kFocus, true, "focus ring: left, first pixel"},
        {last(ring.left), ringY, kFocus, true, "focus ring: left, last pixel"},
        {last(ring.left) + 1, ringY, kFocus, false, "focus ring: inside it"},
        {first(ring.left) - 1, ringY, kFocus, false, "focus ring: outside it"},
        {last(ring.right), ringY, kFocus, true, "focus ring: right, last pixel"},
        {first(ring.right), ringY, kFocus, true, "focus ring: right, first pixel"},
        {last(ring.right) + 1, ringY, kFocus, false, "focus ring: right, outside it"},
        // The button's edges: the panel's colour right outside, the bevel right inside.
        {first(ask.left) - 1, askY, kBackground, true, "Ask: left of it"},
        {first(ask.left), askY, kBackground, false, "Ask: its left edge"},
        {last(ask.right), askY, kBackground, false, "Ask: its right edge"},
        {last(ask.right) + 1, askY, kBackground, true, "Ask: right of it"},
        {askX, first(ask.top) - 1, kBackground, true, "Ask: above it"},
        {askX, first(ask.top), kBackground, false, "Ask: its top edge"},
        // The default button's dark ring lies on its frame, a unit wide, all round.
        {first(ok.left), okY, kFrame, true, "default ring: left, first pixel"},
        {last(ok.left), okY, kFrame, true, "default ring: left, last pixel"},
        {first(ok.left) - 1, okY, kFrame, false, "default ring: left of it"},
        {last(ok.right), okY, kFrame, true, "default ring: right, last pixel"},
        {first(ok.right), okY, kFrame, true, "default ring: right, first pixel"},
        {last(ok.right) + 1, okY, kFrame, false, "default ring: right of it"},
        {okX, first(ok.top), kFrame, true, "default ring: top"},
        {okX, first(ok.bottom), kFrame, true, "default ring: bottom, first pixel"},
        {okX, last(ok.bottom), kFrame, true, "default ring: bottom, last pixel"},
        {okX, last(ok.bottom) + 1, kFrame, false, "default ring: below it"},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(capture->At(p.x, p.y) == p.colour, p.is)
            << p.what << " at " << p.x << "," << p.y << ": " << Text(capture->At(p.x, p.y));
    }
    for (const char* name : {"field", "check", "ask", "ok"}) {
        const Pixels p = pixels(name);
        seen->widths[name] = p.right - p.left;
    }

    // Every label lies within its control, clear of its edges (the field's label starts on
    // its left edge): the text fits its frame and nothing of it is cut.
    const int unit = scale.Span(0, 0);
    Pixels fieldLabel = pixels("field");
    fieldLabel.right = scale.Pixel(unitsOf("text").left - 1); // the field's bevel
    Pixels menuBar = pixels("menubar");
    menuBar.bottom -= unit; // its shadow line
    struct Label {
        Pixels area;
        bool flushLeft;
    };
    const std::map<std::string, Label> labels = {{"field", {fieldLabel, true}},
                                                 {"check", {pixels("check"), false}},
                                                 {"ask", {pixels("ask", 1), false}},
                                                 {"ok", {pixels("ok", 3), false}},
                                                 {"menubar", {menuBar, false}}};
    for (const auto& [name, label] : labels) {
        const Pixels& area = label.area;
        const Pixels ink = capture->Ink(area);
        ASSERT_GT(ink.right, ink.left) << name << ": no text";
        if (label.flushLeft) {
            EXPECT_GE(ink.left, area.left) << name;
        } else {
            EXPECT_GT(ink.left, area.left) << name;
        }
        EXPECT_LT(ink.right, area.right) << name;
        EXPECT_GT(ink.top, area.top) << name;
        EXPECT_LT(ink.bottom, area.bottom) << name;
        seen->inkWidths[name] = ink.right - ink.left;
    }
    const Pixels okPixels = pixels("ok");

    // Hit areas: the last pixel of "Default" presses it, the first one past it does not.
    xtest::XTestDriver& driver = fHarness->Driver();
    driver.Click(frame.x + okPixels.right - 1, frame.y + okPixels.MidY());
    size_t at = 0;
    ASSERT_TRUE(WaitLog(Event("button", "name", "ok"), 0, &at)) << "the button's edge missed";
    driver.Click(frame.x + okPixels.right, frame.y + okPixels.MidY());
    const Pixels check = pixels("check");
    driver.Click(frame.x + check.MidX(), frame.y + check.MidY());
    size_t checkAt = 0;
    ASSERT_TRUE(WaitLog(Event("check"), at + 1, &checkAt));
    fLog->Refresh();
    for (size_t i = at + 1; i < checkAt; ++i) {
        EXPECT_NE(fLog->Entries()[i]["event"].AsString(), "button") << "a click past the button";
    }

    // The dialog scales too.
    driver.Click(frame.x + askX, frame.y + askY);
    const unsigned long dialog = fHarness->WaitForWindow("Kit Demo - Question");
    ASSERT_NE(dialog, 0u);
    auto alert = fHarness->WaitForTrace(Event("alert"));
    ASSERT_TRUE(alert);
    e2e::ScreenRect dialogFrame;
    ASSERT_TRUE(fHarness->X().Frame(dialog, &dialogFrame));
    seen->dialogWidth = dialogFrame.width;
    seen->dialogHeight = dialogFrame.height;
    fHarness->Screenshot("dialog");
    ASSERT_TRUE(fHarness->Focus(dialog));
    Press("Return");
    ASSERT_TRUE(WaitLog(Event("alert-result")));
    ASSERT_TRUE(fHarness->X().WaitForWindowGone("Kit Demo - Question", 10s));

    // The command key with Q quits.
    ASSERT_TRUE(fHarness->Focus(window));
    Press("q", "Control_L");
    ASSERT_TRUE(WaitLog(Event("quit"))) << "Control+Q did not quit";
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    fDemo = nullptr;
}

TEST_F(ScaleTest, TheWindowAndItsDialogScaleWithTheDisplaysDpi)
{
    struct Case {
        int dpi;
        float factor;
    } const cases[] = {{96, 1}, {144, 1.5f}, {192, 2}};
    std::map<int, Seen> seen;
    for (const Case& c : cases) {
        Run(c.dpi, c.factor, &seen[c.dpi]);
        if (HasFatalFailure()) {
            return;
        }
    }
    const Seen& base = seen[96];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi");
        const Seen& s = seen[c.dpi];
        // Text is measured at the size drawn, so a layout made of text widths may differ from
        // the exact multiple by the rounding of each width: a few pixels, never a scale.
        auto near = [&](int scaled, int at96, const std::string& what) {
            const double expected = at96 * static_cast<double>(c.factor);
            EXPECT_NEAR(scaled, expected, std::max(3.0, expected * 0.03)) << what;
        };
        near(s.windowWidth, base.windowWidth, "window width");
        near(s.windowHeight, base.windowHeight, "window height");
        near(s.dialogWidth, base.dialogWidth, "dialog width");
        near(s.dialogHeight, base.dialogHeight, "dialog height");
        for (const auto& [name, width] : base.widths) {
            near(s.widths.at(name), width, name + " width");
        }
        // The fonts grow with the rest (hinting moves a glyph by a pixel here and there).
        for (const auto& [name, width] : base.inkWidths) {
            const double expected = width * static_cast<double>(c.factor);
            EXPECT_NEAR(s.inkWidths.at(name), expected, std::max(3.0, expected * 0.1))
                << name << " text";
        }
    }
}

// The window's icon is the picture the package installs for the menu, at every size it has.
TEST_F(ScaleTest, TheWindowsIconIsTheInstalledPicture)
{
    fHarness = std::make_unique<e2e::Harness>(E2E_ARTIFACT_DIR, "icon");
    ASSERT_TRUE(fHarness->Start()) << fHarness->Error();
    fDemo = fHarness->Launch("kit_demo", KIT_DEMO_PATH);
    ASSERT_NE(fDemo, nullptr) << fHarness->Error();
    const unsigned long window = fHarness->WaitForWindow("Kit Demo");
    ASSERT_NE(window, 0u);
    const std::vector<unsigned long> icon = fHarness->X().Cardinals(window, "_NET_WM_ICON");
    // Each picture: its width, its height, then its pixels as ARGB.
    std::map<int, std::vector<unsigned long>> pictures;
    for (size_t at = 0; at + 2 <= icon.size();) {
        const auto width = static_cast<int>(icon[at]);
        const auto height = static_cast<int>(icon[at + 1]);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        ASSERT_EQ(width, height);
        ASSERT_LE(at + 2 + count, icon.size()) << "a picture cut short";
        pictures[width].assign(icon.begin() + static_cast<long>(at + 2),
                               icon.begin() + static_cast<long>(at + 2 + count));
        at += 2 + count;
    }
    for (int size : {16, 24, 32, 48, 64, 128}) {
        SCOPED_TRACE(std::to_string(size) + " pixels");
        ASSERT_EQ(pictures.count(size), 1u);
        const std::string path =
            std::string(ICON_PICTURES_DIR) + "/morvane-" + std::to_string(size) + ".png";
        Fl_PNG_Image png(path.c_str());
        ASSERT_EQ(png.fail(), 0) << path;
        ASSERT_EQ(png.w(), size);
        ASSERT_EQ(png.d(), 4) << "an RGBA picture";
        const auto* rgba = reinterpret_cast<const unsigned char*>(png.data()[0]);
        const std::vector<unsigned long>& shown = pictures[size];
        int differ = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const unsigned char* p = rgba + i * 4;
            const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) |
                                       (static_cast<unsigned long>(p[0]) << 16) |
                                       (static_cast<unsigned long>(p[1]) << 8) | p[2];
            differ += (shown[i] & 0xffffffffUL) != argb;
        }
        EXPECT_EQ(differ, 0) << "pixels unlike the installed picture";
    }
}

} // namespace
