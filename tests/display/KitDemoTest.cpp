// A window of the kit on a real X display: kit_demo, driven through X by our XTest driver.
// What the program received comes from its own log (DEMO_LOG), what a person saw from the
// kit's trace.
#include "Harness.h"

#include <bkit/KeyCodes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using e2e::JsonLog;
using e2e::JsonValue;

// An empty what accepts every entry of that event. The strings are captured by value, as the
// predicate may be used after the arguments are gone. Missing members read as "", so unrelated
// entries simply do not match.
JsonLog::Predicate Event(const std::string& name, const std::string& what = "")
{
    return [name, what](const JsonValue& v) {
        return v["event"].AsString() == name && (what.empty() || v["what"].AsString() == what);
    };
}

// Gives each test its own harness, log and running kit_demo. Tests send input through the harness,
// then wait for entries in the program's log or the trace; an index into the entries marks how far
// a test has read, so that an old entry is not taken for a new one.
class KitDemoTest : public ::testing::Test {
protected:
    // Fixtures below override this to start the program with other settings. A failed assertion in
    // StartDemo ends only StartDemo; GoogleTest then skips the test's body but still runs
    // TearDown.
    void SetUp() override { StartDemo(false, {}); }

    // Starts kit_demo, under a window manager when asked, with more environment variables.
    void StartDemo(bool windowManager, const process::ChildProcess::Environment& env)
    {
        // The name keeps the artifacts of the tests apart. Parameterised tests have a slash in
        // their names, which would act as a directory separator in a path.
        std::string name =
            std::string("demo-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        fHarness = std::make_unique<e2e::Harness>(E2E_ARTIFACT_DIR, name);
        ASSERT_TRUE(fHarness->Start()) << fHarness->Error();
        if (windowManager) {
            ASSERT_TRUE(fHarness->StartWindowManager()) << fHarness->Error();
        }
        const std::string logPath = fHarness->ArtifactPath("log.jsonl");
        // A log left by an earlier run could hold an old "ready" entry, and the wait below would
        // accept it before the new program is up.
        std::filesystem::remove(logPath);
        fLog = std::make_unique<JsonLog>(logPath);
        process::ChildProcess::Environment all = {{"DEMO_LOG", logPath}};
        all.insert(all.end(), env.begin(), env.end());
        fDemo = fHarness->Launch("kit_demo", KIT_DEMO_PATH, {}, all);
        ASSERT_NE(fDemo, nullptr) << fHarness->Error();
        // The order matters: the window must exist before it can be focused, and "ready" brings
        // the frames that the tests click on. Both waits add the program's standard error to their
        // message, as a program that died early explains itself there.
        fWindow = fHarness->WaitForWindow("Kit Demo");
        ASSERT_NE(fWindow, 0u) << "no window; " << Stderr();
        auto ready = WaitLog(Event("ready"));
        ASSERT_TRUE(ready) << "kit_demo did not get ready; " << Stderr();
        fFrames = (*ready)["frames"];
        ASSERT_TRUE(fHarness->Focus(fWindow));
    }

    void TearDown() override
    {
        // Sanitised builds report in the program's standard error.
        const std::string err = Stderr();
        // Fails a test on a sanitiser's report even when its own checks passed, and that failure
        // in turn triggers the dump below.
        for (const char* report : {"Sanitizer", "runtime error:"}) {
            EXPECT_EQ(err.find(report), std::string::npos) << err;
        }
        // The log is null when the harness did not start; there is nothing to show then. Both logs
        // are refreshed first, because entries written since the last wait have not been read yet.
        if (HasFailure() && fLog != nullptr) {
            fHarness->Screenshot("failure");
            fLog->Refresh();
            fHarness->Trace().Refresh();
            std::fprintf(stderr, "demo log:\n%s\ntrace:\n%s\nstderr: %s\n", fLog->Dump().c_str(),
                         fHarness->Trace().Dump().c_str(), Stderr().c_str());
        }
    }

    // Searches from index from onwards, including entries read earlier, so a caller that wants a
    // new entry passes the index after the last one it used. Passing the exit descriptor ends the
    // wait early when the program dies, instead of after the full 20 seconds.
    std::optional<JsonValue> WaitLog(const JsonLog::Predicate& match, size_t from = 0,
                                     size_t* index = nullptr)
    {
        return fLog->WaitFor(match, 20s, from, index, fDemo ? fDemo->ExitDescriptor() : -1);
    }

    // Reads the file afresh on each call, so it shows what has been written up to now; a file that
    // cannot be opened gives an empty string.
    std::string Stderr() const
    {
        std::ifstream file(fHarness->ArtifactPath("kit_demo.err"));
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    }

    // Presses and releases a key by keysym name, with Shift or Control held around it.
    void Press(const char* keysym, const char* modifier = nullptr, int64_t holdUs = 15000)
    {
        xtest::XTestDriver& driver = fHarness->Driver();
        // Stays 0 without a modifier, and the same test guards press and release, so a modifier
        // that went down also comes up.
        const unsigned mod = modifier != nullptr ? driver.KeycodeFor(modifier) : 0;
        if (mod != 0) {
            driver.KeyDown(mod);
        }
        // The hold time decides whether the key repeats: the default of 15 ms is a short tap,
        // while a test of repeating passes more than a second.
        driver.Tap(driver.KeycodeFor(keysym), holdUs);
        if (mod != 0) {
            driver.KeyUp(mod);
        }
        driver.Sync();
    }

    // Waits until window a lies above window b; a window manager restacks in its own time.
    bool WaitUntilAbove(unsigned long a, unsigned long b)
    {
        // Stacking is checked before the time is, so windows already in order succeed at once, and
        // a wrong order gives up after about ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fHarness->X().IsAbove(a, b)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // A restack sends an event to the root's listeners: wait for the next one.
            fHarness->WaitForWindow("\x01no such window", 100ms);
        }
        return true;
    }

