// Alerts: modal Go() from any thread with scripted answers, keys, button widths, and the
// failure of an alert that nobody expected.

#include "InterfaceTest.h"

#include <Alert.h>
#include <Application.h>
#include <Button.h>
#include <Invoker.h>
#include <TextControl.h>
#include <TextView.h>
#include <bkit/KeyCodes.h>
#include <bkit/WindowPlacement.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace {

using test::InterfaceTest;

// Serves both as the order for AskingWindow to open its alert and as the message that an invoker
// delivers to the recorder.
constexpr uint32 kMsgAsk = FourCC("tASK");

class AlertTest : public InterfaceTest {};

TEST_F(AlertTest, GoReturnsTheScriptedButtonAndDeletesTheAlert)
{
    // The script matches on a part of the alert's text and names the index of the button to press,
    // here 1 for "Record patterns".
    display->ExpectAlert("What do you want", 1);
    auto* alert = new BAlert("", "What do you want to do ?", "Test an entry", "Record patterns",
                             nullptr, B_WIDTH_FROM_WIDEST, B_WARNING_ALERT);
    // Without an invoker, Go blocks until a button is chosen and returns its index. The alert
    // deletes itself, so the pointer must not be used afterwards; the checks below read the
    // display's record instead.
    EXPECT_EQ(alert->Go(), 1);
    auto shown = display->AlertsShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].info.text, "What do you want to do ?");
    EXPECT_EQ(shown[0].info.buttons,
              (std::vector<std::string>{"Test an entry", "Record patterns"}));
    EXPECT_EQ(shown[0].info.type, B_WARNING_ALERT);
    EXPECT_TRUE(shown[0].expected);
    EXPECT_EQ(display->Windows().size(), 0u) << "the alert left the display before Go returned";

    // What the alert showed: its text, its buttons, and its icon.
    EXPECT_EQ(display->Strings(shown[0].window),
              (std::vector<std::string>{"!", "What do you want to do ?", "Test an entry",
                                        "Record patterns"}));
    auto list = display->LastList(shown[0].window);
    ASSERT_NE(list, nullptr);
    int iconOps = 0;
    // The icon's triangle is recognised by lines stroked in the view "_icon_"; its "!" is already
    // among the strings above.
    for (const bkit::DisplayOp& op : list->ops) {
        iconOps += op.view == "_icon_" && op.kind == bkit::DisplayOp::Kind::kStrokeLine ? 1 : 0;
    }
    EXPECT_GT(iconOps, 0) << "the warning triangle";
}

TEST_F(AlertTest, LongTextsWrapAndEveryLineIsShown)
{
    std::string text = "Internal Error:\n";
    for (int i = 0; i < 20; i++) {
        text += "word" + std::to_string(i) + " ";
    }
    // "word19" is the last word, so the script matches only if the alert was handed the text to
    // its end.
    display->ExpectAlert("word19", 0);
    EXPECT_EQ((new BAlert("Internal Error", text.c_str(), "OK", nullptr, nullptr, B_WIDTH_AS_USUAL,
                          B_STOP_ALERT))
                  ->Go(),
              0);
    auto shown = display->AlertsShown();
    ASSERT_EQ(shown.size(), 1u);
    // The lines are joined again with a space after each, so that a word is found wherever the
    // wrapping broke the text. That space also ends each word: "word1 " does not match inside
    // "word10 ".
    std::string all;
    int lines = 0;
    for (const std::string& s : display->Strings(shown[0].window)) {
        // Leaves out the stop icon's letter and the button's label, which are drawn as strings too
        // but are not lines of the text.
        if (s == "X" || s == "OK") {
            continue;
        }
        all += s + " ";
        lines++;
    }
    EXPECT_GE(lines, 3) << "the first line, then the long one wrapped";
    for (int i = 0; i < 20; i++) {
        EXPECT_NE(all.find("word" + std::to_string(i) + " "), std::string::npos) << i;
    }
    EXPECT_EQ(all.rfind("Internal Error: ", 0), 0u);
}

