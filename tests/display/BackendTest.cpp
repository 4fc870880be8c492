// The FLTK backend in this process, on an Xvfb of the test's own: what a display list draws,
// font metrics, and the messages that real X input becomes.
#include "Harness.h"

#include <bkit/FltkBackend.h>
#include <bkit/KeyCodes.h>

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <Looper.h>
#include <Message.h>
#include <OS.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bkit::DisplayList;
using bkit::DisplayOp;

// A looper that keeps every message the backend sends it.
class EventSink : public BLooper {
public:
    EventSink() : BLooper("event sink") {}

    // Stores a copy, because the message belongs to the looper that dispatches it.
    void MessageReceived(BMessage* message) override { Keep(*message); }
    // The close box arrives as B_QUIT_REQUESTED: kept, and the sink stays.
    bool QuitRequested() override
    {
        Keep(BMessage(B_QUIT_REQUESTED));
        return false;
    }

    // The first message at index from or later that has the code and passes the test.
    std::optional<BMessage> WaitFor(uint32 what, size_t from = 0,
                                    const std::function<bool(const BMessage&)>& test = {},
                                    std::chrono::milliseconds timeout = 10s, size_t* at = nullptr)
    {
        // The test runs once before any waiting, so a message that came earlier is found at once,
        // and a timeout of 0ms just looks at what is there. Each wake-up scans again from the
        // index given.
        std::unique_lock lock(fLock);
        std::optional<BMessage> found;
        fChanged.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < fMessages.size(); ++i) {
                if (fMessages[i].what == what && (!test || test(fMessages[i]))) {
                    found = fMessages[i];
                    // Written only on a match. The index is that of the match itself, so a later
                    // search starting there for another code sees what followed it.
                    if (at != nullptr) {
                        *at = i;
                    }
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Returns once every message sent to the sink before the call has been kept.
    void Drain()
    {
        // The looper handles messages in order, so once the mark is kept, those posted before it
        // are too. The count is taken first so that the mark of an earlier call is not found
        // instead.
        const uint32 mark = FourCC("mark");
        const size_t from = Count();
        PostMessage(mark);
        WaitFor(mark, from);
    }

    // Returns a copy, so a test can go through the list without the lock while the looper's thread
    // adds to it.
    std::vector<BMessage> Messages()
    {
        std::lock_guard lock(fLock);
        return fMessages;
    }
    // This is also the index the next message will get. Tests take it before they send input and
    // pass it to WaitFor as the start, to leave out what came earlier.
    size_t Count()
    {
        std::lock_guard lock(fLock);
        return fMessages.size();
    }

private:
    // Runs on the looper's thread while a test may be waiting in WaitFor. fLock is separate from
    // the looper's own lock, so waiting for a message does not stop the looper from delivering it.
    void Keep(const BMessage& message)
    {
        std::lock_guard lock(fLock);
        fMessages.push_back(message);
        fChanged.notify_all();
    }

    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<BMessage> fMessages;
};

// The X server and the backend are started once for the suite and shared, while each test gets its
// own sink. Window ids come from sNextId and are not used twice, so a window of one test cannot be
// mistaken for that of another.
class FltkBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The harness comes first because DISPLAY must name its server before the backend is
        // created and connects.
        sHarness = new e2e::Harness(E2E_ARTIFACT_DIR, "backend");
        ASSERT_TRUE(sHarness->Start()) << sHarness->Error();
        // Before the display thread exists: no other thread reads the environment yet.
        setenv("DISPLAY", sHarness->Display().c_str(), 1);
        // The display's own scale (none: 1), whatever the user's desktop asks for.
        unsetenv("GDK_SCALE");
        std::string error;
        // release() gives up the smart pointer's ownership; TearDownTestSuite deletes the backend.
        sBackend = bkit::FltkBackend::Create(&error).release();
        ASSERT_NE(sBackend, nullptr) << error;
    }

    static void TearDownTestSuite()
    {
        // Deleted in the reverse order of creation, so that the backend goes while the server it
        // is connected to is still up.
        delete sBackend;
        sBackend = nullptr;
        delete sHarness;
        sHarness = nullptr;
    }