    std::unique_ptr<e2e::Harness> fHarness;
    std::unique_ptr<JsonLog> fLog;
    // Handed out by the harness and not deleted here; null until Launch has succeeded.
    process::ChildProcess* fDemo = nullptr;
    unsigned long fWindow = 0;
    // Frames from the "ready" entry by name, such as "ok" or "menubar". Copied, because the entry
    // itself is local to StartDemo.
    JsonValue fFrames;
};

// Types into one field without clearing it, so each expected text builds on the case before: "as"
// loses its s to BackSpace, then Shift+a makes "aA".
TEST_F(KitDemoTest, TypedKeysReachTheFieldWithTheirCodes)
{
    fHarness->Screenshot("shown");
    // Codes name the key's position, not its character: a and Shift+a both expect 0x3c and differ
    // only in the text.
    struct Case {
        const char* keysym;
        const char* modifier;
        int32_t key;
        const char* textAfter; // the field's text when the key-down's notification arrives
    } const cases[] = {
        {"a", nullptr, 0x3c, "a"},
        {"s", nullptr, 0x3d, "as"},
        {"BackSpace", nullptr, 0x1e, "a"},
        {"a", "Shift_L", 0x3c, "aA"},
        {"1", "Shift_L", bkit::kKey1, "aA!"},
        {"space", nullptr, bkit::kKeySpace, "aA! "},
    };
    size_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.modifier ? "Shift+" : "") + c.keysym);
        Press(c.keysym, c.modifier);
        // Receives the index of the key-down. The search for the key-up starts there, so a release
        // from an earlier case cannot match.
        size_t at = 0;
        auto down = WaitLog(Event("key", "down"), from, &at);
        ASSERT_TRUE(down);
        EXPECT_EQ((*down)["key"].AsInt(), c.key);
        // The text view handled the key before the notification was sent.
        EXPECT_EQ((*down)["text"].AsString(), c.textAfter);
        auto up = WaitLog(Event("key", "up"), at);
        ASSERT_TRUE(up);
        EXPECT_EQ((*up)["key"].AsInt(), c.key);
        // Strictly later, as Press holds the key for 15 ms between the two.
        EXPECT_GT((*up)["when"].AsNumber(), (*down)["when"].AsNumber());
        // Goes on just after the key-down. This case's key-up may still lie ahead, but the next
        // search asks for "down" and passes over it.
        from = at + 1;
    }
    fHarness->Screenshot("typed");
    // Shift changed the modifiers and sent no key of its own.
    fLog->Refresh();
    int modifierChanges = 0;
    for (const JsonValue& e : fLog->Entries()) {
        if (e["event"].AsString() == "raw" && e["what"].AsString() == "mods") {
            ++modifierChanges;
        }
        if (e["event"].AsString() == "key" || e["event"].AsString() == "raw") {
            // The fallback of -1 keeps entries without a key from being mistaken for a key code.
            EXPECT_NE(e["key"].AsInt(-1), bkit::kKeyLeftShift) << "a key message for Shift";
        }
    }
    EXPECT_EQ(modifierChanges, 4); // two presses and two releases of Shift
}

