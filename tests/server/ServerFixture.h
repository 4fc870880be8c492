/*
 * A veltrana child process with a private roster and state folder, and an inbox registered
 * under the application's signature that collects the server's notifications.
 */
#pragma once

#include <ClientInbox.h>
#include <ServerProcess.h>

#include <Message.h>
#include <Requests.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server_test {

constexpr bigtime_t kSecond = 1000 * 1000;

// Rows as the application's pattern store holds them: 25 owner rows and 25 impostor rows of a
// 10-key entry (19 timing values, the target in slot 19), drawn from the seed.
std::vector<int32> PatternRows(uint64_t seed, int keys = 10, int perClass = 25);
// One owner-like test vector of the same entry (kRequestRowSlots values).
std::vector<int32> TestVector(uint64_t seed, int keys = 10, bool owner = true);

// The first `inputs` values of a vector as the server sees them (divided by INPUT_SCALE).
std::vector<double> Scaled(const std::vector<int32>& vector, int inputs);
// The whole content of a file; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::string& path);

BMessage LessonRequest(const std::vector<int32>& rows, int keys = 10);
BMessage ThinkRequest(const std::vector<int32>& vector, int keys = 10);
// A lesson with the application's rate, momentum, tolerance and signature and the layer sizes
// inputs, hidden, 1, and no pattern yet.
BMessage LessonHeader(int inputs, int hidden);
// A lesson that never meets its tolerance, so its worker trains until the epoch cap or until
// it is stopped: 400 patterns of `inputs` values, each input given once with target 1 and once
// with target 0.
BMessage UnmeetableLesson(int inputs, int hidden);

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts veltrana on the fixture's state folder.
    ::testing::AssertionResult StartServer(const std::vector<std::string>& environment = {},
                                           const std::vector<std::string>& arguments = {});
    // The same with the tests' build of the server, which takes VELTRANA_FAULT and
    // VELTRANA_TRAINING_BUDGET_MS from its environment.
    ::testing::AssertionResult
    StartServerWithFaults(const std::vector<std::string>& environment,
                          const std::vector<std::string>& arguments = {});
    // Stops it with SIGTERM; how it ended, none when it did not run.
    std::optional<process::ExitStatus> StopServer();

    // Sends a request and returns the reply's "GetIt" (empty when the reply had none); with
    // refused, also whether the reply marks a refusal.
    std::string Send(BMessage request, bool* refused = nullptr);
    // The next notification with one of the codes, or a failed assertion.
    ::testing::AssertionResult Next(std::initializer_list<uint32> codes, BMessage* out,
                                    bigtime_t timeout = 30 * kSecond);
    // Trains on the rows and waits for MSG_LEARNING_DONE.
    ::testing::AssertionResult Train(const std::vector<int32>& rows);
    // Tests a vector and returns "IThink".
    ::testing::AssertionResult Think(const std::vector<int32>& vector, double* score);

    // Runs veltrana with the arguments to its end: its exit code (-1 when it did not end by
    // itself within 30 s) and, when output is given, what it printed.
    int Run(const std::vector<std::string>& arguments, std::string* output = nullptr);

    std::string StateFile() const { return fState + "/network.vnet"; }
    std::string LogText() const;

private:
    ::testing::AssertionResult Start(const char* program,
                                     const std::vector<std::string>& environment,
                                     const std::vector<std::string>& arguments);

protected:
    std::string fScratch;
    std::string fState;
    std::string fLog;
    std::unique_ptr<eval::ServerProcess> fServer;
    std::unique_ptr<eval::ClientInbox> fInbox;
};

} // namespace server_test
