// A window of the kit on a real X display: kit_demo, driven through X by our XTest driver.
// What the program received comes from its own log (DEMO_LOG), what a person saw from the
// kit's trace.
#include "Harness.h"

#include <bkit/KeyCodes.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using e2e::JsonLog;
using e2e::JsonValue;

JsonLog::Predicate Event(const std::string& name, const std::string& what = "")
{
    return [name, what](const JsonValue& v) {
        return v["event"].AsString() == name && (what.empty() || v["what"].AsString() == what);
    };
}

class KitDemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name =
            std::string("demo-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fHarness = std::make_unique<e2e::Harness>(E2E_ARTIFACT_DIR, name);
        ASSERT_TRUE(fHarness->Start()) << fHarness->Error();
        const std::string logPath = fHarness->ArtifactPath("log.jsonl");
        std::filesystem::remove(logPath);
        fLog = std::make_unique<JsonLog>(logPath);
        fDemo = fHarness->Launch("kit_demo", KIT_DEMO_PATH, {}, {{"DEMO_LOG", logPath}});
        ASSERT_NE(fDemo, nullptr) << fHarness->Error();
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
        for (const char* report : {"Sanitizer", "runtime error:"})
            EXPECT_EQ(err.find(report), std::string::npos) << err;
        if (HasFailure()) {
            fHarness->Screenshot("failure");
            fLog->Refresh();
            fHarness->Trace().Refresh();
            std::fprintf(stderr, "demo log:\n%s\ntrace:\n%s\nstderr: %s\n", fLog->Dump().c_str(),
                         fHarness->Trace().Dump().c_str(), Stderr().c_str());
        }
    }

    std::optional<JsonValue> WaitLog(const JsonLog::Predicate& match, size_t from = 0,
                                     size_t* index = nullptr)
    {
        return fLog->WaitFor(match, 20s, from, index, fDemo ? fDemo->ExitDescriptor() : -1);
    }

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
        const unsigned mod = modifier != nullptr ? driver.KeycodeFor(modifier) : 0;
        if (mod != 0)
            driver.KeyDown(mod);
        driver.Tap(driver.KeycodeFor(keysym), holdUs);
        if (mod != 0)
            driver.KeyUp(mod);
        driver.Sync();
    }

    std::unique_ptr<e2e::Harness> fHarness;
    std::unique_ptr<JsonLog> fLog;
    process::ChildProcess* fDemo = nullptr;
    unsigned long fWindow = 0;
    JsonValue fFrames;
};

TEST_F(KitDemoTest, TypedKeysReachTheFieldWithTheirCodes)
{
    fHarness->Screenshot("shown");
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
        size_t at = 0;
        auto down = WaitLog(Event("key", "down"), from, &at);
        ASSERT_TRUE(down);
        EXPECT_EQ((*down)["key"].AsInt(), c.key);
        // The text view handled the key before the notification was sent.
        EXPECT_EQ((*down)["text"].AsString(), c.textAfter);
        auto up = WaitLog(Event("key", "up"), at);
        ASSERT_TRUE(up);
        EXPECT_EQ((*up)["key"].AsInt(), c.key);
        EXPECT_GT((*up)["when"].AsNumber(), (*down)["when"].AsNumber());
        from = at + 1;
    }
    fHarness->Screenshot("typed");
    // Shift changed the modifiers and sent no key of its own.
    fLog->Refresh();
    int modifierChanges = 0;
    for (const JsonValue& e : fLog->Entries()) {
        if (e["event"].AsString() == "raw" && e["what"].AsString() == "mods")
            ++modifierChanges;
        if (e["event"].AsString() == "key" || e["event"].AsString() == "raw") {
            EXPECT_NE(e["key"].AsInt(-1), bkit::kKeyLeftShift) << "a key message for Shift";
        }
    }
    EXPECT_EQ(modifierChanges, 4); // two presses and two releases of Shift
}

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
        auto pressed = WaitLog(
            [](const JsonValue& v) {
                return v["event"].AsString() == "button" && v["name"].AsString() == "ok";
            },
            from, &pressedAt);
        ASSERT_TRUE(pressed) << "the default button was not pressed";
        from = std::max(at, pressedAt) + 1;
    }
}

