// Training time, test-request latency and the server's memory under load.
//
// Training: 50 patterns (25 owner, 25 impostor) of a 10-key word (18 inputs) and of a 100-key
// entry (198 inputs), trained as the server trains them; each iteration uses the next of ten
// seeds, and the median over the iterations is reported as median_ms.
// Latency: a real veltrana child process; the time from sending MSG_THINK to the arrival of its
// MSG_THINK_RESULT in this process's inbox (median_us), the owner's reference adapting to the
// entries it accepts clearly (learned: how many joined). Load: ten client threads send 100,000
// test requests, 10,000 of them while a lesson trains; every result is counted (lost, doubled),
// and the server's resident memory is reported after the first 1,000 and after all of them.
// lessons:1 keeps lessons coming while the requests run; lessons:0 tests one network only.
// Budget: a training at the layer limits with a budget of 3 s ends within about a second of it.
#include <ChildProcess.h>
#include <ClientInbox.h>
#include <Lesson.h>
#include <Requests.h>
#include <ServerProcess.h>
#include <ServiceProtocol.h>

#include <Messenger.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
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
        double value = base + rhythm + 30000 * noise(rng);
        // A key is held for a while, however fast the typist.
        v[slot] = static_cast<int32>(hold ? std::max(value, 5000.0) : value);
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

// A training at the layer limits (1,000 patterns of 1,024 inputs, 1,024 hidden units) with a
// budget of 3 s: the budget bounds the whole training, the networks that scale the gate
// included, so it ends soon after 3 s (seconds), with the report's out_of_time set.
void BM_BudgetAtTheLayerLimits(benchmark::State& state)
{
    std::mt19937_64 rng(9);
    std::normal_distribution<double> noise(0.0, 0.1);
    veltrana::Lesson lesson;
    lesson.learningRate = LEARNING_RATE;
    lesson.momentum = MOMENTUM_TERM;
    lesson.tolerance = TOLERANCE;
    lesson.shape = {1024, 1024, 1};
    lesson.set.inputs = 1024;
    lesson.set.outputs = 1;
    for (int r = 0; r < 1000; r++) {
        for (int i = 0; i < 1024; i++) {
            lesson.set.x.push_back((r % 2 == 0 ? 1.0 : 1.2) + noise(rng));
        }
        lesson.set.y.push_back(r % 2 == 0 ? 1.0 : 0.0);
    }
    double seconds = 0.0;
    bool outOfTime = false;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        veltrana::TrainingReport report;
        veltrana::Network net = veltrana::TrainLesson(lesson, 1, &report, nullptr, 3.0);
        benchmark::DoNotOptimize(net);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outOfTime = report.outOfTime;
    }
    state.counters["seconds"] = seconds;
    state.counters["out_of_time"] = outOfTime ? 1 : 0;
}
BENCHMARK(BM_BudgetAtTheLayerLimits)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    long refused = 0;
    for (auto _ : state) {
        const std::vector<int32>& vector = entries[next++ % entries.size()];
        auto start = std::chrono::steady_clock::now();
        BMessage request;
        BuildThinkRequest(request, vector.data(), 18);
        BMessage reply;
        BMessage note;
        // A drawn entry now and then comes as close to the owner's centre or to an earlier one
        // as only a copy does, and is refused: that answer takes the same way back.
        if (messenger.SendMessage(&request, &reply) != B_OK ||
            !session.inbox->Wait({MSG_THINK_RESULT, MSG_SERVER_ERROR}, 10 * kSecond, &note)) {
            state.SkipWithError("no result");
            return;
        }
        refused += note.what == MSG_SERVER_ERROR ? 1 : 0;
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.counters["median_us"] = Median(times);
    state.counters["refused"] = static_cast<double>(refused);
    // How many of the tests joined the owner's reference, which each test may update.
    BMessage status(FourCC("vsta"));
    BMessage answer;
    if (messenger.SendMessage(&status, &answer) == B_OK) {
        state.counters["learned"] = answer.GetInt32("learned", 0);
    }
}
BENCHMARK(BM_TestRequestToResult)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A lesson of the largest size on the word the tests use: 1,000 patterns of 18 inputs, the two
// classes drawn from the same rhythm, so that it trains for long and never meets the tolerance.
BMessage LongLesson(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    BMessage request(MSG_LESSON);
    request.AddDouble(FIELD_LEARNING_RATE, LEARNING_RATE);
    request.AddDouble(FIELD_MOMENTUM_TERM, MOMENTUM_TERM);
    request.AddDouble(FIELD_TOLERANCE, TOLERANCE);
    request.AddString(FIELD_SIGNATURE_APP, CLIENT_SIGNATURE);
    for (int32 size : {18, 9, 1}) {
        request.AddInt32(FIELD_NEURONS_IN_LAYER, size);
    }
    std::vector<double> x(18);
    for (int r = 0; r < 1000; r++) {
        std::vector<int32> v = Entry(rng, 10, true);
        for (int i = 0; i < 18; i++) {
            x[static_cast<size_t>(i)] = v[static_cast<size_t>(i)] / INPUT_SCALE;
        }
        double target = r % 2;
        request.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, x.data(), 18 * 8, true, 1);
        request.AddData(FIELD_OUTPUT_VALUES, B_DOUBLE_TYPE, &target, 8, true, 1);
    }
    return request;
}

