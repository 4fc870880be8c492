// The network on its own: gradients, determinism, convergence, the epoch cap, the stored form.
#include <Lesson.h>
#include <Network.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using namespace veltrana;

namespace {

// Two clusters in `inputs` dimensions, `perClass` patterns each: target 1 around +1 in every
// input, target 0 around -1, with noise that never lets them overlap.
TrainingSet Clusters(int inputs, int perClass, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    TrainingSet set;
    set.inputs = inputs;
    set.outputs = 1;
    for (int r = 0; r < 2 * perClass; r++) {
        double centre = r % 2 == 0 ? 1.0 : -1.0;
        for (int i = 0; i < inputs; i++) {
            set.x.push_back(centre + noise(rng));
        }
        set.y.push_back(r % 2 == 0 ? 1.0 : 0.0);
    }
    return set;
}

double NumericDerivative(Network net, const TrainingSet& set, const TrainingOptions& options,
                         size_t w)
{
    const double h = 1e-6;
    double keep = net.Weights()[w];
    net.Weights()[w] = keep + h;
    double up = net.Loss(set, options);
    net.Weights()[w] = keep - h;
    double down = net.Loss(set, options);
    return (up - down) / (2 * h);
}

} // namespace

TEST(Network, GradientMatchesFiniteDifferencesForBothLosses)
{
    struct Case {
        LossKind loss;
        int outputs;
        int perClass; // 70 gives 140 rows: a pass takes them in blocks, the last one partial.
    };
    for (Case c : {Case{LossKind::kCrossEntropy, 1, 4}, Case{LossKind::kSquaredError, 1, 4},
                   Case{LossKind::kCrossEntropy, 2, 4}, Case{LossKind::kCrossEntropy, 1, 70},
                   Case{LossKind::kSquaredError, 2, 70}}) {
        SCOPED_TRACE(static_cast<int>(c.loss) * 10 + c.outputs + 100 * c.perClass);
        NetworkShape shape{5, 3, c.outputs};
        Network net = Network::Create(shape, 7);
        // Biases start at zero; give them values so their gradients are checked too.
        for (double& w : net.Weights()) {
            w += 0.1;
        }
        TrainingSet set = Clusters(5, c.perClass, 3);
        if (c.outputs == 2) {
            std::vector<double> y;
            for (double t : set.y) {
                y.push_back(t);
                y.push_back(1.0 - t);
            }
            set.y = y;
        }
        TrainingOptions options;
        options.loss = c.loss;
        std::vector<double> gradient;
        net.Gradient(set, options, &gradient);
        ASSERT_EQ(gradient.size(), static_cast<size_t>(shape.WeightCount()));
        for (size_t w = 0; w < gradient.size(); w++) {
            double numeric = NumericDerivative(net, set, options, w);
            EXPECT_NEAR(gradient[w], numeric, 1e-7 + 1e-5 * std::fabs(numeric)) << "weight " << w;
        }
    }
}

TEST(Network, TrainingIsDeterministicForASeed)
{
    TrainingSet set = Clusters(18, 25, 11);
    NetworkShape shape{18, 9, 1};
    TrainingOptions options;
    options.seed = 42;
    TrainingReport first;
    TrainingReport second;
    Network a = Network::Train(shape, set, options, &first);
    Network b = Network::Train(shape, set, options, &second);
    EXPECT_EQ(a.Weights(), b.Weights());
    EXPECT_EQ(first.epochs, second.epochs);
    EXPECT_EQ(a.Serialize(), b.Serialize());

    options.seed = 43;
    Network c = Network::Train(shape, set, options, nullptr);
    EXPECT_NE(a.Weights(), c.Weights());
}

