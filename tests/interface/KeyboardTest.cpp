// Keys on their way through a window: text editing, the focus view's filters, Enter and the
// default button, command-key shortcuts, Tab, and a disabled field.

#include "InterfaceTest.h"

#include <Alert.h>
#include <Application.h>
#include <Button.h>
#include <CheckBox.h>
#include <MenuBar.h>
#include <MessageFilter.h>
#include <TextControl.h>
#include <TextView.h>
#include <bkit/KeyCodes.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::InterfaceTest;

constexpr uint32 kMsgOk = FourCC("tOK_");
constexpr uint32 kMsgCheck = FourCC("tCHK");
constexpr uint32 kMsgMenu = FourCC("tMNU");

// Works like the application's key recorder: lets the view handle the key at once, notes the
// text the view then holds, and drops the key so the window does not dispatch it again.
class KeyNoteFilter : public BMessageFilter {
public:
    KeyNoteFilter(uint32 what, std::vector<std::string>* notes)
        : BMessageFilter(what), fNotes(notes)
    {
    }
    filter_result Filter(BMessage* message, BHandler** target) override
    {
        Looper()->DispatchMessage(message, *target);
        auto* view = dynamic_cast<BTextView*>(*target);
        fNotes->push_back(std::string(message->what == B_KEY_DOWN ? "down " : "up ") +
                          std::to_string(message->GetInt32("key", -1)) + " " +
                          (view != nullptr ? view->Text() : "?"));
        return B_SKIP_MESSAGE;
    }

private:
    std::vector<std::string>* fNotes;
};

// Sends every key on to another view.
class RetargetFilter : public BMessageFilter {
public:
    explicit RetargetFilter(BView* to) : BMessageFilter(B_ANY_DELIVERY, B_ANY_SOURCE), fTo(to) {}
    filter_result Filter(BMessage*, BHandler** target) override
    {
        *target = fTo;
        return B_DISPATCH_MESSAGE;
    }

private:
    BView* fTo;
};

class KeyboardTest : public InterfaceTest {
protected:
    // A window with a text field (with two note filters), a default button, a check box, a
    // second field and a menu with a Control+W item, all sending to the recorder.
    void BuildForm()
    {
        window = new BWindow(BRect(100, 100, 500, 300), "form", B_TITLED_WINDOW, 0);
        auto* bar = new BMenuBar(BRect(0, 0, 0, 0), "bar");
        auto* menu = new BMenu("Window");
        auto* item = new BMenuItem("Close", new BMessage(kMsgMenu), 'W');
        item->SetTarget(recorder);
        menu->AddItem(item);
        bar->AddItem(menu);
        window->AddChild(bar);

        field = new BTextControl(BRect(10, 30, 10, 30), "field", "Typing :", nullptr, nullptr);
        field->ResizeToPreferred();
        field->TextView()->AddFilter(new KeyNoteFilter(B_KEY_DOWN, &notes));
        field->TextView()->AddFilter(new KeyNoteFilter(B_KEY_UP, &notes));
        window->AddChild(field);

        ok = new BButton(BRect(10, 70, 10, 70), "ok", "OK", new BMessage(kMsgOk));
        ok->ResizeToPreferred();
        ok->SetTarget(recorder);
        ok->MakeDefault(true);
        window->AddChild(ok);

        check = new BCheckBox(BRect(10, 110, 10, 110), "check", "Check", new BMessage(kMsgCheck));
        check->ResizeToPreferred();
        check->SetTarget(recorder);
        window->AddChild(check);

        other = new BTextControl(BRect(10, 140, 10, 140), "other", "Other", nullptr, nullptr);
        other->ResizeToPreferred();
        window->AddChild(other);

        id = Show(window);
    }

    void Sync() { ASSERT_TRUE(display->Sync(id)); }

    BView* Focus()
    {
        window->Lock();
        BView* focus = window->CurrentFocus();
        window->Unlock();
        return focus;
    }

    std::string FieldText()
    {
        window->Lock();
        std::string text = field->Text();
        window->Unlock();
        return text;
    }

    BWindow* window = nullptr;
    BTextControl* field = nullptr;
    BTextControl* other = nullptr;
    BButton* ok = nullptr;
    BCheckBox* check = nullptr;
    int32 id = -1;
    std::vector<std::string> notes;
};

