// The evaluation protocols: which rows train and test each owner, the subject range, the
// resampled interval of the summary, and the in-process detector's refusals.
#include <AdaptiveRun.h>
#include <Evaluation.h>
#include <InProcessDetector.h>
#include <KeystrokeData.h>
#include <ServerProcess.h>
#include <SplitP50.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

// A data set of `subjects` subjects ("s01"...) with `reps` repetitions each, three keys; every
// repetition's timings encode its subject and number, so that a test can tell rows apart.
class SmallData : public ::testing::Test {
protected:
    void SetUp() override
    {
        fFolder = eval::MakeScratchFolder("eval-tests");
        ASSERT_FALSE(fFolder.empty());
    }
    void TearDown() override { eval::RemoveFolder(fFolder); }

    eval::KeystrokeData Write(int subjects, int reps)
    {
        std::string path = fFolder + "/data.csv";
        std::ofstream out(path);
        out << "subject,sessionIndex,rep,H.a,DD.a.b,UD.a.b,H.b,DD.b.c,UD.b.c,H.c,DD.c.Return,"
               "UD.c.Return,H.Return\n";
        for (int s = 1; s <= subjects; s++) {
            for (int r = 1; r <= reps; r++) {
                char line[256];
                double hold = 0.05 + 0.001 * s;
                double gap = 0.1 + 0.0001 * r;
                std::snprintf(line, sizeof line,
                              "s%02d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,0.2,0.1,0.08\n", s,
                              1 + (r - 1) / 10, r, hold, hold + gap, gap, hold, hold + gap, gap,
                              hold);
                out << line;
            }
        }
        out.close();
        eval::KeystrokeData data;
        std::string why;
        EXPECT_TRUE(eval::ReadKeystrokeData(path, &data, &why)) << why;
        return data;
    }

    std::string fFolder;
};

// The subject of a repetition of `data`.
int SubjectOf(const eval::KeystrokeData& data, const eval::Repetition* r)
{
    for (size_t s = 0; s < data.subjects.size(); s++) {
        const auto& reps = data.subjects[s].repetitions;
        if (r >= reps.data() && r < reps.data() + reps.size()) {
            return static_cast<int>(s);
        }
    }
    return -1;
}

// The index of a repetition within its subject.
int IndexOf(const eval::KeystrokeData& data, const eval::Repetition* r)
{
    int s = SubjectOf(data, r);
    return s < 0 ? -1 : static_cast<int>(r - data.subjects[s].repetitions.data());
}

} // namespace