    void SetUp() override
    {
        // Fails the test here when the suite's set-up did not get as far as a backend, before
        // anything uses the pointer.
        ASSERT_NE(sBackend, nullptr);
        // A looper deletes itself when it quits, so it is made with new and TearDown calls Quit
        // with no delete.
        fSink = new EventSink();
        fSink->Run();
    }

    void TearDown() override
    {
        // The screenshot is taken before the windows are destroyed, while they still show what
        // went wrong.
        if (HasFailure()) {
            sHarness->Screenshot(::testing::UnitTest::GetInstance()->current_test_info()->name());
        }
        // The windows go before the sink they report to. The modal test destroys its alert itself,
        // so for that id the call is made a second time here.
        for (int32 id : fWindows) {
            sBackend->DestroyWindow(id);
        }
        sBackend->Flush();
        // Quit has to be called with the looper locked, and it ends and deletes the looper, so
        // fSink is not used after it.
        fSink->Lock();
        fSink->Quit();
    }

    // A shown window of the backend, viewable on the server; returns its X window.
    unsigned long OpenWindow(int32 id, BRect frame, const std::string& title, uint32 flags = 0,
                             bool modal = false, int32 parent = -1, EventSink* sink = nullptr)
    {
        bkit::WindowSettings settings;
        settings.frame = frame;
        settings.title = title;
        settings.flags = flags;
        settings.modal = modal;
        settings.parent = parent;
        // EXPECT and not ASSERT, because gtest's fatal checks return without a value and cannot be
        // used in a function that returns one. Callers therefore check the returned window for 0
        // themselves.
        EXPECT_EQ(sBackend->CreateWindow(id, settings, BMessenger(sink ? sink : fSink)), B_OK);
        fWindows.push_back(id);
        sBackend->ShowWindow(id, true);
        // The window is looked up by its title, so windows open at the same time need different
        // titles.
        const unsigned long window = sHarness->WaitForWindow(title);
        EXPECT_NE(window, 0u) << "no window " << title;
        return window;
    }

    // The pixel at a point of a captured window area.
    static rgb_color Pixel(const std::vector<unsigned char>& rgb, int width, int x, int y)
    {
        // Three bytes a pixel, row after row with no padding. In a capture 200 wide, the pixel at
        // 10,10 starts at (10 * 200 + 10) * 3 = 6030. Nothing checks the range, so the point must
        // lie inside the capture.
        const size_t i =
            (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return rgb_color{rgb[i], rgb[i + 1], rgb[i + 2], 255};
    }

    static int32 sNextId;
    static e2e::Harness* sHarness;
    static bkit::FltkBackend* sBackend;
    EventSink* fSink = nullptr;
    std::vector<int32> fWindows;
};

int32 FltkBackendTest::sNextId = 1;
e2e::Harness* FltkBackendTest::sHarness = nullptr;
bkit::FltkBackend* FltkBackendTest::sBackend = nullptr;

// Fills in the fields most operations share; a line, a string or a raised bevel sets its further
// fields afterwards.
DisplayOp Op(DisplayOp::Kind kind, BRect rect, rgb_color color)
{
    DisplayOp op;
    op.kind = kind;
    op.rect = rect;
    op.color = color;
    return op;
}

// Text makes a failed comparison readable, as in (216,216,216). Alpha is left out, since a capture
// has none and Pixel puts in 255.
std::string ColorText(rgb_color c)
{
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue) + ")";
}