// Asks a question from its own thread when told to, and keeps the answer.
class AskingWindow : public BWindow {
public:
    AskingWindow() : BWindow(BRect(0, 0, 200, 100), "asking", B_TITLED_WINDOW, 0) {}
    void MessageReceived(BMessage* message) override
    {
        if (message->what != kMsgAsk) {
            BWindow::MessageReceived(message);
            return;
        }
        // Go holds this handler, and with it the window's thread, until the alert is answered; the
        // answer is stored only then.
        answer = (new BAlert("Add menu alert", "[ERROR] from the window", "OK"))->Go();
        onOwnThread = IsLooperThread();
    }
    // Atomic, because the window's thread writes it and the test's thread reads it. -100 is no
    // button index, so it shows that no answer has come.
    std::atomic<int32> answer{-100};
    std::atomic<bool> onOwnThread{false};
};

TEST_F(AlertTest, GoFromAWindowsThreadBlocksOnlyThatThread)
{
    auto* window = new AskingWindow();
    int32 id = Show(window);
    display->ExpectAlert("from the window", 0);
    ASSERT_EQ(window->PostMessage(kMsgAsk), B_OK);
    // The answer is read right after this, so Sync has to last until the handler, blocked in Go,
    // has returned.
    ASSERT_TRUE(display->Sync(id));
    EXPECT_EQ(window->answer, 0);
    EXPECT_TRUE(window->onOwnThread);
    ASSERT_EQ(display->AlertsShown().size(), 1u);
    EXPECT_EQ(display->AlertsShown()[0].info.title, "Add menu alert");
}

// An alert is a dialog of the window it belongs to: the window whose thread opens it, else the
// newest window that is no dialog. It is centred over that window and named after it.
TEST_F(AlertTest, AnAlertIsADialogCentredOverTheWindowItBelongsTo)
{
    auto* window = new AskingWindow();
    window->MoveTo(300, 200);
    int32 id = Show(window);
    // The window's 200 by 100 frame after the move, with its centre at (400, 250).
    const BRect owner(300, 200, 500, 300);

    // Looks at the newest alert, which must still be open. An ASSERT in here leaves only the
    // lambda, not the test.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        auto shown = display->AlertsShown();
        ASSERT_FALSE(shown.empty());
        bkit::HeadlessBackend::WindowInfo info;
        ASSERT_TRUE(display->GetWindow(shown.back().window, &info));
        const BRect frame = info.settings.frame;
        EXPECT_TRUE(info.settings.modal);
        EXPECT_EQ(info.settings.parent, id);
        EXPECT_EQ(info.settings.displayTitle, "asking - " + shown.back().info.title);
        // Centres are compared with a tolerance of one pixel, since halving an odd difference in
        // size may round either way.
        EXPECT_NEAR((frame.left + frame.right) / 2, (owner.left + owner.right) / 2, 1);
        EXPECT_NEAR((frame.top + frame.bottom) / 2, (owner.top + owner.bottom) / 2, 1);
    };
    // Kept open until checked: the answer comes from the test, not from a script.
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    // Presses the first button of the newest alert by posting the message of a button press
    // straight to its window.
    auto answerLast = [&] {
        auto shown = display->AlertsShown();
        BMessage press(bkit::kMsgAlertButton);
        press.AddInt32("index", 0);
        ASSERT_EQ(display->Post(shown.back().window, press), B_OK);
    };

    ASSERT_EQ(window->PostMessage(kMsgAsk), B_OK);
    // The count covers every alert shown since the test began, closed ones included, which is why
    // the second alert below waits for 2.
    ASSERT_TRUE(display->WaitForAlerts(1, test::kTimeout));
    check("from the window's thread");
    answerLast();
    ASSERT_TRUE(display->Sync(id));
    EXPECT_EQ(window->answer, 0);

    auto* invoker = new BInvoker(new BMessage(kMsgAsk), recorder);
    // The test's thread belongs to no window, so the alert has to find its owner by the other
    // rule: the newest window that is no dialog.
    ASSERT_EQ((new BAlert("Notice", "from another thread", "OK"))->Go(invoker), B_OK);
    ASSERT_TRUE(display->WaitForAlerts(2, test::kTimeout));
    check("from another thread");
    answerLast();
    ASSERT_TRUE(recorder->WaitFor(1));
}

