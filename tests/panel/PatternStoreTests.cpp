// Timing vectors, the entry rules and the clearing of patterns, driven through the panel's
// window as a person would drive them.

#include "PanelFixture.h"

#include <bkit/KeyCodes.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// These texts are compared in full with the alerts shown, so a change of wording in the panel has
// to be repeated here.
const char* const kTooShort = "[ERROR] Please..more than 5 caracters";
const char* const kNotSameWord = "[ERROR] You must type the same word or sentence. Try again.";
const char* const kStoreFull = "You have entered 100 patterns. Press Execute of Clear Entry";
const char* const kStartQuestion = "What do you want to do ?";

// Adding a multiple of this to a time leaves its low 32 bits unchanged. In microseconds it is a
// little under 72 minutes, so stored times can wrap during ordinary use.
constexpr bigtime_t k2To32 = bigtime_t(1) << 32;

// A schedule of n keys whose times cross a 2^32 microsecond boundary halfway through, with
// distinct hold times and latencies, one of them negative (two keys overlap).
struct Schedule {
    // Parallel to releases: index k in both belongs to the same key, and both hold full 64-bit
    // times.
    std::vector<bigtime_t> presses;
    std::vector<bigtime_t> releases;
    // The expected timing vector, from the true 64-bit times.
    std::vector<int32> vector;

    // With the default start and six keys, the presses fall 0, 161000, 323500, 369500, 535000 and
    // 702000 microseconds after the start. The boundary lies at 700000, between the fifth release
    // at 597000 and the sixth press, so that latency of 105000 is measured across the wrap.
    explicit Schedule(int32 n, bigtime_t start = 3 * k2To32 - 700000)
    {
        bigtime_t t = start;
        for (int32 k = 0; k < n; k++) {
            if (k > 0) {
                // The latency runs from the previous release to this press. At k = 3 the key goes
                // down 15000 before the previous one comes up, so the vector must keep the sign.
                bigtime_t latency = (k == 3) ? -15000 : 100000 + 1000 * k;
                t = releases[k - 1] + latency;
            }
            presses.push_back(t);
            releases.push_back(t + 60000 + 500 * k);
        }
        // The layout is the first hold, then a hold and a latency for each further key. Key k has
        // its hold in slot 2k - 1 and its latency in slot 2k, so n keys give 2n - 1 values: 11 for
        // six keys and 199 for a hundred.
        vector.push_back(static_cast<int32>(releases[0] - presses[0]));
        for (int32 k = 1; k < n; k++) {
            vector.push_back(static_cast<int32>(releases[k] - presses[k]));
            vector.push_back(static_cast<int32>(presses[k] - releases[k - 1]));
        }
    }
};

// Feeds the truncated times to BuildTimingVector and compares with differences taken from the
// 64-bit times. For six keys, the fifth release becomes -103000 and the sixth press 2000, and
// their difference is still 105000.
TEST(BuildTimingVector, HoldsAndLatenciesAcrossTheThirtyTwoBitWrap)
{
    for (int32 n : {6, 100}) {
        SCOPED_TRACE(n);
        Schedule schedule(n);
        // These two assertions guard the test itself: a changed schedule that no longer crossed
        // the boundary would pass without testing the wrap.
        ASSERT_LT(schedule.presses.front(), 3 * k2To32);
        ASSERT_GT(schedule.releases.back(), 3 * k2To32);
        int32 press[kMaxKeys] = {};
        int32 release[kMaxKeys] = {};
        for (int32 k = 0; k < n; k++) {
            press[k] = Low32(schedule.presses[k]);
            release[k] = Low32(schedule.releases[k]);
        }
        int32 out[kRowSlots] = {};
        ASSERT_EQ(BuildTimingVector(press, release, out), 2 * n - 1);
        EXPECT_EQ(std::vector<int32>(out, out + 2 * n - 1), schedule.vector);
        // The slot after the last timing value is left alone. In a stored learning row the target
        // goes there, which for a hundred keys is slot 199.
        EXPECT_EQ(out[2 * n - 1], 0);
    }
}

