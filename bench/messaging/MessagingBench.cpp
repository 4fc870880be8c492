// Messaging between two processes: round trips with a reply, and one-way messages.
//
// The benchmark starts itself a second time with --peer as the other application, in a roster
// folder of its own, and talks to it through BMessenger as the application talks to its server.
// The round-trip benchmarks report the median and the 99th percentile of single round trips.
#include <Application.h>
#include <Message.h>
#include <Messenger.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPeerSignature = "application/x-vnd.BKit-Bench-Peer";
constexpr uint32 kEcho = FourCC("echo");
constexpr uint32 kOneWay = FourCC("onew");
constexpr uint32 kCount = FourCC("cnt?");

class PeerApp : public BApplication {
public:
    PeerApp() : BApplication(kPeerSignature) {}

    void ReadyToRun() override
    {
        printf("ready\n");
        fflush(stdout);
    }

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
        case kEcho: {
            BMessage reply(*message);
            message->SendReply(&reply);
            break;
        }
        case kOneWay:
            fCount++;
            break;
        case kCount: {
            BMessage reply(kCount);
            reply.AddInt64("count", fCount);
            message->SendReply(&reply);
            break;
        }
        default:
            BApplication::MessageReceived(message);
        }
    }

private:
    int64 fCount = 0;
};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// The peer process and its private roster folder.
struct Peer {
    pid_t pid = -1;
    std::string folder;

    bool Start(const char* self)
    {
        char pattern[] = "/tmp/bkbench.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        folder = pattern;
        setenv("BKIT_ROSTER_DIR", (folder + "/roster").c_str(), 1);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            execl(self, self, "--peer", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Waits for "ready", at most ten seconds.
        std::string said;
        pollfd p{fds[0], POLLIN, 0};
        while (said.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char chunk[64];
            ssize_t n = read(fds[0], chunk, sizeof(chunk));
            if (n <= 0)
                break;
            said.append(chunk, static_cast<size_t>(n));
        }
        close(fds[0]);
        return said == "ready\n";
    }

    ~Peer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty())
            nftw(folder.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
};

BMessenger PeerMessenger(benchmark::State& state)
{
    status_t status = B_ERROR;
    BMessenger messenger(kPeerSignature, -1, &status);
    if (status != B_OK)
        state.SkipWithError("no peer");
    return messenger;
}

// A test request as the application sends it: its signature, a generation and one block of
// doubles.
BMessage ThinkLike(int32 doubles)
{
    BMessage message(kEcho);
    message.AddString("signature_app", "application/x-vnd.Silvaren_Morvane");
    message.AddInt32("generation", 0);
    std::vector<double> values(static_cast<size_t>(doubles), 0.123);
    message.AddData("input_values", B_DOUBLE_TYPE, values.data(),
                    static_cast<ssize_t>(values.size() * sizeof(double)), true, 1);
    return message;
}

// A training request: parameters and one input and one output block per pattern.
BMessage LessonLike(int32 patterns, int32 inputs)
{
    BMessage message(kEcho);
    message.AddDouble("learning_rate", 0.45);
    message.AddDouble("momentum_term", 0.9);
    message.AddDouble("tolerance", 0.01);
    message.AddString("signature_app", "application/x-vnd.Silvaren_Morvane");
    message.AddInt32("neurons_in_layer", inputs);
    message.AddInt32("neurons_in_layer", inputs / 2);
    message.AddInt32("neurons_in_layer", 1);
    std::vector<double> values(static_cast<size_t>(inputs), 0.2);
    double target = 1.0;
    for (int32 i = 0; i < patterns; i++) {
        message.AddData("input_values", B_DOUBLE_TYPE, values.data(),
                        static_cast<ssize_t>(values.size() * sizeof(double)), true, 1);
        message.AddData("output_values", B_DOUBLE_TYPE, &target, sizeof(target), true, 1);
    }
    return message;
}

void RoundTrips(benchmark::State& state, const BMessage& request)
{
    BMessenger messenger = PeerMessenger(state);
    std::vector<bigtime_t> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        BMessage reply;
        bigtime_t start = system_time();
        status_t status = messenger.SendMessage(const_cast<BMessage*>(&request), &reply);
        latencies.push_back(system_time() - start);
        if (status != B_OK) {
            state.SkipWithError(bkit::StatusText(status));
            break;
        }
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = static_cast<double>(latencies[latencies.size() / 2]);
    state.counters["p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]);
    state.counters["bytes"] = static_cast<double>(request.FlattenedSize());
}

void BM_RoundTripTestRequest(benchmark::State& state)
{
    RoundTrips(state, ThinkLike(static_cast<int32>(state.range(0))));
}
BENCHMARK(BM_RoundTripTestRequest)->Arg(20)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_RoundTripTrainingRequest(benchmark::State& state)
{
    RoundTrips(state, LessonLike(static_cast<int32>(state.range(0)), 40));
}
BENCHMARK(BM_RoundTripTrainingRequest)->Arg(50)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_OneWay(benchmark::State& state)
{
    BMessenger messenger = PeerMessenger(state);
    BMessage message(kOneWay);
    message.AddInt32("key", 42);
    message.AddInt64("when", 123456789);
    int64 sent = 0;
    for (auto _ : state) {
        if (status_t status = messenger.SendMessage(&message); status != B_OK) {
            state.SkipWithError(bkit::StatusText(status));
            break;
        }
        sent++;
    }
    // The time includes the delivery of the last message: the count comes back behind it.
    BMessage ask(kCount);
    BMessage reply;
    messenger.SendMessage(&ask, &reply);
    state.SetItemsProcessed(sent);
    state.counters["delivered"] = static_cast<double>(reply.GetInt64("count", -1));
}
BENCHMARK(BM_OneWay)->Iterations(50000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--peer") == 0) {
        signal(SIGTERM, [](int) { _exit(0); });
        PeerApp app;
        if (app.InitCheck() != B_OK)
            return 1;
        app.Run();
        return 0;
    }
    Peer peer;
    if (!peer.Start("/proc/self/exe")) {
        fprintf(stderr, "bench_messaging: the peer did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
