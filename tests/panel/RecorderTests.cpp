// The key recorder: what the typing field's key events leave in the pattern store, and the
// "Add Entry" and "Clear Entry" states they change on the way.

#include "PanelFixture.h"

#include <Invoker.h>
#include <MessageFilter.h>
#include <TextView.h>
#include <bkit/KeyCodes.h>

#include <algorithm>

namespace {

using RecorderTest = PanelTest;

TEST_F(RecorderTest, AddEntryFollowsTheFieldTextOnEveryKeyDown)
{
    StartPanel(kRecordPatterns);
    ASSERT_FALSE(States().addEnabled);

    // A single space is text.
    Type(" ");
    EXPECT_EQ(States().text, " ");
    EXPECT_TRUE(States().addEnabled);

    // Erasing it with Backspace disables the button again on the Backspace key-down.
    Backspace();
    EXPECT_EQ(States().text, "");
    EXPECT_FALSE(States().addEnabled);

    // Each key goes into the field once, before the panel hears of it.
    Type("abc");
    EXPECT_EQ(States().text, "abc");
    EXPECT_EQ(Snapshot().PressCount(), 5);
}

TEST_F(RecorderTest, KeyUpDoesNotRecomputeAddEntry)
{
    StartPanel(kRecordPatterns);
    Down(bkit::kKeyA, "a", clock);
    Settle();
    ASSERT_TRUE(States().addEnabled);

    // Empty the field behind the panel's back: only a key-down would notice.
    Locked([&] { view->typing_control->SetText(""); });
    Up(bkit::kKeyA, "a", clock + 1000);
    Settle();
    EXPECT_TRUE(States().addEnabled);
    EXPECT_EQ(Snapshot().ReleaseCount(), 1);
}

TEST_F(RecorderTest, RecordsCodesAndLowTimesInKeyDownOrder)
{
    StartPanel(kRecordPatterns);
    // Times beyond 32 bits: the recorder keeps the low 32 bits.
    const bigtime_t base = (bigtime_t(7) << 32) + 123456;
    Down(bkit::kKeyA, "a", base);
    Up(bkit::kKeyA, "a", base + 90000);
    Down(bkit::kKeyA + 1, "s", base + 200000);
    Up(bkit::kKeyA + 1, "s", base + 260000);
    Down(bkit::kKeyA + 2, "d", base + 400000);
    Up(bkit::kKeyA + 2, "d", base + 470000);
    Settle();

    const PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 3);
    EXPECT_EQ(s.ReleaseCount(), 3);
    EXPECT_EQ(s.KeyCode(0), bkit::kKeyA);
    EXPECT_EQ(s.KeyCode(1), bkit::kKeyA + 1);
    EXPECT_EQ(s.KeyCode(2), bkit::kKeyA + 2);
    EXPECT_EQ(s.KeyCode(3), 0);
    EXPECT_EQ(s.PressTime(0), Low32(base));
    EXPECT_EQ(s.PressTime(2), Low32(base + 400000));
    EXPECT_EQ(s.ReleaseTime(1), Low32(base + 260000));
    EXPECT_EQ(s.PressTime(3), 0);
    EXPECT_EQ(s.ReleaseTime(3), 0);
    EXPECT_EQ(s.LatestPressTime(), base + 400000);
    EXPECT_EQ(s.LatestReleaseTime(), base + 470000);
    EXPECT_EQ(s.LatestKeyDown(), bkit::kKeyA + 2);
    EXPECT_EQ(s.LatestKeyUp(), bkit::kKeyA + 2);
}

// Both Enter keys press "Add Entry" and are never recorded themselves.
class EnterKeyTest : public PanelTest, public testing::WithParamInterface<int32> {};

TEST_P(EnterKeyTest, IsLeftOutOfTheRecordingAndPressesAddEntry)
{
    const int32 enter = GetParam();
    StartPanel(kRecordPatterns);

    // With the field empty, "Add Entry" is disabled, so Enter only reaches the recorder.
    PressEnter(enter);
    PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(s.ReleaseCount(), 0);
    EXPECT_EQ(s.PressTime(0), 0);
    EXPECT_EQ(s.LatestKeyDown(), enter);
    EXPECT_EQ(s.LatestKeyUp(), enter);
    // Any key event in the field enables "Clear Entry", Enter too.
    EXPECT_TRUE(States().clearEnabled);

    // With text in the field, Enter presses the default button: six keys, not seven.
    Type("qwerty");
    PressEnter(enter);
    s = Snapshot();
    EXPECT_EQ(s.PatternCount(), 1);
    EXPECT_EQ(s.InputCount(), 10);
    EXPECT_EQ(s.Rows()[0][11], 1);
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(States().text, "");
}

INSTANTIATE_TEST_SUITE_P(BothEnterKeys, EnterKeyTest, testing::Values(KEY_ENTER, KEY_KEYPAD_ENTER));