TEST_F(SmallData, EveryProtocolTrainsAndTestsTheRowsItNames)
{
    const eval::KeystrokeData data = Write(12, 60);
    struct Case {
        const char* name;
        int owner;            // Owner patterns, the first ones.
        int impostorSubjects; // The next subjects in order.
        int impostorPatterns; // The first ones of each.
    };
    const Case cases[] = {
        {"p50", 25, 5, 5},
        {"one-impostor-25", 25, 1, 25},
        {"one-impostor-10", 10, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eval::SplitRule rule;
        ASSERT_TRUE(eval::FindSplitRule(c.name, &rule));
        std::vector<eval::SubjectSplit> splits = eval::SplitSubjects(data, rule);
        ASSERT_EQ(splits.size(), 12u);
        for (const eval::SubjectSplit& split : splits) {
            const int s = split.subject;
            ASSERT_EQ(split.training.size(),
                      static_cast<size_t>(c.owner + c.impostorSubjects * c.impostorPatterns));
            std::set<int> trainedOn;
            for (size_t k = 0; k < split.training.size(); k++) {
                const eval::Pattern& p = split.training[k];
                int who = SubjectOf(data, p.repetition);
                int index = IndexOf(data, p.repetition);
                trainedOn.insert(who);
                if (k < static_cast<size_t>(c.owner)) {
                    EXPECT_EQ(who, s);
                    EXPECT_EQ(index, static_cast<int>(k));
                    EXPECT_EQ(p.target, 1.0);
                } else {
                    int j = static_cast<int>(k - c.owner) / c.impostorPatterns;
                    EXPECT_EQ(who, (s + 1 + j) % 12) << "the next subjects, wrapping round";
                    EXPECT_EQ(index, static_cast<int>(k - c.owner) % c.impostorPatterns);
                    EXPECT_EQ(p.target, 0.0);
                }
            }
            // The owner's last half.
            ASSERT_EQ(split.genuine.size(), 30u);
            for (size_t k = 0; k < split.genuine.size(); k++) {
                EXPECT_EQ(SubjectOf(data, split.genuine[k]), s);
                EXPECT_EQ(IndexOf(data, split.genuine[k]), static_cast<int>(30 + k));
            }
            // Five of every subject not in the training, and none of those in it.
            const size_t unseen = 12 - 1 - static_cast<size_t>(c.impostorSubjects);
            ASSERT_EQ(split.impostors.size(), 5 * unseen);
            for (const eval::Repetition* r : split.impostors) {
                EXPECT_EQ(trainedOn.count(SubjectOf(data, r)), 0u);
                EXPECT_LT(IndexOf(data, r), 5);
            }
        }
    }
    eval::SplitRule rule;
    EXPECT_FALSE(eval::FindSplitRule("p51", &rule));
}

// Records the order of the tests and accepts the owner's entries alone, or refuses them.
class Recorder : public eval::Detector {
public:
    Recorder(const eval::KeystrokeData& data, bool refuseOwner)
        : fData(data), fRefuseOwner(refuseOwner)
    {
    }
    bool Train(const eval::KeystrokeData&, const eval::SubjectSplit& split, std::string*) override
    {
        fOwner = split.subject;
        trainings++;
        return true;
    }
    bool Score(const eval::KeystrokeData&, const eval::Repetition& test, double* score,
               std::string* why) override
    {
        const bool owner = SubjectOf(fData, &test) == fOwner;
        if (fOwner == 0) {
            tests.push_back(&test);
        }
        fRefused = owner && fRefuseOwner;
        *why = "refused";
        *score = owner ? 1.0 : 0.0;
        return !fRefused;
    }
    bool Refused() const override { return fRefused; }

    std::vector<const eval::Repetition*> tests; // Those of the first owner.
    int trainings = 0;

private:
    const eval::KeystrokeData& fData;
    bool fRefuseOwner;
    int fOwner = -1;
    bool fRefused = false;
};

TEST_F(SmallData, TheAdaptiveProtocolInterleavesUnseenSubjectsAndAPersistentImpostor)
{
    const eval::KeystrokeData data = Write(6, 80);
    // Owner 0: trained against subject 1; subject 2 the persistent impostor; 3, 4 and 5 unseen.
    const std::vector<eval::AdaptiveTest> sequence = eval::AdaptiveSequence(data, 0);
    ASSERT_EQ(sequence.size(), 55u + 13u);
    int ownerSeen = 0;
    int unseenSeen = 0;
    for (size_t t = 0; t < sequence.size(); t++) {
        const int subject = SubjectOf(data, sequence[t].repetition);
        const int index = IndexOf(data, sequence[t].repetition);
        EXPECT_EQ(sequence[t].owner, subject == 0);
        if (subject == 0) {
            EXPECT_EQ(index, 25 + ownerSeen++) << "the owner's entries in file order";
            continue;
        }
        EXPECT_EQ(ownerSeen % 4, 0) << "an unseen entry after every 4th of the owner's";
        EXPECT_EQ(subject, 3 + unseenSeen % 3);
        EXPECT_EQ(index, unseenSeen / 3);
        unseenSeen++;
    }
    EXPECT_EQ(eval::PersistentImpostor(data, 0), 2u);

    Recorder recorder(data, false);
    eval::AdaptiveOutcome outcome;
    std::string why;
    ASSERT_TRUE(eval::RunAdaptive(data, recorder, {}, &outcome, &why)) << why;
    EXPECT_EQ(recorder.trainings, 6);
    ASSERT_EQ(recorder.tests.size(), sequence.size() + 50);
    for (size_t t = 0; t < recorder.tests.size(); t++) {
        const bool persistent = t >= 50 && t < 100;
        EXPECT_EQ(SubjectOf(data, recorder.tests[t]) == 2, persistent) << t;
        if (persistent) {
            EXPECT_EQ(IndexOf(data, recorder.tests[t]), static_cast<int>(t) - 50);
        }
    }
    EXPECT_EQ(outcome.persistentSent, 6 * 50);
    EXPECT_EQ(outcome.persistentAccepted, 0);
    ASSERT_EQ(outcome.results.size(), 6u);
    // The last half of the sequence: 34 tests, 7 of them unseen entries.
    EXPECT_EQ(outcome.results[0].genuine.size() + outcome.results[0].impostors.size(), 34u);
    EXPECT_EQ(outcome.results[0].impostors.size(), 7u);
    EXPECT_EQ(outcome.results[0].frr, 0.0);

    // An owner's entry the server refuses counts as refused, not as a failure.
    Recorder refusing(data, true);
    eval::AdaptiveOutcome refused;
    ASSERT_TRUE(eval::RunAdaptive(data, refusing, {}, &refused, &why)) << why;
    EXPECT_EQ(refused.results[0].frr, 1.0);
    EXPECT_EQ(refused.results[0].refused, 55);
}

TEST_F(SmallData, FewSubjectsLeaveAsManyUnseenAsTrained)
{
    // Five subjects: p50 trains against two, so that two are left to test against.
    const eval::KeystrokeData data = Write(5, 40);
    std::vector<eval::SubjectSplit> splits = eval::SplitP50(data);
    ASSERT_EQ(splits.size(), 5u);
    EXPECT_EQ(splits[0].training.size(), 25u + 2 * 5);
    EXPECT_EQ(splits[0].impostors.size(), 2u * 5);
    EXPECT_EQ(splits[0].genuine.size(), 20u);
}

TEST_F(SmallData, ASubjectRangeKeepsOnlyThoseSubjectsInFileOrder)
{
    const eval::KeystrokeData data = Write(8, 30);
    struct Case {
        size_t first;
        size_t count;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, 3, {"s01", "s02", "s03"}},
        {5, 10, {"s06", "s07", "s08"}},
        {8, 2, {}},
    };
    for (const Case& c : cases) {
        eval::KeystrokeData part = eval::SubjectRange(data, c.first, c.count);
        std::vector<std::string> names;
        for (const eval::Subject& s : part.subjects) {
            names.push_back(s.name);
            EXPECT_EQ(s.repetitions.size(), 30u);
        }
        EXPECT_EQ(names, c.names) << c.first << "+" << c.count;
        EXPECT_EQ(part.keys, data.keys);
    }
    // A split of the range draws its impostors from the range only.
    eval::KeystrokeData half = eval::SubjectRange(data, 4, 4);
    for (const eval::SubjectSplit& split : eval::SplitP50(half)) {
        for (const eval::Repetition* r : split.impostors) {
            EXPECT_GE(SubjectOf(half, r), 0);
        }
    }
}