TEST_F(KeyboardTest, TypedKeysReachTheFilterAfterTheTextChanged)
{
    BuildForm();
    EXPECT_EQ(Focus(), field->TextView()) << "the first text field takes the focus";
    ASSERT_EQ(display->TypeText(id, "hi"), B_OK);
    Sync();
    EXPECT_EQ(notes, (std::vector<std::string>{"down 65 h", "up 65 h", "down 46 hi", "up 46 hi"}))
        << "each key exactly once, seen after the view handled it";
    EXPECT_EQ(FieldText(), "hi");
}

TEST_F(KeyboardTest, TheTextViewEditsItsText)
{
    using bkit::kKeyBackspace;
    struct Key {
        int32 code;
        std::string bytes;
    };
    const Key left{bkit::kKeyLeft, std::string(1, B_LEFT_ARROW)};
    const Key right{bkit::kKeyRight, std::string(1, B_RIGHT_ARROW)};
    const Key home{bkit::kKeyHome, std::string(1, B_HOME)};
    const Key end{bkit::kKeyEnd, std::string(1, B_END)};
    const Key backspace{kKeyBackspace, std::string(1, B_BACKSPACE)};
    const Key del{bkit::kKeyDelete, std::string(1, B_DELETE)};
    auto ch = [](const char* text) { return Key{bkit::kKeyA, text}; };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string text;
        int32 caret;
    };
    const Case cases[] = {
        {"insert", {ch("a"), ch("b"), ch("c")}, "abc", 3},
        {"backspace", {ch("a"), ch("b"), backspace}, "a", 1},
        {"backspace at start", {backspace, ch("x"), home, backspace}, "x", 0},
        {"insert before caret", {ch("a"), ch("c"), left, ch("b")}, "abc", 2},
        {"home and end", {ch("b"), home, ch("a"), end, ch("c")}, "abc", 3},
        {"delete", {ch("a"), ch("b"), home, del}, "b", 0},
        {"delete at end", {ch("a"), del}, "a", 1},
        {"right stops at end", {ch("a"), right, right, ch("b")}, "ab", 2},
        {"utf-8 insert", {ch("\xc3\xa9"), ch("t"), ch("\xc3\xa9")}, "\xc3\xa9t\xc3\xa9", 5},
        {"utf-8 backspace", {ch("a"), ch("\xe2\x82\xac"), backspace}, "a", 1},
        {"utf-8 left", {ch("\xc3\xa9"), ch("\xc3\xa9"), left, ch("x")}, "\xc3\xa9x\xc3\xa9", 3},
        {"utf-8 delete", {ch("\xc3\xa9"), ch("b"), home, del}, "b", 0},
        {"invalid utf-8 ignored", {ch("a"), ch("\xc3"), ch("\xff\xfe")}, "a", 1},
        {"controls ignored", {ch("a"), Key{bkit::kKeyF1, std::string(1, B_FUNCTION_KEY)}}, "a", 1},
    };
    BuildForm();
    for (const Case& c : cases) {
        window->Lock();
        field->SetText("");
        window->Unlock();
        for (const Key& key : c.keys) {
            ASSERT_EQ(display->PressKey(id, key.code, key.bytes), B_OK);
        }
        Sync();
        window->Lock();
        int32 start = -1;
        int32 finish = -1;
        field->TextView()->GetSelection(&start, &finish);
        EXPECT_EQ(std::string(field->Text()), c.text) << c.name;
        EXPECT_EQ(start, c.caret) << c.name;
        EXPECT_EQ(finish, c.caret) << c.name;
        window->Unlock();
    }
}

TEST_F(KeyboardTest, AClickPlacesTheCaret)
{
    BuildForm();
    window->Lock();
    field->SetText("abcd");
    BRect text = field->TextView()->ConvertToWindow(field->TextView()->TextRect());
    window->Unlock();
    // Between "ab" and "cd": 2 characters of 7 pixels in, a little to the right.
    ASSERT_EQ(display->Click(id, BPoint(text.left + 15, text.top + 3)), B_OK);
    ASSERT_EQ(display->PressKey(id, bkit::kKeyA, "X"), B_OK);
    Sync();
    EXPECT_EQ(FieldText(), "abXcd");
}

