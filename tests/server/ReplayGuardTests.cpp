// The replay memory on its own: how much it keeps, in which order it forgets, and that its file
// stays bounded however many vectors are tested.
#include <FileIo.h>
#include <ReplayGuard.h>

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using veltrana::ReplayGuard;

class ReplayGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/replay-guard-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        fPath = fFolder + "/replay.vrpl";
    }
    void TearDown() override { std::filesystem::remove_all(fFolder); }

    std::string fFolder;
    std::string fPath;
};

// Vector n of `inputs` values, each a whole number of microseconds, unlike any other n.
std::vector<double> Vector(int n, int inputs)
{
    std::vector<double> v(static_cast<size_t>(inputs), 0.5);
    v[0] = (1000 + 3 * n) / 100000.0;
    return v;
}

TEST_F(ReplayGuardTest, KeepsTheLatestVectorsAndItsFileStaysBounded)
{
    // At 1024 inputs the memory holds 1024 tested vectors; 2100 tests compact the file once.
    constexpr int kInputs = 1024;
    constexpr int kCapacity = veltrana::kMaxRememberedValues / kInputs;
    constexpr int kTests = 2100;
    std::string message;
    const std::vector<double> training = Vector(-1, kInputs);
    auto guard = ReplayGuard::Start(fPath, 7, kInputs, training);
    guard->Save(&message);
    ASSERT_NE(message.find("started"), std::string::npos) << message;
    for (int n = 0; n < kTests; n++) {
        ASSERT_EQ(guard->CheckAndRemember(Vector(n, kInputs)), ReplayGuard::Seen::kNew) << n;
    }
    EXPECT_EQ(guard->Tested(), kCapacity);
    const auto record = static_cast<std::uintmax_t>(kInputs * 4 + 8);
    EXPECT_LE(std::filesystem::file_size(fPath), (2 * kCapacity + 2) * record);
    guard.reset();

    auto reopened = ReplayGuard::Open(fPath, 7, kInputs, training, &message);
    EXPECT_NE(message.find("1 training patterns, 1024 tested vectors"), std::string::npos)
        << message;
    EXPECT_EQ(reopened->CheckAndRemember(training), ReplayGuard::Seen::kTrainingPattern);
    EXPECT_EQ(reopened->CheckAndRemember(Vector(kTests - 1, kInputs)), ReplayGuard::Seen::kTested);
    EXPECT_EQ(reopened->CheckAndRemember(Vector(kTests - kCapacity, kInputs)),
              ReplayGuard::Seen::kTested);
    // The oldest were forgotten, first in first out.
    EXPECT_EQ(reopened->CheckAndRemember(Vector(kTests - kCapacity - 1, kInputs)),
              ReplayGuard::Seen::kNew);
    reopened.reset();

    // Another network's memory is not used; the training patterns are always the ones the
    // network brings, never the file's.
    auto other = ReplayGuard::Open(fPath, 8, kInputs, Vector(-3, kInputs), &message);
    EXPECT_NE(message.find("belongs to another network"), std::string::npos) << message;
    EXPECT_EQ(other->TrainingPatterns(), 1);
    EXPECT_EQ(other->Tested(), 0);
    EXPECT_EQ(other->CheckAndRemember(Vector(-3, kInputs)), ReplayGuard::Seen::kTrainingPattern);
    EXPECT_EQ(other->CheckAndRemember(Vector(kTests - 1, kInputs)), ReplayGuard::Seen::kNew);
}

TEST_F(ReplayGuardTest, WorksInMemoryWhenItsFileCannotBeWritten)
{
    std::string message;
    auto guard = ReplayGuard::Start(fFolder + "/missing/replay.vrpl", 1, 4, {0.1, 0.2, 0.3, 0.4});
    guard->Save(&message);
    EXPECT_NE(message.find("kept in memory only"), std::string::npos) << message;
    EXPECT_EQ(guard->CheckAndRemember({0.1, 0.2, 0.3, 0.4}), ReplayGuard::Seen::kTrainingPattern);
    EXPECT_EQ(guard->CheckAndRemember({0.1, 0.2, 0.3, 0.5}), ReplayGuard::Seen::kNew);
    EXPECT_EQ(guard->CheckAndRemember({0.1, 0.2, 0.3, 0.50001}), ReplayGuard::Seen::kTested);
    EXPECT_EQ(guard->CheckAndRemember({0.1, 0.2, 0.3, 0.50002}), ReplayGuard::Seen::kNew);
}