TEST(BuildTimingVector, EndsAtTheFirstZeroPressAndReadsMissingReleasesAsZero)
{
    // The zero in the fourth place ends the entry, so the 9000 behind it must be ignored. Three
    // presses remain and give 2 * 3 - 1 = 5 values.
    int32 press[kMaxKeys] = {1000, 3000, 5000, 0, 9000};
    int32 release[kMaxKeys] = {2000, 4000};
    int32 out[kRowSlots] = {};
    ASSERT_EQ(BuildTimingVector(press, release, out), 5);
    // The third key has no release, so its hold is 0 - 5000 = -5000. Its latency is 5000 - 4000 =
    // 1000, and the final 0 shows that nothing was written past the fifth value.
    const int32 expected[] = {1000, 1000, 1000, -5000, 1000, 0};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), out));
}

using PatternStoreTest = PanelTest;

#ifndef NDEBUG
// Debug and sanitizer builds stop at the panel's store used by a thread that does not hold the
// window's lock, and say which contract broke. The window's thread, and a thread that holds the
// lock, pass: every other test here runs through both.
using PatternStoreDeathTest = PanelTest;

TEST_F(PatternStoreDeathTest, ACallFromAnotherThreadIsCaught)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a bare fork. That matters because the window's thread would not exist after a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const broken =
        "thread contract broken: PatternStore is used in its window's thread or with its window "
        "locked";
    StartPanel(kRecordPatterns);
    AddLearningEntry("secret");
    // The permitted use comes first: the same call passes under the lock, so the deaths below come
    // from the missing lock and not from the call.
    Locked([&] { EXPECT_EQ(view->Store().PatternCount(), 1); });
    EXPECT_EQ(Snapshot().PatternCount(), 1) << "a copy is its holder's";

    EXPECT_DEATH(view->Store().PatternCount(), broken);
    // The join keeps the child process waiting until the new thread has made its call.
    EXPECT_DEATH(std::thread([&] { view->Store().ResetRecording(); }).join(), broken);
}
#endif

TEST_F(PatternStoreTest, LearningEntryBecomesARowWithItsTarget)
{
    StartPanel(kRecordPatterns);
    // Six keys are the shortest entry accepted, so the row holds 11 timings, the target in slot 11
    // and zeros behind it.
    Schedule schedule(6);
    TypeTimed("passwd", schedule.presses, schedule.releases);
    ClickAdd();

    const PatternStore s = Snapshot();
    ASSERT_EQ(s.PatternCount(), 1);
    EXPECT_EQ(s.ImpostorCount(), 0);
    // The input count is 2 * keys - 2, here 10. It is one less than the number of timing values
    // and two less than the slots used once the target is included.
    EXPECT_EQ(s.InputCount(), 10);
    EXPECT_EQ(s.ReferenceInputCount(), 10);
    EXPECT_EQ(std::vector<int32>(s.Rows()[0], s.Rows()[0] + 11), schedule.vector);
    // The target is 1 for an ordinary entry; the impostor entry in the next test gets 0.
    EXPECT_EQ(s.Rows()[0][11], 1);
    EXPECT_TRUE(
        std::all_of(s.Rows()[0] + 12, s.Rows()[0] + kRowSlots, [](int32 v) { return v == 0; }));
    EXPECT_EQ(s.Rows()[1][0], 0);
    EXPECT_EQ(s.NextRow(), 1);
    EXPECT_EQ(s.NextSlot(), 0);
    // The recording is emptied, the reference holds the key codes.
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(s.ReleaseCount(), 0);
    EXPECT_EQ(s.PressTime(0), 0);
    EXPECT_EQ(s.KeyCode(0), 0);
    int32 p = 0;
    bool shift = false;
    // Looks the code up in the keymap, because the reference stores key codes and not characters.
    // The first letter of the typed word is 'p'.
    bkit::KeyForCharacter('p', &p, &shift);
    EXPECT_EQ(s.ReferenceKeys()[0], p);
    EXPECT_NE(s.ReferenceKeys()[5], 0);
    EXPECT_EQ(s.ReferenceKeys()[6], 0);

    ControlStates c = States();
    EXPECT_EQ(c.text, "");
    EXPECT_TRUE(c.typingEnabled);
    // After an entry has been added the mode is fixed. The clear tests below show the box enabled
    // again after a clear.
    EXPECT_FALSE(c.testEnabled);
    EXPECT_FALSE(c.addEnabled);
    EXPECT_TRUE(c.launchEnabled);
    // Each pair is the pattern count and the impostor count, with one pair for each report.
    EXPECT_EQ(Counts(), (std::vector<std::pair<int32, int32>>{{1, 0}}));
}