TEST_F(FltkBackendTest, DrawsTheDisplayListExactly)
{
    const rgb_color grey{216, 216, 216, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255},
        green{0, 160, 0, 255}, black{0, 0, 0, 255}, face{200, 200, 200, 255};
    const int32 id = sNextId++;
    // The edges of a BRect are inclusive: 40 to 239 is 200 pixels across and 40 to 139 is 100
    // down, which the frame checks below rely on.
    const unsigned long window = OpenWindow(id, BRect(40, 40, 239, 139), "Drawing");
    ASSERT_NE(window, 0u);

    auto list = std::make_shared<DisplayList>();
    list->background = grey;
    list->ops.push_back(Op(DisplayOp::Kind::kFillRect, BRect(10, 10, 19, 19), red));
    list->ops.push_back(Op(DisplayOp::Kind::kStrokeRect, BRect(30, 10, 49, 29), blue));
    // The fill that follows is larger than this clip on every side, so just the clip's own 10 by
    // 10 pixels may turn green. The pop after it lets the later operations draw outside the clip
    // again.
    list->ops.push_back(Op(DisplayOp::Kind::kPushClip, BRect(60, 10, 69, 19), black));
    list->ops.push_back(Op(DisplayOp::Kind::kFillRect, BRect(55, 5, 80, 30), green));
    list->ops.push_back(Op(DisplayOp::Kind::kPopClip, BRect(), black));
    DisplayOp bevel = Op(DisplayOp::Kind::kBevel, BRect(100, 10, 139, 39), face);
    bevel.raised = true;
    list->ops.push_back(bevel);
    DisplayOp line = Op(DisplayOp::Kind::kStrokeLine, BRect(), black);
    line.from = BPoint(10, 50);
    line.to = BPoint(60, 50);
    list->ops.push_back(line);
    DisplayOp text = Op(DisplayOp::Kind::kDrawString, BRect(), black);
    text.text = "Hg";
    text.from = BPoint(150, 70);
    list->ops.push_back(text);
    DisplayOp hidden = Op(DisplayOp::Kind::kFillRect, BRect(0, 80, 199, 99), B_TRANSPARENT_COLOR);
    list->ops.push_back(hidden);
    sBackend->Present(id, list);
    // Present hands over the list; the flush comes before the capture so that the picture read
    // back is the new one.
    sBackend->Flush();

    e2e::ScreenRect frame;
    ASSERT_TRUE(sHarness->X().Frame(window, &frame));
    EXPECT_EQ(frame.x, 40);
    EXPECT_EQ(frame.y, 40);
    // Fatal, unlike the position checks, because Pixel computes its offsets from this size and the
    // probes reach to x 70 and y 90.
    ASSERT_EQ(frame.width, 200);
    ASSERT_EQ(frame.height, 100);
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(sHarness->X().Capture(frame, &rgb));

    struct Probe {
        int x, y;
        rgb_color expected;
        const char* what;
    } const probes[] = {
        {10, 10, red, "fill: first pixel"},
        {19, 19, red, "fill: last pixel"},
        {9, 10, grey, "fill: left of it"},
        {20, 19, grey, "fill: right of it"},
        {10, 20, grey, "fill: below it"},
        {30, 10, blue, "stroke: top-left"},
        {49, 29, blue, "stroke: bottom-right"},
        {30, 29, blue, "stroke: bottom-left"},
        {40, 20, grey, "stroke: inside"},
        {50, 29, grey, "stroke: outside"},
        {60, 10, green, "clip: first pixel"},
        {69, 19, green, "clip: last pixel"},
        {59, 15, grey, "clip: left of the clip"},
        {70, 15, grey, "clip: right of the clip"},
        {65, 20, grey, "clip: below the clip"},
        {56, 6, grey, "clip: fill outside the clip"},
        {120, 25, grey, "bevel: inside is not filled"},
        {35, 50, black, "line"},
        {35, 51, grey, "below the line"},
        {10, 90, grey, "transparent fill"},
    };
    // The probes come in pairs on either side of an edge, so a shape one pixel too large or too
    // small fails. The fill, for instance, must be red at x 19 and grey at x 20.
    for (const Probe& p : probes) {
        EXPECT_EQ(ColorText(Pixel(rgb, frame.width, p.x, p.y)), ColorText(p.expected))
            << p.what << " at " << p.x << "," << p.y;
    }
    // A raised bevel: lighter than its colour at the top-left, darker at the bottom-right.
    EXPECT_GT(Pixel(rgb, frame.width, 100, 10).red, face.red);
    // Only the direction of the shading is checked, at a corner and along the edge, which leaves
    // the exact shades to the backend.
    EXPECT_GT(Pixel(rgb, frame.width, 120, 10).red, face.red);
    EXPECT_LT(Pixel(rgb, frame.width, 139, 39).red, face.red);
    EXPECT_LT(Pixel(rgb, frame.width, 120, 39).red, face.red);
    // The string: dark pixels above the baseline from its start, none before it.
    const bkit::FontMetrics metrics = sBackend->GetFontMetrics(bkit::FontSettings{});
    const float width = sBackend->StringWidth(bkit::FontSettings{}, "Hg", 2);
    int dark = 0, darkBefore = 0;
    // Scans the rows from the ascent above the baseline at y 70 to the descent below it, starting
    // 10 pixels left of the string. The 2 extra columns on the right make up for rounding the
    // width down.
    for (int y = 70 - static_cast<int>(metrics.ascent); y <= 70 + static_cast<int>(metrics.descent);
         ++y) {
        for (int x = 140; x < 150 + static_cast<int>(width) + 2; ++x) {
            if (Pixel(rgb, frame.width, x, y).red < 100) {
                // The conditional picks one of the two counters and the increment applies to it.
                // Below 100 lies well between the black text and the grey 216, so faint edge
                // pixels do not count.
                ++(x < 150 ? darkBefore : dark);
            }
        }
    }
    EXPECT_GT(dark, 10);
    EXPECT_EQ(darkBefore, 0);

    // A new list replaces the old one.
    auto blueList = std::make_shared<DisplayList>();
    blueList->background = blue;
    sBackend->Present(id, blueList);
    sBackend->Flush();
    ASSERT_TRUE(sHarness->X().Capture(frame, &rgb));
    // This point was inside the red square of the first list, so blue here shows that nothing of
    // the old list was kept.
    EXPECT_EQ(ColorText(Pixel(rgb, frame.width, 15, 15)), ColorText(blue));
}