TEST(Summary, TheIntervalSurroundsTheMeanAndNarrowsWithAgreement)
{
    std::vector<double> spread;
    std::vector<double> agree;
    for (int i = 0; i < 40; i++) {
        spread.push_back(i % 2 == 0 ? 0.0 : 0.4);
        agree.push_back(i % 2 == 0 ? 0.19 : 0.21);
    }
    auto [lo, hi] = eval::MeanInterval(spread, 2000, 1);
    EXPECT_LT(lo, 0.2);
    EXPECT_GT(hi, 0.2);
    // The mean of 40 values of standard deviation 0.2: about +-1.96 * 0.2 / sqrt(40) = 0.062.
    EXPECT_NEAR(hi - lo, 0.124, 0.03);
    auto [alo, ahi] = eval::MeanInterval(agree, 2000, 1);
    EXPECT_LT(ahi - alo, (hi - lo) / 10);
    // Fixed seed: the same interval every time; one value has no spread to resample.
    EXPECT_EQ(eval::MeanInterval(spread, 2000, 1), std::make_pair(lo, hi));
    EXPECT_EQ(eval::MeanInterval({0.3}, 2000, 1), std::make_pair(0.3, 0.3));

    std::vector<eval::SubjectResult> results(40);
    for (size_t i = 0; i < results.size(); i++) {
        results[i].eer = spread[i];
    }
    eval::Summary s = eval::Summarise(results);
    EXPECT_DOUBLE_EQ(s.eer, 0.2);
    EXPECT_EQ(std::make_pair(s.eerLow, s.eerHigh), eval::MeanInterval(spread, 2000, 1));
}

TEST_F(SmallData, TheInProcessDetectorRefusesWhatTheServerRefuses)
{
    eval::KeystrokeData data = Write(8, 50);
    eval::SplitRule rule;
    ASSERT_TRUE(eval::FindSplitRule("p50", &rule));
    const std::vector<eval::SubjectSplit> splits = eval::SplitSubjects(data, rule);
    ASSERT_FALSE(splits.empty());
    eval::InProcessDetector detector(1);
    std::string why;
    ASSERT_TRUE(detector.Train(data, splits[0], &why)) << why;

    double score = -1.0;
    EXPECT_TRUE(detector.Score(data, *splits[0].genuine.front(), &score, &why)) << why;
    EXPECT_FALSE(detector.Refused());
    EXPECT_GE(score, 0.0);

    // An empty entry and one with a key held for no time are refused, not scored.
    eval::Repetition forged;
    forged.vector.assign(splits[0].genuine.front()->vector.size(), 0);
    EXPECT_FALSE(detector.Score(data, forged, &score, &why));
    EXPECT_TRUE(detector.Refused());
    EXPECT_NE(why.find("empty"), std::string::npos) << why;
    forged.vector = splits[0].genuine.front()->vector;
    forged.vector[1] = 0;
    EXPECT_FALSE(detector.Score(data, forged, &score, &why));
    EXPECT_TRUE(detector.Refused());

    // The next typed entry is scored again.
    EXPECT_TRUE(detector.Score(data, *splits[0].genuine.back(), &score, &why)) << why;
    EXPECT_FALSE(detector.Refused());
}