TEST_F(RecorderTest, PairsPressesAndReleasesByPosition)
{
    StartPanel(kRecordPatterns);
    // A down, B down, B up, A up: the releases pair with the presses in their order.
    Down(bkit::kKeyA, "a", 2000);
    Down(bkit::kKeyA + 1, "s", 3000);
    Up(bkit::kKeyA + 1, "s", 4000);
    Up(bkit::kKeyA, "a", 5000);
    Settle();

    const PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 2);
    EXPECT_EQ(s.ReleaseCount(), 2);
    EXPECT_EQ(s.ReleaseTime(0), 4000);
    EXPECT_EQ(s.ReleaseTime(1), 5000);
    EXPECT_EQ(s.PressTime(0), 2000);
    EXPECT_EQ(s.PressTime(1), 3000);
}

TEST_F(RecorderTest, AReleaseWithoutItsPressIsNeverStored)
{
    StartPanel(kRecordPatterns);
    // A key-up whose key-down the window never saw (it went to an alert, or came before the
    // window had the keyboard) does not reach the field.
    Up(bkit::kKeyZ, "z", 1000);
    Settle();
    EXPECT_EQ(Snapshot().ReleaseCount(), 0);

    // A release message with no press left to pair with is dropped by the recorder itself.
    auto postRelease = [&](bigtime_t when) {
        BMessage release(MSG_KEY_RELEASED);
        release.AddInt32("key", bkit::kKeyA);
        release.AddInt64("quand", when);
        ASSERT_EQ(window->PostMessage(&release, view), B_OK);
    };
    postRelease(1500);
    Down(bkit::kKeyA, "a", 2000);
    Up(bkit::kKeyA, "a", 2100);
    postRelease(2200);
    Settle();

    const PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 1);
    EXPECT_EQ(s.ReleaseCount(), 1);
    EXPECT_EQ(s.ReleaseTime(0), 2100);
    EXPECT_EQ(s.ReleaseTime(1), 0);
}

TEST_F(RecorderTest, HundredKeyDownsAreTheLimit)
{
    StartPanel(kRecordPatterns);
    const char* limit = "[ERROR] Please, 100 keys pressed max";

    for (int32 k = 0; k < 99; k++) {
        Down(bkit::kKeyA, "a", clock);
        Up(bkit::kKeyA, "a", clock + 1000);
        clock += 2000;
    }
    Down(bkit::kKeyA, "a", clock);
    Settle();
    ASSERT_EQ(Snapshot().PressCount(), 100);
    ASSERT_EQ(Snapshot().ReleaseCount(), 99);

    // The 100th key's own key-up and a 101st key-down are each refused with an alert.
    Display().ExpectAlert(limit, 0);
    Up(bkit::kKeyA, "a", clock + 1000);
    Settle();
    Display().ExpectAlert(limit, 0);
    Down(bkit::kKeyA + 1, "s", clock + 2000);
    Settle();

    const PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 100);
    EXPECT_EQ(s.ReleaseCount(), 99);
    EXPECT_EQ(s.ReleaseTime(99), 0);
    EXPECT_EQ(s.KeyCode(99), bkit::kKeyA);
    const std::vector<std::string> texts = AlertTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), limit), 2);
    for (const bkit::HeadlessBackend::AlertRecord& alert : Display().AlertsShown()) {
        if (alert.info.text == limit) {
            EXPECT_EQ(alert.info.title, "Add menu alert");
            EXPECT_EQ(alert.info.buttons, std::vector<std::string>{"OK"});
            EXPECT_EQ(alert.info.type, B_INFO_ALERT);
        }
    }
}

TEST_F(RecorderTest, EachFilterReusesOneMessage)
{
    StartPanel(kRecordPatterns);
    const bigtime_t pressB = 3000000;
    Down(bkit::kKeyA, "a", 1000000);
    Up(bkit::kKeyA, "a", 2000000);
    Down(bkit::kKeyZ + 4, "b", pressB);
    Up(bkit::kKeyZ + 4, "b", pressB + 70000);
    Settle();

    BList* filters = nullptr;
    Locked([&] { filters = view->typing_control->TextView()->FilterList(); });
    ASSERT_NE(filters, nullptr);
    ASSERT_EQ(filters->CountItems(), 2);
    for (int32 index = 0; index < 2; index++) {
        auto* filter = static_cast<BMessageFilter*>(filters->ItemAt(index));
        auto* invoker = dynamic_cast<BInvoker*>(filter);
        ASSERT_NE(invoker, nullptr);
        const bool down = filter->Command() == B_KEY_DOWN;
        SCOPED_TRACE(down ? "key-down filter" : "key-up filter");
        BMessage* message = invoker->Message();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->what, down ? MSG_KEY_PRESSED : MSG_KEY_RELEASED);
        // One "key" and one "quand", holding the latest event.
        EXPECT_EQ(message->CountNames(B_ANY_TYPE), 2);
        int32 count = 0;
        type_code type = 0;
        ASSERT_EQ(message->GetInfo("key", &type, &count), B_OK);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(message->GetInfo("quand", &type, &count), B_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(message->GetInt32("key", 0), bkit::kKeyZ + 4);
        EXPECT_EQ(message->GetInt64("quand", 0), down ? pressB : pressB + 70000);
    }
}