TEST_F(ReplayGuardTest, AGuardWhoseFileWasReplacedLeavesTheNewFileAlone)
{
    // A network just trained starts a guard on the same file while the previous network's
    // guard still answers; that one's next compaction must not put its memory back.
    constexpr int kInputs = 1 << 18;
    constexpr int kCapacity = veltrana::kMaxRememberedValues / kInputs;
    std::string message;
    auto previous = ReplayGuard::Start(fPath, 1, kInputs, Vector(-1, kInputs));
    previous->Save(&message);
    for (int n = 0; n + 1 < 2 * kCapacity; n++) {
        ASSERT_EQ(previous->CheckAndRemember(Vector(n, kInputs)), ReplayGuard::Seen::kNew) << n;
    }
    const std::vector<double> training = Vector(-2, kInputs);
    auto current = ReplayGuard::Start(fPath, 2, kInputs, training);
    current->Save(&message);
    ASSERT_NE(message.find("started"), std::string::npos) << message;
    // This one would compact the previous guard's file.
    EXPECT_EQ(previous->CheckAndRemember(Vector(100, kInputs)), ReplayGuard::Seen::kNew);
    EXPECT_EQ(current->CheckAndRemember(Vector(200, kInputs)), ReplayGuard::Seen::kNew);
    previous.reset();
    current.reset();

    auto reopened = ReplayGuard::Open(fPath, 2, kInputs, training, &message);
    EXPECT_NE(message.find("1 training patterns, 1 tested vectors"), std::string::npos) << message;
    EXPECT_EQ(reopened->CheckAndRemember(training), ReplayGuard::Seen::kTrainingPattern);
    EXPECT_EQ(reopened->CheckAndRemember(Vector(200, kInputs)), ReplayGuard::Seen::kTested);
}