// The main Enter key and the keypad's have different codes, 71 and 0x5b, but both must press the
// default button.
TEST_F(KitDemoTest, EnterReachesTheFiltersThenPressesTheDefaultButton)
{
    struct Case {
        const char* keysym;
        int32_t key;
    } const cases[] = {{"Return", 71}, {"KP_Enter", 0x5b}};
    size_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        Press(c.keysym);
        size_t at = 0;
        auto down = WaitLog(Event("key", "down"), from, &at);
        ASSERT_TRUE(down);
        EXPECT_EQ((*down)["key"].AsInt(), c.key);
        EXPECT_EQ((*down)["text"].AsString(), "") << "Enter is no text of a one-line field";
        size_t pressedAt = 0;
        // Starts from the same index as the search for the key-down, so the test does not depend
        // on which of the two entries is logged first.
        auto pressed = WaitLog(
            [](const JsonValue& v) {
                return v["event"].AsString() == "button" && v["name"].AsString() == "ok";
            },
            from, &pressedAt);
        ASSERT_TRUE(pressed) << "the default button was not pressed";
        // Continues after the later of the two entries; otherwise the second case could be
        // satisfied by the button press of the first.
        from = std::max(at, pressedAt) + 1;
    }
}

TEST_F(KitDemoTest, HeldKeyRepeatsWithoutKeyUps)
{
    // Held for 1.2 seconds, long enough for the X server's auto-repeat to set in.
    Press("x", nullptr, 1'200'000);
    // Once the release is logged, the key-downs before it are too, and the counts below are final.
    ASSERT_TRUE(WaitLog(Event("key", "up")));
    fLog->Refresh();
    int downs = 0, repeats = 0, ups = 0;
    std::string text;
    for (const JsonValue& e : fLog->Entries()) {
        if (e["event"].AsString() == "raw" && e["what"].AsString() == "down") {
            ++downs;
            // Adds 1 for each key-down that carries a repeat count; the first press has none and
            // reads as 0.
            repeats += e["repeat"].AsInt() > 0;
        }
        if (e["event"].AsString() == "raw" && e["what"].AsString() == "up") {
            ++ups;
        }
        if (e["event"].AsString() == "key") {
            // Overwritten by each entry, so the text after the last key event remains.
            text = e["text"].AsString();
        }
    }
    EXPECT_GE(repeats, 3);
    // Only the first key-down is no repeat, and each key-down types one x: five downs would mean
    // four repeats and "xxxxx".
    EXPECT_EQ(repeats, downs - 1);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(text, std::string(static_cast<size_t>(downs), 'x'));
}

// The shortcut must be taken by the menu before the field sees it, and closing the only window
// ends the program with status 0.
TEST_F(KitDemoTest, ControlWReachesTheMenuAndClosesTheWindow)
{
    Press("w", "Control_L");
    auto menu = fHarness->WaitForTrace(
        [](const JsonValue& v) {
            return v["event"].AsString() == "menu" && v["label"].AsString() == "Close";
        },
        20s, 0, nullptr, fDemo);
    ASSERT_TRUE(menu) << "no menu choice in the trace";
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status) << "kit_demo still runs";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    // The program has ended by now, so this reads its complete log and the absence of key entries
    // is conclusive.
    fLog->Refresh();
    for (const JsonValue& e : fLog->Entries()) {
        EXPECT_NE(e["event"].AsString(), "key") << "the shortcut reached the field's filters";
    }
    EXPECT_TRUE(fHarness->X().WaitForWindowGone("Kit Demo", 10s));
}

