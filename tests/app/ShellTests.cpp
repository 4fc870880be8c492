// The main window and the application object, run as the real program runs them: the
// application's loop in a thread of its own, its window on the headless display.

#include "AppConstants.h"
#include "Constants.h"
#include "DorrikApp.h"
#include "DorrikView.h"
#include "DorrikWindow.h"
#include "Notification.h"
#include "ServiceProtocol.h"

#include <AppDefs.h>
#include <Box.h>
#include <HeadlessBackend.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Message.h>
#include <Messenger.h>
#include <StringView.h>
#include <bkit/KeyCodes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Drives the application from the test thread against a headless display and checks its menu,
// layout, status line, alerts and ways of closing. A global environment installs the display once;
// each ShellTest then builds a DorrikApp, runs its loop in another thread and waits for the
// window. Tests post messages or input through gBackend, then use Sync or a Wait call before
// reading results. Alert answers have to be registered before the action that raises the alert.
// One table of notification cases feeds both the direct check of AlertForNotification and the
// on-screen test.
constexpr bigtime_t kDeadline = 10000000; // 10 s, for events that take milliseconds

// Set by the environment's SetUp and cleared in its TearDown, so it is null during static
// initialisation and must not be used there.
bkit::HeadlessBackend* gBackend = nullptr;

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char folder[] = "/tmp/morvane-shell-tests-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fRosterDir = folder;
        // Set before any application object exists, so that this run uses a roster folder of its
        // own.
        setenv("BKIT_ROSTER_DIR", folder, 1);
        gBackend = &bkit::HeadlessBackend::Install();
    }

    void TearDown() override
    {
        bkit::UninstallDisplayBackend();
        gBackend = nullptr;
        std::filesystem::remove_all(fRosterDir);
    }

private:
    std::string fRosterDir;
};

// Registered during static initialisation, so the environment is known before the tests run; SetUp
// itself comes later, when they start. GoogleTest takes ownership of the object, and the variable
// exists only to make the call happen.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// The application running in a thread of its own, its window shown after "Record patterns".
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend is shared by all tests in the process, so expectations and a handler left by
        // an earlier test are dropped first.
        gBackend->ClearAlertExpectations();
        gBackend->SetUnexpectedAlertHandler(nullptr);
        fAlertsBefore = gBackend->AlertsShown().size();
        // Registered before the loop starts, since the other thread may raise this question at
        // once. Button index 1 is the answer after which the main window appears.
        gBackend->ExpectAlert("What do you want to do ?", 1);
        fApp = new DorrikApp;
        ASSERT_EQ(fApp->InitCheck(), B_OK);
        // std::launch::async forces a real thread; a deferred call would not start the loop until
        // get(). The lambda copies the pointer, so it does not depend on the fixture's fields.
        fRun = std::async(std::launch::async, [app = fApp] { app->Run(); });
        fId = gBackend->WaitForWindow(STR_APP_NAME, kDeadline);
        ASSERT_GE(fId, 0);
        // The application's thread is already running, so its window list is read under its lock.
        // The null check comes after Unlock(), because a failing ASSERT returns at once and would
        // leave the application locked.
        ASSERT_TRUE(fApp->Lock());
        fWindow = dynamic_cast<DorrikWindow*>(fApp->WindowAt(0));
        fApp->Unlock();
        ASSERT_NE(fWindow, nullptr);
        // Taken again so that the start-up question is not counted: fAlertsBefore + 1 now means
        // the first alert the test itself causes.
        fAlertsBefore = gBackend->AlertsShown().size();
    }

    void TearDown() override
    {
        // The future is no longer valid once RunEnded() has succeeded, so a test that closed the
        // window itself sends no second quit request. It is also invalid when SetUp failed before
        // starting the loop.
        if (fRun.valid()) {
            BMessenger(fApp).SendMessage(B_QUIT_REQUESTED);
            EXPECT_TRUE(RunEnded());
        }
        delete fApp;
        // A handler may capture a test's local variables by reference, as the one in
        // TwoNotificationsAreShownOneAfterTheOther does, so it must not stay installed for the
        // next test.
        gBackend->SetUnexpectedAlertHandler(nullptr);
        // An expected alert that never came up is still pending here and fails the test.
        EXPECT_EQ(gBackend->PendingAlertExpectations(), 0);
    }

    // Whether the application's loop has returned within the deadline.
    bool RunEnded()
    {
        // bigtime_t values count microseconds, so 10000000 is a wait of 10 s.
        if (fRun.wait_for(std::chrono::microseconds(kDeadline)) != std::future_status::ready) {
            return false;
        }
        // Rethrows an exception that escaped Run() and makes fRun invalid, which TearDown relies
        // on. For the same reason, this method must not be called again after it has returned
        // true.
        fRun.get();
        return true;
    }

    // Runs f with the window locked against its own thread. An ASSERT failing inside f returns
    // only from f, so the unlock still happens, but the test body also carries on after the call.
    template <typename F> void Locked(F f)
    {
        ASSERT_TRUE(fWindow->Lock());
        f();
        fWindow->Unlock();
    }

    std::string StatusText()
    {
        // The text is copied while the lock is held, as the window's thread may replace it
        // afterwards. If the lock cannot be taken, the result is an empty string.
        std::string text;
        Locked([&] { text = fWindow->status_view->Text(); });
        return text;
    }

    // Post only queues the message; Sync then waits for the window to work through it, so a
    // StatusText() call that follows sees its effect.
    void PostCounts(int32 scheme, int32 impostors)
    {
        BMessage counts(MSG_UPDATE_STATUS);
        counts.AddInt32("Scheme", scheme);
        counts.AddInt32("Impostors", impostors);
        ASSERT_EQ(gBackend->Post(fId, counts), B_OK);
        ASSERT_TRUE(gBackend->Sync(fId, kDeadline));
    }

    // The alerts shown since the test began.
    std::vector<bkit::HeadlessBackend::AlertRecord> NewAlerts() const
    {
        // A local copy, so both iterators belong to one list even if the application's thread adds
        // an alert meanwhile.
        auto all = gBackend->AlertsShown();
        return {all.begin() + static_cast<std::ptrdiff_t>(fAlertsBefore), all.end()};
    }

    DorrikApp* fApp = nullptr;
    std::future<void> fRun;
    // Belongs to the application, not to the fixture, and must not be used once the window has
    // closed.
    DorrikWindow* fWindow = nullptr;
    int32 fId = -1;
    size_t fAlertsBefore = 0;
};

