// The layout helpers on plain views and on real controls measured by the headless display.

#include "GestionVues.h"

#include <Button.h>
#include <CheckBox.h>
#include <HeadlessBackend.h>
#include <InterfaceDefs.h>
#include <List.h>
#include <Message.h>
#include <TextControl.h>
#include <TextView.h>
#include <View.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The view is never attached to a window, and the caller's unique_ptr owns it.
std::unique_ptr<BView> MakeView(BRect frame)
{
    return std::make_unique<BView>(frame, "view", B_FOLLOW_NONE, 0);
}

BPoint LeftTop(const BView& view)
{
    return BPoint(view.Frame().left, view.Frame().top);
}

// The distance between the edges, not a count of pixels: BRect(5, 7, 45, 27) gives 40.
float Width(const BRect& r)
{
    return r.right - r.left;
}

float Height(const BRect& r)
{
    return r.bottom - r.top;
}

// Runs f and returns what it wrote to standard output.
template <typename F> std::string CaptureOutput(F f)
{
    // GoogleTest allows one capture of standard output at a time, so f must not start another.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(MoveViewCorner, PutsTheNamedCornerOnThePointWithoutResizing)
{
    struct Case {
        corner where;
        // Where the left top corner must end up. For right_bottom that is 100 - 40 = 60 across and
        // 50 - 20 = 30 down.
        BPoint leftTop;
    };
    // A view 40 wide and 20 high, moved onto (100, 50).
    const Case cases[] = {
        {left_top, BPoint(100, 50)},
        {left_bottom, BPoint(100, 30)},
        {right_top, BPoint(60, 50)},
        {right_bottom, BPoint(60, 30)},
    };
    GestionVues layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case gets a fresh view away from the target, so no result can come from the case
        // before.
        auto view = MakeView(BRect(5, 7, 45, 27));
        layout.MoveViewCorner(*view, BPoint(100, 50), c.where);
        EXPECT_EQ(LeftTop(*view), c.leftTop);
        EXPECT_EQ(Width(view->Frame()), 40);
        EXPECT_EQ(Height(view->Frame()), 20);
    }
}

// Three views: the reference F = (10, 20, 70, 50), then one 20 x 10 and one 30 x 16 that start
// far away, so every coordinate of the result comes from the alignment.
struct AlignFixture {
    std::unique_ptr<BView> first = MakeView(BRect(10, 20, 70, 50));
    std::unique_ptr<BView> second = MakeView(BRect(300, 300, 320, 310));
    std::unique_ptr<BView> third = MakeView(BRect(400, 400, 430, 416));
    // BList holds bare pointers and deletes nothing; the three unique_ptrs own the views. They are
    // initialised before the constructor body fills the list.
    BList list;

    AlignFixture()
    {
        list.AddItem(first.get());
        list.AddItem(second.get());
        list.AddItem(third.get());
    }
};

TEST(Align, LinesUpTheFollowingViewsOnTheFirstOne)
{
    struct Case {
        align_side side;
        float spacing;
        // Left top corners expected. The spacing runs from one left top line to the next and
        // ignores the views' sizes: with align_left, 20 + 40 = 60, then 100, although the first
        // view is 30 high. On the other axis the size counts: align_right gives 70 - 20 = 50 and
        // 70 - 30 = 40, and align_hcenter, on the centre y = 35, gives 35 - 5 = 30 and 35 - 8 =
        // 27.
        BPoint second;
        BPoint third;
    };
    const Case cases[] = {
        {align_left, 40, BPoint(10, 60), BPoint(10, 100)},
        {align_top, 40, BPoint(50, 20), BPoint(90, 20)},
        {align_right, 40, BPoint(50, 60), BPoint(40, 100)},
        {align_bottom, 40, BPoint(50, 40), BPoint(90, 34)},
        {align_hcenter, 40, BPoint(50, 30), BPoint(90, 27)},
        {align_vcenter, 40, BPoint(30, 60), BPoint(25, 100)},
        // A negative spacing runs the column upward and the row leftward.
        {align_left, -40, BPoint(10, -20), BPoint(10, -60)},
        {align_top, -25, BPoint(-15, 20), BPoint(-40, 20)},
    };
    GestionVues layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " spacing " << c.spacing);
        AlignFixture f;
        // Captured only to keep the test log clear, since align_vcenter prints; the text is
        // dropped here and checked in a later test.
        CaptureOutput([&] { layout.Align(f.list, c.side, c.spacing); });
        EXPECT_EQ(f.first->Frame(), BRect(10, 20, 70, 50));
        EXPECT_EQ(LeftTop(*f.second), c.second);
        EXPECT_EQ(LeftTop(*f.third), c.third);
        EXPECT_EQ(Width(f.second->Frame()), 20);
        EXPECT_EQ(Height(f.third->Frame()), 16);
    }
}

