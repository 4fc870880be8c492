// Test vectors that no person typed, through the real server: each is refused with advice and
// never scored, and the replay memory follows the network it belongs to across restarts.
#include "ServerFixture.h"

#include <ServiceProtocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace server_test;

namespace {

// Row r of the rows, as a test vector.
std::vector<int32> Row(const std::vector<int32>& rows, int r)
{
    // The rows lie end to end in one flat vector, so row 3 runs from slot 3 * kRequestRowSlots up
    // to, not including, 4 * kRequestRowSlots. The copy is unchecked: r must be a row that exists.
    std::vector<int32> v(rows.begin() + r * kRequestRowSlots,
                         rows.begin() + (r + 1) * kRequestRowSlots);
    v[19] = 0; // the target is not a timing value
    return v;
}

// Takes its vector by value and hands back the edited copy, so one row or typed entry can serve as
// the base of many cases without any of them disturbing another.
std::vector<int32> Changed(std::vector<int32> v, const std::function<void(std::vector<int32>&)>& f)
{
    f(v);
    return v;
}

// The vector's 18 timing values in reverse order.
std::vector<int32> Reversed(std::vector<int32> v)
{
    // Only the first 18 slots move; the slots behind them keep their places. The set of values
    // stays the same, which is what makes the result a reordering and not a new entry.
    std::reverse(v.begin(), v.begin() + 18);
    return v;
}

void Append(const std::string& path, const std::string& bytes)
{
    // The stream closes when the function returns, so the bytes are in the file before the caller
    // starts a server that reads it.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

} // namespace

class RefusedVector : public ServerFixture {
protected:
    // The tests append to, overwrite or delete this file only while no server is running, so each
    // change is met at the next start.
    std::string ReplayFile() const { return fState + "/replay.vrpl"; }

