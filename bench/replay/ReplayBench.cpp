// How long a test waits for the replay memory, file included: the time of each
// CheckAndRemember over enough tests to rewrite the file several times, at the application's
// width (18 values) and at 198. The file is written by the guard's own thread, so no test
// should wait for the disk. With --memory-only the guard has no file: what is left then is the
// machine's own noise (a busy machine preempts a thread for a scheduler tick now and then).
// Then the same with the owner's reference, which makes each test also a copy check against
// every tested vector the memory holds (it is full for most of the run): the cost a test
// request pays for it, without the messaging around it.
// Run by hand: <build>/bin/bench_replay [tests] [--memory-only]
#include <OwnerReference.h>
#include <ReplayGuard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// A typed-looking row around `centre` (holds near 0.1, gaps near 0.15 of a protocol unit).
std::vector<double> Typed(std::mt19937_64& rng, const std::vector<double>& centre)
{
    std::vector<double> row(centre.size());
    for (size_t i = 0; i < row.size(); i++) {
        std::normal_distribution<double> value(centre[i], 0.15 * std::abs(centre[i]) + 0.005);
        row[i] = value(rng);
    }
    return row;
}

std::vector<double> Centre(std::mt19937_64& rng, int inputs)
{
    std::vector<double> centre(static_cast<size_t>(inputs));
    std::uniform_real_distribution<double> hold(0.06, 0.14);
    std::uniform_real_distribution<double> gap(0.02, 0.30);
    for (size_t i = 0; i < centre.size(); i++) {
        centre[i] = i % 2 == 0 ? hold(rng) : gap(rng);
    }
    return centre;
}

void CopyChecks(int tests)
{
    for (int inputs : {18, 198}) {
        std::mt19937_64 rng(11);
        const std::vector<double> owner = Centre(rng, inputs);
        const std::vector<double> other = Centre(rng, inputs);
        std::vector<double> rows;
        std::vector<bool> isOwner;
        for (int r = 0; r < 50; r++) {
            const std::vector<double> row = Typed(rng, r < 25 ? owner : other);
            rows.insert(rows.end(), row.begin(), row.end());
            isOwner.push_back(r < 25);
        }
        const auto reference = veltrana::OwnerReference::Fit(inputs, rows.data(), isOwner);
        auto guard = veltrana::ReplayGuard::Start(std::string(), 1, inputs, rows);
        std::vector<double> times;
        times.reserve(static_cast<size_t>(tests));
        int refused = 0;
        for (int n = 0; n < tests; n++) {
            const std::vector<double> vector = Typed(rng, owner);
            const auto start = std::chrono::steady_clock::now();
            const auto seen = guard->CheckAndRemember(vector, &reference);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            refused += seen == veltrana::ReplayGuard::Seen::kNew ? 0 : 1;
        }
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) { return sorted[static_cast<size_t>(q * (sorted.size() - 1))]; };
        std::printf("copy checks,   %3d inputs, %d tests (%d held at most): median %.3f ms, p99 "
                    "%.3f ms, max %.3f ms; %d refused\n",
                    inputs, tests, veltrana::kMaxRemembered, at(0.5), at(0.99), sorted.back(),
                    refused);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int tests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30000;
    const bool memoryOnly = argc > 2 && std::string(argv[2]) == "--memory-only";
    char folder[] = "/tmp/bench-replay-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    for (int inputs : {18, 198}) {
        const std::string path =
            std::string(folder) + (memoryOnly ? "/missing/replay.vrpl" : "/replay.vrpl");
        std::string message;
        std::vector<double> training(static_cast<size_t>(inputs) * 50, 0.25);
        auto guard = veltrana::ReplayGuard::Start(path, 1, inputs, training);
        guard->Save(&message);
        std::vector<double> times;
        times.reserve(static_cast<size_t>(tests));
        std::vector<double> vector(static_cast<size_t>(inputs), 0.5);
        for (int n = 0; n < tests; n++) {
            vector[0] = (1000 + 3 * n) / 100000.0;
            vector[1] = (7 * n % 9973) / 100000.0;
            const auto start = std::chrono::steady_clock::now();
            guard->CheckAndRemember(vector);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        guard->Flush();
        std::error_code missing;
        const auto bytes = std::filesystem::file_size(path, missing);
        const double size = missing ? 0.0 : static_cast<double>(bytes);
        guard.reset();
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) { return sorted[static_cast<size_t>(q * (sorted.size() - 1))]; };
        const auto slow =
            std::count_if(times.begin(), times.end(), [](double t) { return t > 1.0; });
        std::printf("replay memory, %3d inputs, %d tests: median %.3f ms, p99 %.3f ms, p99.99 %.3f "
                    "ms, max %.3f ms (%.1fx the median), %ld over 1 ms; file %.1f MB\n",
                    inputs, tests, at(0.5), at(0.99), at(0.9999), sorted.back(),
                    sorted.back() / at(0.5), static_cast<long>(slow), size / 1e6);
    }
    std::filesystem::remove_all(folder);
    CopyChecks(std::min(tests, 8000));
    return 0;
}