class AskingApp : public BApplication {
public:
    AskingApp() : BApplication("application/x-vnd.test-interface-alerts") {}
    void ReadyToRun() override
    {
        // Blocks ReadyToRun, so the quit is posted only once the answer is stored and Run cannot
        // return before that.
        answer = (new BAlert("", "from the application", "No", "Yes", "Maybe"))->Go();
        PostMessage(B_QUIT_REQUESTED);
    }
    int32 answer = -100;
};

TEST_F(AlertTest, GoFromTheApplicationsThread)
{
    display->ExpectAlert("from the application", 2);
    AskingApp app;
    ASSERT_EQ(app.InitCheck(), B_OK);
    app.Run();
    EXPECT_EQ(app.answer, 2);
}

// An application with an alert open in its own thread and one in its window's thread, as when a
// notification comes while the window reports an error.
class AlertsOpenApp : public BApplication {
public:
    static constexpr uint32 kMsgAlert = FourCC("tALR");

    // Within AlertsOpenApp this name hides the AskingWindow above. The answer goes to the
    // application's field through a pointer, because the test reads it after Run, when the window
    // is gone.
    class AskingWindow : public BWindow {
    public:
        AskingWindow(std::atomic<int32>* answer)
            : BWindow(BRect(100, 100, 300, 200), "Asking", B_TITLED_WINDOW, 0), fAnswer(answer)
        {
        }
        void MessageReceived(BMessage* message) override
        {
            if (message->what != kMsgAlert) {
                BWindow::MessageReceived(message);
                return;
            }
            *fAnswer = (new BAlert("", "from the window", "OK"))->Go();
            // A handler that goes on to ask again is not held either.
            fAgain = (new BAlert("", "from the window, again", "OK"))->Go();
        }
        bool QuitRequested() override
        {
            be_app->PostMessage(B_QUIT_REQUESTED);
            return true;
        }
        // Borrowed from the application, which has to outlive the window's thread.
        std::atomic<int32>* fAnswer;
        int32 fAgain = -100;
    };

    AlertsOpenApp() : BApplication("application/x-vnd.test-interface-quit-at-once") {}
    void ReadyToRun() override
    {
        // The order matters: the window must be running and have its message before the
        // application's own alert blocks this thread, or the two alerts would never be open
        // together.
        auto* window = new AskingWindow(&windowAnswer);
        window->Show();
        window->PostMessage(kMsgAlert);
        appAnswer = (new BAlert("", "from the application", "OK"))->Go();
        // Shown after the quit began: never comes on the screen.
        (new BWindow(BRect(0, 0, 50, 50), "Too late", B_TITLED_WINDOW, 0))->Show();
    }
    // Atomic because the window's thread writes it, while appAnswer is written in the thread that
    // calls Run, the one that reads it later.
    std::atomic<int32> windowAnswer{-100};
    int32 appAnswer = -100;
};

// SIGTERM, SIGINT and SIGHUP quit at once with alerts open: the alerts close unanswered, an alert
// asked for afterwards is not shown, and Run returns.
TEST_F(AlertTest, AQuitSignalClosesTheOpenAlertsAndQuits)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // -1 gives no answer and leaves the alert open, so that only the signal can end it.
        display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
        // The record of alerts grows over the three passes, so each pass counts from where it
        // began: 0, then 2, then 4.
        const size_t before = display->AlertsShown().size();
        AlertsOpenApp app;
        ASSERT_EQ(app.InitCheck(), B_OK);
        // Run occupies the test's thread, so another one has to send the signal. It waits for both
        // alerts, since a signal before that would not test the closing of open ones.
        std::thread sender([&] {
            if (display->WaitForAlerts(before + 2, test::kTimeout)) {
                ::raise(signal);
            }
        });
        app.Run();
        sender.join();
        // Closing unanswered makes Go return B_ERROR instead of a button index, which lets both
        // blocked handlers run on to their end.
        EXPECT_EQ(app.appAnswer, B_ERROR);
        EXPECT_EQ(app.windowAnswer.load(), B_ERROR);
        // Exactly two: the window's handler calls Go a second time after its first alert closes,
        // and that alert must not be shown.
        EXPECT_EQ(display->AlertsShown().size(), before + 2) << "an alert came after the quit";
        EXPECT_EQ(display->FindWindow("Too late"), -1);
        EXPECT_EQ(display->FindWindow("Asking"), -1);
    }
}