TEST_F(FltkBackendTest, FontMetricsAreFltksAndSafeFromManyThreads)
{
    const bkit::FontSettings plain{bkit::FontSettings::kPlain, 12};
    const bkit::FontSettings bold{bkit::FontSettings::kBold, 12};
    const bkit::FontSettings fixed{bkit::FontSettings::kFixed, 12};
    const bkit::FontMetrics m = sBackend->GetFontMetrics(plain);
    EXPECT_GT(m.ascent, 6);
    EXPECT_GT(m.descent, 1);
    // Loose bounds, because the exact metrics depend on the fonts installed where the test runs.
    EXPECT_LT(m.ascent + m.descent, 20);
    EXPECT_GE(m.leading, 0);
    EXPECT_GT(sBackend->GetFontMetrics(bkit::FontSettings{bkit::FontSettings::kPlain, 24}).ascent,
              m.ascent * 1.5f);

    const float wide = sBackend->StringWidth(plain, "WWWW", 4);
    const float narrow = sBackend->StringWidth(plain, "iiii", 4);
    EXPECT_GT(wide, narrow * 2);
    // In a fixed-width font the widest and the narrowest letter take the same room, so exact
    // equality is right here.
    EXPECT_EQ(sBackend->StringWidth(fixed, "WWWW", 4), sBackend->StringWidth(fixed, "iiii", 4));
    EXPECT_GE(sBackend->StringWidth(bold, "Add Entry", 9),
              sBackend->StringWidth(plain, "Add Entry", 9));
    // Only the given length is measured.
    EXPECT_EQ(sBackend->StringWidth(plain, "WWWWxyz", 4), wide);
    EXPECT_EQ(sBackend->StringWidth(plain, "", 0), 0);

    // Window threads ask from everywhere at once; every answer is the display thread's.
    std::vector<std::thread> threads;
    // No real width is -1, so an element that its thread did not fill fails the comparison at the
    // end.
    std::vector<float> widths(8, -1);
    for (size_t t = 0; t < widths.size(); ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes only its
        // own element, so the vector needs no lock.
        threads.emplace_back([&, t] {
            float last = 0;
            for (int i = 0; i < 50; ++i) {
                const std::string s = "text " + std::to_string(i % 10);
                last = sBackend->StringWidth(plain, s.c_str(), static_cast<int32>(s.size()));
                // Asks for another font between the widths, bold on odd passes, so that a width
                // measured with a font left over from a different request would show.
                sBackend->GetFontMetrics(i % 2 ? bold : plain);
            }
            // The last pass has i = 49, and 49 % 10 is 9, so this is the width of "text 9", the
            // string compared below.
            widths[t] = last;
        });
    }
    // All threads are joined before the widths are read and before the locals they hold by
    // reference go away.
    for (std::thread& t : threads) {
        t.join();
    }
    for (float w : widths) {
        EXPECT_EQ(w, sBackend->StringWidth(plain, "text 9", 6));
    }
}