TEST_F(ShellTest, WindowMenuHoldsAboutForTheApplicationAndCloseWithW)
{
    Locked([&] {
        ASSERT_EQ(fWindow->full_menu_bar->CountItems(), 1);
        BMenu* menu = fWindow->full_menu_bar->ItemAt(0)->Submenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_STREQ(menu->Name(), "Window");
        ASSERT_EQ(menu->CountItems(), 3);

        BMenuItem* about = menu->ItemAt(0);
        EXPECT_STREQ(about->Label(), "About...");
        EXPECT_EQ(about->Command(), static_cast<uint32>(B_ABOUT_REQUESTED));
        EXPECT_EQ(about->Shortcut(), 0);
        // Target() hands back the looper through its argument; comparing it with fApp tells the
        // application's own handling from the window's.
        BLooper* looper = nullptr;
        about->Target(&looper);
        EXPECT_EQ(looper, fApp) << "About goes to the application, not to the window";

        EXPECT_TRUE(menu->ItemAt(1)->IsSeparator());

        BMenuItem* close = menu->ItemAt(2);
        EXPECT_STREQ(close->Label(), "Close");
        EXPECT_EQ(close->Command(), static_cast<uint32>(B_QUIT_REQUESTED));
        // Starts at 1 so that the 0 expected below can only come from Shortcut() having written
        // it.
        uint32 modifiers = 1;
        EXPECT_EQ(close->Shortcut(&modifiers), 'W');
        EXPECT_EQ(modifiers, 0u);
    });
}

