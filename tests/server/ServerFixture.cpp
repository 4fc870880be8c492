/*
 * Gives the server tests their data and a running veltrana to talk to. The free functions turn a
 * seed into timing rows, and such rows into request messages. The fixture works in two steps: Send
 * returns the immediate reply, while the outcome of the work comes later as a notification in the
 * inbox, where Next, Train and Think wait for it. SetUp has to run before a server starts, since
 * the paths and the roster variable come from it. TearDown stops the server before it removes the
 * scratch folder.
 */
#include "ServerFixture.h"

#include <ServiceProtocol.h>

#include <Messenger.h>
#include <TypeConstants.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>

namespace server_test {

// Fills slots 0 to 2 * keys - 2 and leaves the rest 0: 10 keys give 19 timings in slots 0 to 18. 2
// * keys - 1 must not exceed kRequestRowSlots; the loop does not check it.
std::vector<int32> TestVector(uint64_t seed, int keys, bool owner)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int32> v(kRequestRowSlots, 0);
    for (int slot = 0; slot < 2 * keys - 1; slot++) {
        // Holds (odd slots and slot 0) around 100 ms, latencies around 150 ms; the impostor
        // holds longer and pauses longer.
        bool hold = slot == 0 || slot % 2 == 1;
        // Microseconds. With the spread of 8000 below, the hold means lie 5 spreads apart and the
        // latency means 10, so the two classes hardly overlap.
        double mean = hold ? (owner ? 90000 : 130000) : (owner ? 140000 : 220000);
        v[slot] = static_cast<int32>(mean + 8000 * noise(rng));
    }
    return v;
}