TEST_F(KitDemoTest, MenuOpensOnAClickAndAnswersTheKeyboard)
{
    // The menu's title sits at the bar's left end.
    const JsonValue& bar = fFrames["menubar"];
    // The click below uses elements 0, 1 and 3. A missing frame would read as zeros and click at
    // the screen's corner, so the size is checked first.
    ASSERT_EQ(bar.Size(), 4u);
    // Aims 20 pixels in from the left edge and halfway between top and bottom: a bar from 100 to
    // 120 is clicked at 110.
    fHarness->Driver().Click(static_cast<int>(bar[0].AsNumber()) + 20,
                             static_cast<int>((bar[1].AsNumber() + bar[3].AsNumber()) / 2));
    fHarness->Driver().Sync();
    // The popup takes the keyboard once it is open; until then keys would go to the field.
    ASSERT_NE(fHarness->WaitForWindow("", 10s), 0u);
    Press("Down");
    Press("Down");
    Press("Return");
    // Accepts any menu choice, so that a wrong item fails the label check below with its name
    // instead of running into the timeout.
    auto menu = fHarness->WaitForTrace(
        [](const JsonValue& v) { return v["event"].AsString() == "menu"; }, 20s, 0, nullptr, fDemo);
    ASSERT_TRUE(menu) << "no menu choice in the trace";
    EXPECT_EQ((*menu)["label"].AsString(), "Close");
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status) << "kit_demo still runs";
    EXPECT_EQ(status->code, 0);
}

// After two clicks on controls, the first key typed must still arrive in the field.
TEST_F(KitDemoTest, ClicksInvokeControlsAndLeaveTheFocusInTheField)
{
    fHarness->ClickRect(fFrames["ok"]);
    ASSERT_TRUE(WaitLog([](const JsonValue& v) {
        return v["event"].AsString() == "button" && v["name"].AsString() == "ok";
    }));
    fHarness->ClickRect(fFrames["check"]);
    auto checked = WaitLog(Event("check"));
    ASSERT_TRUE(checked);
    EXPECT_EQ((*checked)["value"].AsInt(), 1);
    // Typing goes on in the field.
    Press("z");
    // Nothing was typed before, so the first key-down in the log is that of z.
    auto down = WaitLog(Event("key", "down"));
    ASSERT_TRUE(down);
    EXPECT_EQ((*down)["text"].AsString(), "z");
}

// Checks one answer from both sides: the program's log shows the index it got back, the trace
// shows the index and label of the button pressed.
TEST_F(KitDemoTest, AlertButtonAnswersGo)
{
    fHarness->ClickRect(fFrames["ask"]);
    auto alert = fHarness->WaitForTrace(JsonLog::Event("alert"), 20s, 0, nullptr, fDemo);
    ASSERT_TRUE(alert) << "no alert in the trace";
    EXPECT_EQ((*alert)["title"].AsString(), "Question");
    // Buttons and their frames are parallel lists. The sizes are asserted before index 1 is used,
    // the "Yes" button in both.
    ASSERT_EQ((*alert)["buttons"].Size(), 2u);
    EXPECT_EQ((*alert)["buttons"][1].AsString(), "Yes");
    ASSERT_EQ((*alert)["button_frames"].Size(), 2u);
    // The trace entry alone does not show that the window is up, and the click needs it on the
    // screen.
    ASSERT_NE(fHarness->WaitForWindow("Kit Demo - Question"), 0u);
    fHarness->Screenshot("alert");

    fHarness->ClickRect((*alert)["button_frames"][1]);
    auto result = WaitLog(Event("alert-result"));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["index"].AsInt(), 1);
    auto answer = fHarness->WaitForTrace(JsonLog::Event("alert-answer"), 20s, 0, nullptr, fDemo);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["index"].AsInt(), 1);
    EXPECT_EQ((*answer)["label"].AsString(), "Yes");
    EXPECT_TRUE(fHarness->X().WaitForWindowGone("Kit Demo - Question", 10s));
}