class QuestionApp : public BApplication {
public:
    QuestionApp() : BApplication("application/x-vnd.test-interface-question") {}
    void ReadyToRun() override
    {
        // Asked before "Main" exists, so no window lies behind the question; "Main" is created
        // only after Go has returned.
        answer = (new BAlert("", "What do you want to do ?", "Test", "Record"))->Go();
        (new BWindow(BRect(0, 0, 50, 50), "Main", B_TITLED_WINDOW, 0))->Show();
    }
    int32 answer = -100;
};

// A question that no window lies behind can be closed from the window manager, and its close
// quits the application; an alert over a window cannot be closed.
TEST_F(AlertTest, TheCloseOfAQuestionBeforeAnyWindowQuits)
{
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    QuestionApp app;
    ASSERT_EQ(app.InitCheck(), B_OK);
    // Run blocks the test's thread, so the close has to come from another one. The checks in it
    // are EXPECTs: an ASSERT that failed would leave before CloseWindow, and Run would go on
    // waiting for an answer.
    std::thread closer([&] {
        if (!display->WaitForAlerts(1, test::kTimeout)) {
            return;
        }
        const int32 id = display->AlertsShown().back().window;
        bkit::HeadlessBackend::WindowInfo info;
        EXPECT_TRUE(display->GetWindow(id, &info));
        EXPECT_EQ(info.settings.flags & B_NOT_CLOSABLE, 0u) << "no close box";
        display->CloseWindow(id);
    });
    app.Run();
    closer.join();
    EXPECT_EQ(app.answer, B_ERROR);
    EXPECT_EQ(display->FindWindow("Main"), -1) << "the window came up after the close";

    // The second half: with a window open, the same kind of alert must come up without a close
    // box.
    auto* window = new BWindow(BRect(100, 100, 300, 200), "Owner", B_TITLED_WINDOW, 0);
    Show(window);
    auto* invoker = new BInvoker(new BMessage(kMsgAsk), recorder);
    window->Lock();
    // Go with an invoker returns without waiting for the answer, so the window's lock is held only
    // while the alert opens.
    ASSERT_EQ((new BAlert("over", "Over a window", "OK"))->Go(invoker), B_OK);
    window->Unlock();
    const int32 id = display->WaitForWindow("over", test::kTimeout);
    ASSERT_GE(id, 0);
    bkit::HeadlessBackend::WindowInfo info;
    ASSERT_TRUE(display->GetWindow(id, &info));
    EXPECT_NE(info.settings.flags & B_NOT_CLOSABLE, 0u);
    // The request itself is accepted; it is the alert that ignores it. Sync lets the alert's
    // thread handle the request first, as the check after it would otherwise pass too early.
    ASSERT_EQ(display->CloseWindow(id), B_OK);
    EXPECT_TRUE(display->Sync(id));
    EXPECT_GE(display->FindWindow("over"), 0) << "the close box closed an alert over a window";
    // The alert is still open and is now answered in the regular way, by its button, so that it
    // does not outlast the test.
    BMessage press(bkit::kMsgAlertButton);
    press.AddInt32("index", 0);
    ASSERT_EQ(display->Post(id, press), B_OK);
    ASSERT_TRUE(recorder->WaitFor(1));
}

// A window whose button has the keyboard asks, from that button, in an alert: once the alert is
// answered, the window's text field has the keyboard again, as after an alert that the
// application opened over the window.
class ButtonAsksWindow : public BWindow {
public:
    // Hides the constant of the same name above: in this class kMsgAsk is the button's message.
    static constexpr uint32 kMsgAsk = FourCC("tBAS");
    ButtonAsksWindow() : BWindow(BRect(100, 100, 400, 250), "asking", B_TITLED_WINDOW, 0)
    {
        // The test relies on the field having the keyboard when the window opens, and on a single
        // Tab leading from it to the button.
        field = new BTextControl(BRect(10, 10, 200, 30), "field", "Typing :", nullptr, nullptr);
        AddChild(field);
        button = new BButton(BRect(10, 50, 100, 70), "execute", "Execute", new BMessage(kMsgAsk));
        AddChild(button);
    }
    void MessageReceived(BMessage* message) override
    {
        if (message->what == kMsgAsk) {
            (new BAlert("", "[ERROR] refused", "OK"))->Go();
            return;
        }
        BWindow::MessageReceived(message);
    }
    BTextControl* field;
    BButton* button;
};