// Ten clients send test requests, each tagged with its own generation, while the first client
// keeps lessons training; every result is counted. Reports the server's resident memory after
// the first 1,000 requests and after 100,000, and the results lost or doubled, in all and in
// the first round of 10 x 1,000.
void BM_LoadResidentMemory(benchmark::State& state)
{
    Session session;
    if (!session.ok) {
        state.SkipWithError("the server did not start or train");
        return;
    }
    long lost = 0;
    long doubled = 0;
    long badReplies = 0;
    long refused = 0;
    // With lessons, a new network (and a new replay memory) comes every few hundred requests;
    // without, one network takes all the requests and its replay memory fills to its bound.
    const bool withLessons = state.range(0) != 0;
    std::atomic<long> lessons{0};
    int32 nextGeneration = 0;
    auto run = [&](int perClient) {
        const int32 first = nextGeneration;
        nextGeneration += 10 * perClient;
        std::atomic<long> bad{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 10; c++) {
            clients.emplace_back([&, c] {
                // Seeds apart from those of the training entries, which the server would
                // refuse to test as replays.
                std::mt19937_64 rng((uint64_t{1} << 32) + static_cast<uint64_t>(first + c));
                BMessenger messenger(SERVER_SIGNATURE, SERVER_TEAM);
                for (int i = 0; i < perClient; i++) {
                    // The first client keeps a lesson training, or finds the server busy.
                    if (withLessons && c == 0 && i % 50 == 0) {
                        // Seeds apart from the clients', as the server refuses a test that
                        // repeats a training entry.
                        BMessage lesson =
                            LongLesson((uint64_t{1} << 40) + static_cast<uint64_t>(first + i));
                        BMessage reply;
                        messenger.SendMessage(&lesson, &reply, 10 * kSecond, 10 * kSecond);
                        std::string text = reply.GetString(FIELD_GET_IT, "");
                        if (text.rfind("Training started", 0) == 0) {
                            lessons++;
                        }
                    }
                    std::vector<int32> vector = Entry(rng, 10, i % 2 == 0);
                    BMessage request;
                    BuildThinkRequest(request, vector.data(), 18);
                    request.ReplaceInt32(FIELD_GENERATION, first + c * perClient + i);
                    BMessage reply;
                    if (messenger.SendMessage(&request, &reply, 10 * kSecond, 10 * kSecond) !=
                            B_OK ||
                        !reply.HasString(FIELD_GET_IT)) {
                        bad++;
                    }
                }
            });
        }
        for (auto& t : clients) {
            t.join();
        }
        badReplies += bad;
        std::vector<int> seen(static_cast<size_t>(10 * perClient), 0);
        BMessage note;
        long refusedInRun = 0;
        for (int n = 0; n < 10 * perClient; n++) {
            if (!session.inbox->Wait({MSG_THINK_RESULT, MSG_SERVER_ERROR}, 10 * kSecond, &note)) {
                break;
            }
            // A drawn entry the server refuses as a copy gets an error without its generation.
            if (note.what == MSG_SERVER_ERROR) {
                const std::string text = note.GetString(FIELD_VELTRANA_ERR, "");
                if (text.rfind("The test entry", 0) == 0) {
                    refusedInRun++;
                } else {
                    n--;
                }
                continue;
            }
            int32 id = note.GetInt32(FIELD_GENERATION, -1) - first;
            if (id >= 0 && id < 10 * perClient) {
                seen[static_cast<size_t>(id)]++;
            }
        }
        long missing = 0;
        for (int count : seen) {
            missing += count == 0 ? 1 : 0;
            doubled += count > 1 ? count - 1 : 0;
        }
        lost += std::max(0L, missing - refusedInRun);
        refused += refusedInRun;
    };
    long afterFirst = 0;
    long after = 0;
    // The server's resident memory once no training is under way, so that a training's working
    // memory does not count.
    auto idleResident = [&] {
        BMessenger messenger(SERVER_SIGNATURE, SERVER_TEAM);
        for (int attempt = 0; attempt < 600; attempt++) {
            BMessage status(FourCC("vsta"));
            BMessage answer;
            if (messenger.SendMessage(&status, &answer, kSecond, kSecond) == B_OK &&
                !answer.GetBool("training", true)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return session.server.ResidentKilobytes();
    };
    long afterTenThousand = 0;
    long lostInRound = 0;
    long doubledInRound = 0;
    for (auto _ : state) {
        run(100);
        afterFirst = idleResident();
        run(1000);
        lostInRound = lost;
        doubledInRound = doubled;
        afterTenThousand = idleResident();
        while (nextGeneration < 100000) {
            run(1000);
        }
        after = idleResident();
    }
    // Lessons that trained, all rounds together.
    state.counters["lessons_trained"] = static_cast<double>(lessons.load());
    state.counters["lost_10x1000"] = static_cast<double>(lostInRound);
    state.counters["doubled_10x1000"] = static_cast<double>(doubledInRound);
    state.counters["requests"] = nextGeneration;
    state.counters["rss_kb_after_1000"] = static_cast<double>(afterFirst);
    state.counters["rss_kb_after_100000"] = static_cast<double>(after);
    state.counters["rss_growth_pct"] =
        afterFirst > 0
            ? 100.0 * static_cast<double>(after - afterFirst) / static_cast<double>(afterFirst)
            : 0.0;
    // From the end of the first round of 10 x 1,000 on, when the server's bounded memories
    // (the replay memory of the tested vectors, the outbox) have filled.
    state.counters["rss_kb_after_10000"] = static_cast<double>(afterTenThousand);
    state.counters["rss_growth_pct_from_10000"] =
        afterTenThousand > 0 ? 100.0 * static_cast<double>(after - afterTenThousand) /
                                   static_cast<double>(afterTenThousand)
                             : 0.0;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["doubled"] = static_cast<double>(doubled);
    state.counters["bad_replies"] = static_cast<double>(badReplies);
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_LoadResidentMemory)
    ->ArgName("lessons")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Many applications at once: 32 clients, each an application in a process of its own, send
// 3,000 test requests each (one after the other, each waiting for its reply) while lessons keep
// training one after the other. Every reply and every notification is counted: replies lost
// (none came), results lost (an accepted test whose verdict never came), results doubled, and
// learning-finished notifications lost. The server's loop is watched two ways: the longest it
// took over one message (its own measure, "longest_handling_us" of its status), and the longest
// a status request waited for its answer (a probe every 10 ms, queued behind the clients').
void BM_ManyClients(benchmark::State& state)
{
    constexpr int kClients = 32;
    constexpr int kPerClient = 3000;
    Session session;
    if (!session.ok) {
        state.SkipWithError("the server did not start or train");
        return;
    }
    long replies = 0, accepted = 0, refused = 0, noReply = 0, results = 0, lost = 0, doubled = 0,
         errors = 0, longestReply = 0, clientsFailed = 0;
    std::atomic<long> lessonsStarted{0};
    std::atomic<long> lessonsFinished{0};
    std::atomic<long> probeLongest{0};
    std::atomic<long> probes{0};
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread lessons([&] {
            BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
            uint64_t seed = uint64_t{1} << 40;
            while (!done) {
                BMessage lesson = LongLesson(seed++);
                BMessage reply;
                server.SendMessage(&lesson, &reply, 10 * kSecond, 10 * kSecond);
                if (std::string(reply.GetString(FIELD_GET_IT, "")).rfind("Training started", 0) !=
                    0) {
                    continue;
                }
                lessonsStarted++;
                BMessage note;
                if (session.inbox->Wait({MSG_LEARNING_DONE}, 120 * kSecond, &note)) {
                    lessonsFinished++;
                }
            }
        });
        std::thread probe([&] {
            BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
            while (!done) {
                BMessage status(FourCC("vsta"));
                BMessage answer;
                auto start = std::chrono::steady_clock::now();
                if (server.SendMessage(&status, &answer, 5 * kSecond, 5 * kSecond) == B_OK) {
                    long took =
                        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
                    probeLongest = std::max(probeLongest.load(), took);
                    probes++;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<process::ChildProcess>> children;
        for (int c = 0; c < kClients; c++) {
            auto child = std::make_unique<process::ChildProcess>();
            std::string why;
            const std::string out = session.scratch + "/client-" + std::to_string(c) + ".out";
            if (!child->Start(CLIENT_PATH,
                              {"application/x-vnd.Bench-Client-" + std::to_string(c),
                               std::to_string(kPerClient),
                               std::to_string((uint64_t{1} << 32) + static_cast<uint64_t>(c))},
                              {}, out, session.scratch + "/client-" + std::to_string(c) + ".err",
                              &why)) {
                clientsFailed++;
                continue;
            }
            children.push_back(std::move(child));
        }
        for (size_t c = 0; c < children.size(); c++) {
            std::optional<process::ExitStatus> status = children[c]->Wait(std::chrono::minutes(20));
            if (!status || !status->exited || status->code != 0) {
                clientsFailed++;
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        probe.join();
        lessons.join();
        for (int c = 0; c < kClients; c++) {
            std::ifstream in(session.scratch + "/client-" + std::to_string(c) + ".out");
            std::string word;
            long value = 0;
            while (in >> word >> value) {
                if (word == "replies") {
                    replies += value;
                } else if (word == "accepted") {
                    accepted += value;
                } else if (word == "refused") {
                    refused += value;
                } else if (word == "no_reply") {
                    noReply += value;
                } else if (word == "results") {
                    results += value;
                } else if (word == "lost") {
                    lost += value;
                } else if (word == "doubled") {
                    doubled += value;
                } else if (word == "errors") {
                    errors += value;
                } else if (word == "longest_reply_us") {
                    longestReply = std::max(longestReply, value);
                }
            }
        }
    }
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    BMessage status(FourCC("vsta"));
    BMessage answer;
    server.SendMessage(&status, &answer, 5 * kSecond, 5 * kSecond);
    const long longestHandling = static_cast<long>(answer.GetInt64("longest_handling_us", -1));
    const uint32 longestWhat = static_cast<uint32>(answer.GetInt32("longest_handling_what", 0));
    char whatText[5] = {static_cast<char>(longestWhat >> 24), static_cast<char>(longestWhat >> 16),
                        static_cast<char>(longestWhat >> 8), static_cast<char>(longestWhat), 0};
    state.counters["requests"] = kClients * kPerClient;
    state.counters["replies"] = static_cast<double>(replies);
    state.counters["replies_lost"] = static_cast<double>(noReply);
    state.counters["accepted"] = static_cast<double>(accepted);
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["results_lost"] = static_cast<double>(lost);
    state.counters["results_doubled"] = static_cast<double>(doubled);
    state.counters["server_errors"] = static_cast<double>(errors);
    state.counters["lessons_started"] = static_cast<double>(lessonsStarted.load());
    state.counters["learning_done_lost"] =
        static_cast<double>(lessonsStarted.load() - lessonsFinished.load());
    state.counters["loop_longest_ms"] = longestHandling / 1000.0;
    state.counters["probe_longest_ms"] = static_cast<double>(probeLongest.load()) / 1000.0;
    state.counters["reply_longest_ms"] = static_cast<double>(longestReply) / 1000.0;
    state.counters["notifications_dropped"] =
        static_cast<double>(answer.GetInt64("notifications_dropped", -1));
    state.counters["clients_failed"] = static_cast<double>(clientsFailed);
    std::printf(
        "many clients: %d x %d tests in %.1f s: %ld replies (%ld lost), %ld accepted, %ld "
        "refused; results %ld lost, %ld doubled; %ld lessons trained, %ld learning-finished "
        "lost; the loop's longest message %.2f ms ('%s'), a status probe's longest wait %.2f ms "
        "(%ld probes), a client's longest reply %.2f ms; server dropped %lld notifications\n",
        kClients, kPerClient, seconds, replies, noReply, accepted, refused, lost, doubled,
        lessonsStarted.load(), lessonsStarted.load() - lessonsFinished.load(),
        longestHandling / 1000.0, whatText, static_cast<double>(probeLongest.load()) / 1000.0,
        probes.load(), static_cast<double>(longestReply) / 1000.0,
        static_cast<long long>(answer.GetInt64("notifications_dropped", -1)));
}
BENCHMARK(BM_ManyClients)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