// Escape answers the alert on its key-down; its key-up comes to the window once the alert is
// gone, and must not reach the field, which never saw the key go down.
TEST_F(KitDemoTest, AKeyUpWhoseKeyDownWentToAnAlertReachesNoView)
{
    fHarness->ClickRect(fFrames["ask"]);
    ASSERT_TRUE(fHarness->WaitForTrace(JsonLog::Event("alert"), 20s, 0, nullptr, fDemo));
    ASSERT_NE(fHarness->WaitForWindow("Kit Demo - Question"), 0u);
    xtest::XTestDriver& driver = fHarness->Driver();
    const unsigned escape = driver.KeycodeFor("Escape");
    // Press would send the release straight away. Here the key stays down until the alert has
    // gone, so that its release goes to the window behind.
    driver.KeyDown(escape);
    driver.Sync();
    auto result = WaitLog(Event("alert-result"));
    ASSERT_TRUE(result);
    // Escape answers with the first button, index 0.
    EXPECT_EQ((*result)["index"].AsInt(), 0);
    // Releasing the key before this point could deliver the key-up to the alert itself, and the
    // test would prove nothing.
    ASSERT_TRUE(fHarness->X().WaitForWindowGone("Kit Demo - Question", 10s));
    driver.KeyUp(escape);
    // A key typed afterwards shows that everything before it has been handled.
    Press("z");
    size_t at = 0;
    // Should Escape's release have reached the field, this wait may end on it instead of on z; the
    // loop below finds it in either case.
    ASSERT_TRUE(WaitLog(Event("key", "up"), 0, &at));
    fLog->Refresh();
    for (const JsonValue& e : fLog->Entries()) {
        if (e["event"].AsString() == "key" || e["event"].AsString() == "raw") {
            EXPECT_NE(e["key"].AsInt(), bkit::kKeyEscape) << "the Escape key reached the field";
        }
    }
}

// Under a layout with a dead circumflex, ^ then e gives "ê" through the input method, and both
// keys still go down and up at the field with their positional codes.
class KitDemoInputMethodTest : public KitDemoTest {
protected:
    // The composed letters are compared as UTF-8 bytes, so the program runs in a UTF-8 locale.
    void SetUp() override { StartDemo(false, {{"LC_ALL", "C.UTF-8"}}); }
};

TEST_F(KitDemoInputMethodTest, DeadKeysComposeTheTextAndEveryKeyIsStillRecorded)
{
    xtest::XTestDriver& driver = fHarness->Driver();
    // The key left of 1 carries a dead circumflex, as on a German keyboard.
    const unsigned deadKey = driver.KeycodeFor("grave");
    ASSERT_NE(deadKey, 0u);
    // Assigns the plain and the shifted symbol of the key. It has to happen before the key is
    // tapped, or the tap would type the old symbol.
    ASSERT_TRUE(fHarness->X().MapKey(deadKey, "dead_circumflex", "degree"));
    driver.Tap(deadKey, 30000);
    Press("e", nullptr, 30000);
    Press("a", nullptr, 30000);

    std::vector<std::pair<std::string, int64_t>> keys;
    size_t from = 0;
    std::string lastText;
    // Three keys with a press and a release each make six events. The assertion inside ends the
    // loop if one never comes.
    while (keys.size() < 6) {
        size_t at = 0;
        auto event = WaitLog(Event("key"), from, &at);
        ASSERT_TRUE(event) << "only " << keys.size() << " key events";
        keys.emplace_back((*event)["what"].AsString(), (*event)["key"].AsInt());
        lastText = (*event)["text"].AsString();
        from = at + 1;
    }
    // The dead key types nothing by itself, yet its press and release must be recorded in order
    // like those of the other keys.
    const std::vector<std::pair<std::string, int64_t>> expected{
        {"down", bkit::kKeyGrave}, {"up", bkit::kKeyGrave}, {"down", bkit::kKeyE},
        {"up", bkit::kKeyE},       {"down", bkit::kKeyA},   {"up", bkit::kKeyA}};
    EXPECT_EQ(keys, expected);
    // The literal is split because a hex escape takes every hex digit that follows: "\xaaa" would
    // be one escape, not the byte aa and the letter a.
    EXPECT_EQ(lastText, "\xc3\xaa"
                        "a")
        << "the composed letter, then the plain one";
}