TEST_F(AlertTest, TheKeyboardGoesBackToTheFieldAfterAnAlert)
{
    auto* window = new ButtonAsksWindow();
    const int32 id = Show(window);
    // Reads the focus under the window's lock, since the window's own thread changes it. For a
    // text control the focused view is its inner text view, hence the comparisons with TextView().
    auto focus = [&] {
        window->Lock();
        BView* view = window->CurrentFocus();
        window->Unlock();
        return view;
    };
    ASSERT_EQ(focus(), window->field->TextView());
    // From the window's own thread: Tab to the button, Space presses it.
    display->ExpectAlert("[ERROR] refused", 0);
    ASSERT_EQ(display->PressKey(id, bkit::kKeyTab, "\t"), B_OK);
    ASSERT_EQ(display->PressKey(id, bkit::kKeySpace, " "), B_OK);
    ASSERT_TRUE(display->WaitForAlerts(1, test::kTimeout));
    // The window hears of the answer before the alert leaves the display.
    ASSERT_TRUE(
        display->WaitForWindowDestroyed(display->AlertsShown().back().window, test::kTimeout));
    // With the alert destroyed, the window may still have messages about it to handle; Sync waits
    // for these before the focus is read.
    ASSERT_TRUE(display->Sync(id));
    EXPECT_EQ(focus(), window->field->TextView()) << "the keyboard stayed on the button";

    // From another thread, over the window: the alert lies over it and gives the keyboard back
    // too.
    window->Lock();
    // The first half ended with the field focused, so the button gets the keyboard again;
    // otherwise the last check would hold without the alert doing anything.
    window->button->MakeFocus(true);
    window->Unlock();
    display->ExpectAlert("from elsewhere", 0);
    // Go blocks the test's thread here, which is why the window is unlocked beforehand: its thread
    // needs the lock to handle its messages.
    EXPECT_EQ((new BAlert("", "from elsewhere", "OK"))->Go(), 0);
    ASSERT_TRUE(display->Sync(id));
    EXPECT_EQ(focus(), window->field->TextView());
}

TEST_F(AlertTest, GoWithAnInvokerReturnsAtOnceAndSendsTheAnswer)
{
    display->ExpectAlert("later", 1);
    auto* invoker = new BInvoker(new BMessage(kMsgAsk), recorder);
    // B_OK says only that the alert is open. The button's index comes later, as "which" in the
    // message that the invoker sends.
    EXPECT_EQ((new BAlert("async", "Answer later", "No", "Yes"))->Go(invoker), B_OK);
    ASSERT_TRUE(recorder->WaitFor(1));
    ASSERT_TRUE(display->WaitForWindowGone("async", test::kTimeout));
    // Draining first shows that the answer was sent once and that nothing else followed it.
    EXPECT_EQ(recorder->CodesAfterDrain(), std::vector<uint32>{kMsgAsk});
    EXPECT_EQ(recorder->First().GetInt32("which", -1), 1);
}