TEST_F(PatternStoreTest, HundredKeyImpostorEntryFillsTheWholeRow)
{
    StartPanel(kRecordPatterns);
    Locked([&] { view->impostor_check_box->SetValue(1); });

    // The 100th key's key-up is refused by the key limit, so its release reads as 0.
    Schedule schedule(100);
    // The last key is left out of the timed typing because its key-up raises an alert, which needs
    // an answer queued at the right moment.
    std::vector<bigtime_t> presses(schedule.presses.begin(), schedule.presses.end() - 1);
    std::vector<bigtime_t> releases(schedule.releases.begin(), schedule.releases.end() - 1);
    TypeTimed(std::string(99, 'k'), presses, releases);
    Down(bkit::kKeyA, "a", schedule.presses[99]);
    Display().ExpectAlert("[ERROR] Please, 100 keys pressed max", 0);
    Up(bkit::kKeyA, "a", schedule.releases[99]);
    Settle();
    ClickAdd();

    const PatternStore s = Snapshot();
    ASSERT_EQ(s.PatternCount(), 1);
    EXPECT_EQ(s.ImpostorCount(), 1);
    EXPECT_EQ(s.InputCount(), 198);
    std::vector<int32> expected = schedule.vector;
    // The hundredth key has index 99, so its hold is in slot 2 * 99 - 1 = 197. With the release
    // read as 0 the value is minus the press time, computed unsigned because negating a signed
    // value could overflow.
    expected[197] = static_cast<int32>(0u - static_cast<uint32>(Low32(schedule.presses[99])));
    EXPECT_EQ(std::vector<int32>(s.Rows()[0], s.Rows()[0] + 199), expected);
    // The target slot of a full row. It is 0 because the entry was recorded as an impostor's.
    EXPECT_EQ(s.Rows()[0][199], 0);
    EXPECT_EQ(Counts(), (std::vector<std::pair<int32, int32>>{{1, 1}}));
}

struct LengthCase {
    const char* typed; // '<' stands for Backspace
    bool stored;
};

class LengthRuleTest : public PanelTest, public testing::WithParamInterface<LengthCase> {};