TEST_F(FltkBackendTest, WindowTitleAndFixedSize)
{
    const int32 id = sNextId++;
    const unsigned long window =
        OpenWindow(id, BRect(300, 300, 459, 379), "Fixed Size", B_NOT_RESIZABLE | B_NOT_ZOOMABLE);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(sHarness->X().Title(window), "Fixed Size");
    e2e::ScreenRect smallest, largest;
    // A window the user cannot resize has equal smallest and largest sizes: 300 to 459 gives 160
    // and 300 to 379 gives 80.
    ASSERT_TRUE(sHarness->X().SizeLimits(window, &smallest, &largest));
    EXPECT_EQ(smallest.width, 160);
    EXPECT_EQ(smallest.height, 80);
    EXPECT_EQ(largest.width, 160);
    EXPECT_EQ(largest.height, 80);

    sBackend->SetWindowTitle(id, "Renamed");
    // The flags forbid resizing by the user, not by the program. The size limits have to move with
    // the new frame, or a window manager could hold the window at 160 by 80.
    sBackend->SetWindowFrame(id, BRect(300, 300, 499, 399));
    sBackend->Flush();
    const unsigned long renamed = sHarness->WaitForWindow("Renamed", 5s);
    // The same X window must carry the new title: renaming and resizing may not replace it by
    // another.
    ASSERT_EQ(renamed, window);
    e2e::ScreenRect frame;
    ASSERT_TRUE(sHarness->X().Frame(window, &frame));
    EXPECT_EQ(frame.width, 200);
    EXPECT_EQ(frame.height, 100);
    ASSERT_TRUE(sHarness->X().SizeLimits(window, &smallest, &largest));
    EXPECT_EQ(largest.width, 200);
}

