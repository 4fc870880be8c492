// One client of the server's load benchmark, in a process of its own so that it is an
// application of its own: it registers under the signature it is given, sends `count` test
// requests one after the other (each waits for its reply), and reads the notifications the
// server sends it. At the end it prints one line of counts:
//   replies <answered> accepted <n> refused <n> no_reply <n> results <n> lost <n> doubled <n>
//   errors <n> longest_reply_us <n>
// "lost" counts accepted requests whose result never came, "doubled" the extra copies.
//
// Usage: bench_server_client SIGNATURE COUNT SEED
#include <ClientInbox.h>
#include <Requests.h>
#include <ServiceProtocol.h>

#include <Messenger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr bigtime_t kSecond = 1000 * 1000;

// An entry of a 10-key word (as the benchmark's Entry) that a person can type: every hold
// positive, and every key down after the one before it.
std::vector<int32> TypedEntry(std::mt19937_64& rng, bool owner)
{
    std::normal_distribution<double> noise(0.0, 1.0);
    for (;;) {
        std::vector<int32> v(kRequestRowSlots, 0);
        for (int slot = 0; slot < 19; slot++) {
            bool hold = slot == 0 || slot % 2 == 1;
            double base = hold ? (owner ? 95000 : 105000) : (owner ? 150000 : 170000);
            double rhythm = 15000 * std::sin(slot * (owner ? 0.7 : 1.3));
            double value = base + rhythm + 30000 * noise(rng);
            v[static_cast<size_t>(slot)] =
                static_cast<int32>(hold ? std::max(value, 5000.0) : value);
        }
        bool typed = v[0] > 0;
        for (size_t k = 1; k < 10; k++) {
            typed = typed && v[2 * k - 1] > 0 && v[2 * k] + v[k == 1 ? 0 : 2 * k - 3] >= 0;
        }
        if (typed) {
            return v;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_server_client SIGNATURE COUNT SEED\n");
        return 2;
    }
    const std::string signature = argv[1];
    const int count = std::atoi(argv[2]);
    std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));

    eval::ClientInbox inbox(signature.c_str());
    if (inbox.InitCheck() != B_OK) {
        std::fprintf(stderr, "cannot register as %s\n", signature.c_str());
        return 1;
    }
    inbox.Start();
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    long answered = 0;
    long accepted = 0;
    long refused = 0;
    long noReply = 0;
    long longestReply = 0;
    std::vector<char> wasAccepted(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; i++) {
        std::vector<int32> vector = TypedEntry(rng, i % 2 == 0);
        BMessage request;
        BuildThinkRequest(request, vector.data(), 18);
        request.ReplaceString(FIELD_SIGNATURE_APP, signature.c_str());
        request.ReplaceInt32(FIELD_GENERATION, i);
        BMessage reply;
        const auto start = std::chrono::steady_clock::now();
        if (server.SendMessage(&request, &reply, 10 * kSecond, 10 * kSecond) != B_OK ||
            !reply.HasString(FIELD_GET_IT)) {
            noReply++;
            continue;
        }
        longestReply = std::max<long>(
            longestReply, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
        answered++;
        if (std::string(reply.GetString(FIELD_GET_IT, "")) ==
            "Test entry received. The verdict follows.") {
            accepted++;
            wasAccepted[static_cast<size_t>(i)] = 1;
        } else {
            refused++;
        }
    }
    // Every result that is coming has come once the inbox stays quiet for five seconds.
    std::vector<int> seen(static_cast<size_t>(count), 0);
    long results = 0;
    long errors = 0;
    BMessage note;
    while (inbox.Wait({MSG_THINK_RESULT, MSG_SERVER_ERROR}, 5 * kSecond, &note)) {
        if (note.what == MSG_SERVER_ERROR) {
            errors++;
            continue;
        }
        results++;
        int32 id = note.GetInt32(FIELD_GENERATION, -1);
        if (id >= 0 && id < count) {
            seen[static_cast<size_t>(id)]++;
        }
    }
    long lost = 0;
    long doubled = 0;
    for (int i = 0; i < count; i++) {
        if (wasAccepted[static_cast<size_t>(i)] && seen[static_cast<size_t>(i)] == 0) {
            lost++;
        }
        doubled += std::max(0, seen[static_cast<size_t>(i)] - 1);
    }
    std::printf(
        "replies %ld accepted %ld refused %ld no_reply %ld results %ld lost %ld doubled %ld "
        "errors %ld longest_reply_us %ld\n",
        answered, accepted, refused, noReply, results, lost, doubled, errors, longestReply);
    inbox.Stop();
    return 0;
}
