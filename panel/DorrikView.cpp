#include "DorrikView.h"

#include "Constants.h"
#include "GestionVues.h"
#include "InternalError.h"
#include "PanelAlert.h"
#include "PatternStore.h"
#include "PostDispatchInvoker.h"

#include <Alert.h>
#include <Button.h>
#include <CheckBox.h>
#include <List.h>
#include <Message.h>
#include <TextControl.h>
#include <TextView.h>
#include <Window.h>

namespace {

constexpr const char* kTooManyKeysText = "[ERROR] Please, 100 keys pressed max";
constexpr const char* kStoreFullText =
    "You have entered 100 patterns. Press Execute of Clear Entry";
constexpr const char* kTooShortText = "[ERROR] Please..more than 5 caracters";
constexpr const char* kNotSameWordText =
    "[ERROR] You must type the same word or sentence. Try again.";

// Layout distances, in the view's coordinates.
constexpr BPoint kTestCheckBoxPoint(20, 100);
constexpr float kCheckBoxGap = 10;
constexpr float kButtonColumnGap = 15;
constexpr float kButtonGap = 15;
constexpr float kTypingLeft = 20;
constexpr float kTypingAboveCheckBox = 20;
constexpr BPoint kPanelMargin(20, 20);

// Entries shorter than this many keys are refused.
constexpr int32 kMinKeys = 6;

bool IsEnterKey(int32 key)
{
    return key == KEY_ENTER || key == KEY_KEYPAD_ENTER;
}

} // namespace

DorrikView::DorrikView(uint32 resizingMode)
    : BView(BRect(0, 0, 0, 0), "Menu View", resizingMode, B_WILL_DRAW), fStore(this)
{
    SetViewColor(BKG_GREY);

    GestionVues layout;

    test_check_box = layout.MakeCheckBox("Test Pattern", STR_HIDE_USER_MENUS, MSG_TEST_PATTERN,
                                         kTestCheckBoxPoint, left_top);
    test_check_box->SetValue(0);
    AddChild(test_check_box);
    const BRect T = test_check_box->Frame();

    impostor_check_box =
        layout.MakeCheckBox("Record Impostor", STR_LARGE_TEST_ICONS, MSG_RECORD_IMPOSTOR,
                            BPoint(kTestCheckBoxPoint.x, T.bottom + kCheckBoxGap), left_top);
    impostor_check_box->SetValue(0);
    AddChild(impostor_check_box);

    // The button column starts to the right of the test check box, level with its top.
    const BPoint buttonPoint(T.right + kButtonColumnGap, T.top);
    BList buttons;

    add_button =
        layout.MakeButton("Add Pattern", STR_ADD_MENU, MSG_ADD_PATTERN, buttonPoint, left_top);
    AddChild(add_button);
    buttons.AddItem(add_button);

    launch_button = layout.MakeButton("Launch Process", STR_ADD_ITEM, MSG_LAUNCH_PROCESS,
                                      buttonPoint, left_top);
    launch_button->SetEnabled(false);
    AddChild(launch_button);
    buttons.AddItem(launch_button);

    clear_button = layout.MakeButton("Clear Pattern", STR_DELETE_MENU, MSG_CLEAR_PATTERN,
                                     buttonPoint, left_top);
    clear_button->SetEnabled(false);
    AddChild(clear_button);
    buttons.AddItem(clear_button);

    layout.ResizeToListMax(buttons, dim_width, left_top);
    const BRect launchFrame = launch_button->Frame();
    layout.Align(buttons, align_left, (launchFrame.bottom - launchFrame.top) + kButtonGap);

    add_button->MakeDefault(true);

    // The field's left-bottom corner lies above the test check box; the field reaches at least
    // to the button column's right edge.
    typing_control = layout.MakeTextControl(
        "Typing", STR_LABEL_CTRL, nullptr, BPoint(kTypingLeft, T.top - kTypingAboveCheckBox),
        launch_button->Frame().right - kTypingLeft, left_bottom);
    AddChild(typing_control);

    // The alert deletes itself when Go returns.
    auto* question = new BAlert("", "What do you want to do ?", "Test an entry", "Record patterns",
                                nullptr, B_WIDTH_FROM_WIDEST, B_WARNING_ALERT);
    if (question->Go() == 0) {
        test_check_box->SetValue(1);
        test_check_box->SetEnabled(false);
    }
}

DorrikView::~DorrikView() = default;

void DorrikView::AllAttached()
{
    if (!Valid()) {
        return;
    }

    add_button->SetTarget(this);
    clear_button->SetTarget(this);
    launch_button->SetTarget(this);

    SetButtonState();

    // The text view owns the filters, and each filter owns its message.
    BTextView* textView = typing_control->TextView();
    textView->AddFilter(
        new PostDispatchInvoker(B_KEY_DOWN, new BMessage(MSG_KEY_PRESSED), this, nullptr));
    textView->AddFilter(
        new PostDispatchInvoker(B_KEY_UP, new BMessage(MSG_KEY_RELEASED), this, nullptr));

    GestionVues layout;
    layout.ResizeAroundChildren(*this, kPanelMargin);
}

void DorrikView::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case MSG_KEY_PRESSED:
        RecordKeyEvent(message);
        SetButtonState();
        break;
    case MSG_KEY_RELEASED:
    case MSG_KEY_REPEATED:
        RecordKeyEvent(message);
        break;
    case MSG_ADD_PATTERN:
        AddPattern(message);
        break;
    case MSG_CLEAR_PATTERN:
        ClearPattern(message);
        break;
    case MSG_LAUNCH_PROCESS:
        LaunchProcess(message);
        break;
    default:
        BView::MessageReceived(message);
        break;
    }
}