TEST_F(ShellTest, WindowIsSizedToThePanelAndCannotBeResizedOrZoomed)
{
    Locked([&] {
        // BRect edges are inclusive: a bar of height 20 covers rows 0 to 20, so the panel starts
        // at row 21. The status box overhangs the panel by 2 on the left and right, and the window
        // ends 4 above the box's bottom. With a panel from 0 to 300, the box spans -2 to 302 while
        // the window stops at 300, leaving those edges of the box outside it.
        const BRect bar = fWindow->full_menu_bar->Bounds();
        const BRect panel = fWindow->menu_view->Frame();
        const BRect box = fWindow->status_view->Parent()->Frame();
        const BRect window = fWindow->Bounds();

        EXPECT_GT(bar.Height(), 0);
        EXPECT_EQ(panel.left, 0);
        EXPECT_EQ(panel.top, bar.Height() + 1) << "one pixel below the menu bar";
        EXPECT_GT(panel.Width(), 0) << "the panel was sized around its controls";
        EXPECT_EQ(window.Width(), panel.right);
        EXPECT_EQ(window.Height(), box.bottom - 4);
        EXPECT_EQ(box.left, panel.left - 2);
        EXPECT_EQ(box.right, panel.right + 2);
        EXPECT_EQ(box.top, panel.bottom + 1);
        EXPECT_EQ(fWindow->full_menu_bar->Frame().Width(), window.Width())
            << "the menu bar follows the window's width";
        EXPECT_STREQ(fWindow->status_view->Name(), "Status View");
        EXPECT_EQ(fWindow->Flags() & (B_NOT_RESIZABLE | B_NOT_ZOOMABLE),
                  static_cast<uint32>(B_NOT_RESIZABLE | B_NOT_ZOOMABLE));
        EXPECT_EQ(fWindow->Type(), B_TITLED_WINDOW);
    });
    // The same flags as the display received them, not only as the window object reports them.
    bkit::HeadlessBackend::WindowInfo info;
    ASSERT_TRUE(gBackend->GetWindow(fId, &info));
    EXPECT_EQ(info.settings.flags & (B_NOT_RESIZABLE | B_NOT_ZOOMABLE),
              static_cast<uint32>(B_NOT_RESIZABLE | B_NOT_ZOOMABLE));
}

TEST_F(ShellTest, StatusLineShowsTheUsersAndTheImpostorsCounts)
{
    EXPECT_EQ(StatusText(), "") << "empty until the first count arrives";

    struct Case {
        int32 scheme;
        int32 impostors;
        const char* text;
    };
    // "Scheme" is the total and the user's share is what remains after the impostors: 7 - 2 = 5 in
    // the first case, and 3 - 3 = 0 when every pattern is an impostor's.
    const Case cases[] = {
        {7, 2, "# of patterns : You = 5 Impostors = 2"},
        {3, 3, "# of patterns : You = 0 Impostors = 3"},
        {0, 0, "# of patterns : You = 0 Impostors = 0"},
        {50, 49, "# of patterns : You = 1 Impostors = 49"},
    };
    for (const Case& c : cases) {
        PostCounts(c.scheme, c.impostors);
        EXPECT_EQ(StatusText(), c.text) << c.scheme << "/" << c.impostors;
        // The view's stored text could be right without having been redrawn, so the drawn string
        // is looked up too.
        EXPECT_TRUE(gBackend->FindString(fId, c.text)) << "drawn on the window";
    }

    // A count message without both counts leaves the line as it was.
    BMessage partial(MSG_UPDATE_STATUS);
    // Were the missing count taken as 0, the line would change to "You = 9 Impostors = 0"; it has
    // to keep the text of the last complete message, cases[3].
    partial.AddInt32("Scheme", 9);
    ASSERT_EQ(gBackend->Post(fId, partial), B_OK);
    ASSERT_TRUE(gBackend->Sync(fId, kDeadline));
    EXPECT_EQ(StatusText(), cases[3].text);
}

// Valid() checks the control panel before the status line and reports only the first missing
// part; the window's nested lock is released on that path too.
TEST_F(ShellTest, MissingPartIsReportedOnceAndTheLockReleased)
{
    // Puts a known text in the line, "You = 1 Impostors = 1", so that the later 5 and 5, which
    // would read "You = 0 Impostors = 5", can be seen to have had no effect.
    PostCounts(2, 1);
    BStringView* status = nullptr;
    DorrikView* panel = nullptr;
    // Only the window's pointers are cleared; the views stay attached. Both are cleared so that a
    // second report, for the status line, would show up as an extra alert.
    Locked([&] {
        status = fWindow->status_view;
        panel = fWindow->menu_view;
        fWindow->status_view = nullptr;
        fWindow->menu_view = nullptr;
    });
    gBackend->ExpectAlert("Couldn't find the window's menu view", 0);
    PostCounts(5, 5);
    // Put back before the assertions, which may end the test early, and before StatusText()
    // follows status_view.
    Locked([&] {
        fWindow->status_view = status;
        fWindow->menu_view = panel;
    });
    const auto alerts = NewAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].info.title, "Internal Error");
    EXPECT_EQ(alerts[0].info.text, "Internal Error:\nCouldn't find the window's menu view");
    EXPECT_EQ(StatusText(), "# of patterns : You = 1 Impostors = 1");
    // Locked() gives back its own lock, so a count above 0 would have been left by the window's
    // handling of the message.
    EXPECT_EQ(fWindow->CountLocks(), 0);
}

