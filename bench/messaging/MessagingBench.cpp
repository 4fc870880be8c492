// Messaging between two processes: round trips with a reply, and one-way messages.
//
// The benchmark starts itself a second time with --peer as the other application, in a roster
// folder of its own, and talks to it through BMessenger as the application talks to its server.
// The round-trip benchmarks report the median and the 99th percentile of single round trips.
//
// After them the benchmark measures, in the same run and with the same peer process, a raw
// Unix-socket ping-pong of the size of a test request's frame (the anchor: what the socket
// itself costs), a kit round trip of a test request, and a test request to its result
// notification as the server sends it back, and prints last
//     round trip: kit X us, raw socket Y us, ratio R
// It also prints what one unflattened 16 MiB message of one-byte items costs in memory.
#include <Application.h>
#include <Message.h>
#include <Messenger.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPeerSignature = "application/x-vnd.BKit-Bench-Peer";
constexpr uint32 kEcho = FourCC("echo");
constexpr uint32 kOneWay = FourCC("onew");
constexpr uint32 kCount = FourCC("cnt?");
// Answered at once; the result follows as a one-way kResult to the sender's application.
constexpr uint32 kThink = FourCC("thnk");
constexpr uint32 kResult = FourCC("rslt");
constexpr const char* kBenchSignature = "application/x-vnd.BKit-Bench";
constexpr int kAnchorRounds = 20000;

// Reads or writes exactly size bytes on a blocking socket.
bool ReadExactly(int fd, uint8* data, size_t size)
{
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteExactly(int fd, const uint8* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string RawSocketPath()
{
    // Next to the roster folder, in the benchmark's own folder.
    std::string roster = getenv("BKIT_ROSTER_DIR");
    return roster.substr(0, roster.rfind('/')) + "/raw.sock";
}

// The raw anchor's server: for each client, a 4-byte size, then that many bytes echoed back
// for as long as the client sends.
void ServeRaw(int listening)
{
    for (;;) {
        int client = accept(listening, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        uint32 size = 0;
        if (ReadExactly(client, reinterpret_cast<uint8*>(&size), sizeof(size))) {
            std::vector<uint8> buffer(size);
            while (ReadExactly(client, buffer.data(), size) &&
                   WriteExactly(client, buffer.data(), size)) {
            }
        }
        close(client);
    }
}

int ListenRaw()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = RawSocketPath();
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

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
        case kThink: {
            // As the server does: the request is answered at once, its result follows.
            message->SendReply(kThink);
            if (!fNotify.IsValid()) {
                fNotify = BMessenger(kBenchSignature);
            }
            BMessage result(kResult);
            result.AddDouble("score", 0.5);
            fNotify.SendMessage(&result, static_cast<BHandler*>(nullptr), 1000 * 1000);
            break;
        }
        default:
            BApplication::MessageReceived(message);
        }
    }

private:
    int64 fCount = 0;
    BMessenger fNotify;
};

// The benchmark's own application, which receives the result notifications.
class BenchApp : public BApplication {
public:
    BenchApp() : BApplication(kBenchSignature) {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != kResult) {
            BApplication::MessageReceived(message);
            return;
        }
        // The time the result reached its handler, as in the application.
        bigtime_t now = system_time();
        std::lock_guard<std::mutex> lock(fMutex);
        fResults++;
        fArrival = now;
        fCondition.notify_all();
    }

    bigtime_t LastArrival()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fArrival;
    }

    // Waits until more than `seen` results have come, at most a second.
    bool WaitForResult(int64 seen)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fCondition.wait_for(lock, std::chrono::seconds(1), [&] { return fResults > seen; });
    }

    int64 Results()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fResults;
    }

private:
    std::mutex fMutex;
    std::condition_variable fCondition;
    int64 fResults = 0;
    bigtime_t fArrival = 0;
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
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        folder = pattern;
        setenv("BKIT_ROSTER_DIR", (folder + "/roster").c_str(), 1);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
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
            if (n <= 0) {
                break;
            }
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
        if (!folder.empty()) {
            nftw(folder.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
        }
    }
};

BMessenger PeerMessenger(benchmark::State& state)
{
    status_t status = B_ERROR;
    BMessenger messenger(kPeerSignature, -1, &status);
    if (status != B_OK) {
        state.SkipWithError("no peer");
    }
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
    if (latencies.empty()) {
        return;
    }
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

double Median(std::vector<bigtime_t> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]);
}

