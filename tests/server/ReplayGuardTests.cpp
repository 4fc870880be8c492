// The replay memory on its own: how much it keeps, in which order it forgets, and that its file
// stays bounded however many vectors are tested.
#include <FileIo.h>
#include <ReplayGuard.h>

#include <gtest/gtest.h>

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
    auto guard = ReplayGuard::Start(fPath, 7, kInputs, training, &message);
    ASSERT_NE(message.find("started"), std::string::npos) << message;
    for (int n = 0; n < kTests; n++) {
        ASSERT_EQ(guard->CheckAndRemember(Vector(n, kInputs)), ReplayGuard::Seen::kNew) << n;
    }
    EXPECT_EQ(guard->Tested(), kCapacity);
    const auto record = static_cast<std::uintmax_t>(kInputs * 4 + 8);
    EXPECT_LE(std::filesystem::file_size(fPath), (2 * kCapacity + 2) * record);
    guard.reset();

    auto reopened = ReplayGuard::Open(fPath, 7, kInputs, &message);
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

    // Another network's memory is not used.
    auto other = ReplayGuard::Open(fPath, 8, kInputs, &message);
    EXPECT_NE(message.find("belongs to another network"), std::string::npos) << message;
    EXPECT_EQ(other->TrainingPatterns(), 0);
    EXPECT_EQ(other->CheckAndRemember(Vector(kTests - 1, kInputs)), ReplayGuard::Seen::kNew);
}

TEST_F(ReplayGuardTest, WorksInMemoryWhenItsFileCannotBeWritten)
{
    std::string message;
    auto guard =
        ReplayGuard::Start(fFolder + "/missing/replay.vrpl", 1, 4, {0.1, 0.2, 0.3, 0.4}, &message);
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
    auto previous = ReplayGuard::Start(fPath, 1, kInputs, Vector(-1, kInputs), &message);
    for (int n = 0; n + 1 < 2 * kCapacity; n++) {
        ASSERT_EQ(previous->CheckAndRemember(Vector(n, kInputs)), ReplayGuard::Seen::kNew) << n;
    }
    const std::vector<double> training = Vector(-2, kInputs);
    auto current = ReplayGuard::Start(fPath, 2, kInputs, training, &message);
    ASSERT_NE(message.find("started"), std::string::npos) << message;
    // This one would compact the previous guard's file.
    EXPECT_EQ(previous->CheckAndRemember(Vector(100, kInputs)), ReplayGuard::Seen::kNew);
    EXPECT_EQ(current->CheckAndRemember(Vector(200, kInputs)), ReplayGuard::Seen::kNew);
    previous.reset();
    current.reset();

    auto reopened = ReplayGuard::Open(fPath, 2, kInputs, &message);
    EXPECT_NE(message.find("1 training patterns, 1 tested vectors"), std::string::npos) << message;
    EXPECT_EQ(reopened->CheckAndRemember(training), ReplayGuard::Seen::kTrainingPattern);
    EXPECT_EQ(reopened->CheckAndRemember(Vector(200, kInputs)), ReplayGuard::Seen::kTested);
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
    auto guard = ReplayGuard::Open(fPath, id, kInputs, &message);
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
    auto reopened = ReplayGuard::Open(fPath, id, kInputs, &message);
    EXPECT_NE(message.find("1 training patterns, 1 tested vectors"), std::string::npos) << message;
    // Another network's old hash is not taken for this one's.
    auto other =
        ReplayGuard::Open(fPath, ReplayGuard::Identity(id.oldHash, id.oldHash), kInputs, &message);
    EXPECT_NE(message.find("belongs to another network"), std::string::npos) << message;
}

} // namespace