// The third view lands at y = 20 + 40 = 60. Were the null item counted as a step, it would be at
// 100.
TEST(Align, NullItemTakesNoStep)
{
    GestionVues layout;
    AlignFixture f;
    BList list;
    list.AddItem(f.first.get());
    list.AddItem(nullptr);
    list.AddItem(f.third.get());
    layout.Align(list, align_left, 40);
    EXPECT_EQ(LeftTop(*f.third), BPoint(10, 60));
}

TEST(Align, DoesNothingForShortListsBadSidesOrNullFirstItem)
{
    GestionVues layout;
    struct Case {
        const char* name;
        // Kept as a plain integer so that the table can hold values that are not sides; the cast
        // comes at the call.
        int32 side;
        bool nullFirst;
        bool oneItem;
    };
    // The one item and null first item cases use align_vcenter because that side prints its
    // starting point: the empty output then shows that Align gave up before it began to align.
    const Case cases[] = {
        {"one item", align_vcenter, false, true},
        {"side 6", 6, false, false},
        {"side -1", -1, false, false},
        {"null first item", align_vcenter, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlignFixture f;
        BList list;
        list.AddItem(c.nullFirst ? nullptr : f.first.get());
        if (!c.oneItem) {
            list.AddItem(f.second.get());
            list.AddItem(f.third.get());
        }
        std::string output =
            CaptureOutput([&] { layout.Align(list, static_cast<align_side>(c.side), 40); });
        EXPECT_EQ(output, "");
        EXPECT_EQ(f.first->Frame(), BRect(10, 20, 70, 50));
        EXPECT_EQ(f.second->Frame(), BRect(300, 300, 320, 310));
        EXPECT_EQ(f.third->Frame(), BRect(400, 400, 430, 416));
    }
}

TEST(Align, OnlyTheVerticalCentreLineWritesItsStartingPoint)
{
    // The starting point is the centre of the first view across, (10 + 70) / 2 = 40, and its top,
    // 20. It is printed by BPoint itself so that the test does not depend on the text format.
    std::string point = CaptureOutput([] { BPoint(40, 20).PrintToStream(); });
    ASSERT_FALSE(point.empty());

    GestionVues layout;
    // Counts through the sides by value, so a side placed outside the range from align_left to
    // align_vcenter would not be covered.
    for (int32 side = align_left; side <= align_vcenter; side++) {
        SCOPED_TRACE(side);
        AlignFixture f;
        std::string output =
            CaptureOutput([&] { layout.Align(f.list, static_cast<align_side>(side), 40); });
        if (side == align_vcenter) {
            EXPECT_EQ(output, "Aligning along vcenter\nInitial position: " + point);
        } else {
            EXPECT_EQ(output, "");
        }
    }
}

// The largest width and the largest height are found separately: 60 comes from the first view and
// 30 from the second, so with both flags each view becomes 60 x 30, a size neither had.
TEST(ResizeToListMax, GivesTheChosenDimensionsOfTheLargestView)
{
    struct Case {
        // An integer because the flags can be combined, or be 0, which must leave both views
        // alone.
        int32 dimensions;
        BRect first;
        BRect second;
    };
    // Views 60 x 10 at (0, 0) and 20 x 30 at (100, 100), with a null item between them.
    const Case cases[] = {
        {dim_width, BRect(0, 0, 60, 10), BRect(100, 100, 160, 130)},
        {dim_height, BRect(0, 0, 60, 30), BRect(100, 100, 120, 130)},
        {dim_width | dim_height, BRect(0, 0, 60, 30), BRect(100, 100, 160, 130)},
        {0, BRect(0, 0, 60, 10), BRect(100, 100, 120, 130)},
    };
    GestionVues layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dimensions);
        auto first = MakeView(BRect(0, 0, 60, 10));
        auto second = MakeView(BRect(100, 100, 120, 130));
        BList list;
        list.AddItem(first.get());
        list.AddItem(nullptr);
        list.AddItem(second.get());
        // With right_bottom it is that corner that moves: the left top corner of every expected
        // frame is the one the view started with.
        layout.ResizeToListMax(list, static_cast<rect_dim>(c.dimensions), right_bottom);
        EXPECT_EQ(first->Frame(), c.first);
        EXPECT_EQ(second->Frame(), c.second);
    }
}

TEST(ResizeAroundChildren, EnclosesTheChildrenPlusTheMargin)
{
    GestionVues layout;

    // Without children the margin alone makes the size: 30 + 20 = 50 and 40 + 15 = 55.
    auto lonely = MakeView(BRect(30, 40, 31, 41));
    layout.ResizeAroundChildren(*lonely, BPoint(20, 15));
    EXPECT_EQ(lonely->Frame(), BRect(30, 40, 50, 55));

    auto parent = MakeView(BRect(5, 6, 7, 8));
    // The two extremes come from different children: "low" reaches furthest down, to 80, and
    // "right" furthest across, to 250. Their frames are in the parent's coordinates, so the
    // parent's own position is added only in the expected frame. The parent deletes them with
    // itself.
    parent->AddChild(new BView(BRect(10, 70, 200, 80), "low", B_FOLLOW_NONE, 0));
    parent->AddChild(new BView(BRect(150, 10, 250, 30), "right", B_FOLLOW_NONE, 0));
    layout.ResizeAroundChildren(*parent, BPoint(20, 20));
    EXPECT_EQ(parent->Frame(), BRect(5, 6, 5 + 250 + 20, 6 + 80 + 20));
}