TEST_F(FltkBackendTest, KeysBecomeKitKeyMessages)
{
    const int32 id = sNextId++;
    const unsigned long window = OpenWindow(id, BRect(100, 100, 299, 199), "Keys");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(sHarness->Focus(window));
    EXPECT_TRUE(fSink->WaitFor(B_WINDOW_ACTIVATED, 0, [](const BMessage& m) {
        return m.GetBool("active", false);
    })) << "no activation when the window got the keyboard";
    xtest::XTestDriver& driver = sHarness->Driver();

    // key is the code of the physical key and bytes the text it produces, so "a" and "A" share
    // 0x3c and differ only in their bytes.
    struct Case {
        const char* keysym;
        bool shift;
        int32 key;
        const char* bytes;
    } const cases[] = {
        {"a", false, 0x3c, "a"},
        {"a", true, 0x3c, "A"},
        {"Return", false, 71, "\n"},
        {"KP_Enter", false, 0x5b, "\n"},
        {"BackSpace", false, 0x1e, "\b"},
        {"1", true, bkit::kKey1, "!"},
        {"space", false, bkit::kKeySpace, " "},
        {"Tab", false, bkit::kKeyTab, "\t"},
        {"Escape", false, bkit::kKeyEscape, "\x1b"},
        {"Left", false, bkit::kKeyLeft, "\x1c"},
    };
    const unsigned shiftKey = driver.KeycodeFor("Shift_L");
    for (const Case& c : cases) {
        const size_t from = fSink->Count();
        const unsigned keycode = driver.KeycodeFor(c.keysym);
        ASSERT_NE(keycode, 0u) << c.keysym;
        // Taken before the first event, as after is taken once the messages are in. The when
        // fields must lie between the two, which shows that they use the clock of system_time.
        const bigtime_t before = system_time();
        if (c.shift) {
            driver.KeyDown(shiftKey);
        }
        driver.Tap(keycode, 10000);
        if (c.shift) {
            driver.KeyUp(shiftKey);
        }
        driver.Sync();
        size_t downAt = 0;
        // downAt makes the search for the key-up begin at this key-down, so an earlier release
        // cannot stand in for it.
        auto down = fSink->WaitFor(B_KEY_DOWN, from, {}, 10s, &downAt);
        ASSERT_TRUE(down) << c.keysym;
        auto up = fSink->WaitFor(B_KEY_UP, downAt);
        ASSERT_TRUE(up) << c.keysym;
        if (c.shift) {
            // Waiting for the release keeps it out of the next case, which would otherwise start
            // with Shift's message still on its way. The default of -1 keeps a message without the
            // field from matching.
            ASSERT_TRUE(fSink->WaitFor(B_MODIFIERS_CHANGED, downAt, [](const BMessage& m) {
                return m.GetInt32("modifiers", -1) == 0;
            })) << "Shift's release";
        }
        const bigtime_t after = system_time();
        SCOPED_TRACE(std::string(c.shift ? "Shift+" : "") + c.keysym);
        EXPECT_EQ(down->GetInt32("key", -1), c.key);
        EXPECT_EQ(up->GetInt32("key", -1), c.key);
        // The fallback "?", like the -1 for the key, is a value no case expects, so a missing
        // field fails.
        EXPECT_STREQ(down->GetString("bytes", "?"), c.bytes);
        EXPECT_STREQ(up->GetString("bytes", "?"), c.bytes);
        const bigtime_t downWhen = down->GetInt64("when", 0);
        const bigtime_t upWhen = up->GetInt64("when", 0);
        EXPECT_GE(downWhen, before);
        EXPECT_GT(upWhen, downWhen);
        EXPECT_LE(upWhen, after);
        // Only the Shift bit is compared, so a lock key that happens to be on does not matter.
        EXPECT_EQ((static_cast<uint32>(down->GetInt32("modifiers", 0)) & B_SHIFT_KEY) != 0,
                  c.shift);
        // Shift itself sends no key message.
        for (const BMessage& m : fSink->Messages()) {
            if (m.what == B_KEY_DOWN || m.what == B_KEY_UP) {
                EXPECT_NE(m.GetInt32("key", -1), bkit::kKeyLeftShift);
            }
        }
    }
}

TEST_F(FltkBackendTest, HeldKeyRepeatsWithoutKeyUps)
{
    const int32 id = sNextId++;
    const unsigned long window = OpenWindow(id, BRect(100, 100, 299, 199), "Repeat");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(sHarness->Focus(window));
    xtest::XTestDriver& driver = sHarness->Driver();
    const unsigned x = driver.KeycodeFor("x");
    const size_t from = fSink->Count();
    // Held past the server's auto-repeat delay.
    driver.Tap(x, 1'200'000);
    driver.Sync();
    size_t upAt = 0;
    // The sink keeps messages in order, so once the key-up is there, so are the key-downs that
    // came before it.
    ASSERT_TRUE(fSink->WaitFor(B_KEY_UP, from, {}, 10s, &upAt));
    int downs = 0, repeats = 0, ups = 0;
    int32 lastRepeat = 0;
    for (const BMessage& m : fSink->Messages()) {
        if (m.what == B_KEY_DOWN) {
            ++downs;
            const int32 repeat = m.GetInt32("be:key_repeat", 0);
            if (repeat > 0) {
                ++repeats;
                // The first press has no repeat count or 0, and the repeats then count 1, 2, 3
                // without a gap.
                EXPECT_EQ(repeat, lastRepeat + 1);
                lastRepeat = repeat;
            } else {
                EXPECT_EQ(downs, 1) << "only the first key-down is no repeat";
            }
        } else if (m.what == B_KEY_UP) {
            ++ups;
        }
    }
    // Only a lower bound, since the number depends on the server's repeat delay and rate.
    EXPECT_GE(repeats, 3);
    // X servers report auto-repeat as pairs of release and press. The backend has to hold back
    // those releases and pass on only the real one.
    EXPECT_EQ(ups, 1);
}