TEST_F(KeyboardTest, EnterGoesThroughTheFieldsFiltersThenPressesTheDefaultButton)
{
    BuildForm();
    ASSERT_EQ(display->TypeText(id, "a"), B_OK);
    ASSERT_EQ(display->PressKey(id, bkit::kKeyEnter, "\n"), B_OK);
    ASSERT_EQ(display->PressKey(id, bkit::kKeyPadEnter, "\n"), B_OK);
    Sync();
    EXPECT_EQ(FieldText(), "a") << "a single-line field does not take Enter";
    EXPECT_EQ(notes, (std::vector<std::string>{"down 60 a", "up 60 a", "down 71 a", "up 71 a",
                                               "down 91 a", "up 91 a"}));
    EXPECT_TRUE(recorder->WaitFor(2));
    EXPECT_EQ(recorder->CodesAfterDrain(), (std::vector<uint32>{kMsgOk, kMsgOk}));

    // A disabled default button ignores Enter.
    window->Lock();
    ok->SetEnabled(false);
    window->Unlock();
    ASSERT_EQ(display->PressKey(id, bkit::kKeyEnter, "\n"), B_OK);
    Sync();
    EXPECT_EQ(recorder->CodesAfterDrain(), (std::vector<uint32>{kMsgOk, kMsgOk}));
}

TEST_F(KeyboardTest, CommandShortcutReachesItsItemAndNoFilter)
{
    BuildForm();
    ASSERT_EQ(display->PressKey(id, bkit::kKeyW, "w", B_COMMAND_KEY | B_CONTROL_KEY), B_OK);
    // Some displays send the control character instead of the letter.
    ASSERT_EQ(display->PressKey(id, 0, "\x17", B_COMMAND_KEY | B_CONTROL_KEY), B_OK);
    Sync();
    EXPECT_TRUE(notes.empty()) << "the focus view's filters saw " << notes.size() << " keys";
    EXPECT_EQ(FieldText(), "");
    EXPECT_TRUE(recorder->WaitFor(2));
    EXPECT_EQ(recorder->CodesAfterDrain(), (std::vector<uint32>{kMsgMenu, kMsgMenu}));

    // A command key without a matching item goes on to the field, which inserts nothing.
    ASSERT_EQ(display->PressKey(id, bkit::kKeyE, "e", B_COMMAND_KEY | B_CONTROL_KEY), B_OK);
    Sync();
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_EQ(FieldText(), "");
}

// An application with one window and a field. The command key with Q goes first to an alert
// over the window, which ignores it, then to the window, which asks the application to quit.
class QuittingApp : public BApplication {
public:
    static constexpr uint32 kMsgMark = FourCC("tMRK");
    static constexpr uint32 kMsgGiveUp = FourCC("tGUP");

    explicit QuittingApp(bkit::HeadlessBackend* display)
        : BApplication("application/x-vnd.test-interface-quit"), fDisplay(display)
    {
    }

    void ReadyToRun() override
    {
        auto* window = new BWindow(BRect(100, 100, 300, 200), "quit", B_TITLED_WINDOW, 0);
        auto* field =
            new BTextControl(BRect(10, 10, 10, 10), "field", "Typing :", nullptr, nullptr);
        field->ResizeToPreferred();
        window->AddChild(field);
        window->Show();
        fWindowId = window->DisplayId();
        fDisplay->Sync(fWindowId);

        // Left up until the mark says whether the application was asked to quit meanwhile.
        auto* invoker = new BInvoker(new BMessage(kMsgAlertAnswered), this);
        (new BAlert("ask", "Still there ?", "OK"))->Go(invoker);
        fAlertId = fDisplay->WaitForWindow("ask", test::kTimeout);
        fDisplay->PressKey(fAlertId, bkit::kKeyQ, "q", B_COMMAND_KEY | B_CONTROL_KEY);
        // Whatever the alert posted to the application is queued before the mark.
        fDisplay->Sync(fAlertId);
        PostMessage(kMsgMark);
    }

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
        case kMsgMark: {
            quitsWhileTheAlertWasUp = quits;
            BMessage press(bkit::kMsgAlertButton);
            press.AddInt32("index", 0);
            fDisplay->Post(fAlertId, press);
            break;
        }
        case kMsgAlertAnswered:
            fDisplay->WaitForWindowGone("ask", test::kTimeout);
            fDisplay->PressKey(fWindowId, bkit::kKeyQ, "q", B_COMMAND_KEY | B_CONTROL_KEY);
            break;
        case kMsgGiveUp:
            gaveUp = true;
            Quit();
            break;
        default:
            BApplication::MessageReceived(message);
        }
    }

    bool QuitRequested() override
    {
        ++quits;
        return BApplication::QuitRequested();
    }

    int quits = 0;
    int quitsWhileTheAlertWasUp = -1;
    bool gaveUp = false;