// The layout switched back and forth many times while dead keys are typed: every switch is
// followed, every composed letter is right, and the program neither crashes nor reports a
// sanitizer's finding.
TEST_F(KitDemoInputMethodTest, ManyLayoutSwitchesWithDeadKeysComposeEveryLetter)
{
    xtest::XTestDriver& driver = fHarness->Driver();
    // Looked up once, before the layouts change. A keycode stands for the physical key, so the
    // same code types a dead accent in one layout and a plain character in the other.
    const unsigned apostrophe = driver.KeycodeFor("apostrophe");
    const unsigned grave = driver.KeycodeFor("grave");
    const unsigned e = driver.KeycodeFor("e");
    const unsigned a = driver.KeycodeFor("a");
    const unsigned backSpace = driver.KeycodeFor("BackSpace");
    for (unsigned code : {apostrophe, grave, e, a, backSpace}) {
        ASSERT_NE(code, 0u);
    }
    // Runs setxkbmap on the test's display and waits for it to end, so that the following taps
    // come after the switch. The display option goes in front of the layout's arguments. Returns
    // an assertion result, which lets callers use it in ASSERT_TRUE with its message.
    auto layout = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-display", fHarness->Display()});
        process::ChildProcess child;
        std::string error;
        if (!child.Start(SETXKBMAP_PATH, args, {}, "/dev/null", "/dev/null", &error)) {
            return ::testing::AssertionFailure() << error;
        }
        std::optional<process::ExitStatus> status = child.Wait(20s);
        // No status means that the 20 seconds ran out; ending by a signal or with a code other
        // than 0 counts as a failure too.
        if (!status || !status->exited || status->code != 0) {
            return ::testing::AssertionFailure() << "setxkbmap failed";
        }
        return ::testing::AssertionSuccess();
    };
    // Each round switches twice, there and back, so the loop runs 100 times.
    constexpr int kSwitches = 200;
    const std::string expected = "\xc3\xa9\xc3\xa0'"; // é à '
    size_t from = 0;
    for (int i = 0; i < kSwitches / 2; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        // In the international layout ' and ` are dead: ' e gives é, ` a gives à.
        ASSERT_TRUE(layout({"-layout", "us", "-variant", "intl"}));
        for (unsigned code : {apostrophe, e, grave, a}) {
            driver.Tap(code, 8000);
        }
        // Back in the plain layout ' is itself.
        ASSERT_TRUE(layout({"-layout", "us"}));
        driver.Tap(apostrophe, 8000);
        driver.Sync();
        size_t at = 0;
        // The plain apostrophe is the last key of the round, so its release shows the whole text.
        // The dead apostrophe has the same key code, but the text at its release is not complete
        // yet and does not match.
        auto done = WaitLog(
            [&](const JsonValue& v) {
                return v["event"].AsString() == "key" && v["what"].AsString() == "up" &&
                       v["key"].AsInt() == bkit::kKeyQuote && v["text"].AsString() == expected;
            },
            from, &at);
        ASSERT_TRUE(done) << "the field does not read \"é à '\"; " << Stderr();
        // The text is the same in every round; without moving on, the next round would be
        // satisfied by this one's entry.
        from = at + 1;
        // Three characters, although five bytes: one BackSpace each empties the field for the next
        // round.
        for (int k = 0; k < 3; k++) {
            driver.Tap(backSpace, 8000);
        }
    }
    ASSERT_TRUE(fDemo->Running()) << Stderr();
}

// SIGTERM while the window's alert and the application's own are both open: both close
// unanswered, and the program ends at once with 0, leaving no thread behind.
class KitDemoNoticeTest : public KitDemoTest {
protected:
    // With DEMO_NOTICE the program also opens an alert of the application, besides the window's
    // own.
    void SetUp() override { StartDemo(false, {{"DEMO_NOTICE", "1"}}); }
};