TEST_F(AlertTest, AnAlertOpenedOverAnotherSitsLowerSoBothShow)
{
    // The first alert stays up, unanswered, while the second one comes.
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    auto* invoker = new BInvoker(new BMessage(kMsgAsk), recorder);
    ASSERT_EQ((new BAlert("first", "Learning phase", "OK"))->Go(invoker), B_OK);
    int32 firstId = display->WaitForWindow("first", test::kTimeout);
    ASSERT_GE(firstId, 0);

    // Scripted only now, after the first alert is up, so that this one alone is answered by the
    // script while the first falls to the handler and stays open.
    display->ExpectAlert("Hello Master", 0);
    EXPECT_EQ((new BAlert("other", "Hello Master !", "OK"))->Go(), 0);
    auto shown = display->AlertsShown();
    ASSERT_EQ(shown.size(), 2u);
    bkit::HeadlessBackend::WindowInfo first, second;
    ASSERT_TRUE(display->GetWindow(firstId, &first));
    // Go has returned and the second alert has left the display, but its last frame can still be
    // asked for by its id.
    ASSERT_TRUE(display->GetWindow(shown[1].window, &second));
    EXPECT_FLOAT_EQ(second.settings.frame.left - first.settings.frame.left, 24);
    EXPECT_FLOAT_EQ(second.settings.frame.top - first.settings.frame.top, 24);

    BMessage press(bkit::kMsgAlertButton);
    press.AddInt32("index", 0);
    ASSERT_EQ(display->Post(firstId, press), B_OK);
    ASSERT_TRUE(recorder->WaitFor(1));
    ASSERT_TRUE(display->WaitForWindowGone("first", test::kTimeout));

    // With both gone, the next alert is centred again.
    display->ExpectAlert("Learning phase", 0);
    EXPECT_EQ((new BAlert("third", "Learning phase", "OK"))->Go(), 0);
    bkit::HeadlessBackend::WindowInfo third;
    ASSERT_TRUE(display->GetWindow(display->AlertsShown()[2].window, &third));
    // The text and the button are those of the first alert, so the size is the same and equal
    // frames mean the same centred place, without the offset of 24.
    EXPECT_EQ(third.settings.frame, first.settings.frame);
}

// An alert whose thread, once its loop has ended, waits to be released before the alert is
// deleted, and tells whether it was released in time.
class LingeringAlert : public BAlert {
public:
    // The caller keeps the promise and must keep it alive until LoopEnded has set it. The shared
    // future is the caller's signal that the alert may go on to its deletion.
    LingeringAlert(const char* title, std::shared_future<void> release,
                   std::promise<bool>* released)
        : BAlert(title, "Learning phase", "OK"), fRelease(std::move(release)), fReleased(released)
    {
    }

protected:
    void LoopEnded() override
    {
        // The wait is bounded, so a release that never comes yields false after kTimeout (in
        // microseconds) instead of hanging the alert's thread.
        fReleased->set_value(fRelease.wait_for(std::chrono::microseconds(test::kTimeout)) ==
                             std::future_status::ready);
    }

private:
    std::shared_future<void> fRelease;
    std::promise<bool>* fReleased; // (transfer none)
};

// The default button has the keyboard: Space presses the focused button, Tab moves the focus,
// Enter presses the default button wherever the focus is, Escape the first.
TEST_F(AlertTest, TheKeyboardAnswersAnAlert)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32, const char*>> keys;
        int32 answer;
    };
    // The focus starts on button 2. Tab moves on from the last button to the first, so Space then
    // answers 0, while Enter still answers 2 because it ignores the focus.
    const Case cases[] = {
        {"Space on the default button", {{bkit::kKeySpace, " "}}, 2},
        {"Tab, then Space", {{bkit::kKeyTab, "\t"}, {bkit::kKeySpace, " "}}, 0},
        {"Tab, then Enter", {{bkit::kKeyTab, "\t"}, {bkit::kKeyEnter, "\n"}}, 2},
        {"Escape", {{bkit::kKeyEscape, "\x1b"}}, 0},
    };
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    // Counts over all cases, because both the display's record and the recorder's messages add up
    // and are waited for by their totals.
    int32 answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* alert = new BAlert("keys", "Which one ?", "First", "Second", "Third");
        // Checked before Go: from then on the alert runs in its own thread and deletes itself once
        // answered.
        EXPECT_TRUE(alert->ButtonAt(2)->IsFocus());
        auto* invoker = new BInvoker(new BMessage(kMsgAsk), recorder);
        ASSERT_EQ(alert->Go(invoker), B_OK);
        ASSERT_TRUE(display->WaitForAlerts(static_cast<size_t>(answered + 1), test::kTimeout));
        const int32 id = display->AlertsShown().back().window;
        for (size_t k = 0; k < c.keys.size(); ++k) {
            const auto& [key, bytes] = c.keys[k];
            ASSERT_EQ(display->KeyDown(id, key, bytes), B_OK);
            // The last key answers the alert, which may be gone before its key-up comes.
            const status_t up = display->KeyUp(id, key, bytes);
            // A key-up has to arrive for each key but the last, because only the last one closes
            // the alert. In "Tab, then Space" the Tab's key-up is checked and that of Space is
            // not.
            if (k + 1 < c.keys.size()) {
                ASSERT_EQ(up, B_OK);
            }
        }
        answered++;
        ASSERT_TRUE(recorder->WaitFor(static_cast<size_t>(answered)));
        EXPECT_EQ(recorder->Last().GetInt32("which", -1), c.answer);
        // The next case starts only after this alert is destroyed, so two alerts titled "keys"
        // never overlap.
        ASSERT_TRUE(display->WaitForWindowDestroyed(id, test::kTimeout));
    }
}

