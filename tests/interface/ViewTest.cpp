// The view tree: attach hooks, ownership, geometry, resizing modes and preferred sizes.

#include "InterfaceTest.h"

#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <MenuBar.h>
#include <StringView.h>
#include <TextControl.h>
#include <TextView.h>
#include <View.h>

#include <string>
#include <vector>

namespace {

using test::InterfaceTest;

// Logs its hooks as "<name>:<hook>" and whether it had a window at the time.
class HookView : public BView {
public:
    // Both pointers are borrowed and must outlive the view. The frame is the same for each
    // HookView, as the tests that use it look only at hooks, tree and deletion. Without a counter
    // the view just logs.
    HookView(const char* name, std::vector<std::string>* log, int* deleted = nullptr)
        : BView(BRect(0, 0, 10, 10), name, B_FOLLOW_LEFT | B_FOLLOW_TOP, 0), fLog(log),
          fDeleted(deleted)
    {
    }
    ~HookView() override
    {
        // Destruction is counted, not logged, so a log holds nothing but hook calls.
        if (fDeleted != nullptr) {
            ++*fDeleted;
        }
    }
    void AttachedToWindow() override { Log("attached"); }
    void AllAttached() override
    {
        // Every descendant is attached by now.
        for (int32 i = 0; i < CountChildren(); i++) {
            // Only direct children are checked here. In a tree made of HookViews each child makes
            // the same check for its own children, which covers the whole subtree.
            EXPECT_EQ(ChildAt(i)->Window(), Window());
        }
        Log("all-attached");
    }
    void DetachedFromWindow() override { Log("detached"); }
    void AllDetached() override { Log("all-detached"); }

private:
    void Log(const char* hook)
    {
        // The "!" marks a hook that ran without a window. An expected entry such as
        // "parent:attached" therefore also proves that Window() was already set when the hook ran.
        fLog->push_back(std::string(Name()) + ":" + hook + (Window() != nullptr ? "" : "!"));
    }
    // Shared by all the views of a test, so that the order of hooks across views can be read from
    // it.
    std::vector<std::string>* fLog;
    int* fDeleted;
};

// Adds nothing to the shared fixture; it gives these tests a suite name of their own, with Show
// and Close at hand.
class ViewTest : public InterfaceTest {};

TEST_F(ViewTest, AddChildRunsAttachHooksDownThenAllAttachedUp)
{
    std::vector<std::string> log;
    auto* parent = new HookView("parent", &log);
    auto* child = new HookView("child", &log);
    auto* grandchild = new HookView("grandchild", &log);
    auto* sibling = new HookView("sibling", &log);
    // The tree is joined from the bottom up while no window is involved, so the window later
    // receives it in a single AddChild.
    child->AddChild(grandchild);
    parent->AddChild(child);
    parent->AddChild(sibling);
    EXPECT_TRUE(log.empty()) << "no hooks before a window is involved";
    EXPECT_EQ(grandchild->Window(), nullptr);
    EXPECT_EQ(child->Parent(), parent);

    auto* window = new BWindow(BRect(10, 10, 200, 200), "hooks", B_TITLED_WINDOW, 0);
    window->AddChild(parent);
    // The attached hooks run parent first, each child's subtree before the next sibling. The
    // all-attached hooks run children first, so the parent, first in the one half, is last in the
    // other.
    EXPECT_EQ(log, (std::vector<std::string>{"parent:attached", "child:attached",
                                             "grandchild:attached", "sibling:attached",
                                             "grandchild:all-attached", "child:all-attached",
                                             "sibling:all-attached", "parent:all-attached"}));
    EXPECT_EQ(grandchild->Window(), window);
    EXPECT_EQ(parent->Parent(), nullptr) << "a top view has no parent view";
    EXPECT_EQ(window->ChildAt(0), parent);
    EXPECT_EQ(window->FindView("grandchild"), grandchild);
    EXPECT_EQ(grandchild->Looper(), window) << "views are handlers of their window";

    // A child added to an attached view is attached at once.
    log.clear();
    auto* late = new HookView("late", &log);
    child->AddChild(late);
    // The exact list also shows that the views above, attached earlier, do not run their hooks a
    // second time.
    EXPECT_EQ(log, (std::vector<std::string>{"late:attached", "late:all-attached"}));

    log.clear();
    EXPECT_TRUE(window->RemoveChild(parent));
    // Only the two ends are fixed; the order of the descendants' hooks between them is left open.
    // Neither entry has a "!", so the parent still has its window during both of its detach hooks.
    EXPECT_EQ(log.front(), "parent:detached");
    EXPECT_EQ(log.back(), "parent:all-detached");
    EXPECT_EQ(grandchild->Window(), nullptr);
    EXPECT_EQ(grandchild->Looper(), nullptr);
    EXPECT_FALSE(window->RemoveChild(parent)) << "no longer a child";
    // A removed view belongs to the caller again, and quitting the window would no longer delete
    // it. Its descendants go with it.
    delete parent;
    // This window was never shown, so the test ends it directly. Quit needs the looper locked and
    // deletes the window, so the pointer must not be used afterwards.
    window->Lock();
    window->Quit();
}

TEST_F(ViewTest, DeletingViewsAndWindowsDeletesChildren)
{
    std::vector<std::string> log;
    int deleted = 0;
    auto* parent = new HookView("parent", &log, &deleted);
    auto* child = new HookView("child", &log, &deleted);
    parent->AddChild(child);
    child->AddChild(new HookView("grandchild", &log, &deleted));
    delete parent;
    EXPECT_EQ(deleted, 3);

    deleted = 0;
    auto* window = new BWindow(BRect(10, 10, 200, 200), "owner", B_TITLED_WINDOW, 0);
    auto* top = new HookView("top", &log, &deleted);
    top->AddChild(new HookView("inner", &log, &deleted));
    window->AddChild(top);
    window->AddChild(new HookView("other", &log, &deleted));
    Show(window);
    Close(window);
    // Counts top, inner and other. The counter is read straight after Close, so the views have to
    // be gone by the time it returns.
    EXPECT_EQ(deleted, 3);

    // A child deleted on its own leaves its parent's list.
    auto* holder = new BView(BRect(0, 0, 10, 10), "holder", 0, 0);
    auto* doomed = new BView(BRect(0, 0, 5, 5), "doomed", 0, 0);
    holder->AddChild(doomed);
    delete doomed;
    // If the deleted child stayed in the list, deleting the holder would delete it a second time.
    EXPECT_EQ(holder->CountChildren(), 0);
    delete holder;
}

TEST_F(ViewTest, FrameBoundsMoveAndResize)
{
    BView view(BRect(10, 20, 110, 70), "v", B_FOLLOW_NONE, 0);
    // Width is right minus left, with no extra pixel: 110 - 10 = 100 and 70 - 20 = 50. The view
    // has no window, and its geometry works all the same.
    EXPECT_EQ(view.Bounds(), BRect(0, 0, 100, 50));
    view.MoveTo(BPoint(30, 40));
    EXPECT_EQ(view.Frame(), BRect(30, 40, 130, 90));
    view.MoveBy(-5, 10);
    EXPECT_EQ(view.Frame(), BRect(25, 50, 125, 100));
    view.ResizeTo(40, 20);
    EXPECT_EQ(view.Frame(), BRect(25, 50, 65, 70)) << "the left-top stays";
    view.ResizeBy(10, 5);
    EXPECT_EQ(view.Frame(), BRect(25, 50, 75, 75));
    EXPECT_EQ(view.Bounds(), BRect(0, 0, 50, 25));

    // Conversions go through every parent, and through the window's frame to the screen.
    auto* window = new BWindow(BRect(100, 200, 400, 500), "conv", B_TITLED_WINDOW, 0);
    auto* outer = new BView(BRect(10, 10, 200, 200), "outer", 0, 0);
    auto* inner = new BView(BRect(5, 7, 50, 50), "inner", 0, 0);
    outer->AddChild(inner);
    window->AddChild(outer);
    // Each parent adds its left-top: 1 + 5 + 10 = 16 across and 1 + 7 + 10 = 18 down. The screen
    // position then adds the window's 100 and 200.
    EXPECT_EQ(inner->ConvertToWindow(BPoint(1, 1)), BPoint(16, 18));
    EXPECT_EQ(inner->ConvertToScreen(BPoint(1, 1)), BPoint(116, 218));
    EXPECT_EQ(inner->ConvertFromWindow(BPoint(16, 18)), BPoint(1, 1));
    EXPECT_EQ(inner->ConvertToWindow(inner->Bounds()), BRect(15, 17, 60, 60));
    // The deepest view at the point wins. Inner starts at (15, 17) in the window, so (12, 12) hits
    // only outer, and (250, 250) lies in the window but past outer's edge at 200.
    EXPECT_EQ(window->FindView(BPoint(16, 18)), inner);
    EXPECT_EQ(window->FindView(BPoint(12, 12)), outer);
    EXPECT_EQ(window->FindView(BPoint(250, 250)), nullptr);
    window->Lock();
    window->Quit();
}

TEST_F(ViewTest, ChildrenFollowTheirResizingModes)
{
    struct Case {
        uint32 mode;
        BRect expected; // after the parent grows by 40 x 20
    };
    const BRect start(10, 10, 30, 30);
    // The parent goes from 100 x 100 to 140 x 120. Following the right keeps the margin of 100 -
    // 30 = 70, so the right edge lands on 140 - 70 = 70. Following both sides keeps both margins
    // and stretches the width from 20 to 60. Centring moves the child by half the growth, 20 and
    // 10.
    const Case cases[] = {
        {B_FOLLOW_NONE, start},
        {B_FOLLOW_LEFT | B_FOLLOW_TOP, start},
        {B_FOLLOW_RIGHT | B_FOLLOW_TOP, BRect(50, 10, 70, 30)},
        {B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(10, 10, 70, 30)},
        {B_FOLLOW_LEFT | B_FOLLOW_BOTTOM, BRect(10, 30, 30, 50)},
        {B_FOLLOW_LEFT | B_FOLLOW_TOP_BOTTOM, BRect(10, 10, 30, 50)},
        {B_FOLLOW_ALL_SIDES, BRect(10, 10, 70, 50)},
        {B_FOLLOW_H_CENTER | B_FOLLOW_V_CENTER, BRect(30, 20, 50, 40)},
    };
    for (const Case& c : cases) {
        // A new pair for each case, since a resize changes both frames for good. The child must
        // come from the heap, because the parent deletes it at the end of the pass.
        BView parent(BRect(0, 0, 100, 100), "parent", 0, 0);
        auto* child = new BView(start, "child", c.mode, 0);
        parent.AddChild(child);
        parent.ResizeBy(40, 20);
        EXPECT_EQ(child->Frame(), c.expected) << "mode 0x" << std::hex << c.mode;
    }
}

TEST_F(ViewTest, PreferredSizesFollowLabelsAndFont)
{
    font_height height;
    be_plain_font->GetHeight(&height);
    EXPECT_EQ(height.ascent, 10);
    EXPECT_EQ(height.descent, 3);
    EXPECT_EQ(height.leading, 1);
    // Seven pixels for each plain character and eight for each bold one. The 7s and 14s in the
    // sizes below rest on these metrics, with 10 + 3 + 1 = 14 for a line.
    EXPECT_EQ(be_plain_font->StringWidth("abc"), 21);
    EXPECT_EQ(be_bold_font->StringWidth("abc"), 24);
    EXPECT_EQ(be_plain_font->StringWidth("\xc3\xa9t\xc3\xa9"), 21) << "characters, not bytes";

    // Takes over the view and deletes it, so each call needs a fresh one and the caller's pointer
    // is dead afterwards. The result holds the width in x and the height in y.
    auto preferred = [](BView* view) {
        float w = 0;
        float h = 0;
        view->GetPreferredSize(&w, &h);
        delete view;
        return BPoint(w, h);
    };
    const BRect zero(0, 0, 0, 0);
    // Long labels: the width grows with the label, character for character.
    BPoint longButton = preferred(new BButton(zero, "b", "A rather long label", nullptr));
    BPoint longerButton = preferred(new BButton(zero, "b", "A rather long label!!!", nullptr));
    EXPECT_EQ(longerButton.x - longButton.x, 3 * 7);
    EXPECT_EQ(longerButton.y, longButton.y) << "one line of text either way";
    EXPECT_GT(longButton.y, height.ascent + height.descent + height.leading);
    // Short labels share the usual minimum width.
    EXPECT_EQ(preferred(new BButton(zero, "b", "OK", nullptr)).x,
              preferred(new BButton(zero, "b", "Go", nullptr)).x);

    BPoint box = preferred(new BCheckBox(zero, "c", "Impostors", nullptr));
    BPoint longerBox = preferred(new BCheckBox(zero, "c", "Impostors!", nullptr));
    EXPECT_EQ(longerBox.x - box.x, 7);
    EXPECT_GE(box.y, 14);
    // Five characters of 7 and one line of 14: a string view adds no margin, unlike a button,
    // whose height must exceed the line.
    EXPECT_EQ(preferred(new BStringView(zero, "s", "12345")), BPoint(35, 14));

    // A text control: its label moves the field's start, the field keeps a minimum width.
    auto* control = new BTextControl(zero, "t", "Typing :", nullptr, nullptr);
    auto* unlabelled = new BTextControl(zero, "t", nullptr, nullptr, nullptr);
    float labelled = preferred(control).x;
    float bare = preferred(unlabelled).x;
    // The label has 8 characters, 56 pixels. Taking off 1 lets a difference of exactly 56 pass the
    // strict comparison.
    EXPECT_GT(labelled - bare, 8 * 7 - 1);
}

TEST_F(ViewTest, ResizeToPreferredKeepsTheLeftTopAndLaysOutTheField)
{
    BButton button(BRect(5, 6, 5, 6), "b", "Add Entry", nullptr);
    float w = 0;
    float h = 0;
    button.GetPreferredSize(&w, &h);
    button.ResizeToPreferred();
    EXPECT_EQ(button.Frame(), BRect(5, 6, 5 + w, 6 + h));

    BTextControl control(BRect(0, 0, 0, 0), "t", "Typing :", "", nullptr);
    control.ResizeToPreferred();
    // A copy from before the growth below, in the control's own coordinates, so it compares
    // directly with the control's bounds.
    BRect field = control.TextView()->Frame();
    EXPECT_GT(field.left, 0) << "the label comes first";
    EXPECT_LE(field.right, control.Bounds().right);
    EXPECT_GT(field.Width(), 50);
    // Growing the control and its field by the same amount keeps the field inside.
    control.ResizeBy(30, 0);
    control.TextView()->ResizeBy(30, 0);
    EXPECT_LE(control.TextView()->Frame().right, control.Bounds().right);
    // The gain is 30, not 60: resizing the control must not widen the field by itself, or the
    // separate resize would count twice.
    EXPECT_EQ(control.TextView()->Frame().Width(), field.Width() + 30);
}

TEST_F(ViewTest, MenuBarFitsItsFontAndFollowsTheWindowWidth)
{
    auto* window = new BWindow(BRect(60, 60, 60, 60), "bar", B_TITLED_WINDOW,
                               B_NOT_RESIZABLE | B_NOT_ZOOMABLE);
    auto* bar = new BMenuBar(BRect(0, 0, 0, 0), "Full Menu Bar", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
                             B_ITEMS_IN_ROW, true);
    auto* menu = new BMenu("Window");
    menu->AddItem(new BMenuItem("Close", new BMessage(B_QUIT_REQUESTED), 'W'));
    bar->AddItem(menu);
    window->AddChild(bar);
    // Read only after the bar has joined the window; the bar was created with an empty frame.
    float h = bar->Bounds().Height();
    EXPECT_GT(h, 14) << "at least a line of the font";
    EXPECT_EQ(menu->Supermenu(), bar);
    // The item sits in the submenu, so the search from the bar has to go down into its menus.
    EXPECT_EQ(bar->FindItem("Close")->Menu(), menu);
    window->ResizeTo(300, 200);
    // The window started with no width, so the bar has to gain all 300 pixels through its resizing
    // mode, while its height stays put. B_NOT_RESIZABLE does not stop ResizeTo from code.
    EXPECT_EQ(bar->Frame(), BRect(0, 0, 300, h));
    EXPECT_EQ(window->Frame(), BRect(60, 60, 360, 260));
    EXPECT_EQ(window->Bounds(), BRect(0, 0, 300, 200));
    window->Lock();
    window->Quit();
}

} // namespace