// A held key: the display sends further key-downs of it, marked as repeats, and one key-up.
class HeldKeyTest : public PanelTest {
protected:
    // A key-down that the held key repeated, the repeat-th one.
    void Repeat(int32 key, const std::string& bytes, bigtime_t when, int32 repeat)
    {
        BMessage down(B_KEY_DOWN);
        down.AddInt64("when", when);
        down.AddInt32("key", key);
        down.AddInt32("modifiers", 0);
        down.AddString("bytes", bytes);
        down.AddInt8("byte", static_cast<int8>(bytes[0]));
        down.AddInt32("be:key_repeat", repeat);
        ASSERT_EQ(Display().Post(id, down), B_OK);
    }

    // Types "secret" with the c held long enough to repeat five times; returns the press time
    // of the c.
    bigtime_t TypeWithAHeldKey()
    {
        Type("se");
        int32 c = 0;
        bool shift = false;
        EXPECT_TRUE(bkit::KeyForCharacter('c', &c, &shift));
        const bigtime_t pressed = clock;
        Down(c, "c", pressed);
        for (int32 r = 1; r <= 5; r++) {
            Repeat(c, "c", pressed + 500000 + 40000 * r, r);
        }
        Up(c, "c", pressed + 800000);
        clock = pressed + 900000;
        Type("ret");
        return pressed;
    }
};

TEST_F(HeldKeyTest, RepeatsAreNotRecordedAndTheEntryIsRefusedWithItsOwnMessage)
{
    StartPanel(kRecordPatterns);
    const bigtime_t pressed = TypeWithAHeldKey();

    // One key-down per press: the held c is one press, released at its own key-up.
    PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 6);
    EXPECT_EQ(s.ReleaseCount(), 6);
    EXPECT_EQ(s.RepeatedKeys(), 5);
    EXPECT_EQ(s.PressTime(2), Low32(pressed));
    EXPECT_EQ(s.ReleaseTime(2), Low32(pressed + 800000));
    EXPECT_EQ(States().text, "seccccccret") << "the field shows what the repeats typed";

    Display().ExpectAlert(STR_KEY_REPEATED, 0);
    ClickAdd();
    EXPECT_EQ(AlertTexts().back(), STR_KEY_REPEATED);
    s = Snapshot();
    EXPECT_EQ(s.PatternCount(), 0);
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(s.RepeatedKeys(), 0) << "the next entry starts afresh";
    EXPECT_EQ(States().text, "");

    // The word typed again, each key once, is stored.
    AddLearningEntry("secret");
    EXPECT_EQ(Snapshot().InputCount(), 10);

    // The recorder's own message still holds one "key" and one "quand".
    BList* filters = nullptr;
    Locked([&] { filters = view->typing_control->TextView()->FilterList(); });
    ASSERT_NE(filters, nullptr);
    for (int32 index = 0; index < filters->CountItems(); index++) {
        auto* invoker =
            dynamic_cast<BInvoker*>(static_cast<BMessageFilter*>(filters->ItemAt(index)));
        ASSERT_NE(invoker, nullptr);
        EXPECT_EQ(invoker->Message()->CountNames(B_ANY_TYPE), 2);
    }
}

TEST_F(HeldKeyTest, ATestEntryWithARepeatIsRefusedAndNotTested)
{
    StartPanel(kTestAnEntry);
    TypeWithAHeldKey();
    Display().ExpectAlert(STR_KEY_REPEATED, 0);
    ClickAdd();
    EXPECT_FALSE(Snapshot().HasFreshTestEntry());
    EXPECT_EQ(Snapshot().TestVector()[0], 0);
}

TEST_F(HeldKeyTest, AHeldEnterKeyMarksNothing)
{
    StartPanel(kRecordPatterns);
    Type("secret");
    // Enter presses "Add Entry" on its key-down; its repeats, a moment later, reach an empty
    // field.
    Down(KEY_ENTER, "\n", clock);
    Settle();
    for (int32 r = 1; r <= 3; r++) {
        Repeat(KEY_ENTER, "\n", clock + 500000 + 40000 * r, r);
    }
    Up(KEY_ENTER, "\n", clock + 700000);
    Settle();
    EXPECT_EQ(Snapshot().PatternCount(), 1);
    EXPECT_EQ(Snapshot().RepeatedKeys(), 0);
}

} // namespace