bool DorrikView::Valid()
{
    // The launch button is checked before the clear button.
    const char* missing = nullptr;
    if (typing_control == nullptr) {
        missing = STR_NO_LABEL_CTRL;
    } else if (test_check_box == nullptr) {
        missing = STR_NO_HIDE_USER_CHECK;
    } else if (impostor_check_box == nullptr) {
        missing = STR_NO_LARGE_ICON_CHECK;
    } else if (add_button == nullptr) {
        missing = STR_NO_ADDMENU_BUTTON;
    } else if (launch_button == nullptr) {
        missing = STR_NO_ADDITEM_BUTTON;
    } else if (clear_button == nullptr) {
        missing = STR_NO_DELETE_BUTTON;
    }

    if (missing == nullptr) {
        return true;
    }
    ierror(missing);
    return false;
}

void DorrikView::SetButtonState()
{
    if (!Valid()) {
        return;
    }
    const char* text = typing_control->Text();
    add_button->SetEnabled(text != nullptr && text[0] != '\0');
}

void DorrikView::RecordKeyEvent(BMessage* message)
{
    PatternStore& store = fStore;

    if (!clear_button->IsEnabled()) {
        clear_button->SetEnabled(true);
    }

    // A repeat is no key press: it is counted, not recorded, and the entry will be refused.
    if (message->what == MSG_KEY_REPEATED) {
        int32 key = 0;
        message->FindInt32("key", &key);
        if (!IsEnterKey(key)) {
            store.CountRepeatedKey();
        }
        return;
    }

    if (store.RecordingIsFull()) {
        ShowPanelAlert(kTooManyKeysText);
        return;
    }

    // The status results of the lookups are not examined: a missing field leaves the latest
    // key code or time as it was.
    if (message->what == MSG_KEY_PRESSED) {
        int32 key = store.LatestKeyDown();
        bigtime_t when = store.LatestPressTime();
        message->FindInt32("key", &key);
        store.NoteKeyDown(key);
        if (IsEnterKey(key)) {
            return;
        }
        message->FindInt64("quand", &when);
        store.RecordPress(key, when);
    } else if (message->what == MSG_KEY_RELEASED) {
        int32 key = store.LatestKeyUp();
        bigtime_t when = store.LatestReleaseTime();
        message->FindInt32("key", &key);
        store.NoteKeyUp(key);
        if (IsEnterKey(key)) {
            return;
        }
        // A release pairs with the press of the same position: one that would have no press
        // (its key-down went elsewhere) is dropped.
        message->FindInt64("quand", &when);
        store.RecordRelease(when);
    }
}

void DorrikView::AddPattern(BMessage* /*message*/)
{
    if (!Valid()) {
        return;
    }
    PatternStore& store = fStore;

    test_check_box->SetEnabled(false);
    const bool impostor = impostor_check_box->Value() != 0;
    const bool test = test_check_box->Value() != 0;
    if (test) {
        typing_control->SetEnabled(false);
        test_check_box->SetEnabled(false);
    }

    // A learning entry needs a free row; a test entry needs none.
    if (!test && store.IsFull()) {
        RefuseEntry(kStoreFullText);
        typing_control->SetEnabled(false);
        return;
    }

    // A held key put key-downs into the field that nobody pressed: the entry is not the
    // typist's rhythm, whatever its length.
    if (store.RepeatedKeys() > 0) {
        RefuseEntry(STR_KEY_REPEATED);
        return;
    }

    if (store.PressCount() < kMinKeys) {
        RefuseEntry(kTooShortText);
        return;
    }

    store.CountInputs();

    if (!test) {
        // The first learning entry while no pattern is stored becomes the reference, whatever
        // its label. The count decides, not the first stored value, which may be 0.
        if (store.PatternCount() == 0) {
            store.TakeReference();
        } else if (!store.RecordingMatchesReference()) {
            RefuseEntry(kNotSameWordText);
            return;
        }
    }

    if (test) {
        store.StoreTestEntry();
    } else {
        store.StoreLearningEntry(impostor);
    }
    store.ResetRecording();

    typing_control->SetText("");
    SetButtonState();
    launch_button->SetEnabled(true);

    PostCounts();
}

void DorrikView::RefuseEntry(const char* text)
{
    ShowPanelAlert(text);
    fStore.ResetRecording();
    typing_control->SetText("");
    SetButtonState();
}

void DorrikView::ClearPattern(BMessage* /*message*/)
{
    if (!Valid()) {
        return;
    }
    PatternStore& store = fStore;

    // The alert deletes itself when Go returns.
    auto* question = new BAlert("", "What do you want to clear ?", "This entry", "All entries",
                                nullptr, B_WIDTH_FROM_WIDEST, B_WARNING_ALERT);
    // The keyboard starts on the answer that loses least: Enter or Space pressed out of habit
    // keeps the stored entries.
    if (BButton* keep = question->ButtonAt(0)) {
        keep->MakeDefault(true);
        keep->MakeFocus(true);
    }
    if (question->Go() != 0) {
        store.ClearPatterns();
    }

    store.ResetRecording();
    typing_control->SetText("");
    // Either answer discards a test entry not yet tested.
    store.DiscardTestEntry();

    if (store.PatternCount() == 0) {
        launch_button->SetEnabled(false);
        clear_button->SetEnabled(false);
    }
    typing_control->SetEnabled(true);
    test_check_box->SetEnabled(true);

    PostCounts();
}

void DorrikView::PostCounts()
{
    BMessage counts(MSG_UPDATE_STATUS);
    counts.AddInt32("Scheme", fStore.PatternCount());
    counts.AddInt32("Impostors", fStore.ImpostorCount());
    if (BWindow* window = Window()) {
        window->PostMessage(&counts);
    }
}