TEST_F(ShellTest, AboutFromTheMenuShowsTheApplicationsAboutAlert)
{
    BRect bar;
    ASSERT_TRUE(gBackend->ViewFrame(fId, "Full Menu Bar", &bar));
    // The choice and the alert's answer are set up before the click, because the click opens the
    // menu and sets everything else going.
    gBackend->ChoosePopup("About...");
    gBackend->ExpectAlert("Morvane V06b", 0);
    ASSERT_EQ(gBackend->Click(fId, BPoint(bar.left + 8, (bar.top + bar.bottom) / 2)), B_OK);
    // WaitForAlerts takes a total for the whole run, not a number of new alerts, hence the
    // baseline.
    ASSERT_TRUE(gBackend->WaitForAlerts(fAlertsBefore + 1, kDeadline));

    const auto alerts = NewAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    const bkit::AlertInfo& about = alerts[0].info;
    EXPECT_EQ(about.title, "About Orlimbe");
    EXPECT_EQ(about.buttons, std::vector<std::string>{"BigTime!"});
    EXPECT_EQ(about.type, B_INFO_ALERT);
    // rfind with position 0 can match only at the start, so this is a prefix test; the size check
    // then requires some text after the blank line without fixing its wording.
    EXPECT_EQ(about.text.rfind("Morvane V06b\n\n", 0), 0u) << about.text;
    EXPECT_GT(about.text.size(), std::string("Morvane V06b\n\n").size()) << "a credit block";
}

// The text and button are plain pointers and the table is returned by value, so they must point to
// strings that outlive it, such as literals.
struct NotificationCase {
    const char* name;
    BMessage message;
    const char* text;
    const char* button;
};

BMessage ThinkResult(double output)
{
    BMessage message(MSG_THINK_RESULT);
    message.AddDouble(FIELD_I_THINK, output);
    message.AddInt32(FIELD_INPUT_NEURONS, 10);
    return message;
}

// A null name gives a message without the field, which is how the table covers absent results and
// error texts.
BMessage WithString(uint32 what, const char* name, const char* text)
{
    BMessage message(what);
    if (name != nullptr) {
        message.AddString(name, text);
    }
    return message;
}

std::vector<NotificationCase> NotificationCases()
{
    BMessage thinkWithoutOutput(MSG_THINK_RESULT);
    thinkWithoutOutput.AddInt32(FIELD_INPUT_NEURONS, 10);
    // 0.99 would pass the threshold, but it is stored as a float, and a lookup for a double does
    // not match that type. The case expects the same refusal as for an absent output.
    BMessage thinkAsFloat(MSG_THINK_RESULT);
    thinkAsFloat.AddFloat(FIELD_I_THINK, 0.99f);
    // Acceptance needs a double strictly above 0.9: nextafter gives the very next double and
    // passes, while 0.9 itself does not. The midpoint case would be accepted if the threshold were
    // held in single precision. NaN compares false with everything, so a rule written as "refuse
    // when at most 0.9" would let it through.
    return {
        {"AboveThreshold", ThinkResult(0.95), "Hello Master !", "Good Boy !"},
        {"JustAboveThreshold", ThinkResult(std::nextafter(0.9, 1.0)), "Hello Master !",
         "Good Boy !"},
        {"ExactlyThreshold", ThinkResult(0.9), "ACCES DENIED", "OK !"},
        // 0.9 in single precision lies a little below 0.9: a value between the two is refused.
        {"BetweenSingleAndDoubleThreshold", ThinkResult((static_cast<double>(0.9f) + 0.9) / 2),
         "ACCES DENIED", "OK !"},
        {"Zero", ThinkResult(0.0), "ACCES DENIED", "OK !"},
        {"Negative", ThinkResult(-3.5), "ACCES DENIED", "OK !"},
        {"NotANumber", ThinkResult(std::numeric_limits<double>::quiet_NaN()), "ACCES DENIED",
         "OK !"},
        {"MissingOutput", thinkWithoutOutput, "ACCES DENIED", "OK !"},
        {"OutputOfAnotherType", thinkAsFloat, "ACCES DENIED", "OK !"},
        {"LearningDone", WithString(MSG_LEARNING_DONE, FIELD_LEARNING_RESULT, "epochs 12"),
         "Learning phase finished. You can test.", "Good !"},
        {"LearningDoneWithoutResult", WithString(MSG_LEARNING_DONE, nullptr, nullptr),
         "Learning phase finished. You can test.", "Good !"},
        {"ServerError", WithString(MSG_SERVER_ERROR, FIELD_VELTRANA_ERR, "Train me first."),
         "Train me first.", "OK !"},
        {"ServerErrorWithoutText", WithString(MSG_SERVER_ERROR, nullptr, nullptr),
         STR_SERVER_ERROR_UNKNOWN, "OK !"},
    };
}