// Backspace counts as a key. "abcd<" is five keys and is refused, while "abcd<d" is six keys and
// is stored although the field shows four characters.
TEST_P(LengthRuleTest, CountsKeysNotCharacters)
{
    const LengthCase& c = GetParam();
    StartPanel(kRecordPatterns);
    TypeKeys(c.typed);
    if (!c.stored) {
        Display().ExpectAlert(kTooShort, 0);
    }
    ClickAdd();

    const PatternStore s = Snapshot();
    EXPECT_EQ(s.PatternCount(), c.stored ? 1 : 0);
    // A stored entry of six keys gives 2 * 6 - 2 = 10 inputs. An entry refused for its length
    // leaves the count at 0.
    EXPECT_EQ(s.InputCount(), c.stored ? 10 : 0);
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(States().text, "");
    EXPECT_FALSE(States().addEnabled);
    EXPECT_EQ(States().launchEnabled, c.stored);
    EXPECT_EQ(Counts().size(), c.stored ? 1u : 0u);
    // The whole list of alerts is compared, so an extra message on either path fails as well.
    if (c.stored) {
        EXPECT_EQ(AlertTexts(), std::vector<std::string>{kStartQuestion});
    } else {
        EXPECT_EQ(AlertTexts(), (std::vector<std::string>{kStartQuestion, kTooShort}));
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, LengthRuleTest,
                         testing::Values(LengthCase{"abcde", false}, LengthCase{"abcd<", false},
                                         LengthCase{"abcdef", true},
                                         // The field shows "abcd".
                                         LengthCase{"abcd<d", true}));

// The comparison runs over key codes, including Backspace, and over the whole length. The cases
// therefore cover an entry that is shorter, one that is longer, ones that differ in the first or
// last key, and one that differs just in how it was typed.
TEST_F(PatternStoreTest, LaterEntriesMustRepeatTheReferenceKeyForKey)
{
    struct Case {
        const char* typed; // '<' stands for Backspace
        bool stored;
    };
    const Case cases[] = {
        {"secrets", true},  {"secret", false},    {"secretss", false},
        {"secretz", false}, {"secretx<s", false}, // the field shows "secrets"
        {"zecrets", false},
    };
    StartPanel(kRecordPatterns);
    // The first entry is the reference, impostor or not.
    Locked([&] { view->impostor_check_box->SetValue(1); });
    AddLearningEntry("secrets");
    Locked([&] { view->impostor_check_box->SetValue(0); });
    ASSERT_EQ(Snapshot().ImpostorCount(), 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const int32 before = Snapshot().PatternCount();
        const size_t countsBefore = Counts().size();
        // One character in the table is one key press, so the string's length is also the key
        // count, with "secretx<s" counting as nine.
        const int32 keys = static_cast<int32>(std::strlen(c.typed));
        TypeKeys(c.typed);
        if (!c.stored) {
            Display().ExpectAlert(kNotSameWord, 0);
        }
        ClickAdd();
        EXPECT_EQ(Snapshot().PatternCount(), before + (c.stored ? 1 : 0));
        EXPECT_EQ(Counts().size(), countsBefore + (c.stored ? 1 : 0));
        // A refused entry still leaves its own input count.
        EXPECT_EQ(Snapshot().InputCount(), 2 * keys - 2);
        // The reference has seven keys, so its count stays at 2 * 7 - 2 = 12, whatever the later
        // entry's own count is.
        EXPECT_EQ(Snapshot().ReferenceInputCount(), 12);
        EXPECT_EQ(Snapshot().PressCount(), 0);
        EXPECT_EQ(States().text, "");
    }
    // The reference and the first case are stored; the other five cases are refused.
    EXPECT_EQ(Snapshot().PatternCount(), 2);
    const std::vector<std::string> texts = AlertTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kNotSameWord), 5);
    // The start-up question and five refusals, with no other alert in between.
    EXPECT_EQ(texts.size(), 6u);
}

TEST_F(PatternStoreTest, DifferenceInTheHundredthKeyIsRefused)
{
    StartPanel(kRecordPatterns);
    // Types 99 equal keys and one chosen key, then adds the entry. The character passed for the
    // last key is "x" both times, so the two entries differ in nothing but that key's code.
    auto typeHundred = [&](int32 lastKey) {
        for (int32 k = 0; k < 99; k++) {
            Down(bkit::kKeyA, "a", clock);
            Up(bkit::kKeyA, "a", clock + 1000);
            // Time moves on through the fixture's clock, so the second entry's keys come later
            // than the first entry's.
            clock += 2000;
        }
        Down(lastKey, "x", clock);
        Display().ExpectAlert("[ERROR] Please, 100 keys pressed max", 0);
        Up(lastKey, "x", clock + 1000);
        clock += 2000;
        Settle();
        ClickAdd();
    };
    typeHundred(bkit::kKeyA);
    ASSERT_EQ(Snapshot().PatternCount(), 1);
    Display().ExpectAlert(kNotSameWord, 0);
    // The comparison has to reach index 99. A loop ending one key early would store this entry.
    typeHundred(bkit::kKeyA + 1);
    EXPECT_EQ(Snapshot().PatternCount(), 1);
}

TEST_F(PatternStoreTest, ReferenceHoldsWhenItsFirstHoldTimeIsZero)
{
    StartPanel(kRecordPatterns);
    // Key 0 goes down and up in the same microsecond, so slot 0 of row 0 is 0.
    TypeTimed("secret", {1000, 2000, 3000, 4000, 5000, 6000}, {1000, 2500, 3500, 4500, 5500, 6500});
    ClickAdd();
    ASSERT_EQ(Snapshot().PatternCount(), 1);
    // Makes sure the awkward value is really there: a zero in the first slot of a used row must
    // not be taken to mean that no reference exists.
    ASSERT_EQ(Snapshot().Rows()[0][0], 0);

    // Six keys, so the entry passes the length rule and can be refused by the reference comparison
    // alone.
    Type("zzzzzz");
    Display().ExpectAlert(kNotSameWord, 0);
    ClickAdd();
    EXPECT_EQ(Snapshot().PatternCount(), 1);
}