TEST(Network, ConvergesOnASeparableSetAtEverySize)
{
    // Without hard negatives the request's patterns are fitted within the tolerance. With them
    // (the server's choice) the network is held to a gentler fit of the owner's patterns and
    // may stop at convergence instead, but never at the cap, and every pattern still lands on
    // its own side of the application's threshold.
    for (double pull : {0.0, TrainingOptions().negativePull}) {
        for (int inputs : {10, 18, 40, 198}) {
            SCOPED_TRACE(testing::Message() << "pull " << pull << ", inputs " << inputs);
            TrainingSet set = Clusters(inputs, 25, static_cast<uint64_t>(inputs));
            Lesson lesson;
            lesson.shape = {inputs, inputs / 2, 1};
            lesson.set = set;
            TrainingOptions options = LessonOptions(lesson, 1);
            options.negativePull = pull;
            TrainingReport report;
            Network net = Network::Train(lesson.shape, set, options, &report);
            EXPECT_LT(report.epochs, options.maxEpochs);
            if (pull == 0.0) {
                EXPECT_TRUE(report.metTolerance);
                EXPECT_LE(report.meanSquaredError, lesson.tolerance);
            } else {
                EXPECT_TRUE(report.metTolerance || report.converged);
            }
            for (int r = 0; r < set.Rows(); r++) {
                double score = net.Score(set.x.data() + static_cast<size_t>(r) * inputs);
                if (set.y[r] > 0.5) {
                    EXPECT_GT(score, 0.9) << "owner pattern " << r;
                } else {
                    EXPECT_LT(score, pull == 0.0 ? 0.5 : 0.8) << "impostor pattern " << r;
                }
            }
        }
    }
}

TEST(Network, HardNegativesLeaveTheStatisticsAndTheReportToTheRequestsPatterns)
{
    TrainingSet set = Clusters(18, 25, 21);
    TrainingOptions plain;
    plain.negativePull = 0.0;
    TrainingOptions hard;
    // Without calibration the network returned is the one the report describes.
    hard.calibrationPoint = 0.0;
    Network without = Network::Train({18, 9, 1}, set, plain, nullptr);
    TrainingReport report;
    Network with = Network::Train({18, 9, 1}, set, hard, &report);
    EXPECT_EQ(with.Transform().Centre(), without.Transform().Centre());
    EXPECT_EQ(with.Transform().Scale(), without.Transform().Scale());
    EXPECT_NE(with.Weights(), without.Weights());

    TrainingSet transformed = set;
    for (int r = 0; r < set.Rows(); r++) {
        with.Transform().Apply(set.x.data() + static_cast<size_t>(r) * 18,
                               transformed.x.data() + static_cast<size_t>(r) * 18);
    }
    Network::ErrorStats errors;
    with.Gradient(transformed, hard, nullptr, &errors);
    EXPECT_EQ(report.meanSquaredError, errors.meanSquaredError);
    EXPECT_EQ(report.maxError, errors.maxError);

    // With one class only there is nothing to pull toward, and training still works.
    for (double target : {0.0, 1.0}) {
        TrainingSet one = set;
        std::fill(one.y.begin(), one.y.end(), target);
        TrainingReport single;
        Network net = Network::Train({18, 9, 1}, one, hard, &single);
        EXPECT_TRUE(single.metTolerance) << target;
        EXPECT_NEAR(net.Score(one.x.data()), target, 0.2) << target;
    }
}

TEST(Network, ReportsHonestlyWhenTheToleranceCannotBeMet)
{
    // The same input twice, once with each target: no network can fit both.
    TrainingSet set;
    set.inputs = 2;
    set.outputs = 1;
    set.x = {0.5, 0.25, 0.5, 0.25, -1.0, 1.0};
    set.y = {1.0, 0.0, 1.0};
    struct Case {
        double convergence;
        bool converged;
    };
    for (Case c : {Case{0.0, false}, Case{1e-2, true}}) {
        SCOPED_TRACE(c.convergence);
        TrainingOptions options;
        options.maxEpochs = 300;
        options.convergence = c.convergence;
        TrainingReport report;
        Network net = Network::Train({2, 1, 1}, set, options, &report);
        EXPECT_FALSE(report.metTolerance);
        EXPECT_EQ(report.converged, c.converged);
        // Without the convergence rule only the cap ends it.
        if (c.converged) {
            EXPECT_LT(report.epochs, 300);
        } else {
            EXPECT_EQ(report.epochs, 300);
        }
        EXPECT_GT(report.meanSquaredError, options.tolerance);
        for (double w : net.Weights()) {
            EXPECT_TRUE(std::isfinite(w));
        }
    }
}

TEST(Network, APenaltyThatFlattensTheNetworkIsDropped)
{
    // A penalty this strong drives every weight to zero: the same output for every pattern.
    TrainingSet set = Clusters(18, 25, 12);
    TrainingOptions options;
    options.weightDecay = 5.0;
    TrainingReport report;
    Network net = Network::Train({18, 9, 1}, set, options, &report);
    EXPECT_TRUE(report.decayDropped);
    EXPECT_GT(net.Score(set.x.data()), 0.9);
    EXPECT_LT(net.Score(set.x.data() + 18), 0.5);

    options.weightDecay = TrainingOptions().weightDecay;
    Network::Train({18, 9, 1}, set, options, &report);
    EXPECT_FALSE(report.decayDropped);
}