TEST_F(ReplayGuardTest, CopiesOfTrainingOrTestedEntriesAndOfTheCentreAreRefused)
{
    // Owner entries of 18 values around 100 ms, each value off by up to 20 ms; impostors slower.
    constexpr int kInputs = 18;
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    auto entry = [&](double base) {
        std::vector<double> v(kInputs);
        for (int i = 0; i < kInputs; i++) {
            v[static_cast<size_t>(i)] = base + 0.1 * (i % 5) + noise(rng);
        }
        return v;
    };
    std::vector<double> rows;
    std::vector<bool> owner;
    for (int r = 0; r < 40; r++) {
        std::vector<double> v = entry(r < 25 ? 1.0 : 1.6);
        rows.insert(rows.end(), v.begin(), v.end());
        owner.push_back(r < 25);
    }
    const auto reference = veltrana::OwnerReference::Fit(kInputs, rows.data(), owner);
    auto guard = ReplayGuard::Start("", 1, kInputs, reference.Entries());
    const std::vector<double> first(rows.begin(), rows.begin() + kInputs);
    auto changed = [](std::vector<double> v, double factor, double jitter) {
        for (size_t i = 0; i < v.size(); i++) {
            v[i] = v[i] * factor + (i % 2 == 0 ? jitter : -jitter);
        }
        return v;
    };
    const std::vector<double> typed = entry(1.0);
    auto reversed = [](std::vector<double> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    auto shuffled = [&rng](std::vector<double> v) {
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    };
    using Seen = ReplayGuard::Seen;
    struct Case {
        const char* name;
        std::vector<double> vector;
        Seen seen;
    };
    const std::vector<Case> cases = {
        {"a training entry", first, Seen::kTrainingPattern},
        {"a training entry 2 ms off", changed(first, 1.0, 0.02), Seen::kCopyOfTraining},
        {"a training entry x0.9", changed(first, 0.9, 0.0), Seen::kCopyOfTraining},
        {"a training entry x1.2, 1 ms off", changed(first, 1.2, 0.01), Seen::kCopyOfTraining},
        {"an impostor's training entry 2 ms off",
         changed(std::vector<double>(rows.end() - kInputs, rows.end()), 1.0, 0.02),
         Seen::kCopyOfTraining},
        {"a training entry reversed", reversed(first), Seen::kReorderedTraining},
        {"a training entry shuffled", shuffled(first), Seen::kReorderedTraining},
        {"a training entry shuffled, 0.1 ms off", changed(shuffled(first), 1.0, 0.001),
         Seen::kReorderedTraining},
        {"an impostor's training entry shuffled",
         shuffled(std::vector<double>(rows.end() - kInputs, rows.end())), Seen::kReorderedTraining},
        {"the owner's mean", reference.Mean(), Seen::kCopyOfMean},
        {"a typed entry", typed, Seen::kNew},
        {"the typed entry 0.5 ms off", changed(typed, 1.0, 0.005), Seen::kCopyOfTested},
        {"the typed entry x0.33", changed(typed, 0.33, 0.0), Seen::kCopyOfTested},
        {"the typed entry reversed", reversed(typed), Seen::kReorderedTested},
        {"the typed entry shuffled", shuffled(typed), Seen::kReorderedTested},
        {"another typed entry", entry(1.0), Seen::kNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guard->CheckAndRemember(c.vector, &reference), c.seen);
    }
    // A time-scaled copy beyond the bounds is not a copy.
    EXPECT_GT(reference.BetweenScaled(changed(first, 0.6, 0.0).data(), first.data()),
              reference.ScaledLimit());

    // However many of the owner's fresh entries are tested, none is taken for a reordered copy:
    // their sorted forms never come as close to a stored or tested one's as a copy's.
    int reordered = 0;
    for (int n = 0; n < 500; n++) {
        const Seen seen = guard->CheckAndRemember(entry(1.0), &reference);
        reordered += seen == Seen::kReorderedTraining || seen == Seen::kReorderedTested ? 1 : 0;
    }
    EXPECT_EQ(reordered, 0);

    // The check against tested entries stops early on far ones; it decides as the full measure
    // does, for far entries and near copies alike.
    int copies = 0;
    for (int n = 0; n < 300; n++) {
        const std::vector<double> a = entry(1.0);
        const std::vector<double> b = n % 3 == 0 ? changed(a, 0.5 + 0.01 * n, 0.002) : entry(1.0);
        const bool full = reference.BetweenScaled(
                              a.data(), b.data(), veltrana::OwnerReference::kLeastTestedScale,
                              veltrana::OwnerReference::kMostTestedScale) < reference.TestedLimit();
        EXPECT_EQ(reference.IsCopyOf(a.data(), b.data()), full) << n;
        copies += full ? 1 : 0;
    }
    EXPECT_GT(copies, 50);
    EXPECT_LT(copies, 300);

    // The stored form keeps what the order-free check measures.
    std::vector<uint8_t> stored;
    reference.AppendTo(&stored);
    veltrana::OwnerReference read;
    size_t at = 0;
    ASSERT_TRUE(veltrana::OwnerReference::ReadFrom(stored, &at, kInputs, &read));
    EXPECT_EQ(at, stored.size());
    EXPECT_GT(read.SortedLimit(), 0.0);
    EXPECT_EQ(read.SortedLimit(), reference.SortedLimit());
    EXPECT_EQ(read.CopyOf(shuffled(first).data()), veltrana::OwnerReference::Copy::kReorderedEntry);
    EXPECT_EQ(read.CopyOf(entry(1.0).data()), veltrana::OwnerReference::Copy::kNone);
}

TEST_F(ReplayGuardTest, AFileOfTheFirstFormatIsReadAndRewrittenInTheCurrentOne)
{
    // The first format hashed from an offset basis one digit short; its files still load.
    using veltrana::FileIo;
    const std::vector<uint8_t> stored = {1, 2, 3, 4, 5};
    const ReplayGuard::Identity id = ReplayGuard::NetworkId(stored);
    EXPECT_EQ(id.hash, FileIo::Fnv1a(stored.data(), stored.size()));
    EXPECT_NE(id.hash, id.oldHash);
    constexpr int kInputs = 2;
    const std::vector<int32_t> training = {100000, 200000};
    const std::vector<int32_t> tested = {300000, 400000};
    std::vector<uint8_t> bytes;
    bytes.reserve(64);
    for (char c : {'V', 'R', 'P', 'L'}) {
        FileIo::Put(&bytes, c);
    }
    FileIo::Put<uint32_t>(&bytes, 1);
    FileIo::Put<uint64_t>(&bytes, id.oldHash);
    FileIo::Put<uint32_t>(&bytes, kInputs);
    FileIo::Put<uint32_t>(&bytes, 1);
    for (int32_t v : training) {
        FileIo::Put(&bytes, v);
    }
    FileIo::Put(&bytes, FileIo::Fnv1a(bytes.data(), bytes.size(), FileIo::kOldFnvBasis));
    const size_t record = bytes.size();
    for (int32_t v : tested) {
        FileIo::Put(&bytes, v);
    }
    FileIo::Put(&bytes,
                FileIo::Fnv1a(bytes.data() + record, bytes.size() - record, FileIo::kOldFnvBasis));
    std::ofstream(fPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    std::string message;
    const std::vector<double> patterns = {1.0, 2.0};
    auto guard = ReplayGuard::Open(fPath, id, kInputs, patterns, &message);
    EXPECT_NE(message.find("1 training patterns, 1 tested vectors"), std::string::npos) << message;
    EXPECT_EQ(guard->CheckAndRemember({1.0, 2.0}), ReplayGuard::Seen::kTrainingPattern);
    EXPECT_EQ(guard->CheckAndRemember({3.0, 4.0}), ReplayGuard::Seen::kTested);
    guard.reset();

    // Rewritten in the current format: version 2, the network's current hash.
    std::ifstream in(fPath, std::ios::binary);
    const std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(now.size(), 16u);
    uint32_t version = 0;
    uint64_t network = 0;
    std::memcpy(&version, now.data() + 4, sizeof version);
    std::memcpy(&network, now.data() + 8, sizeof network);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(network, id.hash);
    auto reopened = ReplayGuard::Open(fPath, id, kInputs, patterns, &message);
    EXPECT_NE(message.find("1 training patterns, 1 tested vectors"), std::string::npos) << message;
    // Another network's old hash is not taken for this one's.
    auto other = ReplayGuard::Open(fPath, ReplayGuard::Identity(id.oldHash, id.oldHash), kInputs,
                                   patterns, &message);
    EXPECT_NE(message.find("belongs to another network"), std::string::npos) << message;
}

} // namespace
