// Training time, test-request latency and the server's memory under load.
//
// Training: 50 patterns (25 owner, 25 impostor) of a 10-key word (18 inputs) and of a 100-key
// entry (198 inputs), trained as the server trains them; each iteration uses the next of ten
// seeds, and the median over the iterations is reported as median_ms.
// Latency: a real veltrana child process; the time from sending MSG_THINK to the arrival of its
// MSG_THINK_RESULT in this process's inbox (median_us). Load: ten client threads send test
// requests; the server's resident memory is reported after a warm-up run and after the load.
#include <ClientInbox.h>
#include <Lesson.h>
#include <Requests.h>
#include <ServerProcess.h>
#include <ServiceProtocol.h>

#include <Messenger.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

constexpr bigtime_t kSecond = 1000 * 1000;

// The timing values of one entry of `keys` keys: holds around 95 ms (owner) or 105 ms, latencies
// around 150 ms or 170 ms, with a per-key rhythm so that the classes differ in shape too, and
// noise of 30 ms so that they overlap key by key.
std::vector<int32> Entry(std::mt19937_64& rng, int keys, bool owner)
{
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int32> v(kRequestRowSlots, 0);
    for (int slot = 0; slot < 2 * keys - 1; slot++) {
        bool hold = slot == 0 || slot % 2 == 1;
        double base = hold ? (owner ? 95000 : 105000) : (owner ? 150000 : 170000);
        double rhythm = 15000 * std::sin(slot * (owner ? 0.7 : 1.3));
        v[slot] = static_cast<int32>(base + rhythm + 30000 * noise(rng));
    }
    return v;
}

veltrana::Lesson MakeLesson(int keys)
{
    std::mt19937_64 rng(static_cast<uint64_t>(keys));
    veltrana::Lesson lesson;
    lesson.learningRate = LEARNING_RATE;
    lesson.momentum = MOMENTUM_TERM;
    lesson.tolerance = TOLERANCE;
    int inputs = 2 * keys - 2;
    lesson.shape = {inputs, inputs / 2, 1};
    lesson.set.inputs = inputs;
    lesson.set.outputs = 1;
    for (int r = 0; r < 50; r++) {
        std::vector<int32> v = Entry(rng, keys, r < 25);
        for (int i = 0; i < inputs; i++) {
            lesson.set.x.push_back(v[i] / INPUT_SCALE);
        }
        lesson.set.y.push_back(r < 25 ? 1.0 : 0.0);
    }
    return lesson;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_Training(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    veltrana::Lesson lesson = MakeLesson(keys);
    std::vector<double> times;
    uint64_t seed = 0;
    long epochs = 0;
    int met = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        veltrana::TrainingReport report;
        veltrana::Network net = veltrana::TrainLesson(lesson, 1 + seed++ % 10, &report);
        benchmark::DoNotOptimize(net);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        epochs += report.epochs;
        met += report.metTolerance ? 1 : 0;
    }
    state.counters["median_ms"] = Median(times);
    state.counters["epochs"] = static_cast<double>(epochs) / static_cast<double>(times.size());
    state.counters["met"] = static_cast<double>(met) / static_cast<double>(times.size());
}
BENCHMARK(BM_Training)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(50);

// One server and one inbox for the messaging benchmarks.
struct Session {
    std::string scratch;
    eval::ServerProcess server;
    std::unique_ptr<eval::ClientInbox> inbox;
    bool ok = false;

