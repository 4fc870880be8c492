// The owner's reference follows the owner's clearly accepted entries: what joins and how far one
// entry moves it, its file, and the server that adapts while it answers tests.
#include "ServerFixture.h"

#include <AdaptiveRun.h>

#include <Network.h>
#include <OwnerAdaptation.h>
#include <ServiceProtocol.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace server_test {
namespace {

using veltrana::AdaptOptions;
using veltrana::OwnerAdaptation;
using veltrana::OwnerGate;
using veltrana::OwnerReference;

constexpr int kInputs = 18;

// 25 owner rows around 1.0 (spread about 0.1) and 25 impostor rows around 2.0.
struct Rows {
    std::vector<double> values;
    std::vector<bool> owner;
};
Rows MakeRows()
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 0.12);
    std::vector<double> values;
    std::vector<bool> owner;
    for (int r = 0; r < 50; r++) {
        for (int i = 0; i < kInputs; i++) {
            values.push_back((r < 25 ? 1.0 : 2.0) + noise(rng));
        }
        owner.push_back(r < 25);
    }
    return {values, owner};
}

// An entry `shift` spreads of the gate from its centre on every value; with `rhythm`, up on the
// even values and down on the odd ones, so that a change of tempo brings it hardly nearer and its
// distance is about |shift|.
std::vector<double> Shifted(const OwnerReference& gate, double shift, bool rhythm = false)
{
    std::vector<double> x(kInputs);
    for (int i = 0; i < kInputs; i++) {
        x[i] = gate.Centre()[i] + (rhythm && i % 2 == 1 ? -shift : shift) * gate.Spread()[i];
    }
    return x;
}

// A fresh reference with its file written.
std::unique_ptr<OwnerAdaptation> Started(const std::string& path, uint64_t network,
                                         const OwnerReference& enrolled,
                                         const AdaptOptions& options)
{
    std::unique_ptr<OwnerAdaptation> reference =
        OwnerAdaptation::Start(path, network, enrolled, options);
    std::string message;
    reference->Save(&message);
    return reference;
}

class Reference : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/adaptation-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        fPath = fFolder + "/reference.vref";
    }
    void TearDown() override { eval::RemoveFolder(fFolder); }

    std::string fFolder;
    std::string fPath;
    const Rows fRows = MakeRows();
    const OwnerReference fRef = OwnerReference::Fit(kInputs, fRows.values.data(), fRows.owner);
    const OwnerGate fGate =
        OwnerGate::Fit(veltrana::GateOptions{}, fRef, fRows.values.data(), fRows.owner, {});
    // The network's logit at the owner's expected level.
    const double kAgrees = 1.0;
};