TEST(Network, CancelStopsTrainingAtOnce)
{
    TrainingSet set;
    set.inputs = 1;
    set.outputs = 1;
    set.x = {1.0, 1.0};
    set.y = {1.0, 0.0};
    std::atomic<bool> cancel{true};
    TrainingOptions options;
    options.cancel = &cancel;
    TrainingReport report;
    Network::Train({1, 1, 1}, set, options, &report);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.epochs, 0);
}

TEST(Network, TestVectorsGoThroughTheTrainingStatistics)
{
    // Raw values far from zero and of very different scales: without the stored statistics
    // the network would see nothing like its training inputs.
    TrainingSet set = Clusters(4, 10, 5);
    for (size_t k = 0; k < set.x.size(); k++) {
        set.x[k] = 3.0 + 0.05 * set.x[k] * static_cast<double>(k % 4 + 1);
    }
    Network net = Network::Train({4, 2, 1}, set, TrainingOptions{}, nullptr);
    Network loaded;
    std::string why;
    ASSERT_TRUE(Network::Deserialize(net.Serialize(), &loaded, &why)) << why;
    for (int r = 0; r < set.Rows(); r++) {
        const double* x = set.x.data() + static_cast<size_t>(r) * 4;
        EXPECT_EQ(net.Score(x), loaded.Score(x));
        EXPECT_EQ(net.Score(x) > 0.9, set.y[r] > 0.5) << "pattern " << r;
    }
}