TEST_F(PatternStoreTest, PressTimeWithZeroLowBitsDoesNotEndTheEntry)
{
    StartPanel(kRecordPatterns);
    // The third key goes down exactly on a 2^32 boundary.
    const bigtime_t t = 5 * k2To32;
    // The low 32 bits of the third press are zero, and BuildTimingVector ends an entry at a zero
    // press. Without special care when recording, this entry would be cut to two keys.
    TypeTimed("qwerty", {t - 200000, t - 100000, t, t + 100000, t + 200000, t + 300000},
              {t - 150000, t - 50000, t + 50000, t + 150000, t + 250000, t + 350000});
    ClickAdd();
    const PatternStore s = Snapshot();
    ASSERT_EQ(s.PatternCount(), 1);
    // Eleven timing values, each within a microsecond of the truth, and the target in 11.
    const int32 expected[] = {50000, 50000, 50000, 50000, 50000, 50000,
                              50000, 50000, 50000, 50000, 50000};
    for (int32 slot = 0; slot < 11; slot++) {
        // The tolerance of 1 leaves room for a press time moved off zero by a microsecond, which
        // shortens or lengthens the neighbouring values by the same amount.
        EXPECT_NEAR(s.Rows()[0][slot], expected[slot], 1) << slot;
    }
    // The target in slot 11 confirms that all six keys were counted.
    EXPECT_EQ(s.Rows()[0][11], 1);
    EXPECT_EQ(s.Rows()[0][12], 0);
}

TEST_F(PatternStoreTest, TestEntryFillsTheTestVectorOnly)
{
    StartPanel(kTestAnEntry);
    ASSERT_EQ(States().testValue, 1);
    // The impostor flag has no effect on a test entry.
    Locked([&] { view->impostor_check_box->SetValue(1); });

    // Eight keys give 15 timings. The shorter entry later in this test would reveal any values
    // left over from this one.
    Schedule longer(8);
    TypeTimed("abcdefgh", longer.presses, longer.releases);
    ClickAdd();

    PatternStore s = Snapshot();
    EXPECT_EQ(s.PatternCount(), 0);
    EXPECT_EQ(s.ImpostorCount(), 0);
    // The first row and the reference both stay empty, so a learning entry made later would still
    // become the reference.
    EXPECT_EQ(s.Rows()[0][0], 0);
    EXPECT_EQ(s.ReferenceKeys()[0], 0);
    EXPECT_EQ(s.InputCount(), 14);
    EXPECT_EQ(std::vector<int32>(s.TestVector(), s.TestVector() + 15), longer.vector);
    // A learning row of this length would carry its target in slot 15. The test vector has none,
    // so the slot stays 0.
    EXPECT_EQ(s.TestVector()[15], 0);
    EXPECT_EQ(Counts(), (std::vector<std::pair<int32, int32>>{{0, 0}}));

    ControlStates c = States();
    // After a test entry the field stays disabled until a clear, so a second entry cannot
    // overwrite the first.
    EXPECT_FALSE(c.typingEnabled);
    EXPECT_FALSE(c.testEnabled);
    EXPECT_EQ(c.testValue, 1);
    EXPECT_TRUE(c.launchEnabled);
    EXPECT_FALSE(c.addEnabled);

    // The disabled field takes no keys, so nothing more is recorded.
    Type("xyz");
    s = Snapshot();
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(States().text, "");

    EXPECT_TRUE(s.HasFreshTestEntry());

    // Clearing discards the untested entry; a shorter one then fills the row from slot 0.
    ClearWith(0);
    // Answer 0 is "This entry". It wipes the whole test vector, not just the slots that were used.
    s = Snapshot();
    EXPECT_FALSE(s.HasFreshTestEntry());
    EXPECT_EQ(std::vector<int32>(s.TestVector(), s.TestVector() + kRowSlots),
              std::vector<int32>(kRowSlots, 0));
    Schedule shorter(6, 1000000);
    TypeTimed("zyxwvu", shorter.presses, shorter.releases);
    ClickAdd();
    s = Snapshot();
    EXPECT_EQ(s.InputCount(), 10);
    EXPECT_TRUE(s.HasFreshTestEntry());
    EXPECT_EQ(std::vector<int32>(s.TestVector(), s.TestVector() + 11), shorter.vector);
    // Slot 11 held a timing of the eight-key entry, so a zero here shows that no old value
    // survived.
    EXPECT_EQ(s.TestVector()[11], 0);
}