TEST_F(Reference, OnlyEntriesAcceptedWithTheMarginJoinAndOneMovesTheCentreABoundedStep)
{
    std::string message;
    AdaptOptions options;
    auto reference = Started(fPath, 42, fRef, options);
    const double close = 0.5 * options.margin * fRef.OwnerDistance();
    struct Case {
        const char* what;
        double shift;
        double logit;
        double verdict;
        bool joins;
    };
    // The entry's distance in spreads is about |shift| here, since it is that far on every value,
    // in no tempo's direction.
    const Case cases[] = {
        {"close, accepted, network agrees", close, kAgrees, 0.95, true},
        {"close but refused", close, kAgrees, 0.85, false},
        {"accepted narrowly: beyond the margin", 1.4 * options.margin * fRef.OwnerDistance(),
         kAgrees, 0.95, false},
        {"close, but the network disagrees", close, -5.0, 0.95, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<const OwnerReference> before = reference->Reference();
        const std::vector<double> x = Shifted(*before, c.shift, true);
        EXPECT_NEAR(before->DistanceAtEitherTempo(x.data()), c.shift, 0.15 * c.shift);
        EXPECT_EQ(reference->Learn(fGate, *before, c.logit, x.data(), c.verdict), c.joins);
        EXPECT_EQ(reference->Reference()->Centre() != before->Centre(), c.joins);
    }
    EXPECT_EQ(reference->Learned(), 1u);

    // The centre moves toward the median of the last three joined entries, each counted at most
    // maxStep spreads away: whatever an entry's values, the centre moves at most rate * maxStep
    // spreads on any value, and one far entry after two of the owner's moves it not at all. Here
    // the margin is out of the way so that a far entry joins.
    AdaptOptions open = options;
    open.margin = 1e9;
    open.networkAgree = -1e9;
    auto lax = Started(fPath, 43, fRef, open);
    struct Step {
        const char* what;
        double shift;      // The entry, in spreads from the centre on every value.
        double movedShare; // How far the centre moves, in spreads over rate.
    };
    const Step steps[] = {
        {"an owner's entry at the centre", 0.0, 0.0},
        {"another: the median of the two", 0.0, 0.0},
        {"a far entry after two of the owner's", 50.0, 0.0},
        {"a second far one in a row: two of three far on one side", 50.0, open.maxStep},
        {"a far one on the other side: two of three still on the first", -50.0, open.maxStep},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::shared_ptr<const OwnerReference> before = lax->Reference();
        const std::vector<double> x = Shifted(*before, step.shift);
        ASSERT_TRUE(lax->Learn(fGate, *before, kAgrees, x.data(), 0.95));
        for (int i = 0; i < kInputs; i++) {
            const double moved = lax->Reference()->Centre()[i] - before->Centre()[i];
            EXPECT_LE(std::fabs(moved),
                      open.rate * open.maxStep * before->Spread()[i] * (1 + 1e-12));
            EXPECT_NEAR(moved, open.rate * step.movedShare * before->Spread()[i], 1e-9);
        }
        // The spread and the distances that scale the gate stay the enrolment's.
        EXPECT_EQ(lax->Reference()->Spread(), fRef.Spread());
        EXPECT_EQ(lax->Reference()->OwnerDistance(), fRef.OwnerDistance());
    }

    // The verdict is the gate's until the centre moves, then its odds are lowered by
    // exp(stricter).
    auto strict = Started(fPath, 46, fRef, options);
    const std::vector<double> probe = Shifted(fRef, close, true);
    auto odds = [](double p) { return std::log(p / (1.0 - p)); };
    const double gate = fGate.Verdict(*strict->Reference(), kAgrees, probe.data());
    EXPECT_EQ(strict->Verdict(fGate, *strict->Reference(), kAgrees, probe.data()), gate);
    ASSERT_TRUE(strict->Learn(fGate, *strict->Reference(), kAgrees, probe.data(), 0.95));
    const std::shared_ptr<const OwnerReference> adapted = strict->Reference();
    EXPECT_NEAR(odds(strict->Verdict(fGate, *adapted, kAgrees, probe.data())),
                odds(fGate.Verdict(*adapted, kAgrees, probe.data())) - options.stricter, 1e-9);

    // Once the centre has moved, a copy of it is refused like a copy of the training's centre,
    // exact or with a little noise, while the owner's typical entries are not.
    const std::shared_ptr<const OwnerReference> moved = reference->Reference();
    EXPECT_FALSE(reference->ImitatesCentre(*moved, Shifted(*moved, 1.0, true).data()));
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> imitation = moved->Centre();
    for (int i = 0; i < kInputs; i++) {
        imitation[i] += noise(rng) * moved->Spread()[i];
    }
    EXPECT_TRUE(reference->ImitatesCentre(*moved, moved->Centre().data()));
    EXPECT_TRUE(reference->ImitatesCentre(*moved, imitation.data()));
    // An owner who has grown steadier since the enrolment, as people do over later sittings,
    // types close to the centre that followed them: entries at half the enrolment's spread
    // around it are never taken for copies of it.
    int taken = 0;
    for (int k = 0; k < 500; k++) {
        std::vector<double> steady = moved->Centre();
        for (int i = 0; i < kInputs; i++) {
            steady[i] += 0.5 * 0.12 * std::normal_distribution<double>(0.0, 1.0)(rng);
        }
        taken += reference->ImitatesCentre(*moved, steady.data()) ? 1 : 0;
    }
    EXPECT_EQ(taken, 0) << "of 500 entries of a steadier owner";
    auto fresh = Started(fPath, 45, fRef, options);
    EXPECT_FALSE(fresh->ImitatesCentre(*fresh->Reference(), fRef.Centre().data()))
        << "the training's centre is the reference's own check";

    AdaptOptions off = options;
    off.enabled = false;
    auto fixed = Started(fPath, 44, fRef, off);
    const std::vector<double> x = Shifted(fRef, close);
    EXPECT_FALSE(fixed->Learn(fGate, *fixed->Reference(), kAgrees, x.data(), 0.95));
    EXPECT_EQ(fixed->Reference()->Centre(), fRef.Centre());
}

// Learns `count` entries drifting by 0.05 spreads each, all joining.
void Drift(const OwnerGate& scale, OwnerAdaptation* reference, int count)
{
    for (int k = 0; k < count; k++) {
        const std::shared_ptr<const OwnerReference> gate = reference->Reference();
        std::vector<double> x = Shifted(*gate, 0.05 * (k % 5 + 1));
        ASSERT_TRUE(reference->Learn(scale, *gate, 1.0, x.data(), 0.95));
    }
}

TEST_F(Reference, TheFileGivesBackTheSameReferenceAndRefusesWhatIsDamaged)
{
    std::string message;
    const AdaptOptions options;
    std::vector<double> adapted;
    {
        auto reference = Started(fPath, 42, fRef, options);
        Drift(fGate, reference.get(), 30);
        adapted = reference->Reference()->Centre();
        ASSERT_NE(adapted, fRef.Centre());
    }
    {
        auto reopened = OwnerAdaptation::Open(fPath, 42, fRef, options, &message);
        EXPECT_EQ(reopened->Reference()->Centre(), adapted) << message;
        EXPECT_EQ(reopened->Learned(), 30u);
        // Reopening rewrites the file with its last record; it goes on from there.
        Drift(fGate, reopened.get(), 5);
        adapted = reopened->Reference()->Centre();
    }
    {
        auto again = OwnerAdaptation::Open(fPath, 42, fRef, options, &message);
        EXPECT_EQ(again->Reference()->Centre(), adapted) << message;
        EXPECT_EQ(again->Learned(), 35u);
    }
    // The evaluation's forger reads the same centre out of the file.
    std::vector<double> read;
    int32_t learned = 0;
    std::string why;
    ASSERT_TRUE(eval::ReadAdaptedCentre(fPath, kInputs, &read, &learned, &why)) << why;
    EXPECT_EQ(learned, 35);
    ASSERT_EQ(read.size(), adapted.size());
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_DOUBLE_EQ(read[i], adapted[i] * INPUT_SCALE);
    }
    // The file keeps the latest entries the next pulls take their median over: a reference
    // reopened goes on exactly as one that was never closed.
    {
        auto kept = Started(fFolder + "/kept.vref", 42, fRef, options);
        Drift(fGate, kept.get(), 35);
        Drift(fGate, kept.get(), 7);
        auto reopened = OwnerAdaptation::Open(fPath, 42, fRef, options, &message);
        Drift(fGate, reopened.get(), 7);
        EXPECT_EQ(reopened->Reference()->Centre(), kept->Reference()->Centre());
    }
    // Another network's reference is not this one's.
    auto other = OwnerAdaptation::Open(fPath, 43, fRef, options, &message);
    EXPECT_EQ(other->Reference()->Centre(), fRef.Centre());
    EXPECT_NE(message.find("another network"), std::string::npos) << message;

    // Damage: a flipped byte in the header loses the adaptation; in a record, that record and
    // those after it are refused, the ones before kept; a torn last record is dropped.
    const size_t header = 28;
    const size_t record = 4 + 2 * kInputs * 8 + 8;
    std::vector<std::vector<double>> centres;
    {
        auto reference = Started(fPath, 42, fRef, options);
        for (int k = 0; k < 4; k++) {
            Drift(fGate, reference.get(), 1);
            centres.push_back(reference->Reference()->Centre());
        }
    }
    const std::vector<uint8_t> whole = ReadBytes(fPath);
    ASSERT_EQ(whole.size(), header + 4 * record);
    struct Case {
        const char* what;
        size_t flip; // A byte to flip, or none.
        size_t keep; // The bytes kept.
        uint32_t learned;
    };
    const Case cases[] = {
        {"header", 10, whole.size(), 0},
        {"third record", header + 2 * record + 40, whole.size(), 2},
        {"torn last record", SIZE_MAX, whole.size() - 7, 3},
        {"whole", SIZE_MAX, whole.size(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(c.keep));
        if (c.flip != SIZE_MAX) {
            bytes[c.flip] ^= 0x40;
        }
        std::ofstream(fPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        auto loaded = OwnerAdaptation::Open(fPath, 42, fRef, options, &message);
        EXPECT_EQ(loaded->Learned(), c.learned) << message;
        EXPECT_EQ(loaded->Reference()->Centre(),
                  c.learned == 0 ? fRef.Centre() : centres[c.learned - 1]);
    }
}

TEST_F(Reference, ARetiredReferenceNoLongerWritesTheFile)
{
    std::string message;
    auto old = Started(fPath, 1, fRef, AdaptOptions{});
    old->Retire();
    auto fresh = Started(fPath, 2, fRef, AdaptOptions{});
    Drift(fGate, old.get(), 3);
    auto loaded = OwnerAdaptation::Open(fPath, 2, fRef, AdaptOptions{}, &message);
    EXPECT_EQ(loaded->Learned(), 0u) << message;
    EXPECT_NE(message.find("loaded"), std::string::npos) << message;
}

// The server, with the fixture's owner (holds about 90 ms, latencies about 140 ms) drifting
// toward faster typing by 0.05 ms on every value at each entry: after 400 entries 20 ms faster,
// about three of the owner's spreads.
std::vector<int32> Drifting(int entry)
{
    std::vector<int32> v = TestVector(5000 + static_cast<uint64_t>(entry));
    for (int slot = 0; slot < 19; slot++) {
        v[slot] -= static_cast<int32>(50 * entry);
    }
    return v;
}

class AdaptingServer : public ServerFixture {
protected:
    // Tests the entries from `first` to before `last`; how many were accepted. An entry the
    // server refuses as not typed counts as refused, as it does for a person.
    ::testing::AssertionResult Accepted(int first, int last, int* accepted,
                                        std::vector<int32> (*entry)(int) = Drifting)
    {
        *accepted = 0;
        for (int k = first; k < last; k++) {
            const std::string text = Send(ThinkRequest(entry(k)));
            BMessage note;
            ::testing::AssertionResult ok = Next({MSG_THINK_RESULT, MSG_SERVER_ERROR}, &note);
            if (!ok) {
                return ok << " (entry " << k << ")";
            }
            if (note.what == MSG_SERVER_ERROR) {
                if (text.rfind("[ERROR] The test entry", 0) != 0) {
                    return ::testing::AssertionFailure() << "entry " << k << ": " << text;
                }
                continue;
            }
            *accepted += note.GetDouble(FIELD_I_THINK, 0.0) > ACCEPTANCE_THRESHOLD ? 1 : 0;
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(AdaptingServer, ADriftingOwnerIsAcceptedAtTheEndOnlyWithAdaptationAndAfterARestart)
{
    const std::vector<int32> rows = PatternRows(1);
    int early = 0;
    int late = 0;
    // Without adaptation the drift takes the owner out of the reference.
    ASSERT_TRUE(StartServer({}, {"--no-adapt"}));
    ASSERT_TRUE(Train(rows));
    ASSERT_TRUE(Accepted(0, 20, &early));
    ASSERT_TRUE(Accepted(380, 400, &late));
    EXPECT_GE(early, 16);
    EXPECT_LE(late, 4);
    StopServer();

    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(rows));
    ASSERT_TRUE(Accepted(0, 380, &early));
    ASSERT_TRUE(Accepted(380, 400, &late));
    EXPECT_GE(early, 340);
    EXPECT_GE(late, 12);
    // The adapted reference outlives the server: the next entries are accepted as before.
    StopServer();
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Accepted(400, 420, &late));
    EXPECT_GE(late, 12);
    EXPECT_NE(LogText().find("loaded the owner's reference"), std::string::npos) << LogText();

    // None of the owner's own entries was taken for a copy of the centre that followed them.
    EXPECT_EQ(LogText().find("closer to the average of your accepted entries"), std::string::npos)
        << LogText();

    // Whoever reads the state folder has the adapted centre (the last record of its file) and
    // the entries tested: neither is let in, as it is or with a little jitter.
    const std::vector<uint8_t> file = ReadBytes(fState + "/reference.vref");
    const size_t record = 4 + 2 * 18 * 8 + 8;
    ASSERT_GE(file.size(), 28 + record);
    std::vector<int32> centre(kRequestRowSlots, 0);
    for (int i = 0; i < 18; i++) {
        double v = 0.0;
        std::memcpy(&v, file.data() + file.size() - record + 4 + 8 * i, sizeof v);
        centre[i] = static_cast<int32>(std::lround(v * INPUT_SCALE));
    }
    centre[18] = Drifting(419)[18];
    std::vector<int32> jittered = Drifting(419);
    for (int slot = 0; slot < 19; slot++) {
        jittered[slot] += slot % 2 == 0 ? 150 : -150;
    }
    struct Copy {
        const char* what;
        std::vector<int32> vector;
        const char* refusal;
    };
    const Copy copies[] = {
        {"the adapted centre", centre,
         "[ERROR] The test entry imitates the average of your accepted entries"},
        {"an entry tested last, jittered", jittered,
         "[ERROR] The test entry is a copy of an entry already tested"},
    };
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.what);
        bool refused = false;
        EXPECT_EQ(Send(ThinkRequest(c.vector), &refused), c.refusal);
        EXPECT_TRUE(refused);
        BMessage error;
        EXPECT_TRUE(Next({MSG_SERVER_ERROR}, &error));
    }

    // A new training starts afresh from its own enrolment.
    ASSERT_TRUE(Train(rows));
    ASSERT_TRUE(Accepted(420, 440, &late));
    EXPECT_LE(late, 4);
}

// An impostor close to the owner in another rhythm (holds about 98 ms, latencies about 124
// ms), not always refused.
std::vector<int32> CloseImpostor(int entry)
{
    std::vector<int32> owner = TestVector(9000 + static_cast<uint64_t>(entry));
    std::vector<int32> other = TestVector(9000 + static_cast<uint64_t>(entry), 10, false);
    std::vector<int32> v(owner.size(), 0);
    for (int slot = 0; slot < 19; slot++) {
        const bool hold = slot == 0 || slot % 2 == 1;
        const double w = hold ? 0.2 : -0.2;
        v[slot] = static_cast<int32>((1.0 - w) * owner[slot] + w * other[slot]);
    }
    return v;
}

// The impostor's lucky first entry: one of the owner's.
std::vector<int32> LetInOnceThenOwn(int entry)
{
    return entry == 0 ? TestVector(8000) : CloseImpostor(entry);
}

TEST_F(AdaptingServer, AnImpostorLetInOnceGainsNothingForTheirLaterEntries)
{
    const std::vector<int32> rows = PatternRows(1);
    int fixed = 0;
    int adapting = 0;
    double first = 0.0;
    ASSERT_TRUE(StartServer({}, {"--no-adapt"}));
    ASSERT_TRUE(Train(rows));
    ASSERT_TRUE(Think(LetInOnceThenOwn(0), &first));
    ASSERT_GT(first, ACCEPTANCE_THRESHOLD);
    ASSERT_TRUE(Accepted(1, 61, &fixed, LetInOnceThenOwn));
    StopServer();

    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Train(rows));
    ASSERT_TRUE(Think(LetInOnceThenOwn(0), &first));
    ASSERT_GT(first, ACCEPTANCE_THRESHOLD);
    ASSERT_TRUE(Accepted(1, 61, &adapting, LetInOnceThenOwn));
    // The impostor is let in now and then, so that adaptation could make a difference.
    EXPECT_GT(fixed, 0);
    EXPECT_LT(fixed, 45);
    EXPECT_LE(adapting, fixed);
}

} // namespace
} // namespace server_test