// The size a control of this kind and label prefers, measured on a control built apart.
template <typename Control> BRect PreferredBounds(const char* label)
{
    // The frame starts empty, so the size comes from ResizeToPreferred and the label, not from a
    // size passed in.
    Control probe(BRect(0, 0, 0, 0), "probe", label, nullptr);
    probe.ResizeToPreferred();
    return probe.Bounds();
}

template <typename Control>
void ExpectMadeControl(Control* control, const char* name, const char* label, uint32 code)
{
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->Name(), name);
    EXPECT_STREQ(control->Label(), label);
    ASSERT_NE(control->Message(), nullptr);
    EXPECT_EQ(control->Message()->what, code);
    // The message must carry its code and no fields.
    EXPECT_TRUE(control->Message()->IsEmpty());
    EXPECT_EQ(control->ResizingMode(), 4626u);
    EXPECT_EQ(control->Flags(), 0x22000000u);
    // The control comes back attached to nothing, so the caller owns it and may hold it in a
    // unique_ptr.
    EXPECT_EQ(control->Parent(), nullptr);
    EXPECT_EQ(control->Window(), nullptr);
}

TEST(MakeControls, ButtonAndCheckBoxComeAtTheirPreferredSizeOnTheirCorner)
{
    GestionVues layout;

    std::unique_ptr<BButton> button(
        layout.MakeButton("Add", "Add a long label", FourCC("kVAP"), BPoint(200, 80), left_bottom));
    ExpectMadeControl(button.get(), "Add", "Add a long label", FourCC("kVAP"));
    BRect preferred = PreferredBounds<BButton>("Add a long label");
    // Guards the comparisons below: if nothing were measured, two zero widths would agree and
    // prove nothing.
    ASSERT_GT(Width(preferred), 0);
    EXPECT_EQ(Width(button->Frame()), Width(preferred));
    EXPECT_EQ(Height(button->Frame()), Height(preferred));
    // Only the edges that meet at the requested corner are compared with the point; the size
    // checks above settle the other two.
    EXPECT_EQ(button->Frame().left, 200);
    EXPECT_EQ(button->Frame().bottom, 80);

    std::unique_ptr<BCheckBox> box(
        layout.MakeCheckBox("Box", "Tick", FourCC("kNOT"), BPoint(300, 40), right_top));
    ExpectMadeControl(box.get(), "Box", "Tick", FourCC("kNOT"));
    preferred = PreferredBounds<BCheckBox>("Tick");
    ASSERT_GT(Width(preferred), 0);
    EXPECT_EQ(Width(box->Frame()), Width(preferred));
    EXPECT_EQ(Height(box->Frame()), Height(preferred));
    EXPECT_EQ(box->Frame().right, 300);
    EXPECT_EQ(box->Frame().top, 40);
}

TEST(MakeControls, TextControlIsNeverNarrowerThanPreferred)
{
    BTextControl probe(BRect(0, 0, 0, 0), "probe", "Typing :", nullptr, nullptr);
    probe.ResizeToPreferred();
    const float preferred = Width(probe.Bounds());
    // The field is measured apart from the whole control, to see later where extra width goes.
    const float preferredField = Width(probe.TextView()->Frame());
    ASSERT_GT(preferred, 0);

    struct Case {
        float width;
        // How much wider than preferred the control must come out. Asking for 10 less gives 0, as
        // the preferred width is the minimum; asking for 30 more gives 30.
        float grows;
    };
    const Case cases[] = {{preferred - 10, 0}, {preferred, 0}, {preferred + 30, 30}};
    GestionVues layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::unique_ptr<BTextControl> control(layout.MakeTextControl(
            "Typing", "Typing :", nullptr, BPoint(20, 80), c.width, left_bottom));
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->Text(), "");
        EXPECT_EQ(control->Message(), nullptr);
        EXPECT_EQ(control->ResizingMode(), 4626u);
        EXPECT_EQ(Width(control->Frame()), preferred + c.grows);
        // The field takes all the extra width, so the room left for the label stays the same.
        EXPECT_EQ(Width(control->TextView()->Frame()), preferredField + c.grows);
        EXPECT_EQ(control->Frame().left, 20);
        EXPECT_EQ(control->Frame().bottom, 80);
    }

    std::unique_ptr<BTextControl> withText(
        layout.MakeTextControl("T", "L", "initial", BPoint(0, 0), 0, left_top));
    EXPECT_STREQ(withText->Text(), "initial");
}

} // namespace

// The headless display is installed before the tests run, because they build controls and measure
// their labels.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    bkit::HeadlessBackend::Install();
    return RUN_ALL_TESTS();
}