// The median of raw ping-pongs of `size` bytes with the peer's raw server.
double RawRoundTrip(size_t size)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = RawSocketPath();
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    uint32 announced = static_cast<uint32>(size);
    std::vector<uint8> buffer(size, 0x5a);
    std::vector<bigtime_t> latencies;
    latencies.reserve(kAnchorRounds);
    bool ok = WriteExactly(fd, reinterpret_cast<const uint8*>(&announced), sizeof(announced));
    for (int i = 0; ok && i < kAnchorRounds; i++) {
        bigtime_t start = system_time();
        ok = WriteExactly(fd, buffer.data(), size) && ReadExactly(fd, buffer.data(), size);
        latencies.push_back(system_time() - start);
    }
    close(fd);
    return ok ? Median(latencies) : -1;
}

double KitRoundTrip(const BMessage& request)
{
    BMessenger messenger(kPeerSignature);
    std::vector<bigtime_t> latencies;
    latencies.reserve(kAnchorRounds);
    for (int i = 0; i < kAnchorRounds; i++) {
        BMessage reply;
        bigtime_t start = system_time();
        if (messenger.SendMessage(const_cast<BMessage*>(&request), &reply) != B_OK) {
            return -1;
        }
        latencies.push_back(system_time() - start);
    }
    return Median(latencies);
}

// From sending a test request to the arrival of its result notification.
double RequestToResult(BenchApp& app)
{
    BMessenger messenger(kPeerSignature);
    BMessage request = ThinkLike(20);
    request.what = kThink;
    std::vector<bigtime_t> latencies;
    constexpr int kRounds = 5000;
    latencies.reserve(kRounds);
    for (int i = 0; i < kRounds; i++) {
        int64 seen = app.Results();
        BMessage reply;
        bigtime_t start = system_time();
        if (messenger.SendMessage(&request, &reply) != B_OK || !app.WaitForResult(seen)) {
            return -1;
        }
        latencies.push_back(app.LastArrival() - start);
    }
    return Median(latencies);
}

// What one unflattened message of `items` one-byte items costs, in bytes allocated.
void ReportUnflattenedMemory(bool fixedSize)
{
    constexpr int32 kItems = 3300000;
    std::vector<uint8> flat;
    {
        BMessage big(kOneWay);
        for (int32 i = 0; i < kItems; i++) {
            int8 value = static_cast<int8>(i);
            big.AddData("b", B_INT8_TYPE, &value, 1, fixedSize);
        }
        if (big.Flatten(flat) != B_OK) {
            printf("unflattened message: cannot flatten\n");
            return;
        }
    }
    size_t before = mallinfo2().uordblks;
    auto message = std::make_unique<BMessage>();
    status_t status = message->Unflatten(reinterpret_cast<const char*>(flat.data()), flat.size());
    size_t after = mallinfo2().uordblks;
    printf("unflattened %s message of %d one-byte items: %.1f MB from a %.1f MB frame (%s)\n",
           fixedSize ? "fixed-size" : "variable-size", kItems,
           static_cast<double>(after - before) / 1e6, static_cast<double>(flat.size()) / 1e6,
           bkit::StatusText(status));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--peer") == 0) {
        signal(SIGTERM, [](int) { _exit(0); });
        int raw = ListenRaw();
        if (raw < 0) {
            return 1;
        }
        std::thread(ServeRaw, raw).detach();
        PeerApp app;
        if (app.InitCheck() != B_OK) {
            return 1;
        }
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

    ReportUnflattenedMemory(true);
    ReportUnflattenedMemory(false);

    BenchApp app;
    if (app.InitCheck() != B_OK) {
        fprintf(stderr, "bench_messaging: cannot register the benchmark's application\n");
        return 1;
    }
    std::thread loop([&app] { app.Run(); });
    BMessage request = ThinkLike(20);
    size_t frameSize = static_cast<size_t>(request.FlattenedSize()) + 12;
    double raw = RawRoundTrip(frameSize);
    double kit = KitRoundTrip(request);
    double result = RequestToResult(app);
    app.PostMessage(B_QUIT_REQUESTED);
    loop.join();
    if (raw <= 0 || kit <= 0 || result <= 0) {
        fprintf(stderr, "bench_messaging: a round trip failed\n");
        return 1;
    }
    printf("test request to its result: %.1f us, %.2f x the raw socket\n", result, result / raw);
    printf("round trip: kit %.1f us, raw socket %.1f us, ratio %.2f\n", kit, raw, kit / raw);
    return 0;
}