TEST(Network, PredictionFromManyThreadsAgreesWithOneThread)
{
    TrainingSet set = Clusters(18, 25, 9);
    Network net = Network::Train({18, 9, 1}, set, TrainingOptions{}, nullptr);
    std::vector<double> expected;
    for (int r = 0; r < set.Rows(); r++) {
        expected.push_back(net.Score(set.x.data() + static_cast<size_t>(r) * 18));
    }
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; round++) {
                for (int r = 0; r < set.Rows(); r++) {
                    if (net.Score(set.x.data() + static_cast<size_t>(r) * 18) != expected[r]) {
                        mismatches[t]++;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

namespace {

// Replaces the checksum at the end of a stored network so that a change elsewhere is seen by
// the later checks, not by the checksum.
void Reseal(std::vector<uint8_t>* bytes)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i + 8 < bytes->size(); i++) {
        h ^= (*bytes)[i];
        h *= 0x100000001b3ULL;
    }
    std::memcpy(bytes->data() + bytes->size() - 8, &h, 8);
}

} // namespace

TEST(Network, StoredFormRefusesEveryKindOfDamage)
{
    Network net = Network::Train({4, 2, 1}, Clusters(4, 5, 1), TrainingOptions{}, nullptr);
    const std::vector<uint8_t> good = net.Serialize();
    Network loaded;
    std::string why;
    ASSERT_TRUE(Network::Deserialize(good, &loaded, &why)) << why;
    EXPECT_EQ(loaded.Weights(), net.Weights());
    EXPECT_EQ(loaded.Shape(), net.Shape());

    const size_t header = 4 * 6 + 8;
    const size_t firstWeight = header + 2 * 4 * 8;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    const double nan = std::nan("");
    const double zero = 0.0;
    const double minusOne = -1.0;
    const size_t gate = firstWeight + 13 * 8;
    const size_t reference = gate + 4 + 7 * 8;
    std::vector<Case> cases = {
        {"empty", [](auto& b) { b.clear(); }, "magic"},
        {"magic", [](auto& b) { b[0] ^= 0xFF; }, "magic"},
        {"version", [](auto& b) { b[4] = 99; }, "version"},
        {"version 1, without the gate", [](auto& b) { b[4] = 1; }, "train again"},
        {"version 3, without the owner's reference", [](auto& b) { b[4] = 3; }, "train again"},
        {"version 4, without the sorted entries", [](auto& b) { b[4] = 4; }, "train again"},
        {"NaN in the gate",
         [&](auto& b) {
             std::memcpy(b.data() + gate + 4 + 5 * 8, &nan, 8);
             Reseal(&b);
         },
         "gate"},
        {"gate cut short",
         [&](auto& b) {
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(gate + 12), b.end() - 8);
             Reseal(&b);
         },
         "gate"},
        {"zero inputs", [](auto& b) { std::memset(b.data() + 8, 0, 4); }, "sizes"},
        {"huge hidden", [](auto& b) { std::memset(b.data() + 12, 0x7F, 4); }, "sizes"},
        {"truncated", [](auto& b) { b.resize(b.size() - 12); }, "truncated"},
        {"trailing bytes", [](auto& b) { b.push_back(0); }, "size"},
        {"flipped weight bit", [](auto& b) { b[firstWeight + 3] ^= 0x10; }, "checksum"},
        {"NaN weight",
         [&](auto& b) {
             std::memcpy(b.data() + firstWeight, &nan, 8);
             Reseal(&b);
         },
         "non-finite"},
        {"zero scale",
         [&](auto& b) {
             std::memcpy(b.data() + header + 4 * 8, &zero, 8);
             Reseal(&b);
         },
         "statistics"},
        {"negative bound of the contrast rule",
         [&](auto& b) {
             std::memcpy(b.data() + gate + 4 + 3 * 8, &minusOne, 8);
             Reseal(&b);
         },
         "gate"},
        {"a spread below the floor in the reference",
         [&](auto& b) {
             std::memcpy(b.data() + reference + 4 + 3 * 8 + 4 * 8, &zero, 8);
             Reseal(&b);
         },
         "gate"},
        // The sorted forms' spread comes last, before the checksum.
        {"a sorted spread below the floor in the reference",
         [&](auto& b) {
             std::memcpy(b.data() + b.size() - 8 - 8, &zero, 8);
             Reseal(&b);
         },
         "gate"},
        {"a negative sorted nearest distance",
         [&](auto& b) {
             std::memcpy(b.data() + b.size() - 8 - 4 * 8 - 8, &minusOne, 8);
             Reseal(&b);
         },
         "gate"},
        {"more entries than the file holds",
         [&](auto& b) {
             const uint32_t entries = 999;
             std::memcpy(b.data() + reference, &entries, 4);
             Reseal(&b);
         },
         "gate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        Network out;
        why.clear();
        EXPECT_FALSE(Network::Deserialize(bytes, &out, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(out.IsEmpty());
    }

    // The training entries come back with the network, for the replay memory.
    EXPECT_EQ(loaded.Reference().Entries(), net.Reference().Entries());
    EXPECT_EQ(loaded.Reference().EntryCount(), 10);
    const double row[] = {0.5, 1.5, 0.7, 2.0};
    EXPECT_EQ(loaded.Score(row), net.Score(row));
}

namespace {

// Typed-entry-like patterns of `inputs` values in the server's units: the owner holds keys
// about 90 ms and pauses about 140 ms, the impostor 130 ms and 220 ms (each value varies by
// 8 ms); 25 of each. The impostor is slower everywhere, so a network trained on them calls
// anything faster than the owner even more owner-like.
TrainingSet TypedEntries(int inputs, uint64_t seed, int perClass = 25)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.08);
    TrainingSet set;
    set.inputs = inputs;
    set.outputs = 1;
    for (int r = 0; r < 2 * perClass; r++) {
        bool owner = r < perClass;
        for (int i = 0; i < inputs; i++) {
            bool hold = i == 0 || i % 2 == 1;
            double mean = hold ? (owner ? 0.9 : 1.3) : (owner ? 1.4 : 2.2);
            set.x.push_back(mean + noise(rng));
        }
        set.y.push_back(owner ? 1.0 : 0.0);
    }
    return set;
}

} // namespace

TEST(OwnerGate, VectorsFarOutsideTheOwnersSpreadAreRefusedWhateverTheNetworkSays)
{
    const int n = 18;
    TrainingSet set = TypedEntries(n, 3);
    Network net = Network::Train({n, n / 2, 1}, set, TrainingOptions{}, nullptr);
    ASSERT_FALSE(net.Gate().IsEmpty());
    // A new entry of the owner's is accepted, a new impostor's is not.
    TrainingSet fresh = TypedEntries(n, 99, 1);
    std::vector<double> owner(fresh.x.begin(), fresh.x.begin() + n);
    std::vector<double> impostor(fresh.x.begin() + n, fresh.x.end());
    EXPECT_GT(net.Score(owner.data()), 0.9);
    EXPECT_LT(net.Score(impostor.data()), 0.9);

    struct Case {
        const char* name;
        std::function<void(std::vector<double>&)> forge;
    };
    const Case cases[] = {
        {"every value x3",
         [](auto& v) {
             for (double& x : v) {
                 x *= 3.0;
             }
         }},
        {"every value x0.33",
         [](auto& v) {
             for (double& x : v) {
                 x *= 0.33;
             }
         }},
        {"reversed", [](auto& v) { std::reverse(v.begin(), v.end()); }},
        {"shuffled", [](auto& v) { std::shuffle(v.begin(), v.end(), std::mt19937_64(5)); }},
        {"constant at the mean",
         [](auto& v) {
             double m = 0.0;
             for (double x : v) {
                 m += x;
             }
             std::fill(v.begin(), v.end(), m / static_cast<double>(v.size()));
         }},
        {"all zeros", [](auto& v) { std::fill(v.begin(), v.end(), 0.0); }},
    };
    int fooledNetwork = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> forged = owner;
        c.forge(forged);
        fooledNetwork += net.Output(forged.data()) > 0.9 ? 1 : 0;
        EXPECT_LE(net.Score(forged.data()), 0.9);
    }
    // The fixture shows the fault the gate is there for: the network alone takes some in.
    EXPECT_GT(fooledNetwork, 0);
}

