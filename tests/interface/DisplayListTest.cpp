// What windows show: the display list of a window of each control, one render per message,
// popups from the menu bar, and the kit's trace.

#include "InterfaceTest.h"

#include <Alert.h>
#include <Box.h>
#include <Button.h>
#include <CheckBox.h>
#include <MenuBar.h>
#include <StringView.h>
#include <TextControl.h>
#include <TextView.h>
#include <bkit/KeyCodes.h>

#include <fstream>
#include <string>

// Checks what reaches the display and what is written to the trace, without a real screen. Each
// test builds a window, shows it and waits with Sync(), after which the last display list, the
// strings, the popups or the present count can be compared. Changes made from the test's thread
// are made under the window's lock and need another Sync() before the new list is read. The trace
// tests search the file at gTracePath for text that their own windows, menu items and alerts
// caused to be written.
extern std::string gTracePath;

namespace {

using bkit::DisplayOp;
using test::InterfaceTest;

constexpr uint32 kMsgChosen = FourCC("tCHO");
constexpr uint32 kMsgTriple = FourCC("tTRI");

class DisplayListTest : public InterfaceTest {
protected:
    // The ops of the named view in the last list.
    std::vector<DisplayOp> OpsOf(int32 id, const std::string& view)
    {
        // The ops are copied in drawing order, so the result stays valid when a later render
        // replaces the list, and callers can rely on positions in it.
        std::vector<DisplayOp> ops;
        for (const DisplayOp& op : display->LastList(id)->ops) {
            if (op.view == view) {
                ops.push_back(op);
            }
        }
        return ops;
    }
    static int Count(const std::vector<DisplayOp>& ops, DisplayOp::Kind kind)
    {
        int count = 0;
        for (const DisplayOp& op : ops) {
            count += op.kind == kind ? 1 : 0;
        }
        return count;
    }
    // Returns the first op whose text matches exactly, or null. The pointer leads into the vector
    // passed in, so a temporary vector serves only within one expression; keep the vector in a
    // variable to use the result later.
    static const DisplayOp* StringOp(const std::vector<DisplayOp>& ops, const std::string& text)
    {
        for (const DisplayOp& op : ops) {
            if (op.kind == DisplayOp::Kind::kDrawString && op.text == text) {
                return &op;
            }
        }
        return nullptr;
    }
};

TEST_F(DisplayListTest, AWindowOfEachControlShowsItsTextsWhereTheControlsAre)
{
    auto* window = new BWindow(BRect(100, 100, 500, 400), "all", B_TITLED_WINDOW, 0);
    auto* bar = new BMenuBar(BRect(0, 0, 0, 0), "bar");
    bar->AddItem(new BMenu("Window"));
    window->AddChild(bar);
    auto* panel = new BView(BRect(0, 30, 400, 300), "panel", B_FOLLOW_NONE, B_WILL_DRAW);
    panel->SetViewColor(216, 216, 216, 0);
    window->AddChild(panel);
    auto* field = new BTextControl(BRect(20, 10, 20, 10), "field", "Typing :", "abc", nullptr);
    field->ResizeToPreferred();
    auto* button = new BButton(BRect(20, 50, 20, 50), "button", "Add Entry", nullptr);
    button->ResizeToPreferred();
    // Gives this button the extra outline that is counted against the plain button below.
    button->MakeDefault(true);
    auto* plain = new BButton(BRect(120, 50, 120, 50), "plain", "Execute", nullptr);
    plain->ResizeToPreferred();
    plain->SetEnabled(false);
    auto* check = new BCheckBox(BRect(20, 90, 20, 90), "check", "Impostors", nullptr);
    check->ResizeToPreferred();
    check->SetValue(B_CONTROL_ON);
    auto* box = new BBox(BRect(20, 120, 200, 160), "box", B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW,
                         B_FANCY_BORDER);
    auto* status = new BStringView(BRect(2, 2, 170, 20), "status", "# of patterns");
    box->AddChild(status);
    // The order of this list is the order in which the panel draws its children, and so the order
    // of the strings expected below. The casts give the list one element type.
    for (BView* view :
         {static_cast<BView*>(field), static_cast<BView*>(button), static_cast<BView*>(plain),
          static_cast<BView*>(check), static_cast<BView*>(box)}) {
        panel->AddChild(view);
    }
    int32 id = Show(window);
    auto list = display->LastList(id);
    // Stops the test here if nothing was rendered, because OpsOf() follows the list pointer
    // without a check.
    ASSERT_NE(list, nullptr);

    EXPECT_EQ(display->Strings(id),
              (std::vector<std::string>{"Window", "Typing :", "abc", "Add Entry", "Execute",
                                        "Impostors", "# of patterns"}))
        << "in drawing order, parents before children";

    // Strings lie inside their views, in window coordinates.
    for (const char* name : {"field", "button", "plain", "check", "status", "bar"}) {
        BRect frame;
        ASSERT_TRUE(display->ViewFrame(id, name, &frame)) << name;
        for (const DisplayOp& op : OpsOf(id, name)) {
            if (op.kind == DisplayOp::Kind::kDrawString) {
                // Only the point where the text starts is tested, not its far end. For the field
                // this covers the label alone, as "abc" is drawn by the child view "_input_".
                EXPECT_TRUE(frame.Contains(op.from)) << name << ": " << op.text;
                EXPECT_EQ(op.font, be_plain_font->Settings());
            }
        }
    }
    BRect statusFrame;
    ASSERT_TRUE(display->ViewFrame(id, "status", &statusFrame));
    // The size carries over unchanged: 168 wide and 18 high, so the right edge is 22 + 168 = 190
    // and the bottom is 152 + 18 = 170.
    EXPECT_EQ(statusFrame, BRect(22, 152, 190, 170)) << "box (20,120) + panel (0,30) + (2,2)";

    // The panel's grey is painted opaque; the default button has one outline more than the
    // other; the disabled label is grey.
    auto panelOps = OpsOf(id, "panel");
    ASSERT_FALSE(panelOps.empty());
    EXPECT_EQ(Count(panelOps, DisplayOp::Kind::kFillRect), 1);
    // The fill is the panel's second op. The view colour was set with alpha 0, but the op must
    // carry 255.
    EXPECT_EQ(panelOps[1].color, make_color(216, 216, 216, 255));
    // Compared with the other button instead of a fixed number, so the test holds if the common
    // border changes.
    EXPECT_EQ(Count(OpsOf(id, "button"), DisplayOp::Kind::kStrokeRect),
              Count(OpsOf(id, "plain"), DisplayOp::Kind::kStrokeRect) + 1);
    EXPECT_EQ(StringOp(OpsOf(id, "plain"), "Execute")->color, B_DISABLED_TEXT_COLOR);
    EXPECT_EQ(StringOp(OpsOf(id, "button"), "Add Entry")->color, B_CONTROL_TEXT_COLOR);
    // The check box's mark is a tick, two pixels thick: down to a low point, then up to the
    // right, higher than where it started.
    auto tick = OpsOf(id, "check");
    std::vector<const DisplayOp*> strokes;
    for (const DisplayOp& op : tick) {
        if (op.kind == DisplayOp::Kind::kStrokeLine) {
            strokes.push_back(&op);
        }
    }
    // Two segments, each drawn twice for the thickness, make four lines. The checks below look at
    // the first two, which must join.
    ASSERT_EQ(strokes.size(), 4u);
    // y grows downwards, so a larger y is a lower point on the screen.
    EXPECT_GT(strokes[0]->to.y, strokes[0]->from.y);
    EXPECT_GT(strokes[0]->to.x, strokes[0]->from.x);
    EXPECT_EQ(strokes[1]->from, strokes[0]->to);
    EXPECT_LT(strokes[1]->to.y, strokes[0]->from.y);
    EXPECT_GT(strokes[1]->to.x, strokes[1]->from.x);
    EXPECT_EQ(Count(OpsOf(id, "box"), DisplayOp::Kind::kStrokeRect), 2) << "an engraved line";
    // The focused field shows a caret after "abc".
    auto caret = OpsOf(id, "_input_");
    // A single line is expected in the input view, so any line found in the loop below is the
    // caret.
    ASSERT_EQ(Count(caret, DisplayOp::Kind::kStrokeLine), 1);
    const DisplayOp* abc = StringOp(caret, "abc");
    ASSERT_NE(abc, nullptr);
    for (const DisplayOp& op : caret) {
        if (op.kind == DisplayOp::Kind::kStrokeLine) {
            // 21 is the width of "abc" in the field's font. If the text starts at x = 80, the
            // caret stands at 101.
            EXPECT_EQ(op.from.x, abc->from.x + 21);
        }
    }

    // Clearing the check box removes its mark in the next list.
    window->Lock();
    check->SetValue(B_CONTROL_OFF);
    window->Unlock();
    ASSERT_TRUE(display->Sync(id));
    EXPECT_EQ(Count(OpsOf(id, "check"), DisplayOp::Kind::kStrokeLine), 0);
}

// Changes its status line three times for one message.
class TripleWindow : public BWindow {
public:
    TripleWindow() : BWindow(BRect(0, 0, 200, 50), "triple", B_TITLED_WINDOW, 0)
    {
        status = new BStringView(BRect(0, 0, 200, 20), "status", "");
        AddChild(status);
    }
    void MessageReceived(BMessage* message) override
    {
        if (message->what != kMsgTriple) {
            BWindow::MessageReceived(message);
            return;
        }
        // All three changes happen while one message is being handled, so only the last text
        // should ever reach the display.
        for (const char* text : {"one", "two", "three"}) {
            status->SetText(text);
        }
    }
    BStringView* status;
};

TEST_F(DisplayListTest, OneRenderPerMessage)
{
    auto* window = new TripleWindow();
    int32 id = Show(window);
    bkit::HeadlessBackend::WindowInfo before;
    // Taken after Show() has synced, so the first render is already in the count and only later
    // ones show up as a difference.
    ASSERT_TRUE(display->GetWindow(id, &before));
    ASSERT_EQ(window->PostMessage(kMsgTriple), B_OK);
    ASSERT_TRUE(display->Sync(id));
    bkit::HeadlessBackend::WindowInfo after;
    ASSERT_TRUE(display->GetWindow(id, &after));
    // One more and not three: the changes to the status line are gathered until the message is
    // done.
    EXPECT_EQ(after.presents, before.presents + 1);
    EXPECT_EQ(display->Strings(id), std::vector<std::string>{"three"});
    // A Sync with no change behind it must not cause a render by itself.
    ASSERT_TRUE(display->Sync(id));
    ASSERT_TRUE(display->GetWindow(id, &after));
    EXPECT_EQ(after.presents, before.presents + 1) << "nothing changed, nothing presented";

    // A change made by another thread under the lock is shown too.
    window->Lock();
    window->status->SetText("four");
    window->Unlock();
    ASSERT_TRUE(display->Sync(id));
    EXPECT_EQ(display->Strings(id), std::vector<std::string>{"four"});
}

TEST_F(DisplayListTest, ClickingTheMenuBarOpensThePopupAndTheChoiceInvokes)
{
    auto* window = new BWindow(BRect(0, 0, 300, 100), "menus", B_TITLED_WINDOW, 0);
    auto* bar = new BMenuBar(BRect(0, 0, 0, 0), "bar");
    auto* menu = new BMenu("Window");
    auto* about = new BMenuItem("About...", new BMessage(B_ABOUT_REQUESTED));
    about->SetTarget(recorder);
    menu->AddItem(about);
    menu->AddSeparatorItem();
    auto* close = new BMenuItem("Close", new BMessage(kMsgChosen), 'W');
    close->SetTarget(recorder);
    menu->AddItem(close);
    bar->AddItem(menu);
    window->AddChild(bar);
    int32 id = Show(window);

    // The answer has to be set before the click, because the popup is opened and answered while
    // the window handles that click. It serves one popup only; the second click below gets no
    // choice.
    display->ChoosePopup("Close");
    ASSERT_EQ(display->ClickString(id, "Window"), B_OK);
    ASSERT_TRUE(display->Sync(id));
    auto popups = display->PopupsShown();
    ASSERT_EQ(popups.size(), 1u);
    // The separator counts as an item, which puts "Close" at index 2, the value expected in
    // chosen.
    ASSERT_EQ(popups[0].items.size(), 3u);
    EXPECT_EQ(popups[0].items[0].label, "About...");
    EXPECT_TRUE(popups[0].items[1].separator);
    EXPECT_EQ(popups[0].items[2].label, "Close");
    // The item was given only the character 'W'; the modifier is added to the text that the popup
    // shows.
    EXPECT_EQ(popups[0].items[2].shortcut, "Ctrl+W");
    EXPECT_EQ(popups[0].chosen, 2);
    EXPECT_TRUE(recorder->WaitFor(1));

    // A popup closed without a choice invokes nothing.
    ASSERT_EQ(display->ClickString(id, "Window"), B_OK);
    ASSERT_TRUE(display->Sync(id));
    // Still the single message from the first popup. A second code would mean that the dismissed
    // popup, or the "About..." item, had invoked something.
    EXPECT_EQ(recorder->CodesAfterDrain(), std::vector<uint32>{kMsgChosen});
}

// Declared ahead because the next test uses it before its definition.
std::vector<std::string> TraceLines(const std::string& part);

TEST_F(DisplayListTest, ChosenMenuItemsAreTraced)
{
    auto* window = new BWindow(BRect(0, 0, 300, 100), "menu trace", B_TITLED_WINDOW, 0);
    auto* bar = new BMenuBar(BRect(0, 0, 0, 0), "bar");
    auto* menu = new BMenu("File");
    auto* item = new BMenuItem("Traced item", new BMessage(kMsgChosen), 'T');
    item->SetTarget(recorder);
    menu->AddItem(item);
    bar->AddItem(menu);
    window->AddChild(bar);
    int32 id = Show(window);
    // Reaches the item by its shortcut, without opening a popup. The click below reaches it
    // through the menu, so two messages and two trace lines are expected.
    ASSERT_EQ(display->PressKey(id, bkit::kKeyT, "t", B_COMMAND_KEY | B_CONTROL_KEY), B_OK);
    display->ChoosePopup("Traced item");
    ASSERT_EQ(display->ClickString(id, "File"), B_OK);
    ASSERT_TRUE(display->Sync(id));
    EXPECT_TRUE(recorder->WaitFor(2));
    // The search covers the whole trace file, so the label must be one that no other test uses, or
    // the count would be off.
    EXPECT_EQ(TraceLines("{\"event\":\"menu\",\"label\":\"Traced item\"").size(), 2u);
}

// Reads the file afresh on each call and returns the matching lines in file order, or nothing if
// it can't be opened. The match is on plain text, not parsed JSON, so the order of keys and the
// spacing in the search text matter.
std::vector<std::string> TraceLines(const std::string& part)
{
    std::ifstream in(gTracePath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(DisplayListTest, TheTraceTellsWhatWasShown)
{
    // The quotes in the title check that the trace escapes them: the file must hold a backslash
    // before each one.
    auto* window = new BWindow(BRect(40, 50, 240, 150), "traced \"window\"", B_TITLED_WINDOW, 0);
    auto* status = new BStringView(BRect(0, 0, 100, 20), "Status View", "");
    window->AddChild(status);
    Show(window);
    window->Lock();
    status->SetText("# of patterns : You = 5 Impostors = 2");
    window->Unlock();
    // Must be set before Go(), or the fixture's handler would report the alert as unexpected.
    // Index 1 is "Yes", the second button.
    display->ExpectAlert("Traced text", 1);
    EXPECT_EQ((new BAlert("Traced", "Traced text", "No", "Yes"))->Go(), 1);
    // Closed now and not in TearDown(), so that the closing line is in the trace before it is
    // read.
    Close(window);

    auto shown = TraceLines("\"title\":\"traced \\\"window\\\"\"");
    ASSERT_EQ(shown.size(), 2u) << "shown and closed";
    // rfind() with position 0 can match only at the start of the line, which makes this a test for
    // the prefix.
    EXPECT_EQ(shown[0].rfind("{\"event\":\"window-shown\",", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("\"frame\":[40,50,240,150]"), std::string::npos) << shown[0];
    // The process id and the time differ from run to run, so only their presence is checked.
    EXPECT_NE(shown[0].find("\"pid\":"), std::string::npos);
    EXPECT_NE(shown[0].find("\"time\":"), std::string::npos);
    EXPECT_EQ(shown[1].rfind("{\"event\":\"window-closed\",", 0), 0u) << shown[1];

    auto texts = TraceLines("\"event\":\"string-view\"");
    // The search names only the event, so other string views may be among the lines; the last one
    // is the newest and belongs to this test.
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().find("\"name\":\"Status View\",\"text\":\"# of patterns : You = 5 "
                                "Impostors = 2\""),
              std::string::npos)
        << texts.back();

    auto alerts = TraceLines("\"text\":\"Traced text\"");
    ASSERT_EQ(alerts.size(), 1u);
    // Checks the labels in order and that a list of frames follows. The numbers in the frames are
    // left to the next test.
    EXPECT_NE(alerts[0].find("\"buttons\":[\"No\",\"Yes\"],\"button_frames\":[["),
              std::string::npos)
        << alerts[0];
    auto answers = TraceLines("\"event\":\"alert-answer\",\"index\":1,\"label\":\"Yes\"");
    EXPECT_FALSE(answers.empty());
}

TEST_F(DisplayListTest, AlertButtonFramesInTheTraceAreOnTheScreen)
{
    display->ExpectAlert("Where are my buttons", 0);
    auto* alert = new BAlert("Frames", "Where are my buttons", "Left", "Right");
    // Read before Go(), because the alert object is gone once it has been answered.
    BRect expected[2];
    for (int i = 0; i < 2; i++) {
        expected[i] = alert->ButtonAt(i)->Frame();
    }
    EXPECT_EQ(alert->Go(), 0);
    // Where the alert was placed when it was shown.
    bkit::HeadlessBackend::WindowInfo info;
    ASSERT_TRUE(display->GetWindow(display->AlertsShown().back().window, &info));
    for (BRect& frame : expected) {
        // Button frames are relative to the alert, so its position on the screen is added. A
        // button at (10,60) in an alert placed at (300,200) is expected at (310,260).
        frame.OffsetBy(info.settings.frame.left, info.settings.frame.top);
    }
    auto lines = TraceLines("\"text\":\"Where are my buttons\"");
    ASSERT_EQ(lines.size(), 1u);
    char buffer[200];
    // %g writes whole numbers without decimals, 310 and not 310.000000, and the comparison needs
    // the same spelling as in the trace.
    std::snprintf(buffer, sizeof(buffer), "\"button_frames\":[[%g,%g,%g,%g],[%g,%g,%g,%g]]",
                  double(expected[0].left), double(expected[0].top), double(expected[0].right),
                  double(expected[0].bottom), double(expected[1].left), double(expected[1].top),
                  double(expected[1].right), double(expected[1].bottom));
    EXPECT_NE(lines[0].find(buffer), std::string::npos) << lines[0] << "\nwanted " << buffer;
    EXPECT_GT(expected[0].left, 0) << "centred on the screen, not at its corner";
}

} // namespace