private:
    static constexpr uint32 kMsgAlertAnswered = FourCC("tANS");
    bkit::HeadlessBackend* fDisplay;
    int32 fWindowId = -1;
    int32 fAlertId = -1;
};

TEST_F(KeyboardTest, CommandQQuitsTheApplicationButNotFromAnAlert)
{
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    QuittingApp app(display);
    ASSERT_EQ(app.InitCheck(), B_OK);
    std::promise<void> ended;
    std::thread watchdog([&app, done = ended.get_future()] {
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            app.PostMessage(QuittingApp::kMsgGiveUp);
        }
    });
    app.Run();
    ended.set_value();
    watchdog.join();
    EXPECT_FALSE(app.gaveUp) << "the command key with Q did not end the application";
    EXPECT_EQ(app.quitsWhileTheAlertWasUp, 0) << "the alert passed the command key with Q on";
    EXPECT_EQ(app.quits, 1);
}

TEST_F(KeyboardTest, TabMovesTheFocusAmongNavigableViews)
{
    BuildForm();
    const std::string tab(1, B_TAB);
    std::vector<BView*> order;
    for (int i = 0; i < 4; i++) {
        order.push_back(Focus());
        ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, tab), B_OK);
        Sync();
    }
    order.push_back(Focus());
    EXPECT_EQ(order, (std::vector<BView*>{field->TextView(), ok, check, other->TextView(),
                                          field->TextView()}));
    EXPECT_TRUE(notes.empty()) << "Tab is the window's, not the field's";

    ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, tab, B_SHIFT_KEY), B_OK);
    Sync();
    EXPECT_EQ(Focus(), other->TextView());

    // Disabled controls are skipped.
    window->Lock();
    check->SetEnabled(false);
    ok->SetEnabled(false);
    window->Unlock();
    ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, tab), B_OK);
    ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, tab), B_OK);
    Sync();
    EXPECT_EQ(Focus(), other->TextView());

    // Space presses the focused check box.
    window->Lock();
    check->SetEnabled(true);
    check->MakeFocus(true);
    window->Unlock();
    ASSERT_EQ(display->PressKey(id, bkit::kKeySpace, " "), B_OK);
    Sync();
    window->Lock();
    EXPECT_EQ(check->Value(), B_CONTROL_ON);
    window->Unlock();
    EXPECT_TRUE(recorder->WaitFor(1));
}

TEST_F(KeyboardTest, AFilterOfTheFocusViewMaySendTheKeyElsewhere)
{
    BuildForm();
    window->Lock();
    other->TextView()->MakeFocus(true);
    other->TextView()->AddFilter(new RetargetFilter(field->TextView()));
    window->Unlock();
    ASSERT_EQ(display->TypeText(id, "z"), B_OK);
    Sync();
    EXPECT_EQ(notes, (std::vector<std::string>{"down 76 z", "up 76 z"}))
        << "the new target's filters run too";
    window->Lock();
    EXPECT_EQ(std::string(other->Text()), "");
    window->Unlock();
}

TEST_F(KeyboardTest, ADisabledFieldTakesNoKeysAndGetsTheFocusBack)
{
    BuildForm();
    window->Lock();
    field->SetEnabled(false);
    EXPECT_EQ(window->CurrentFocus(), nullptr);
    window->Unlock();
    ASSERT_EQ(display->TypeText(id, "x"), B_OK);
    ASSERT_EQ(display->Click(id, field->TextView()->ConvertToWindow(BPoint(5, 5))), B_OK);
    Sync();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(FieldText(), "");
    EXPECT_EQ(Focus(), nullptr) << "a click does not focus a disabled field";

    window->Lock();
    field->SetEnabled(true);
    window->Unlock();
    EXPECT_EQ(Focus(), field->TextView());
    ASSERT_EQ(display->TypeText(id, "y"), B_OK);
    Sync();
    EXPECT_EQ(FieldText(), "y");

    // When another view took the focus meanwhile, it keeps it.
    window->Lock();
    field->SetEnabled(false);
    other->MakeFocus(true);
    field->SetEnabled(true);
    window->Unlock();
    EXPECT_EQ(Focus(), other->TextView());
}

} // namespace

