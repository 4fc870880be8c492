// Construction of the control panel: the start-up question, the controls' first states and
// places, the wiring done on attachment, the validity check and the internal-error alert.

#include "PanelFixture.h"

#include "InternalError.h"

#include <List.h>
#include <MessageFilter.h>
#include <TextView.h>
#include <bkit/KeyCodes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

namespace {

// The parameter is the button index given as the answer to the start-up question. The one test
// body therefore runs once for each answer, and expectations that differ between the modes hang on
// testMode.
class StartUpTest : public PanelTest, public testing::WithParamInterface<int32> {};

TEST_P(StartUpTest, ControlsStartInTheStatesOfTheChosenMode)
{
    // The expected values below are derived from this flag. In test mode the box starts at 1 and
    // disabled, in recording mode at 0 and enabled.
    const bool testMode = GetParam() == kTestAnEntry;
    StartPanel(GetParam());

    std::vector<bkit::HeadlessBackend::AlertRecord> alerts = Display().AlertsShown();
    // One alert more than alertsBefore means the question was asked exactly once, so the last
    // record is the question. The assertion must stop the test here, because back() on an empty
    // list is undefined.
    ASSERT_EQ(alerts.size(), alertsBefore + 1);
    const bkit::AlertInfo& question = alerts.back().info;
    EXPECT_EQ(question.title, "");
    EXPECT_EQ(question.text, "What do you want to do ?");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Test an entry", "Record patterns"}));
    EXPECT_EQ(question.type, B_WARNING_ALERT);

    ControlStates s = States();
    EXPECT_EQ(s.text, "");
    EXPECT_TRUE(s.typingEnabled);
    EXPECT_EQ(s.testValue, testMode ? 1 : 0);
    EXPECT_EQ(s.testEnabled, !testMode);
    EXPECT_EQ(s.impostorValue, 0);
    EXPECT_TRUE(s.impostorEnabled);
    EXPECT_FALSE(s.addEnabled);
    EXPECT_FALSE(s.launchEnabled);
    EXPECT_FALSE(s.clearEnabled);

    // An ASSERT inside this lambda leaves the lambda and not the test, so the click at the end
    // still runs after a failure here.
    Locked([&] {
        EXPECT_TRUE(view->add_button->IsDefault());
        EXPECT_EQ(window->DefaultButton(), view->add_button);
        // The buttons talk to the panel; the check boxes keep their default target.
        EXPECT_EQ(view->add_button->Target(), view);
        EXPECT_EQ(view->clear_button->Target(), view);
        EXPECT_EQ(view->launch_button->Target(), view);
        // With no target set, a check box sends its message to its window. This is why the click
        // below is counted in the window's received messages.
        EXPECT_EQ(view->test_check_box->Target(), nullptr);
        EXPECT_EQ(view->impostor_check_box->Target(), nullptr);
        BList* filters = view->typing_control->TextView()->FilterList();
        ASSERT_NE(filters, nullptr);
        ASSERT_EQ(filters->CountItems(), 2);
        std::vector<uint32> commands;
        for (int32 i = 0; i < 2; i++) {
            commands.push_back(static_cast<BMessageFilter*>(filters->ItemAt(i))->Command());
        }
        // Both lists are sorted because the order in which the two filters were added does not
        // matter, while a duplicate or a wrong command still fails the comparison.
        std::sort(commands.begin(), commands.end());
        std::vector<uint32> expected{B_KEY_DOWN, B_KEY_UP};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(commands, expected);
    });

    // A click turns the box on in recording mode; in test mode it cannot turn it off.
    ASSERT_EQ(Display().ClickView(id, "Test Pattern"), B_OK);
    Settle();
    // The value is 1 in both modes for different reasons. In recording mode the click moves the
    // box from 0 to 1 and sends one message. In test mode the box was already 1 and is disabled,
    // so no message is sent.
    EXPECT_EQ(States().testValue, 1);
    EXPECT_EQ(window->Received(MSG_TEST_PATTERN).size(), testMode ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(BothAnswers, StartUpTest,
                         testing::Values(PanelTest::kTestAnEntry, PanelTest::kRecordPatterns));

// Measures the distance between the edges without adding a pixel: a rectangle from 20 to 120 gives
// 100. The placement checks add these values straight to edge coordinates, so the helpers must
// keep this convention.
float Width(const BRect& r)
{
    return r.right - r.left;
}

float Height(const BRect& r)
{
    return r.bottom - r.top;
}

// Asks a throwaway control with the same label for its size, so the expected layout follows the
// current font instead of fixed numbers. It suits controls built from a frame, a name, a label and
// a message; BTextControl takes one argument more and is probed by hand below.
template <typename Control> BRect Preferred(const char* label)
{
    Control probe(BRect(0, 0, 0, 0), "probe", label, nullptr);
    probe.ResizeToPreferred();
    return probe.Bounds();
}

using PanelLayoutTest = PanelTest;

// Builds the panel step by step instead of calling StartPanel, because the frame has to be read
// between construction and attachment.
TEST_F(PanelLayoutTest, ControlsArePlacedFromOneAnother)
{
    // The constructor asks the start-up question, so the answer has to be queued before the panel
    // is created.
    Display().ExpectAlert("What do you want to do ?", kRecordPatterns);
    view = new DorrikView(B_FOLLOW_NONE);
    // Until the view is attached its frame is empty.
    EXPECT_EQ(view->Frame(), BRect(0, 0, 0, 0));
    window = new PanelWindow();
    window->AddChild(view);
    window->Show();
    id = window->DisplayId();
    // Lets the window finish its pending work before the frames are read.
    Settle();

    Locked([&] {
        const BRect T = view->test_check_box->Frame();
        const BRect I = view->impostor_check_box->Frame();
        const BRect add = view->add_button->Frame();
        const BRect launch = view->launch_button->Frame();
        const BRect clear = view->clear_button->Frame();
        const BRect typing = view->typing_control->Frame();

        EXPECT_EQ(T.left, 20);
        EXPECT_EQ(T.top, 100);
        EXPECT_EQ(Width(T), Width(Preferred<BCheckBox>(STR_HIDE_USER_MENUS)));
        EXPECT_EQ(I.left, 20);
        EXPECT_EQ(I.top, T.bottom + 10);

        // One column of equally wide buttons, 15 pixels right of the check box.
        const float widest = std::max({Width(Preferred<BButton>(STR_ADD_MENU)),
                                       Width(Preferred<BButton>(STR_ADD_ITEM)),
                                       Width(Preferred<BButton>(STR_DELETE_MENU))});
        // The distance from one button's top to the next is a height plus the gap. With a height
        // of 25 the step would be 40, putting the tops at 100, 140 and 180.
        const float step = Height(launch) + 15;
        for (const BRect& b : {add, launch, clear}) {
            EXPECT_EQ(b.left, T.right + 15);
            EXPECT_EQ(Width(b), widest);
            EXPECT_EQ(Height(b), Height(Preferred<BButton>(STR_ADD_ITEM)));
        }
        EXPECT_EQ(add.top, T.top);
        EXPECT_EQ(launch.top, add.top + step);
        EXPECT_EQ(clear.top, add.top + 2 * step);

        // The field's left-bottom is (20, 80); it reaches at least the column's right edge.
        EXPECT_EQ(typing.left, 20);
        EXPECT_EQ(typing.bottom, 80);
        BTextControl probe(BRect(0, 0, 0, 0), "probe", STR_LABEL_CTRL, nullptr, nullptr);
        probe.ResizeToPreferred();
        // The field starts at 20, so a width of launch.right - 20 ends exactly at the column's
        // right edge. If that edge were at 300, the width would be 280, unless the field's own
        // preferred width is larger.
        EXPECT_EQ(Width(typing), std::max(Width(probe.Bounds()), launch.right - 20));
        EXPECT_GE(typing.right, launch.right);

        // The panel encloses its controls with margins of 20.
        float right = 0;
        float bottom = 0;
        for (const BRect& r : {T, I, add, launch, clear, typing}) {
            right = std::max(right, r.right);
            bottom = std::max(bottom, r.bottom);
        }
        // The margin is added to the furthest right and bottom edges of all six controls, so a
        // longer label anywhere widens the panel too.
        EXPECT_EQ(view->Frame(), BRect(0, 0, right + 20, bottom + 20));
    });
}

// A panel outside any window, for the checks that need no window.
class LoosePanelTest : public PanelTest {
protected:
    // The base set-up runs first, and the answer is queued before the constructor asks its
    // question.
    void SetUp() override
    {
        PanelTest::SetUp();
        Display().ExpectAlert("What do you want to do ?", kRecordPatterns);
        loose.reset(new DorrikView(B_FOLLOW_NONE));
    }

    // No window owns this panel, so the fixture deletes it. A test that adds it to a window must
    // release it first, or it would be deleted twice.
    std::unique_ptr<DorrikView> loose;
};

// Each case nulls some of the panel's control pointers, calls Valid() and puts the pointers back.
// The message column serves twice: a null means that true and no alert are expected, a text means
// false and one alert with that text.
TEST_F(LoosePanelTest, ValidReportsTheFirstMissingControlOnly)
{
    struct Case {
        const char* name;
        std::vector<int> missing; // indices into the members below
        const char* message;      // null: valid
    };
    // 0 typing, 1 test, 2 impostor, 3 add, 4 launch, 5 clear.
    const Case cases[] = {
        {"none", {}, nullptr},
        {"typing field", {0}, STR_NO_LABEL_CTRL},
        {"test check box", {1}, STR_NO_HIDE_USER_CHECK},
        {"impostor check box", {2}, STR_NO_LARGE_ICON_CHECK},
        {"add button", {3}, STR_NO_ADDMENU_BUTTON},
        {"launch button", {4}, STR_NO_ADDITEM_BUTTON},
        {"clear button", {5}, STR_NO_DELETE_BUTTON},
        // The launch button is checked before the clear button.
        {"launch and clear", {4, 5}, STR_NO_ADDITEM_BUTTON},
        {"all", {0, 1, 2, 3, 4, 5}, STR_NO_LABEL_CTRL},
    };
    DorrikView& v = *loose;
    // Nulls the panel's pointer and leaves the control itself alive, which is what allows the
    // pointers to be restored after each case.
    auto clear = [&v](int member) {
        switch (member) {
        case 0:
            v.typing_control = nullptr;
            break;
        case 1:
            v.test_check_box = nullptr;
            break;
        case 2:
            v.impostor_check_box = nullptr;
            break;
        case 3:
            v.add_button = nullptr;
            break;
        case 4:
            v.launch_button = nullptr;
            break;
        default:
            v.clear_button = nullptr;
            break;
        }
    };
    // Taken once, before any pointer is nulled. The order must match the std::tie at the end of
    // the loop, because several members share a type and a swap would still compile.
    const auto saved = std::make_tuple(v.typing_control, v.test_check_box, v.impostor_check_box,
                                       v.add_button, v.launch_button, v.clear_button);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int m : c.missing) {
            clear(m);
        }

        // Alerts add up over the cases, so each case compares with its own starting count. With
        // all six controls missing the count still grows by one, which shows that the check stops
        // at the first gap.
        const size_t before = Display().AlertsShown().size();
        if (c.message != nullptr) {
            // Queued before Valid() runs, because the alert is shown and answered inside that
            // call.
            Display().ExpectAlert(c.message, 0);
        }
        EXPECT_EQ(loose->Valid(), c.message == nullptr);
        std::vector<bkit::HeadlessBackend::AlertRecord> alerts = Display().AlertsShown();
        ASSERT_EQ(alerts.size(), before + (c.message != nullptr ? 1 : 0));
        if (c.message != nullptr) {
            const bkit::AlertInfo& shown = alerts.back().info;
            EXPECT_EQ(shown.title, "Internal Error");
            EXPECT_EQ(shown.text, std::string(STR_IERROR) + c.message);
            EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
            EXPECT_EQ(shown.type, B_STOP_ALERT);
        }
        // Gives the next case a complete panel. Without it the gaps would pile up and later cases
        // would report an earlier control.
        std::tie(v.typing_control, v.test_check_box, v.impostor_check_box, v.add_button,
                 v.launch_button, v.clear_button) = saved;
    }
}

TEST_F(LoosePanelTest, SetButtonStateFollowsTheTextAndLeavesTheButtonWhenInvalid)
{
    struct Case {
        const char* text;
        bool enabled;
    };
    // A single space enables the button, so the text is tested for being empty and is not trimmed.
    const Case cases[] = {{"", false}, {" ", true}, {"x", true}, {"several words", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from the opposite of the expected state, so a SetButtonState() that did nothing
        // would fail in every case.
        loose->add_button->SetEnabled(!c.enabled);
        loose->typing_control->SetText(c.text);
        loose->SetButtonState();
        EXPECT_EQ(loose->add_button->IsEnabled(), c.enabled);
    }

    // With a control missing, the button stays as it was.
    loose->add_button->SetEnabled(false);
    // This text would enable the button if the check passed. The button staying disabled therefore
    // shows that SetButtonState() gave up before touching it.
    loose->typing_control->SetText("abc");
    BButton* launch = loose->launch_button;
    loose->launch_button = nullptr;
    Display().ExpectAlert(STR_NO_ADDITEM_BUTTON, 0);
    loose->SetButtonState();
    // Restored before the last check, so the panel is complete again when the fixture destroys it.
    loose->launch_button = launch;
    EXPECT_FALSE(loose->add_button->IsEnabled());
}

TEST_F(LoosePanelTest, NoWiringWhenAControlIsMissing)
{
    // Kept in a local because the member is nulled next, while the control's filter list is still
    // needed for the check and the pointer for the restore.
    BTextControl* typing = loose->typing_control;
    loose->typing_control = nullptr;
    Display().ExpectAlert(STR_NO_LABEL_CTRL, 0);
    auto* holder = new PanelWindow();
    // The window takes over the panel and deletes it when it quits, so the unique_ptr has to let
    // go before AddChild.
    DorrikView* panel = loose.release();
    ASSERT_TRUE(holder->Lock());
    holder->AddChild(panel);
    // An empty frame after attachment means the layout was skipped as well as the wiring.
    EXPECT_EQ(panel->Frame(), BRect(0, 0, 0, 0));
    EXPECT_EQ(panel->add_button->Target(), nullptr);
    // On a normal start the button is disabled by the time the panel is up. Still enabled here, it
    // shows that attachment stopped before setting the first states.
    EXPECT_TRUE(panel->add_button->IsEnabled());
    BList* filters = typing->TextView()->FilterList();
    EXPECT_TRUE(filters == nullptr || filters->CountItems() == 0);
    panel->typing_control = typing;
    // Quit() needs the lock taken above. It destroys the window together with the panel, so
    // neither pointer may be used afterwards.
    holder->Quit();
}

// Runs without the panel fixture, so it clears leftover alert expectations itself. Otherwise an
// answer queued by an earlier test could be used up here.
TEST(InternalError, ShowsTheWholeMessageUnderItsFirstLine)
{
    Display().ClearAlertExpectations();
    // 20010 characters in all. The distinct beginning and end make a cut at either side visible in
    // the full comparison below.
    const std::string longMessage = "begin " + std::string(20000, 'x') + " end";
    struct Case {
        std::string message;
        std::string expectedPart;
    };
    // The expected part needs to match just a piece of the alert's text. For the empty message the
    // heading is all there is to match.
    const Case cases[] = {{"", "Internal Error"}, {longMessage, "begin xxx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        Display().ExpectAlert(c.expectedPart, 0);
        ierror(c.message.c_str());
        const bkit::AlertInfo shown = Display().AlertsShown().back().info;
        EXPECT_EQ(shown.text, "Internal Error:\n" + c.message);
        EXPECT_EQ(shown.title, "Internal Error");
        EXPECT_EQ(shown.type, B_STOP_ALERT);
    }
    // Both queued answers must have been used, so each call to ierror() showed its alert.
    EXPECT_EQ(Display().PendingAlertExpectations(), 0);
}

TEST_F(PanelTest, CheckBoxesAndUnknownMessagesRunNoHandler)
{
    StartPanel(kRecordPatterns);
    // Gives the field, the button states and the recording some content, so an unwanted reset by
    // one of the messages would show in the comparisons below.
    Type("abc");
    const PatternStore before = Snapshot();
    const ControlStates states = States();

    ASSERT_EQ(Display().ClickView(id, "Test Pattern"), B_OK);
    ASSERT_EQ(Display().ClickView(id, "Record Impostor"), B_OK);
    BMessage unknown(FourCC("zzzz"));
    // The message is addressed to the panel itself, so it reaches the panel's own message handling
    // and has to fall through there.
    Locked([&] { window->PostMessage(&unknown, view); });
    Settle();

    // The boxes' messages reach the window; nothing else changes but their values.
    EXPECT_EQ(window->Received(MSG_TEST_PATTERN).size(), 1u);
    EXPECT_EQ(window->Received(MSG_RECORD_IMPOSTOR).size(), 1u);
    ControlStates after = States();
    EXPECT_EQ(after.testValue, 1);
    EXPECT_EQ(after.impostorValue, 1);
    EXPECT_EQ(after.text, states.text);
    EXPECT_EQ(after.addEnabled, states.addEnabled);
    EXPECT_EQ(after.clearEnabled, states.clearEnabled);
    EXPECT_EQ(after.launchEnabled, states.launchEnabled);
    EXPECT_TRUE(before == Snapshot()) << "the pattern store changed";
    // Adding and clearing entries both report counts, so an empty list shows that neither ran.
    EXPECT_TRUE(Counts().empty());
}

// "What do you want to clear ?": the keyboard starts on "This entry", so Enter or Space pressed
// out of habit keeps the stored entries; the buttons stay as they are.
TEST_F(PanelTest, TheClearQuestionStartsOnTheAnswerThatLosesLeast)
{
    StartPanel(kRecordPatterns);
    AddLearningEntry("secret");
    AddLearningEntry("secret");
    // The handler returns -1 instead of a button index. The alert then stays open, and the key
    // press below is what answers it.
    Display().SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    for (auto [key, bytes] :
         {std::pair{int32{bkit::kKeyEnter}, "\n"}, std::pair{int32{bkit::kKeySpace}, " "}}) {
        SCOPED_TRACE(bytes);
        // A pending entry has to exist for each key, or the empty recording checked below would
        // prove nothing about the clear.
        Type("sec");
        const size_t before = Display().AlertsShown().size();
        ASSERT_EQ(Display().ClickView(id, "Clear Pattern"), B_OK);
        ASSERT_TRUE(Display().WaitForAlerts(before + 1, 10000000));
        // Records are kept in order, so index before is the first alert shown after the click. Its
        // window is the one the key must be sent to.
        const auto shown = Display().AlertsShown()[before];
        EXPECT_EQ(shown.info.text, "What do you want to clear ?");
        EXPECT_EQ(shown.info.buttons, (std::vector<std::string>{"This entry", "All entries"}));
        ASSERT_EQ(Display().KeyDown(shown.window, key, bytes), B_OK);
        // The key-down answers the alert, which may be gone before its key-up is posted.
        Display().KeyUp(shown.window, key, bytes);
        Settle();
        // Two entries were stored, and the other answer would leave 0. The press count then shows
        // that the question really was answered and the pending three keys were dropped.
        EXPECT_EQ(Snapshot().PatternCount(), 2) << "the key answered \"All entries\"";
        EXPECT_EQ(Snapshot().PressCount(), 0) << "the entry was cleared";
        EXPECT_EQ(States().text, "");
    }
    // The display is shared with other tests, so the handler must not outlive this one.
    Display().SetUnexpectedAlertHandler(nullptr);
}

} // namespace