// What each notification shows, the acceptance rule included.
TEST(NotificationAlertTest, EachNotificationHasItsTextAndButton)
{
    for (const NotificationCase& c : NotificationCases()) {
        SCOPED_TRACE(c.name);
        NotificationAlert shown;
        ASSERT_TRUE(AlertForNotification(c.message, &shown));
        EXPECT_STREQ(shown.text, c.text);
        EXPECT_STREQ(shown.button, c.button);
    }
    NotificationAlert none;
    // MSG_THINK is not one of the notifications, so no alert is filled in and the result is false.
    EXPECT_FALSE(AlertForNotification(BMessage(MSG_THINK), &none));
}

// The application shows the notifications that belong to no request of the window; a verdict
// belongs to a test, and one that no test waits for is never shown.
TEST_F(ShellTest, NotificationsOfNoRequestAreShownAndAVerdictNobodyWaitsForIsNot)
{
    for (const NotificationCase& c : NotificationCases()) {
        if (c.message.what == MSG_THINK_RESULT) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // Also the index of the alert about to appear, since the list only grows during the test.
        const size_t before = gBackend->AlertsShown().size();
        gBackend->ExpectAlert(c.text, 0);
        BMessage notification(c.message);
        ASSERT_EQ(BMessenger(fApp).SendMessage(&notification), B_OK);
        ASSERT_TRUE(gBackend->WaitForAlerts(before + 1, kDeadline));
        const bkit::AlertInfo shown = gBackend->AlertsShown()[before].info;
        EXPECT_EQ(shown.title, "Add menu alert");
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.buttons, std::vector<std::string>{c.button});
        EXPECT_EQ(shown.type, B_INFO_ALERT);
    }

    // Verdicts, with and without a request's id, then a notification that is shown: by the
    // time its alert is up, the application has handled the verdicts before it.
    const size_t before = gBackend->AlertsShown().size();
    BMessenger app(fApp);
    // These verdicts would pass the threshold, so one shown by mistake would say "Hello Master !"
    // and raise the count past before + 1. The order proof rests on one looper taking its messages
    // in the order they were sent.
    BMessage late = ThinkResult(0.95);
    late.AddInt64(FIELD_REQUEST_ID, 12345);
    ASSERT_EQ(app.SendMessage(&late), B_OK);
    BMessage anonymous = ThinkResult(0.95);
    ASSERT_EQ(app.SendMessage(&anonymous), B_OK);
    gBackend->ExpectAlert("Learning phase finished. You can test.", 0);
    ASSERT_EQ(app.SendMessage(MSG_LEARNING_DONE), B_OK);
    ASSERT_TRUE(gBackend->WaitForAlerts(before + 1, kDeadline));
    const auto alerts = gBackend->AlertsShown();
    ASSERT_EQ(alerts.size(), before + 1) << "a verdict nobody waits for was shown";
    EXPECT_EQ(alerts[before].info.text, "Learning phase finished. You can test.");
}