TEST_F(KitDemoNoticeTest, AQuitSignalClosesTheOpenAlertsOfBothThreads)
{
    fHarness->ClickRect(fFrames["ask"]);
    size_t first = 0;
    auto alertLine = JsonLog::Event("alert");
    // The two alerts may come in either order, so the test takes any first one and then any other
    // after it. Both must be open before the signal is sent.
    ASSERT_TRUE(fHarness->WaitForTrace(alertLine, 20s, 0, &first, fDemo));
    ASSERT_TRUE(fHarness->WaitForTrace(alertLine, 20s, first + 1, nullptr, fDemo));
    ASSERT_EQ(::kill(fDemo->Pid(), SIGTERM), 0);
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status) << "kit_demo still runs with its alerts open";
    EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
    EXPECT_EQ(status->code, 0) << Stderr();
    // Read after the program's end, so a missing answer is final rather than merely late.
    fHarness->Trace().Refresh();
    for (const JsonValue& v : fHarness->Trace().Entries()) {
        EXPECT_NE(v["event"].AsString(), "alert-answer") << "an alert was answered";
    }
}

TEST_F(KitDemoTest, CloseBoxQuitsTheProgram)
{
    ASSERT_TRUE(fHarness->X().SendCloseRequest(fWindow));
    ASSERT_TRUE(WaitLog(Event("quit")));
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status) << "kit_demo still runs";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    // No waiting time is needed: the program has ended, so the entry must already be in the trace.
    EXPECT_TRUE(fHarness->WaitForTrace(JsonLog::Event("window-closed"), 0ms));
}

// The window and its alerts as a window manager sees them: the program's class, icon and
// process on every window; alerts as dialogs transient for their window, centred over it, the
// newest on top, lower and to the right, and the one the keyboard answers. With and without a
// window manager.
class KitDemoDialogTest : public KitDemoTest, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter says whether a window manager runs; the notice supplies the second alert.
    void SetUp() override { StartDemo(GetParam(), {{"DEMO_NOTICE", "1"}}); }
};