TEST_F(FltkBackendTest, PointerAndCloseBox)
{
    const int32 id = sNextId++;
    const unsigned long window = OpenWindow(id, BRect(200, 150, 399, 249), "Pointer");
    ASSERT_NE(window, 0u);
    xtest::XTestDriver& driver = sHarness->Driver();
    const size_t from = fSink->Count();
    // The driver takes screen coordinates and the messages carry window ones: with the window at
    // 200,150, the point 230,170 arrives as 30,20, and the later move to 240 as x 40.
    driver.MoveTo(230, 170);
    driver.ButtonDown(1);
    driver.MoveTo(240, 175);
    driver.ButtonUp(1);
    driver.Sync();
    size_t downAt = 0;
    auto down = fSink->WaitFor(B_MOUSE_DOWN, from, {}, 10s, &downAt);
    ASSERT_TRUE(down);
    BPoint where;
    ASSERT_EQ(down->FindPoint("where", &where), B_OK);
    EXPECT_EQ(where.x, 30); // window coordinates
    EXPECT_EQ(where.y, 20);
    EXPECT_EQ(down->GetInt32("buttons", 0), static_cast<int32>(B_PRIMARY_MOUSE_BUTTON));
    EXPECT_EQ(down->GetInt32("clicks", 0), 1);
    EXPECT_GT(down->GetInt64("when", 0), 0);
    auto moved = fSink->WaitFor(B_MOUSE_MOVED, downAt, [](const BMessage& m) {
        BPoint p;
        return m.FindPoint("where", &p) == B_OK && p.x == 40;
    });
    ASSERT_TRUE(moved);
    // The button is still down during the move, so the move has to report it as well.
    EXPECT_EQ(moved->GetInt32("buttons", 0), static_cast<int32>(B_PRIMARY_MOUSE_BUTTON));
    auto up = fSink->WaitFor(B_MOUSE_UP, downAt);
    ASSERT_TRUE(up);
    // The fallback of -1 tells a missing field from a real 0, which means that no button is left
    // down.
    EXPECT_EQ(up->GetInt32("buttons", -1), 0);

    // The close box asks; the window stays until the kit says otherwise.
    ASSERT_TRUE(sHarness->X().SendCloseRequest(window));
    ASSERT_TRUE(fSink->WaitFor(B_QUIT_REQUESTED, from));
    sBackend->Flush();
    // A timeout of 0ms asks for the window as it is now, after the flush, instead of giving it
    // time to appear.
    EXPECT_EQ(sHarness->WaitForWindow("Pointer", 0ms), window);
}