TEST(OwnerGate, TheGateIsFittedOnTheOwnersRowsAndOffWhenAskedOrWithoutOwner)
{
    const int n = 6;
    TrainingSet set = TypedEntries(n, 4);
    Network net = Network::Train({n, 3, 1}, set, TrainingOptions{}, nullptr);
    // The distance is measured from the owner's rows only: an owner row is near, an
    // impostor row far. A vector of alike values is ruled out, an owner row is not.
    const OwnerReference& reference = net.Reference();
    EXPECT_LT(reference.Distance(set.x.data()), 2.0);
    EXPECT_GT(reference.Distance(set.x.data() + 30 * n), 4.0);
    std::vector<double> alike(n, 1.1);
    EXPECT_FALSE(net.Gate().RuledOut(reference, set.x.data()));
    EXPECT_TRUE(net.Gate().RuledOut(reference, alike.data()));

    TrainingOptions off;
    off.gate.weight = 0.0;
    Network plain = Network::Train({n, 3, 1}, set, off, nullptr);
    EXPECT_TRUE(plain.Gate().IsEmpty());
    EXPECT_EQ(plain.Score(set.x.data()), plain.Output(set.x.data()));
    // The gate leaves the network itself alone: the same weights with it or without.
    EXPECT_EQ(plain.Weights(), net.Weights());

    TrainingSet impostorsOnly = set;
    std::fill(impostorsOnly.y.begin(), impostorsOnly.y.end(), 0.0);
    EXPECT_TRUE(
        Network::Train({n, 3, 1}, impostorsOnly, TrainingOptions{}, nullptr).Gate().IsEmpty());
}

TEST(OwnerGate, AnEntryTypedALittleSlowerIsAnsweredAtTheOwnersPace)
{
    const int n = 18;
    TrainingSet set = TypedEntries(n, 5);
    Network net = Network::Train({n, n / 2, 1}, set, TrainingOptions{}, nullptr);
    const OwnerReference& reference = net.Reference();
    auto scaled = [&](double f) {
        std::vector<double> v = reference.Centre();
        for (double& x : v) {
            x *= f;
        }
        return v;
    };
    struct Case {
        const char* name;
        double tempo; // Every value of the owner's centre times this.
        double pace;  // The factor the row is answered at.
    };
    const double t = OwnerReference::kTempo;
    const Case cases[] = {
        {"at the owner's pace", 1.0, 1.0},
        {"5% slower", 1.05, 1.0 / 1.05},
        {"as slow as is forgiven", t, 1.0 / t},
        {"slower than is forgiven", 1.3, 1.0 / t},
        {"faster", 0.9, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> row = scaled(c.tempo);
        EXPECT_NEAR(reference.Pace(row.data()), c.pace, 1e-9);
        const std::vector<double> paced = scaled(c.tempo * c.pace);
        EXPECT_NEAR(net.PacedLogit(reference, row.data()), net.Logit(paced.data()), 1e-9);
        // Within the bound the verdict is the centre's own.
        if (c.tempo >= 1.0 && c.tempo <= t) {
            EXPECT_NEAR(net.Score(row.data()), net.Score(reference.Centre().data()), 1e-9);
        }
    }
    // The pace is of the reference it is asked of: an empty one leaves the row as it is.
    const std::vector<double> slow = scaled(1.05);
    EXPECT_EQ(net.PacedLogit(OwnerReference{}, slow.data()), net.Logit(slow.data()));
}