// In test mode the field is disabled by the attempt, not by its success. A clear is needed before
// the next try even though nothing was stored.
TEST_F(PatternStoreTest, RefusedTestEntryKeepsTheFieldDisabled)
{
    StartPanel(kTestAnEntry);
    Type("abc");
    Display().ExpectAlert(kTooShort, 0);
    ClickAdd();
    ControlStates c = States();
    EXPECT_FALSE(c.typingEnabled);
    EXPECT_EQ(c.text, "");
    EXPECT_FALSE(c.launchEnabled);
    EXPECT_TRUE(Counts().empty());
}

struct ClearCase {
    const char* name;
    int32 patterns; // stored before the clear
    // The index of the button pressed in the clear question: 0 for "This entry", 1 for "All
    // entries".
    int32 answer;
    // The pattern count and the impostor count expected in the last report after the clear.
    std::pair<int32, int32> counts;
    bool launchAndClearEnabled;
};

class ClearTest : public PanelTest, public testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTest, EmptiesTheEntryOrEverything)
{
    const ClearCase& c = GetParam();
    StartPanel(kRecordPatterns);
    for (int32 n = 0; n < c.patterns; n++) {
        AddLearningEntry("abcdefg");
    }
    // Half an entry is pending, so "Add Entry" is enabled when the clear comes.
    Type("abc");
    ASSERT_TRUE(States().clearEnabled);
    ASSERT_TRUE(States().addEnabled);
    // Runs with three keys recorded and, in two of the cases, with stored rows, so both answers
    // have something to remove.
    ClearWith(c.answer);

    const PatternStore s = Snapshot();
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(s.ReleaseCount(), 0);
    EXPECT_EQ(s.PressTime(0), 0);
    EXPECT_EQ(s.PatternCount(), c.counts.first);
    // The next free row equals the number of stored patterns, so after clearing everything new
    // rows start at 0 again.
    EXPECT_EQ(s.NextRow(), c.counts.first);
    EXPECT_EQ(s.Rows()[0][0] != 0, c.counts.first > 0);
    // The seven-key entries give 2 * 7 - 2 = 12. The three pending keys do not change the count,
    // because it is worked out when an entry is added.
    EXPECT_EQ(s.InputCount(), c.counts.first > 0 ? 12 : 0);
    EXPECT_EQ(s.ReferenceInputCount(), c.counts.first > 0 ? 12 : 0);
    ASSERT_FALSE(Counts().empty());
    EXPECT_EQ(Counts().back(), c.counts);

    ControlStates st = States();
    EXPECT_EQ(st.text, "");
    EXPECT_TRUE(st.typingEnabled);
    EXPECT_TRUE(st.testEnabled);
    // "Add Entry" keeps its state; pressing it now meets the length rule.
    EXPECT_TRUE(st.addEnabled);
    EXPECT_EQ(st.launchEnabled, c.launchAndClearEnabled);
    EXPECT_EQ(st.clearEnabled, c.launchAndClearEnabled);
    Display().ExpectAlert(kTooShort, 0);
    ClickAdd();
}

INSTANTIATE_TEST_SUITE_P(Answers, ClearTest,
                         testing::Values(ClearCase{"ThisEntryNoneStored", 0, 0, {0, 0}, false},
                                         ClearCase{"ThisEntryTwoStored", 2, 0, {2, 0}, true},
                                         ClearCase{"AllEntries", 2, 1, {0, 0}, false}),
                         [](const testing::TestParamInfo<ClearCase>& param) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // letters, digits and underscores but no spaces.
                             return std::string(param.param.name);
                         });

