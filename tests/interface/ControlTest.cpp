// Controls under the mouse, their values and targets, and the close box.

#include "InterfaceTest.h"

#include <Button.h>
#include <CheckBox.h>
#include <StringView.h>
#include <TextControl.h>
#include <TextView.h>

#include <atomic>

namespace {

using test::InterfaceTest;

// Drives a button, a check box and a text field through the headless display's mouse, then
// compares the messages that arrive with the ones expected. The control tests build a window, let
// Show() return its display id, send input under that id, and call Sync() so that the window has
// handled the input before anything is checked. Messages are read from the fixture's recorder or
// from a window that keeps its own. Control state is read with the window locked, because the
// window runs in its own thread. The last test sends close requests instead of clicks.
constexpr uint32 kMsgPress = FourCC("tPRS");
constexpr uint32 kMsgToggle = FourCC("tTGL");

class ControlTest : public InterfaceTest {
protected:
    // Not part of SetUp(), so tests that bring their own window skip it. The controls start with
    // empty frames, and ResizeToPreferred() gives them an area to click.
    void Build()
    {
        window = new BWindow(BRect(50, 50, 350, 250), "controls", B_TITLED_WINDOW, 0);
        field = new BTextControl(BRect(10, 10, 10, 10), "field", "Name", nullptr, nullptr);
        field->ResizeToPreferred();
        window->AddChild(field);
        button = new BButton(BRect(10, 50, 10, 50), "button", "Press", new BMessage(kMsgPress));
        button->ResizeToPreferred();
        // An explicit target is needed here: without one the message would go to the window and
        // the recorder would stay empty.
        button->SetTarget(recorder);
        window->AddChild(button);
        box = new BCheckBox(BRect(10, 90, 10, 90), "box", "Toggle", new BMessage(kMsgToggle));
        box->ResizeToPreferred();
        box->SetTarget(recorder);
        window->AddChild(box);
        id = Show(window);
    }

    // Returns void because gtest's fatal assertions compile only in functions that do.
    void Sync() { ASSERT_TRUE(display->Sync(id)); }