// A character typed while a button or a check box has the keyboard is not lost: it goes to the
// text field, key-down and key-up alike, and the field keeps the keyboard. Space still presses
// the button, and keys with the command key are shortcuts.
TEST_F(KeyboardTest, ACharacterTypedOnAControlGoesToTheField)
{
    BuildForm();
    struct Case {
        const char* what;
        int tabs; // from the field: 1 reaches the button, 2 the check box
    } const cases[] = {{"on the button", 1}, {"on the check box", 2}};
    std::string text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->Lock();
        field->TextView()->MakeFocus(true);
        window->Unlock();
        for (int i = 0; i < c.tabs; i++) {
            ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, "\t"), B_OK);
        }
        Sync();
        ASSERT_NE(Focus(), field->TextView());
        notes.clear();
        ASSERT_EQ(display->TypeText(id, "ab"), B_OK);
        Sync();
        text += "ab";
        EXPECT_EQ(FieldText(), text);
        EXPECT_EQ(Focus(), field->TextView());
        EXPECT_EQ(notes, (std::vector<std::string>{"down 60 " + text.substr(0, text.size() - 1),
                                                   "up 60 " + text.substr(0, text.size() - 1),
                                                   "down 80 " + text, "up 80 " + text}));
    }
    // Space on the button presses it; the field is left as it was.
    ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, "\t"), B_OK);
    ASSERT_EQ(display->PressKey(id, bkit::kKeySpace, " "), B_OK);
    ASSERT_TRUE(recorder->WaitFor(1));
    EXPECT_EQ(recorder->Last().what, kMsgOk);
    EXPECT_EQ(FieldText(), text);
}

TEST_F(KeyboardTest, AKeyUpGoesWhereItsKeyDownWent)
{
    BuildForm();
    // A key-up whose key-down went elsewhere (to an alert, say) reaches no view.
    ASSERT_EQ(display->KeyUp(id, bkit::kKeyEscape, "\x1b"), B_OK);
    Sync();
    EXPECT_TRUE(notes.empty());

    // The focus moves between a key-down and its key-up: the key-up follows the key-down.
    ASSERT_EQ(display->KeyDown(id, bkit::kKeyA, "a"), B_OK);
    Sync();
    window->Lock();
    other->TextView()->MakeFocus(true);
    window->Unlock();
    ASSERT_EQ(display->KeyUp(id, bkit::kKeyA, "a"), B_OK);
    ASSERT_EQ(display->KeyUp(id, bkit::kKeyA, "a"), B_OK);
    Sync();
    EXPECT_EQ(notes, (std::vector<std::string>{"down 60 a", "up 60 a"}))
        << "one key-up for the one key-down, at the field";

    // A field disabled while its key is down gets no key-up.
    window->Lock();
    field->TextView()->MakeFocus(true);
    window->Unlock();
    ASSERT_EQ(display->KeyDown(id, bkit::kKeyA, "a"), B_OK);
    Sync();
    window->Lock();
    field->SetEnabled(false);
    window->Unlock();
    ASSERT_EQ(display->KeyUp(id, bkit::kKeyA, "a"), B_OK);
    Sync();
    EXPECT_EQ(notes.size(), 3u);
}

TEST_F(KeyboardTest, AFocusedControlThatGetsDisabledGivesTheFocusToTheField)
{
    BuildForm();
    window->Lock();
    ok->MakeFocus(true);
    ok->SetEnabled(false);
    EXPECT_EQ(window->CurrentFocus(), field->TextView()) << "straight back to the field";

    // With the fields disabled too, nobody has the focus until the first field is enabled
    // again.
    ok->SetEnabled(true);
    field->SetEnabled(false);
    other->SetEnabled(false);
    ok->MakeFocus(true);
    ok->SetEnabled(false);
    EXPECT_EQ(window->CurrentFocus(), nullptr);
    other->SetEnabled(true);
    EXPECT_EQ(window->CurrentFocus(), nullptr);
    field->SetEnabled(true);
    EXPECT_EQ(window->CurrentFocus(), field->TextView());
    window->Unlock();
}