TEST_F(AlertTest, AnAnsweredAlertNoLongerPushesTheNextOneAsideWhileItsThreadEnds)
{
    // The count is read under the placement lock, which the local object holds until the lambda
    // returns.
    auto dialogsOpen = [] {
        auto lock = bkit::WindowPlacement::Lock();
        return bkit::WindowPlacement::CountDialogs();
    };
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    // Two signals in opposite directions: release lets the first alert's thread finish, and
    // released reports whether that came in time.
    std::promise<void> release;
    std::promise<bool> released;
    auto* invoker = new BInvoker(new BMessage(kMsgAsk), recorder);
    ASSERT_EQ((new LingeringAlert("first", release.get_future().share(), &released))->Go(invoker),
              B_OK);
    int32 firstId = display->WaitForWindow("first", test::kTimeout);
    ASSERT_GE(firstId, 0);
    EXPECT_EQ(dialogsOpen(), 1);
    BMessage press(bkit::kMsgAlertButton);
    press.AddInt32("index", 0);
    ASSERT_EQ(display->Post(firstId, press), B_OK);
    ASSERT_TRUE(recorder->WaitFor(1));
    // Gone from the screen is not yet destroyed: the alert's thread still waits in LoopEnded,
    // which is the state this test needs.
    ASSERT_TRUE(display->WaitForWindowGone("first", test::kTimeout));

    // The answered alert is off the screen but not yet deleted: the next one would be placed
    // as if it were gone.
    EXPECT_EQ(dialogsOpen(), 0);

    // The next alert comes up while the first one's thread still ends.
    ASSERT_EQ((new BAlert("next", "Learning phase", "OK"))
                  ->Go(new BInvoker(new BMessage(kMsgAsk), recorder)),
              B_OK);
    // If showing this alert had to wait for the first one's thread, it would come only after
    // LoopEnded had timed out, and released would then hold false.
    const int32 nextId = display->WaitForWindow("next", test::kTimeout);
    // Set before nextId is checked, so that the first alert's thread is let go even when the
    // second alert did not come up.
    release.set_value();
    std::future<bool> inTime = released.get_future();
    // LoopEnded reports after one kTimeout at the latest, so twice that leaves room for the report
    // to arrive.
    ASSERT_EQ(inTime.wait_for(std::chrono::microseconds(2 * test::kTimeout)),
              std::future_status::ready);
    EXPECT_TRUE(inTime.get()) << "showing the next alert waited for the first one's thread";
    ASSERT_GE(nextId, 0);
    ASSERT_EQ(display->Post(nextId, press), B_OK);
    ASSERT_TRUE(recorder->WaitFor(2));
    ASSERT_TRUE(display->WaitForWindowDestroyed(nextId, test::kTimeout));
}

TEST_F(AlertTest, AnUnexpectedAlertReachesTheHandlerWithAllItsTexts)
{
    std::vector<bkit::AlertInfo> seen;
    // Answers with the last button. With "OK" alone that is 1 - 1 = 0, the value that Go is
    // expected to return.
    display->SetUnexpectedAlertHandler([&](const bkit::AlertInfo& info) {
        seen.push_back(info);
        return static_cast<int32>(info.buttons.size()) - 1;
    });
    // This script does not fit the alert's text, so the alert must go to the handler and the
    // script must stay pending, counted as 1 below.
    display->ExpectAlert("something else", 0);
    EXPECT_EQ((new BAlert("Internal Error", "Internal Error:\nmissing", "OK", nullptr, nullptr,
                          B_WIDTH_AS_USUAL, B_STOP_ALERT))
                  ->Go(),
              0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Internal Error");
    EXPECT_EQ(seen[0].text, "Internal Error:\nmissing");
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(display->PendingAlertExpectations(), 1) << "an expectation that did not match";
    display->ClearAlertExpectations();
}

TEST_F(AlertTest, AnUnexpectedAlertAbortsByDefault)
{
    // Other threads are running in this process. The "threadsafe" style starts the test binary
    // anew for the child instead of continuing from a plain fork, which would copy only the
    // calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so taking the handler away there leaves this process as
    // it was. The expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            display->SetUnexpectedAlertHandler(nullptr);
            (new BAlert("Oops", "nobody expects this", "Fine", "Cancel"))->Go();
        },
        "Unexpected alert \"Oops\": \"nobody expects this\"; buttons: \\[Fine\\] \\[Cancel\\]");
}