    BPoint Center(BView* view)
    {
        // Mouse events take window coordinates, so the bounds are converted first. A view at
        // (10,50)-(90,74) in the window gives (50,62).
        BRect frame = view->ConvertToWindow(view->Bounds());
        return BPoint((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
    }

    BWindow* window = nullptr;
    BTextControl* field = nullptr;
    BButton* button = nullptr;
    BCheckBox* box = nullptr;
    int32 id = -1;
};

TEST_F(ControlTest, ClicksInvokeButtonsAndToggleCheckBoxes)
{
    Build();
    ASSERT_EQ(display->ClickView(id, "button"), B_OK);
    ASSERT_EQ(display->ClickView(id, "box"), B_OK);
    ASSERT_EQ(display->ClickView(id, "box"), B_OK);
    // Three clicks go off to on, to off, to on, so the box must end up on.
    ASSERT_EQ(display->ClickView(id, "box"), B_OK);
    Sync();
    EXPECT_TRUE(recorder->WaitFor(4));
    EXPECT_EQ(recorder->CodesAfterDrain(),
              (std::vector<uint32>{kMsgPress, kMsgToggle, kMsgToggle, kMsgToggle}));
    window->Lock();
    EXPECT_EQ(box->Value(), B_CONTROL_ON);
    EXPECT_EQ(button->Value(), B_CONTROL_OFF) << "released";
    EXPECT_EQ(window->CurrentFocus(), field->TextView()) << "clicks leave the field its focus";
    window->Unlock();
}

TEST_F(ControlTest, DisabledControlsAndReleasesOutsideDoNothing)
{
    Build();
    window->Lock();
    button->SetEnabled(false);
    box->SetEnabled(false);
    window->Unlock();
    ASSERT_EQ(display->ClickView(id, "button"), B_OK);
    ASSERT_EQ(display->ClickView(id, "box"), B_OK);
    Sync();
    window->Lock();
    EXPECT_EQ(box->Value(), B_CONTROL_OFF);
    // Only the button is enabled again; the second half of the test presses it.
    button->SetEnabled(true);
    window->Unlock();

    // Pressed inside, tracked outside, released outside: no invocation.
    ASSERT_EQ(display->MouseDown(id, Center(button)), B_OK);
    // The window is 300 by 200, so this point is still inside it but clear of the controls.
    ASSERT_EQ(display->MouseMoved(id, BPoint(250, 180), 1), B_OK);
    Sync();
    window->Lock();
    EXPECT_EQ(button->Value(), B_CONTROL_OFF) << "shown released while outside";
    window->Unlock();
    ASSERT_EQ(display->MouseUp(id, BPoint(250, 180)), B_OK);
    Sync();
    // Covers both halves: neither the disabled clicks nor the abandoned press may have sent a
    // message.
    EXPECT_TRUE(recorder->CodesAfterDrain().empty());
}

TEST_F(ControlTest, SetValueNeverInvokes)
{
    Build();
    window->Lock();
    box->SetValue(B_CONTROL_ON);
    button->SetValue(B_CONTROL_ON);
    button->SetValue(B_CONTROL_OFF);
    EXPECT_EQ(box->Value(), B_CONTROL_ON);
    window->Unlock();
    Sync();
    EXPECT_TRUE(recorder->CodesAfterDrain().empty());
}

// Keeps the messages that reach the window itself.
class TargetWindow : public BWindow {
public:
    TargetWindow() : BWindow(BRect(0, 0, 200, 100), "target", B_TITLED_WINDOW, 0) {}
    void MessageReceived(BMessage* message) override
    {
        if (message->what == kMsgPress || message->what == kMsgToggle) {
            received.push_back(message->what);
        } else {
            BWindow::MessageReceived(message);
        }
    }
    std::vector<uint32> received;
};

TEST_F(ControlTest, TheDefaultTargetIsTheWindow)
{
    auto* target = new TargetWindow();
    auto* press = new BButton(BRect(10, 10, 80, 30), "press", "Press", new BMessage(kMsgPress));
    auto* toggle = new BCheckBox(BRect(10, 40, 80, 60), "toggle", "T", new BMessage(kMsgToggle));
    target->AddChild(press);
    target->AddChild(toggle);
    // The message waits in the window's queue until Show() starts the loop, which is why kMsgPress
    // comes first in the list below.
    EXPECT_EQ(press->Invoke(), B_OK) << "even before the window runs";
    int32 wid = Show(target);
    ASSERT_EQ(display->ClickView(wid, "toggle"), B_OK);
    ASSERT_TRUE(display->Sync(wid));
    // The first Sync covers the click, the second the message that the click puts in the window's
    // own queue.
    ASSERT_TRUE(display->Sync(wid));
    target->Lock();
    EXPECT_EQ(target->received, (std::vector<uint32>{kMsgPress, kMsgToggle}));
    target->Unlock();
}

// Counts QuitRequested calls and agrees when told to.
class ClosingWindow : public BWindow {
public:
    ClosingWindow(std::atomic<int>* asked, bool agree)
        : BWindow(BRect(0, 0, 100, 100), "closing", B_TITLED_WINDOW, 0), fAsked(asked),
          fAgree(agree)
    {
    }
    bool QuitRequested() override
    {
        // Atomic and owned by the test: the window's thread increments it, and the count must
        // outlast a window that agrees to close.
        ++*fAsked;
        return fAgree;
    }

private:
    std::atomic<int>* fAsked;
    bool fAgree;
};

TEST_F(ControlTest, TheCloseBoxEndsInQuitRequested)
{
    std::atomic<int> asked{0};
    auto* refusing = new ClosingWindow(&asked, false);
    int32 refusingId = Show(refusing);
    ASSERT_EQ(display->CloseWindow(refusingId), B_OK);
    ASSERT_TRUE(display->Sync(refusingId)) << "a window that refuses stays";
    EXPECT_EQ(asked, 1);

    auto* agreeing = new ClosingWindow(&asked, true);
    agreeing->AddChild(new BStringView(BRect(0, 0, 50, 20), "s", "bye"));
    int32 agreeingId = Show(agreeing);
    // Must come before the close, since TearDown() would otherwise lock and quit a window that is
    // already gone.
    Forget(agreeing);
    ASSERT_EQ(display->CloseWindow(agreeingId), B_OK);
    EXPECT_TRUE(display->WaitForWindowDestroyed(agreeingId, test::kTimeout));
    // Both windows have the same title, so finding the refusing one shows that only the other was
    // removed.
    EXPECT_EQ(display->FindWindow("closing"), refusingId);
    EXPECT_EQ(asked, 2);
}

} // namespace