TEST_F(KitDemoTest, HeldKeyRepeatsWithoutKeyUps)
{
    Press("x", nullptr, 1'200'000);
    ASSERT_TRUE(WaitLog(Event("key", "up")));
    fLog->Refresh();
    int downs = 0, repeats = 0, ups = 0;
    std::string text;
    for (const JsonValue& e : fLog->Entries()) {
        if (e["event"].AsString() == "raw" && e["what"].AsString() == "down") {
            ++downs;
            repeats += e["repeat"].AsInt() > 0;
        }
        if (e["event"].AsString() == "raw" && e["what"].AsString() == "up")
            ++ups;
        if (e["event"].AsString() == "key")
            text = e["text"].AsString();
    }
    EXPECT_GE(repeats, 3);
    EXPECT_EQ(repeats, downs - 1);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(text, std::string(static_cast<size_t>(downs), 'x'));
}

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
    fLog->Refresh();
    for (const JsonValue& e : fLog->Entries())
        EXPECT_NE(e["event"].AsString(), "key") << "the shortcut reached the field's filters";
    EXPECT_TRUE(fHarness->X().WaitForWindowGone("Kit Demo", 10s));
}

TEST_F(KitDemoTest, MenuOpensOnAClickAndAnswersTheKeyboard)
{
    // The menu's title sits at the bar's left end.
    const JsonValue& bar = fFrames["menubar"];
    ASSERT_EQ(bar.Size(), 4u);
    fHarness->Driver().Click(static_cast<int>(bar[0].AsNumber()) + 20,
                             static_cast<int>((bar[1].AsNumber() + bar[3].AsNumber()) / 2));
    fHarness->Driver().Sync();
    // The popup takes the keyboard once it is open; until then keys would go to the field.
    ASSERT_NE(fHarness->WaitForWindow("", 10s), 0u);
    Press("Down");
    Press("Down");
    Press("Return");
    auto menu = fHarness->WaitForTrace(
        [](const JsonValue& v) { return v["event"].AsString() == "menu"; }, 20s, 0, nullptr, fDemo);
    ASSERT_TRUE(menu) << "no menu choice in the trace";
    EXPECT_EQ((*menu)["label"].AsString(), "Close");
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status) << "kit_demo still runs";
    EXPECT_EQ(status->code, 0);
}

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
    auto down = WaitLog(Event("key", "down"));
    ASSERT_TRUE(down);
    EXPECT_EQ((*down)["text"].AsString(), "z");
}

TEST_F(KitDemoTest, AlertButtonAnswersGo)
{
    fHarness->ClickRect(fFrames["ask"]);
    auto alert = fHarness->WaitForTrace(JsonLog::Event("alert"), 20s, 0, nullptr, fDemo);
    ASSERT_TRUE(alert) << "no alert in the trace";
    EXPECT_EQ((*alert)["title"].AsString(), "Question");
    ASSERT_EQ((*alert)["buttons"].Size(), 2u);
    EXPECT_EQ((*alert)["buttons"][1].AsString(), "Yes");
    ASSERT_EQ((*alert)["button_frames"].Size(), 2u);
    ASSERT_NE(fHarness->WaitForWindow("Question"), 0u);
    fHarness->Screenshot("alert");

    fHarness->ClickRect((*alert)["button_frames"][1]);
    auto result = WaitLog(Event("alert-result"));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["index"].AsInt(), 1);
    auto answer = fHarness->WaitForTrace(JsonLog::Event("alert-answer"), 20s, 0, nullptr, fDemo);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["index"].AsInt(), 1);
    EXPECT_EQ((*answer)["label"].AsString(), "Yes");
    EXPECT_TRUE(fHarness->X().WaitForWindowGone("Question", 10s));
}

TEST_F(KitDemoTest, CloseBoxQuitsTheProgram)
{
    ASSERT_TRUE(fHarness->X().SendCloseRequest(fWindow));
    ASSERT_TRUE(WaitLog(Event("quit")));
    auto status = fDemo->Wait(20s);
    ASSERT_TRUE(status) << "kit_demo still runs";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(fHarness->WaitForTrace(JsonLog::Event("window-closed"), 0ms));
}

TEST(KitDemoWithoutDisplay, ExitsWithAClearMessage)
{
    const std::string dir = E2E_ARTIFACT_DIR;
    std::filesystem::create_directories(dir);
    const std::string err = dir + "/nodisplay.err";
    std::filesystem::remove(err);
    struct Case {
        std::optional<std::string> display;
        const char* shown;
    } const cases[] = {{std::nullopt, "DISPLAY is not set"}, {":999", "\":999\""}};
    for (const Case& c : cases) {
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
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("cannot open the X display"), std::string::npos) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_NE(text.find("set DISPLAY or run under an X server"), std::string::npos) << text;
    }
}

} // namespace