    Session()
    {
        scratch = eval::MakeScratchFolder("veltrana-bench");
        std::string roster = scratch + "/roster";
        setenv("BKIT_ROSTER_DIR", roster.c_str(), 1);
        std::string why;
        if (!server.Start(VELTRANA_PATH, roster, scratch + "/state", {}, {}, scratch + "/log",
                          20 * kSecond, &why)) {
            return;
        }
        inbox = std::make_unique<eval::ClientInbox>(CLIENT_SIGNATURE);
        inbox->Start();
        std::mt19937_64 rng(3);
        std::vector<int32> rows;
        for (int r = 0; r < 50; r++) {
            std::vector<int32> v = Entry(rng, 10, r < 25);
            v[19] = r < 25 ? 1 : 0;
            rows.insert(rows.end(), v.begin(), v.end());
        }
        BMessage lesson;
        BuildLessonRequest(lesson, reinterpret_cast<const int32(*)[kRequestRowSlots]>(rows.data()),
                           50, 18);
        BMessenger messenger(SERVER_SIGNATURE, SERVER_TEAM);
        BMessage reply;
        BMessage note;
        ok = messenger.SendMessage(&lesson, &reply) == B_OK &&
             inbox->Wait({MSG_LEARNING_DONE}, 30 * kSecond, &note);
    }
    ~Session()
    {
        if (inbox) {
            inbox->Stop();
        }
        inbox.reset();
        server.Stop(10 * kSecond);
        eval::RemoveFolder(scratch);
    }
};

void BM_TestRequestToResult(benchmark::State& state)
{
    Session session;
    if (!session.ok) {
        state.SkipWithError("the server did not start or train");
        return;
    }
    // A new entry each time: the server refuses one it has already tested.
    std::mt19937_64 rng(5);
    std::vector<std::vector<int32>> entries;
    while (static_cast<int64_t>(entries.size()) < state.max_iterations) {
        // Only an entry a person can type: every hold positive, keys down in order.
        std::vector<int32> v = Entry(rng, 10, true);
        bool typed = v[0] > 0;
        for (int k = 1; k < 10; k++) {
            typed = typed && v[2 * k - 1] > 0 && v[2 * k] + v[k == 1 ? 0 : 2 * k - 3] >= 0;
        }
        if (typed) {
            entries.push_back(v);
        }
    }
    BMessenger messenger(SERVER_SIGNATURE, SERVER_TEAM);
    std::vector<double> times;
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<int32>& vector = entries[next++ % entries.size()];
        auto start = std::chrono::steady_clock::now();
        BMessage request;
        BuildThinkRequest(request, vector.data(), 18);
        BMessage reply;
        BMessage note;
        if (messenger.SendMessage(&request, &reply) != B_OK ||
            !session.inbox->Wait({MSG_THINK_RESULT}, 10 * kSecond, &note)) {
            state.SkipWithError("no result");
            return;
        }
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.counters["median_us"] = Median(times);
}
BENCHMARK(BM_TestRequestToResult)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_LoadResidentMemory(benchmark::State& state)
{
    Session session;
    if (!session.ok) {
        state.SkipWithError("the server did not start or train");
        return;
    }
    auto run = [&](int perClient) {
        std::vector<std::thread> clients;
        for (int c = 0; c < 10; c++) {
            clients.emplace_back([&, c] {
                std::mt19937_64 rng(static_cast<uint64_t>(c));
                BMessenger messenger(SERVER_SIGNATURE, SERVER_TEAM);
                for (int i = 0; i < perClient; i++) {
                    std::vector<int32> vector = Entry(rng, 10, i % 2 == 0);
                    BMessage request;
                    BuildThinkRequest(request, vector.data(), 18);
                    BMessage reply;
                    messenger.SendMessage(&request, &reply);
                }
            });
        }
        for (auto& t : clients) {
            t.join();
        }
        BMessage note;
        for (int n = 0; n < 10 * perClient; n++) {
            session.inbox->Wait({MSG_THINK_RESULT}, 10 * kSecond, &note);
        }
    };
    run(100);
    long warm = session.server.ResidentKilobytes();
    for (auto _ : state) {
        run(1000);
    }
    long after = session.server.ResidentKilobytes();
    state.counters["rss_kb_warm"] = static_cast<double>(warm);
    state.counters["rss_kb_after"] = static_cast<double>(after);
    state.counters["rss_kb_growth"] = static_cast<double>(after - warm);
}
BENCHMARK(BM_LoadResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