TEST_F(FltkBackendTest, ModalWindowTakesTheKeysAndBlocksItsParent)
{
    // The alert reports to a sink of its own, so what it receives can be told apart from what
    // reaches the parent.
    EventSink* alertSink = new EventSink();
    alertSink->Run();
    const int32 parentId = sNextId++;
    const int32 alertId = sNextId++;
    const unsigned long parent = OpenWindow(parentId, BRect(100, 100, 499, 399), "Parent");
    const unsigned long alert =
        OpenWindow(alertId, BRect(200, 200, 399, 279), "Alert", 0, true, parentId, alertSink);
    ASSERT_NE(parent, 0u);
    ASSERT_NE(alert, 0u);
    // The transient hint tells the window manager which window the alert belongs to.
    EXPECT_EQ(sHarness->X().TransientFor(alert), parent);
    // The keyboard is on the parent; its keys still go to the alert.
    ASSERT_TRUE(sHarness->Focus(parent));
    xtest::XTestDriver& driver = sHarness->Driver();
    const size_t from = fSink->Count();
    driver.Tap(driver.KeycodeFor("Return"), 10000);
    // 120,120 lies in the parent's 100 to 499 by 100 to 399 but outside the alert, which starts at
    // 200,200; 300,240 lies inside the alert.
    driver.Click(120, 120); // on the parent, outside the alert
    driver.Click(300, 240); // on the alert
    driver.Sync();
    auto key = alertSink->WaitFor(B_KEY_DOWN);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetInt32("key", -1), 71);
    ASSERT_TRUE(alertSink->WaitFor(B_MOUSE_UP));
    // Whatever the parent could have got was sent to it before the alert's click.
    fSink->Drain();
    const std::vector<BMessage> parentGot = fSink->Messages();
    for (size_t i = from; i < parentGot.size(); ++i) {
        const uint32 what = parentGot[i].what;
        // Only keyboard and mouse messages are refused; others, such as a change of activation,
        // may still reach the parent.
        EXPECT_TRUE(what != B_KEY_DOWN && what != B_KEY_UP && what != B_MOUSE_DOWN &&
                    what != B_MOUSE_UP && what != B_MOUSE_MOVED)
            << "the parent got input while the alert was up";
    }
    // Its close box does nothing while the alert is up.
    ASSERT_TRUE(sHarness->X().SendCloseRequest(parent));
    // A click on the alert after it: once the alert has the click, the display thread has
    // handled the close request, which came first.
    const size_t alertFrom = alertSink->Count();
    driver.Click(300, 240);
    ASSERT_TRUE(alertSink->WaitFor(B_MOUSE_UP, alertFrom));
    // Destroyed and flushed before the next click, which would otherwise still find the parent
    // blocked.
    sBackend->DestroyWindow(alertId);
    sBackend->Flush();
    // Once the alert is gone the parent gets input again.
    driver.Click(120, 120);
    driver.Sync();
    ASSERT_TRUE(fSink->WaitFor(B_MOUSE_DOWN, from));
    // No waiting is needed: the mouse-down just found was sent after the close request had been
    // handled, so a B_QUIT_REQUESTED for it would already be in the list.
    EXPECT_FALSE(fSink->WaitFor(B_QUIT_REQUESTED, from, {}, 0ms));
    alertSink->Lock();
    alertSink->Quit();
}

TEST_F(FltkBackendTest, PopupMenuAnswersWithTheChosenIndex)
{
    const int32 id = sNextId++;
    const unsigned long window = OpenWindow(id, BRect(100, 100, 399, 299), "Popup");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(sHarness->Focus(window));
    xtest::XTestDriver& driver = sHarness->Driver();
    const std::vector<bkit::PopupItem> items = {
        {"About...", "", false, true},
        {"", "", true, true},
        {"Close", "Ctrl+W", false, true},
    };
    // An index counts the separator too, so "Close" is 2 although it is the second item the Down
    // key reaches. -1 stands for a popup closed without a choice.
    struct Case {
        std::vector<const char*> keys;
        int32 index;
    } const cases[] = {
        {{"Down", "Return"}, 0},
        {{"Down", "Down", "Return"}, 2}, // the separator is no item to stop on
        {{"Escape"}, -1},
    };
    int32 popupId = 40;
    for (const Case& c : cases) {
        const size_t from = fSink->Count();
        // A click first, so the popup has an event to place itself by, as after a menu click.
        driver.Click(150, 110);
        // Waits for the end of the click, so that its release is not still on the way when the
        // popup opens.
        ASSERT_TRUE(fSink->WaitFor(B_MOUSE_UP, from));
        // Each popup gets an id of its own, 41 to 43, and the answer carries it, so a late answer
        // to an earlier popup would not pass for this one.
        sBackend->ShowPopup(id, ++popupId, BPoint(20, 20), items);
        sBackend->Flush();
        for (const char* key : c.keys) {
            driver.Tap(driver.KeycodeFor(key), 10000);
        }
        driver.Sync();
        auto done = fSink->WaitFor(bkit::kMsgPopupDone, from);
        ASSERT_TRUE(done) << "popup " << popupId;
        EXPECT_EQ(done->GetInt32("popup", 0), popupId);
        // The fallback is -2 because -1 is a real answer here, and a missing index must not look
        // like a cancelled popup.
        EXPECT_EQ(done->GetInt32("index", -2), c.index) << c.keys.size() << " keys";
    }
}

} // namespace