TEST_F(PatternStoreTest, NewReferenceAfterClearingEverything)
{
    StartPanel(kRecordPatterns);
    // Ten keys, four more than the next word, so a reference overwritten just in part would keep
    // codes in slots 6 to 9.
    AddLearningEntry("longerword");
    ClearWith(1);
    // The new reference replaces the old one in all its slots, so a shorter word repeats.
    AddLearningEntry("short1");
    AddLearningEntry("short1");
    EXPECT_EQ(Snapshot().PatternCount(), 2);
    // Slot 6 is the first one behind the new word. A leftover code there would have made the
    // second "short1" a mismatch.
    EXPECT_EQ(Snapshot().ReferenceKeys()[6], 0);
    EXPECT_EQ(Snapshot().ReferenceInputCount(), 10);
}

TEST_F(PatternStoreTest, FullStoreRefusesLearningEntriesButNotTestEntries)
{
    StartPanel(kRecordPatterns);
    // Each entry repeats the same word, because any other would be refused by the reference check
    // and the store would not fill up.
    for (int32 n = 0; n < kMaxPatterns; n++) {
        AddLearningEntry("abcdef");
    }
    PatternStore s = Snapshot();
    ASSERT_EQ(s.PatternCount(), 50);
    std::vector<int32> lastRow(s.Rows()[49], s.Rows()[49] + kRowSlots);
    const size_t countsBefore = Counts().size();

    // The full-store alert comes before the length rule: only it is shown.
    Type("abc");
    Display().ExpectAlert(kStoreFull, 0);
    ClickAdd();
    s = Snapshot();
    EXPECT_EQ(s.PatternCount(), 50);
    // One past the last row, whose index is 49. Writing an entry at this position would go outside
    // the table, so the refusal has to come before any row is touched.
    EXPECT_EQ(s.NextRow(), 50);
    EXPECT_EQ(s.PressCount(), 0);
    EXPECT_EQ(std::vector<int32>(s.Rows()[49], s.Rows()[49] + kRowSlots), lastRow);
    EXPECT_EQ(Counts().size(), countsBefore);
    ControlStates c = States();
    EXPECT_EQ(c.text, "");
    EXPECT_FALSE(c.typingEnabled);
    EXPECT_FALSE(c.addEnabled);
    const std::vector<std::string> texts = AlertTexts();
    EXPECT_EQ(texts, (std::vector<std::string>{kStartQuestion, kStoreFull}));
    // The title and the button are read from the alert's record, as AlertTexts() gives the texts
    // alone.
    for (const bkit::HeadlessBackend::AlertRecord& alert : Display().AlertsShown()) {
        if (alert.info.text == kStoreFull) {
            EXPECT_EQ(alert.info.title, "Add menu alert");
            EXPECT_EQ(alert.info.buttons, std::vector<std::string>{"OK"});
        }
    }

    // A test entry needs no row, and leaves the reference alone.
    std::vector<int32> reference(s.ReferenceKeys(), s.ReferenceKeys() + kMaxKeys);
    // The refusal left the field disabled, and the clear enables it again. Without this step the
    // keys typed below would be ignored.
    ClearWith(0);
    Locked([&] { view->test_check_box->SetValue(1); });
    // Differs from the stored "abcdef" on purpose: a test entry is not compared with the
    // reference.
    Type("qwerty");
    ClickAdd();
    s = Snapshot();
    EXPECT_EQ(s.PatternCount(), 50);
    EXPECT_EQ(s.InputCount(), 10);
    EXPECT_NE(s.TestVector()[0], 0);
    EXPECT_EQ(std::vector<int32>(s.ReferenceKeys(), s.ReferenceKeys() + kMaxKeys), reference);
    EXPECT_EQ(s.ReferenceInputCount(), 10);
    // The report still gives 50 patterns, so a test entry does not add to the count.
    EXPECT_EQ(Counts().back(), (std::pair<int32, int32>{50, 0}));
}

} // namespace