TEST_F(AlertTest, EnterPressesTheLastButtonAndEscapeTheFirst)
{
    display->SetUnexpectedAlertHandler([](const bkit::AlertInfo&) { return -1; });
    struct Case {
        int32 key;
        std::string bytes;
        int32 expected;
    };
    const Case cases[] = {
        {bkit::kKeyEnter, "\n", 2},
        {bkit::kKeyPadEnter, "\n", 2},
        {bkit::kKeyEscape, std::string(1, B_ESCAPE), 0},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        std::atomic<int32> answer{-100};
        // Go without an invoker blocks, so it runs in a thread of its own while the test sends the
        // key. The checks up to the join are EXPECTs, because returning with the thread unjoined
        // would end the program.
        std::thread asker(
            [&] { answer = (new BAlert("keys", "Press a key", "A", "B", "C"))->Go(); });
        EXPECT_TRUE(display->WaitForAlerts(++count, test::kTimeout));
        int32 id = display->WaitForWindow("keys", test::kTimeout);
        EXPECT_GE(id, 0);
        // The alert goes away on the key-down; its key-up would find no window.
        EXPECT_EQ(display->KeyDown(id, c.key, c.bytes), B_OK);
        // The join guarantees that the answer is stored before it is compared.
        asker.join();
        EXPECT_EQ(answer, c.expected) << "key " << c.key;
    }
}

TEST_F(AlertTest, ButtonWidthsAndPlaces)
{
    // Builds an alert that is never shown, so it does not delete itself: Quit does that and needs
    // the lock. The frames are copied out first, as the buttons go with the alert.
    auto widths = [](button_width mode) {
        auto* alert = new BAlert("w", "Widths", "OK", "A much longer label", nullptr, mode);
        std::vector<BRect> frames{alert->ButtonAt(0)->Frame(), alert->ButtonAt(1)->Frame()};
        EXPECT_TRUE(alert->ButtonAt(1)->IsDefault()) << "the last button is the default";
        EXPECT_FALSE(alert->ButtonAt(0)->IsDefault());
        EXPECT_LT(frames[0].right, frames[1].left) << "in order, left to right";
        EXPECT_EQ(frames[1].right, alert->Bounds().right - 10) << "against the right edge";
        EXPECT_EQ(alert->ButtonAt(2), nullptr);
        alert->Lock();
        alert->Quit();
        return std::pair<float, float>(frames[0].Width(), frames[1].Width());
    };
    // Buttons outside any window give the preferred widths of the two labels, so the expectations
    // hold whatever the font.
    BButton probe(BRect(0, 0, 0, 0), "p", "OK", nullptr);
    float okWidth = 0;
    probe.GetPreferredSize(&okWidth, nullptr);
    BButton longProbe(BRect(0, 0, 0, 0), "p", "A much longer label", nullptr);
    float longWidth = 0;
    longProbe.GetPreferredSize(&longWidth, nullptr);

    // From the widest, both buttons take the long label's width; from the label, each takes its
    // own.
    EXPECT_EQ(widths(B_WIDTH_FROM_WIDEST), std::make_pair(longWidth, longWidth));
    EXPECT_EQ(widths(B_WIDTH_FROM_LABEL), std::make_pair(okWidth, longWidth));
    auto usual = widths(B_WIDTH_AS_USUAL);
    // The usual width is at least 75, which the short "OK" is held to, while a longer label widens
    // its own button beyond that.
    EXPECT_GE(usual.first, 75);
    EXPECT_EQ(usual.second, longWidth);
}

} // namespace