// The second notification's alert comes up only once the first has been dismissed.
TEST_F(ShellTest, TwoNotificationsAreShownOneAfterTheOther)
{
    // The handler runs while the application raises an alert, outside the test's thread, so the
    // flag and the list are shared under this mutex.
    std::mutex lock;
    bool firstAnswered = false;
    std::vector<std::pair<std::string, bool>> shown; // text, whether the first was answered
    // No ExpectAlert is registered in this test, so both alerts reach this handler, and each stays
    // open until the test presses its button.
    gBackend->SetUnexpectedAlertHandler([&](const bkit::AlertInfo& info) {
        std::lock_guard<std::mutex> guard(lock);
        shown.emplace_back(info.text, firstAnswered);
        return -1; // leave it open
    });

    BMessenger app(fApp);
    ASSERT_EQ(app.SendMessage(MSG_LEARNING_DONE), B_OK);
    BMessage error = WithString(MSG_SERVER_ERROR, FIELD_VELTRANA_ERR, "Train me first.");
    ASSERT_EQ(app.SendMessage(&error), B_OK);
    ASSERT_TRUE(gBackend->WaitForAlerts(fAlertsBefore + 1, kDeadline));
    // An application that did not wait in the first alert would show the second one within
    // milliseconds; this bounded wait for it must run out.
    EXPECT_FALSE(gBackend->WaitForAlerts(fAlertsBefore + 2, 300000))
        << "the second alert came up while the first was open";

    // Answer the first alert by its button, as a person would.
    const int32 first = gBackend->FindWindow("Add menu alert");
    ASSERT_GE(first, 0);
    {
        // The flag is set before the press is posted. In the other order the second alert could
        // come up first and be recorded as too early.
        std::lock_guard<std::mutex> guard(lock);
        firstAnswered = true;
    }
    BMessage press(bkit::kMsgAlertButton);
    press.AddInt32("index", 0);
    ASSERT_EQ(gBackend->Post(first, press), B_OK);
    ASSERT_TRUE(gBackend->WaitForAlerts(fAlertsBefore + 2, kDeadline));

    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].first, "Learning phase finished. You can test.");
        EXPECT_EQ(shown[1].first, "Train me first.");
        EXPECT_TRUE(shown[1].second) << "the second alert came up while the first was open";
    }
    // Dismiss the second so that the application can quit.
    const int32 second = gBackend->FindWindow("Add menu alert");
    ASSERT_GE(second, 0);
    // The same message serves again, as index 0 is the only button of this alert too.
    ASSERT_EQ(gBackend->Post(second, press), B_OK);
    ASSERT_TRUE(gBackend->WaitForWindowGone("Add menu alert", kDeadline));
}

// Every way of closing the window ends the application's loop.
TEST_F(ShellTest, CommandWClosesTheWindowAndEndsTheApplication)
{
    ASSERT_EQ(gBackend->KeyDown(fId, bkit::kKeyW, "w", B_COMMAND_KEY | B_CONTROL_KEY), B_OK);
    EXPECT_TRUE(gBackend->WaitForWindowGone(STR_APP_NAME, kDeadline));
    // Waiting for the loop as well as the window matters: a window could vanish while the
    // application went on running.
    EXPECT_TRUE(RunEnded());
}

TEST_F(ShellTest, CloseBoxClosesTheWindowAndEndsTheApplication)
{
    ASSERT_EQ(gBackend->CloseWindow(fId), B_OK);
    EXPECT_TRUE(gBackend->WaitForWindowGone(STR_APP_NAME, kDeadline));
    EXPECT_TRUE(RunEnded());
}

TEST_F(ShellTest, CloseFromTheMenuEndsTheApplication)
{
    BRect bar;
    ASSERT_TRUE(gBackend->ViewFrame(fId, "Full Menu Bar", &bar));
    // Chosen before the mouse-down, as the menu begins tracking as soon as it opens.
    gBackend->ChoosePopup("Close");
    // The menu opens on the mouse-down; the window may be gone before a mouse-up could follow.
    ASSERT_EQ(gBackend->MouseDown(fId, BPoint(bar.left + 8, (bar.top + bar.bottom) / 2)), B_OK);
    EXPECT_TRUE(gBackend->WaitForWindowGone(STR_APP_NAME, kDeadline));
    EXPECT_TRUE(RunEnded());
}

} // namespace