std::vector<int32> PatternRows(uint64_t seed, int keys, int perClass)
{
    std::vector<int32> rows;
    for (int r = 0; r < 2 * perClass; r++) {
        bool owner = r < perClass;
        // Each row has its own seed: seed 3 with 25 rows per class uses 3000 to 3049. Different
        // seeds share no row as long as 2 * perClass is at most 1000.
        std::vector<int32> row = TestVector(seed * 1000 + static_cast<uint64_t>(r), keys, owner);
        // The first slot TestVector left at 0 takes the target, so a row needs at least 2 * keys
        // slots.
        row[2 * keys - 1] = owner ? 1 : 0;
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

std::vector<double> Scaled(const std::vector<int32>& vector, int inputs)
{
    std::vector<double> x(inputs);
    for (int i = 0; i < inputs; i++) {
        x[i] = vector[i] / INPUT_SCALE;
    }
    return x;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

BMessage LessonRequest(const std::vector<int32>& rows, int keys)
{
    BMessage request;
    // The flat vector is read as consecutive rows of kRequestRowSlots values, so it must hold
    // whole rows; the division leaves a partial one out of the count. The last argument is 18 for
    // 10 keys, one less than the timings in a row.
    BuildLessonRequest(request, reinterpret_cast<const int32(*)[kRequestRowSlots]>(rows.data()),
                       static_cast<int32>(rows.size() / kRequestRowSlots), 2 * keys - 2);
    return request;
}

BMessage ThinkRequest(const std::vector<int32>& vector, int keys)
{
    BMessage request;
    BuildThinkRequest(request, vector.data(), 2 * keys - 2);
    return request;
}

BMessage LessonHeader(int inputs, int hidden)
{
    BMessage request(MSG_LESSON);
    request.AddDouble(FIELD_LEARNING_RATE, LEARNING_RATE);
    request.AddDouble(FIELD_MOMENTUM_TERM, MOMENTUM_TERM);
    request.AddDouble(FIELD_TOLERANCE, TOLERANCE);
    request.AddString(FIELD_SIGNATURE_APP, CLIENT_SIGNATURE);
    // The sizes are items of one field, so the order of adding is the order of the layers.
    for (int32 size : {inputs, hidden, 1}) {
        request.AddInt32(FIELD_NEURONS_IN_LAYER, size);
    }
    return request;
}

BMessage UnmeetableLesson(int inputs, int hidden)
{
    BMessage request = LessonHeader(inputs, hidden);
    std::vector<double> x(inputs);
    const auto bytes = static_cast<ssize_t>(x.size() * sizeof(double));
    // r / 2 is an integer division: patterns 0 and 1 get the same input, but r % 2 gives them
    // targets 0 and 1. No single output fits both; even 0.5 misses each by 0.5.
    for (int r = 0; r < 400; r++) {
        for (int i = 0; i < inputs; i++) {
            // Positive, as every hold time of a recorded entry is.
            x[i] = 1.5 + std::sin(0.37 * (r / 2) + 0.11 * i);
        }
        double target = r % 2;
        request.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, x.data(), bytes, true, 1);
        request.AddData(FIELD_OUTPUT_VALUES, B_DOUBLE_TYPE, &target, sizeof target, true, 1);
    }
    return request;
}

void ServerFixture::SetUp()
{
    fScratch = eval::MakeScratchFolder("veltrana-test");
    // A fatal failure in SetUp skips the test body but not TearDown, which therefore checks both
    // pointers before using them.
    ASSERT_FALSE(fScratch.empty());
    fState = fScratch + "/state";
    fLog = fScratch + "/veltrana.log";
    // Must precede the inbox and the server, so that both use the private roster.
    setenv("BKIT_ROSTER_DIR", (fScratch + "/roster").c_str(), 1);
    // The programs the tests run find no state folder of the user's either.
    setenv("XDG_STATE_HOME", (fScratch + "/xdg-state").c_str(), 1);
    fInbox = std::make_unique<eval::ClientInbox>(CLIENT_SIGNATURE);
    ASSERT_EQ(fInbox->InitCheck(), B_OK);
    fInbox->Start();
}

void ServerFixture::TearDown()
{
    if (fServer) {
        fServer->Stop(30 * kSecond);
    }
    fServer.reset();
    if (fInbox) {
        fInbox->Stop();
    }
    fInbox.reset();
    unsetenv("BKIT_ROSTER_DIR");
    unsetenv("XDG_STATE_HOME");
    // The log lies in the scratch folder: it is read after the server has stopped, to include its
    // last lines, and before the folder goes.
    if (HasFailure()) {
        std::fprintf(stderr, "--- server log ---\n%s", LogText().c_str());
    }
    eval::RemoveFolder(fScratch);
}

::testing::AssertionResult ServerFixture::StartServer(const std::vector<std::string>& environment,
                                                      const std::vector<std::string>& arguments)
{
    return Start(VELTRANA_PATH, environment, arguments);
}

::testing::AssertionResult
ServerFixture::StartServerWithFaults(const std::vector<std::string>& environment,
                                     const std::vector<std::string>& arguments)
{
    return Start(VELTRANA_FAULTS_PATH, environment, arguments);
}

::testing::AssertionResult ServerFixture::Start(const char* program,
                                                const std::vector<std::string>& environment,
                                                const std::vector<std::string>& arguments)
{
    // The object stays in fServer even when the start fails, so TearDown still calls Stop on it.
    fServer = std::make_unique<eval::ServerProcess>();
    std::string why;
    if (!fServer->Start(program, fScratch + "/roster", fState, arguments, environment, fLog,
                        20 * kSecond, &why)) {
        return ::testing::AssertionFailure() << why << "\n" << LogText();
    }
    return ::testing::AssertionSuccess();
}

std::optional<process::ExitStatus> ServerFixture::StopServer()
{
    std::optional<process::ExitStatus> status;
    if (fServer) {
        status = fServer->Stop(30 * kSecond);
    }
    // Without a process object TearDown has nothing left to stop, and a test can start a new
    // server on the same state folder.
    fServer.reset();
    return status;
}

// An empty result also stands for a failed delivery or a missing answer. In that case refused is
// not written, so the caller must initialise it.
std::string ServerFixture::Send(BMessage request, bool* refused)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    BMessage reply;
    if (server.SendMessage(&request, &reply, 10 * kSecond, 30 * kSecond) != B_OK) {
        return {};
    }
    if (refused != nullptr) {
        *refused = reply.GetBool(FIELD_REFUSED, false);
    }
    return reply.GetString(FIELD_GET_IT, "");
}

::testing::AssertionResult ServerFixture::Next(std::initializer_list<uint32> codes, BMessage* out,
                                               bigtime_t timeout)
{
    if (!fInbox->Wait(codes, timeout, out)) {
        return ::testing::AssertionFailure() << "no notification arrived";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ServerFixture::Train(const std::vector<int32>& rows)
{
    bool refused = false;
    std::string text = Send(LessonRequest(rows), &refused);
    // rfind with position 0 only tests the prefix. An accepted reply says nothing yet about the
    // result of the training.
    if (text.empty() || text.rfind("[ERROR]", 0) == 0 || refused) {
        return ::testing::AssertionFailure() << "training refused: \"" << text << "\"";
    }
    BMessage note;
    // Waiting for the error code too ends the wait as soon as the server reports a failure, not
    // after 60 s.
    if (!fInbox->Wait({MSG_LEARNING_DONE, MSG_SERVER_ERROR}, 60 * kSecond, &note)) {
        return ::testing::AssertionFailure() << "no notification after training";
    }
    if (note.what != MSG_LEARNING_DONE) {
        return ::testing::AssertionFailure() << note.GetString(FIELD_VELTRANA_ERR, "?");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ServerFixture::Think(const std::vector<int32>& vector, double* score)
{
    std::string text = Send(ThinkRequest(vector));
    if (text.empty() || text.rfind("[ERROR]", 0) == 0) {
        return ::testing::AssertionFailure() << "test refused: \"" << text << "\"";
    }
    BMessage note;
    if (!fInbox->Wait({MSG_THINK_RESULT, MSG_SERVER_ERROR}, 10 * kSecond, &note)) {
        return ::testing::AssertionFailure() << "no notification after the test";
    }
    if (note.what != MSG_THINK_RESULT || note.FindDouble(FIELD_I_THINK, score) != B_OK) {
        return ::testing::AssertionFailure() << note.GetString(FIELD_VELTRANA_ERR, "?");
    }
    return ::testing::AssertionSuccess();
}

// Gives an empty string when the log does not exist yet.
std::string ServerFixture::LogText() const
{
    std::ifstream in(fLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ServerFixture::Run(const std::vector<std::string>& arguments, std::string* output)
{
    // The file is shared by successive runs, so an earlier run's output is removed first.
    const std::string path = fScratch + "/run.out";
    ::unlink(path.c_str());
    process::ChildProcess child;
    std::string error;
    if (!child.Start(VELTRANA_PATH, arguments, {}, path, path, &error)) {
        // Non-fatal, because the ASSERT macros cannot be used in a function that returns a value.
        ADD_FAILURE() << error;
        return -1;
    }
    // After a timeout status stays empty even though the child is then killed, which leads to -1
    // below. What it printed until then is still returned.
    std::optional<process::ExitStatus> status = child.Wait(std::chrono::seconds(30));
    if (!status) {
        child.Stop(SIGKILL, std::chrono::seconds(5));
    }
    if (output != nullptr) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    // A child ended by a signal has a status but did not exit, so it gives -1 as well.
    return status && status->exited ? status->code : -1;
}

} // namespace server_test