TEST_P(KitDemoDialogTest, AlertsAreDialogsOverTheirWindowTheNewestOnTop)
{
    const std::string wmClass = fHarness->XProp(fWindow, "WM_CLASS");
    EXPECT_NE(wmClass.find("\"kit_demo\", \"Kit_demo\""), std::string::npos) << wmClass;
    const std::string pid = fHarness->XProp(fWindow, "_NET_WM_PID");
    // The leading "= " anchors the number at its start, so that 234 is not found inside 1234.
    EXPECT_NE(pid.find("= " + std::to_string(fDemo->Pid())), std::string::npos) << pid;
    const std::string icon = fHarness->XProp(fWindow, "_NET_WM_ICON");
    for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64"}) {
        EXPECT_NE(icon.find(size), std::string::npos) << size;
    }

    fHarness->ClickRect(fFrames["ask"]);
    size_t first = 0, second = 0;
    auto alertLine = JsonLog::Event("alert");
    // The order of the trace entries decides which alert counts as the older. It is not fixed in
    // advance, so titles are taken from the entries rather than written out here.
    ASSERT_TRUE(fHarness->WaitForTrace(alertLine, 20s, 0, &first, fDemo));
    auto later = fHarness->WaitForTrace(alertLine, 20s, first + 1, &second, fDemo);
    ASSERT_TRUE(later) << "the second alert did not come";
    fHarness->Trace().Refresh();
    const std::string olderTitle =
        "Kit Demo - " + fHarness->Trace().Entries()[first]["title"].AsString();
    const std::string newerTitle = "Kit Demo - " + (*later)["title"].AsString();
    const unsigned long older = fHarness->WaitForWindow(olderTitle);
    const unsigned long newer = fHarness->WaitForWindow(newerTitle);
    ASSERT_NE(older, 0u) << olderTitle;
    ASSERT_NE(newer, 0u) << newerTitle;
    ASSERT_TRUE(WaitUntilAbove(newer, older)) << "the newest alert lies on top";
    fHarness->Screenshot("dialogs");

    e2e::ScreenRect main, olderFrame, newerFrame;
    ASSERT_TRUE(fHarness->X().Frame(fWindow, &main));
    ASSERT_TRUE(fHarness->X().Frame(older, &olderFrame));
    ASSERT_TRUE(fHarness->X().Frame(newer, &newerFrame));
    // Middles are compared instead of corners, since alerts and window differ in size: a window at
    // 100 that is 400 wide has its middle at 300.
    auto centreX = [](const e2e::ScreenRect& r) { return r.x + r.width / 2; };
    auto centreY = [](const e2e::ScreenRect& r) { return r.y + r.height / 2; };
    for (const auto& [window, frame, what] :
         {std::tuple{older, olderFrame, "older"}, std::tuple{newer, newerFrame, "newer"}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(fHarness->X().TransientFor(window), fWindow);
        const std::string type = fHarness->XProp(window, "_NET_WM_WINDOW_TYPE");
        EXPECT_NE(type.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << type;
        // Over the window: its middle within the window, not the screen's.
        EXPECT_GT(centreX(frame), main.x);
        EXPECT_LT(centreX(frame), main.x + main.width);
        EXPECT_GT(centreY(frame), main.y);
        EXPECT_LT(centreY(frame), main.y + main.height);
    }
    // Four pixels of tolerance allow for rounding. Only the older alert is centred; the newer one
    // is shifted right and down by at least 16.
    EXPECT_NEAR(centreX(olderFrame), centreX(main), 4);
    EXPECT_GE(newerFrame.x - olderFrame.x, 16) << "visibly offset";
    EXPECT_GE(newerFrame.y - olderFrame.y, 16) << "visibly offset";

    // The keyboard answers the newest first, then the one below it.
    Press("Return");
    EXPECT_TRUE(fHarness->X().WaitForWindowGone(newerTitle, 10s));
    // A timeout of 0 asks for the present state: one Return must have closed the newer alert only.
    EXPECT_NE(fHarness->WaitForWindow(olderTitle, 0ms), 0u) << "the older one stays";
    EXPECT_FALSE(fHarness->X().WaitForDialogsGone(fWindow, 0ms)) << "a dialog is still up";
    Press("Return");
    EXPECT_TRUE(fHarness->X().WaitForWindowGone(olderTitle, 10s));
    EXPECT_TRUE(fHarness->X().WaitForDialogsGone(fWindow, 10s));
    // One result for each alert. Both searches start at the beginning of the log, so the order of
    // the answers does not matter.
    EXPECT_TRUE(WaitLog(Event("alert-result")));
    EXPECT_TRUE(WaitLog(Event("notice-result")));
}

// GoogleTest puts this name after a slash in the test's name and accepts only letters, digits and
// underscores in it.
std::string DesktopName(const ::testing::TestParamInfo<bool>& param)
{
    return param.param ? "WindowManager" : "NoWindowManager";
}

INSTANTIATE_TEST_SUITE_P(Desktops, KitDemoDialogTest, ::testing::Bool(), DesktopName);

// A plain test without the fixture, because the fixture would start an X server and the point here
// is to have none.
TEST(KitDemoWithoutDisplay, ExitsWithAClearMessage)
{
    const std::string dir = E2E_ARTIFACT_DIR;
    // The harness is not used here, so nothing else has made sure that the directory exists.
    std::filesystem::create_directories(dir);
    const std::string err = dir + "/nodisplay.err";
    std::filesystem::remove(err);
    struct Case {
        // No value takes DISPLAY out of the program's environment, and the message must then say
        // that it is not set; a display that does not answer must be named in the message.
        std::optional<std::string> display;
        const char* shown;
    } const cases[] = {{std::nullopt, "DISPLAY is not set"}, {":999", "\":999\""}};
    for (const Case& c : cases) {
        // Removed before each case, so that the message of the first cannot satisfy the checks of
        // the second.
        std::filesystem::remove(err);
        process::ChildProcess demo;
        std::string error;
        ASSERT_TRUE(demo.Start(KIT_DEMO_PATH, {}, {{"DISPLAY", c.display}}, "", err, &error))
            << error;
        auto status = demo.Wait(20s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 1);
        std::ifstream file(err);
        // The extra parentheses around the first iterator keep this from being parsed as the
        // declaration of a function.
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("cannot open the X display"), std::string::npos) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_NE(text.find("set DISPLAY or run under an X server"), std::string::npos) << text;
    }
}

} // namespace