    // Sends the vector and checks that it is refused: the reply starts with `reply` and the
    // notification is an error that says what to do, with no verdict.
    void ExpectRefused(const std::vector<int32>& vector, const std::string& reply)
    {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the reply may say more after the expected words.
        std::string text = Send(ThinkRequest(vector));
        EXPECT_EQ(text.rfind(reply, 0), 0u) << text;
        BMessage note;
        // Waiting for either kind of message lets a wrongly scored vector show up as a result
        // here, with its score in the failure text, instead of as a timeout. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &note));
        ASSERT_EQ(note.what, MSG_SERVER_ERROR) << "scored: " << note.GetDouble(FIELD_I_THINK, -1);
        std::string advice = note.GetString(FIELD_VELTRANA_ERR, "");
        EXPECT_NE(advice.find("Type your word"), std::string::npos) << advice;
    }
};

TEST_F(RefusedVector, VectorsNoPersonTypedAreRefusedAndTypedOnesAreScored)
{
    ASSERT_TRUE(StartServer());
    const std::vector<int32> rows = PatternRows(30);
    ASSERT_TRUE(Train(rows));
    const std::vector<int32> typed = TestVector(300);

    struct Case {
        const char* name;
        std::vector<int32> vector;
        const char* reply; // nullptr: scored
    };
    // Slots are microseconds and replies are seconds, so 5000001 reads as 5.000001 s. Slots 0, 1,
    // 3 and 5 hold keys 1 to 4; slots 2, 4 and 6 are the latencies before keys 2 to 4, counted
    // from the release of the key before. With v[6] = -v[3] - 1, key 4 goes down 1 us before key 3
    // did, which is refused; v[2] = -v[0] puts keys 1 and 2 at the same instant, which is allowed.
    // The order of the cases matters: the last ones need the typed entry to have been scored
    // first.
    const std::vector<Case> cases = {
        {"all zeros", std::vector<int32>(kRequestRowSlots, 0),
         "[ERROR] The test entry is empty: every timing value is 0"},
        {"first hold 0", Changed(typed, [](auto& v) { v[0] = 0; }),
         "[ERROR] The test entry holds key 1 for 0 s"},
        {"negative hold", Changed(typed, [](auto& v) { v[5] = -10; }),
         "[ERROR] The test entry holds key 4 for -0.00001 s"},
        {"hold over 5 s", Changed(typed, [](auto& v) { v[3] = 5000001; }),
         "[ERROR] The test entry holds key 3 for 5.000001 s"},
        {"latency over 60 s", Changed(typed, [](auto& v) { v[4] = 60000001; }),
         "[ERROR] The test entry has a latency of 60.000001 s before key 3"},
        {"latency under -5 s", Changed(typed, [](auto& v) { v[2] = -5000001; }),
         "[ERROR] The test entry has a latency of -5.000001 s before key 2"},
        {"a key down before the one before it", Changed(typed, [](auto& v) { v[6] = -v[3] - 1; }),
         "[ERROR] The test entry presses key 4 before key 3"},
        {"an owner training pattern", Row(rows, 0),
         "[ERROR] The test entry repeats a training entry exactly"},
        {"a training pattern 1 us off everywhere",
         Changed(Row(rows, 3),
                 [](auto& v) {
                     // A shift of 1 us in every value still counts as an exact repeat, while 2 us
                     // in a single value, further down, gets the copy message instead.
                     for (int i = 0; i < 18; i++) {
                         v[i] += i % 2 == 0 ? 1 : -1;
                     }
                 }),
         "[ERROR] The test entry repeats a training entry exactly"},
        {"an impostor training pattern", Row(rows, 40),
         "[ERROR] The test entry repeats a training entry exactly"},
        // The slot behind the inputs is not sent, so it cannot tell a copy apart.
        {"a training pattern with another last key",
         Changed(Row(rows, 7), [](auto& v) { v[18] += 5000; }),
         "[ERROR] The test entry repeats a training entry exactly"},
        // Closer to a training pattern than typed entries come, by a little or by a factor.
        {"a training pattern 2 us off in one value",
         Changed(Row(rows, 3), [](auto& v) { v[9] += 2; }),
         "[ERROR] The test entry is a copy of a training entry"},
        {"a training pattern x0.9, 1 ms off",
         Changed(Row(rows, 5),
                 [](auto& v) {
                     // Scaled first, then moved by 1000 us up or down in turn: 100000 becomes
                     // 90000, then 91000 in an even slot or 89000 in an odd one.
                     for (int i = 0; i < 18; i++) {
                         v[i] = v[i] * 9 / 10 + (i % 2 == 0 ? 1000 : -1000);
                     }
                 }),
         "[ERROR] The test entry is a copy of a training entry"},
        // The values of a training pattern in another order.
        {"a training pattern reversed", Reversed(Row(rows, 2)),
         "[ERROR] The test entry reorders the timings of a training entry"},
        {"an impostor training pattern shuffled",
         Changed(Row(rows, 41),
                 [](auto& v) {
                     // A fixed seed gives the same shuffle in every run.
                     std::mt19937_64 rng(3);
                     std::shuffle(v.begin(), v.begin() + 18, rng);
                 }),
         "[ERROR] The test entry reorders the timings of a training entry"},
        // Edges of what a person can type.
        {"keys pressed at the same microsecond", Changed(typed, [](auto& v) { v[2] = -v[0]; }),
         nullptr},
        {"a hold of 5 s", Changed(typed, [](auto& v) { v[1] = 5000000; }), nullptr},
        {"a pause of 60 s", Changed(typed, [](auto& v) { v[8] = 60000000; }), nullptr},
        {"a typed entry", typed, nullptr},
        {"the typed entry again", typed, "[ERROR] The test entry repeats an entry already tested"},
        {"the typed entry 1 us off", Changed(typed, [](auto& v) { v[11] += 1; }),
         "[ERROR] The test entry repeats an entry already tested"},
        {"the typed entry 0.5 ms off",
         Changed(typed,
                 [](auto& v) {
                     for (int i = 0; i < 18; i++) {
                         v[i] += i % 2 == 0 ? 500 : -500;
                     }
                 }),
         "[ERROR] The test entry is a copy of an entry already tested"},
        {"the typed entry reversed", Reversed(typed),
         "[ERROR] The test entry reorders the timings of an entry already tested"},
    };
    for (const Case& c : cases) {
        // Failures inside ExpectRefused point at the helper's own lines; the trace adds which case
        // was running.
        SCOPED_TRACE(c.name);
        if (c.reply != nullptr) {
            ExpectRefused(c.vector, c.reply);
        } else {
            // Only the success of the call counts; the score itself is not compared with anything.
            double score = -1;
            EXPECT_TRUE(Think(c.vector, &score));
        }
    }

    // The owner's fresh entries are never taken for reordered copies, however many are tested.
    for (uint64_t seed = 400; seed < 440; seed++) {
        // A fresh entry may be scored or refused for some other reason; only the reordering
        // message is ruled out. Its notification is taken here so that it is not left waiting for
        // a later check.
        SCOPED_TRACE("fresh entry " + std::to_string(seed));
        const std::string text = Send(ThinkRequest(TestVector(seed)));
        EXPECT_EQ(text.find("reorders"), std::string::npos) << text;
        BMessage note;
        ASSERT_TRUE(Next({MSG_SERVER_ERROR, MSG_THINK_RESULT}, &note));
    }

    SCOPED_TRACE("after a restart");
    StopServer();
    ASSERT_TRUE(StartServer());
    // Rows 12 and 13 were not sent before the restart, so these refusals cannot rest on an earlier
    // test of them.
    ExpectRefused(Row(rows, 12), "[ERROR] The test entry repeats a training entry exactly");
    ExpectRefused(typed, "[ERROR] The test entry repeats an entry already tested");
    ExpectRefused(Reversed(Row(rows, 13)),
                  "[ERROR] The test entry reorders the timings of a training entry");
    // Depends on the loop above, which tested seed 401 before the restart.
    ExpectRefused(Reversed(TestVector(401)),
                  "[ERROR] The test entry reorders the timings of an entry already tested");

    SCOPED_TRACE("after another training");
    const std::vector<int32> other = PatternRows(31);
    ASSERT_TRUE(Train(other));
    double score = -1;
    // The same vector was refused as already tested just before this training, so a score now
    // shows that the tested entries went with the old network.
    EXPECT_TRUE(Think(typed, &score)) << "a new network has tested nothing yet";
    EXPECT_TRUE(Think(Row(rows, 40), &score)) << "nor been trained on the old rows";
    ExpectRefused(Row(other, 30), "[ERROR] The test entry repeats a training entry exactly");
}

TEST_F(RefusedVector, ADamagedReplayMemoryStartsAgainAndATornRecordIsDropped)
{
    ASSERT_TRUE(StartServer());
    const std::vector<int32> rows = PatternRows(32);
    ASSERT_TRUE(Train(rows));
    double score = -1;
    ASSERT_TRUE(Think(TestVector(320), &score));
    StopServer();

    // A record cut short by a crash: the whole records before it stay.
    Append(ReplayFile(), "torn");
    ASSERT_TRUE(StartServer());
    EXPECT_NE(LogText().find("a torn record dropped"), std::string::npos) << LogText();
    ExpectRefused(TestVector(320), "[ERROR] The test entry repeats an entry already tested");
    // This record is written after the torn bytes were dropped. The restart below proves it can be
    // read back, which leftover bytes in front of it could prevent.
    ASSERT_TRUE(Think(TestVector(321), &score)) << "records append after the dropped one";
    StopServer();
    ASSERT_TRUE(StartServer());
    ExpectRefused(TestVector(321), "[ERROR] The test entry repeats an entry already tested");
    StopServer();

    // A file that is not a replay memory: the network still answers, with a new memory.
    std::ofstream(ReplayFile(), std::ios::trunc) << "not a replay memory";
    ASSERT_TRUE(StartServer());
    EXPECT_NE(LogText().find("is damaged; starting a new one"), std::string::npos) << LogText();
    // This vector was refused before the file was overwritten. Being scored now shows the old
    // memory is gone, and the refusal that follows shows the new one is recording.
    ASSERT_TRUE(Think(TestVector(320), &score));
    ExpectRefused(TestVector(320), "[ERROR] The test entry repeats an entry already tested");
}

TEST_F(RefusedVector, NeitherAKillBetweenTheTwoFilesNorADamagedReplayMemoryLetsATrainingEntryIn)
{
    ASSERT_TRUE(StartServer());
    // This first network and its tested entry leave a replay file on disk, the one that will be
    // out of date after the kill.
    ASSERT_TRUE(Train(PatternRows(33)));
    double score = -1;
    ASSERT_TRUE(Think(TestVector(330), &score));
    StopServer();

    // This server is killed once the new network is saved, before its replay memory is: the
    // replay file on disk is still the previous network's.
    ASSERT_TRUE(StartServerWithFaults({"VELTRANA_FAULT=kill-before-replay-memory"}));
    const std::vector<int32> rows = PatternRows(34);
    ASSERT_TRUE(Train(rows));
    std::optional<process::ExitStatus> status = fServer->Wait(60 * kSecond);
    // An ordinary exit, another signal or no end within 60 s fails here: the checks below mean
    // something only if the fault really struck.
    ASSERT_TRUE(status && !status->exited && status->code == SIGKILL);
    // The process has already ended, so its handle is dropped directly instead of through
    // StopServer, making room for the next start.
    fServer.reset();

    const std::vector<int32> nearCopy = Changed(Row(rows, 3), [](auto& v) {
        for (int i = 0; i < 18; i++) {
            v[i] += i % 2 == 0 ? 300 : -300;
        }
    });
    // Run against three states of the replay file: left from another network, damaged, and
    // deleted. Every vector in it must be refused, so no run scores an entry that could affect the
    // next.
    auto expectTrainingEntriesRefused = [&] {
        ExpectRefused(Row(rows, 0), "[ERROR] The test entry repeats a training entry exactly");
        ExpectRefused(Row(rows, 30), "[ERROR] The test entry repeats a training entry exactly");
        ExpectRefused(nearCopy, "[ERROR] The test entry is a copy of a training entry");
        ExpectRefused(Reversed(Row(rows, 5)),
                      "[ERROR] The test entry reorders the timings of a training entry");
    };
    ASSERT_TRUE(StartServer());
    EXPECT_NE(LogText().find("belongs to another network"), std::string::npos) << LogText();
    expectTrainingEntriesRefused();
    StopServer();

    std::ofstream(ReplayFile(), std::ios::trunc) << "damaged";
    ASSERT_TRUE(StartServer());
    EXPECT_NE(LogText().find("is damaged; starting a new one"), std::string::npos) << LogText();
    expectTrainingEntriesRefused();
    StopServer();

    ::unlink(ReplayFile().c_str());
    // With the file deleted, knowledge of the training entries has to come from something stored
    // outside it.
    ASSERT_TRUE(StartServer());
    expectTrainingEntriesRefused();
}
