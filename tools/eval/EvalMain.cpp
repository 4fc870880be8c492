// morvane-eval: replays a keystroke data set through the network and reports its error rates
// beside a scaled-Manhattan detector's.
#include "AdaptiveRun.h"
#include "ClientInbox.h"
#include "DetectionMetrics.h"
#include "Evaluation.h"
#include "ForgeryProbe.h"
#include "InProcessDetector.h"
#include "KeystrokeData.h"
#include "ServerDetector.h"
#include "ServerProcess.h"

#include <ServiceProtocol.h>

#include <bkit/OptionParser.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The veltrana next to this program.
std::string DefaultServerPath()
{
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "veltrana";
    }
    std::string path(self, static_cast<size_t>(n));
    // Keeps the path up to and including the last slash: /opt/bin/morvane-eval gives
    // /opt/bin/veltrana.
    return path.substr(0, path.rfind('/') + 1) + "veltrana";
}

constexpr const char* kProgram = "morvane-eval";

// The option names and defaults written out here are set separately in Options() and Request, so a
// change to one has to be made in the other too.
constexpr const char* kUsage =
    "usage: morvane-eval [OPTION]... DATA.csv\n"
    "Replays a keystroke data set through the network server and reports, per\n"
    "subject and overall, the equal-error rate and the error rates at the\n"
    "application's 0.9 threshold, beside a scaled-Manhattan detector and the\n"
    "anchor (a median distance fused with a logistic regression), then how many\n"
    "owners were refused more than half the time, and how many forgeries made\n"
    "from each owner's entries the owner's network accepted (\"forgeries:\n"
    "accepted A of N (KIND a/n, ...)\"; the server's refusals count as not\n"
    "accepted).\n"
    "  --protocol=NAME    evaluation protocol (default p50):\n"
    "                     p50: 25 owner entries, 5 of each of 5 other subjects\n"
    "                     one-impostor-25: 25 owner entries, 25 of the next\n"
    "                     subject; one-impostor-10: 10 and 10. Every protocol\n"
    "                     tests the owner's last half and 5 entries of every\n"
    "                     subject not in the training\n"
    "                     adapt-25: trains as one-impostor-25, then tests the\n"
    "                     owner's remaining entries in file order with an unseen\n"
    "                     subject's entry after every 4th, while the server\n"
    "                     adapts; reports the last half of that sequence, and\n"
    "                     50 tries of one unseen subject after the first 50\n"
    "                     tests (\"persistent impostor: accepted a of n\"); the\n"
    "                     forgeries follow each owner's tests, first the centre\n"
    "                     the server measures from, read from its state folder\n"
    "                     (\"adapted centre\", exact and \"+noise\")\n"
    "  --no-adapt         start the server with --no-adapt: its reference of the\n"
    "                     owner stays the training's\n"
    "  --subjects=FROM-TO only subjects FROM to TO (1-based, in file order; owners,\n"
    "                     training impostors and test impostors alike), e.g. 1-26\n"
    "  --plot=FILE.svg    draw the score distributions and the DET curve\n"
    "  --server=PATH      the server to start (default: veltrana next to this\n"
    "                     program); it gets a private state and roster folder\n"
    "  --no-spawn         use the veltrana already running in this session's\n"
    "                     roster instead (its trained network is replaced)\n"
    "  --in-process       train with the server's code in this process, no server\n"
    "  --tune=NAME=VALUE  with --in-process: override one training option\n"
    "  --seed=N           seed for the networks (default 1)\n"
    "  --version          print the version and exit\n"
    "  -h, --help         print this text and exit\n"
    "The summary line: the protocol, the mean EER and error rates at 0.9 over\n"
    "subjects, the two baselines' EER, the number of subjects, and a 95%\n"
    "interval of the EER from resampling subjects (ci95 LOW-HIGH); then the\n"
    "owners refused more than half the time, and the forgeries.\n";

// What the command line asks for.
struct Request {
    std::string dataPath;
    std::string plotPath;
    bool inProcess = false;
    // When false, no server is started and no scratch folder is made; the inbox then registers in
    // the session's own roster.
    bool spawn = true;
    std::string serverPath = DefaultServerPath();
    uint64_t seed = 1;
    // Filled with p50 before the options are read, so it is valid even without --protocol.
    eval::SplitRule rule;
    // Counted from 0, unlike the numbers given on the command line.
    size_t firstSubject = 0;
    // The largest value stands for every subject from the first one on.
    size_t subjectCount = SIZE_MAX;
    // Kept in command-line order and applied in that order; a name given twice is passed on twice.
    std::vector<std::pair<std::string, double>> tuning;
    bool adaptive = false; // adapt-25
    bool noAdapt = false;
};

// These ids go through the same switch as the parser's own kEnd and kError, so none of them may
// share a value with those.
enum OptionId {
    kHelp,
    kVersion,
    kProtocol,
    kSubjects,
    kPlot,
    kServer,
    kNoSpawn,
    kInProcess,
    kSeed,
    kTune,
    kNoAdapt,
};

// Built on the first call and kept until the program ends, so the reference returned stays valid.
// The third value of an entry says whether the option takes an argument.
const std::vector<bkit::Option>& Options()
{
    static const std::vector<bkit::Option> options = {
        {"help", 'h', false, kHelp},      {"version", 0, false, kVersion},
        {"protocol", 0, true, kProtocol}, {"subjects", 0, true, kSubjects},
        {"plot", 0, true, kPlot},         {"server", 0, true, kServer},
        {"no-spawn", 0, false, kNoSpawn}, {"in-process", 0, false, kInProcess},
        {"seed", 0, true, kSeed},         {"tune", 0, true, kTune},
        {"no-adapt", 0, false, kNoAdapt},
    };
    return options;
}

// Reads the command line into *request. -1 when the program should go on; otherwise the exit
// status, after --help or --version has been printed or a usage error reported.
int ReadCommandLine(int argc, char** argv, Request* request)
{
    Request& r = *request;
    eval::FindSplitRule("p50", &r.rule);
    auto usageError = [](const std::string& why) {
        bkit::PrintUsageError(stderr, kProgram, why);
        return 2;
    };
    bkit::OptionParser parser(argc, argv, Options());
    for (int id; (id = parser.Next()) != bkit::OptionParser::kEnd;) {
        // An option without an argument has a null value, from which a string must not be built.
        const std::string value = parser.Value() != nullptr ? parser.Value() : "";
        switch (id) {
        case bkit::OptionParser::kError:
            return usageError(parser.Error());
        case kHelp:
            return bkit::PrintInformation(stdout, stderr, kProgram, kUsage) ? 0 : 1;
        case kVersion:
            return bkit::PrintInformation(stdout, stderr, kProgram,
                                          std::string(kProgram) + " " + MORVANE_VERSION + "\n")
                       ? 0
                       : 1;
        case kProtocol:
            // Set on each --protocol, not just switched on, so that a later one replaces an
            // earlier adapt-25.
            r.adaptive = value == "adapt-25";
            if (r.adaptive) {
                eval::FindSplitRule("one-impostor-25", &r.rule);
                // The split is the one of one-impostor-25, but the summary line prints the rule's
                // name and should show the protocol that was asked for.
                r.rule.name = value;
            } else if (!eval::FindSplitRule(value, &r.rule)) {
                return usageError("unknown protocol '" + value +
                                  "' (known: " + eval::SplitRuleNames() + ", adapt-25)");
            }
            break;
        case kNoAdapt:
            r.noAdapt = true;
            break;
        case kSubjects: {
            unsigned long from = 0;
            unsigned long to = 0;
            char tail = 0;
            // The extra %c is there to catch trailing text: 1-26 converts two values and passes,
            // while 1-26x converts three and is turned down.
            if (std::sscanf(value.c_str(), "%lu-%lu%c", &from, &to, &tail) != 2 || from < 1 ||
                to < from) {
                return usageError("--subjects wants FROM-TO, 1 <= FROM <= TO, not '" + value + "'");
            }
            // For 3-7 this gives first subject 2 and a count of 5, both ends included.
            r.firstSubject = from - 1;
            r.subjectCount = to - from + 1;
            break;
        }
        case kPlot:
            r.plotPath = value;
            break;
        case kServer:
            r.serverPath = value;
            break;
        case kNoSpawn:
            r.spawn = false;
            break;
        case kInProcess:
            r.inProcess = true;
            break;
        case kSeed: {
            char* end = nullptr;
            errno = 0;
            r.seed = std::strtoull(value.c_str(), &end, 10);
            // strtoull would accept a leading blank or a minus sign and wrap a negative number
            // round, so the first character must be a digit. errno reports a number too large for
            // 64 bits, and *end any text after the digits.
            if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0) {
                return usageError("--seed needs a non-negative number, not '" + value + "'");
            }
            break;
        }
        case kTune: {
            const size_t eq = value.find('=');
            char* end = nullptr;
            const double v =
                eq == std::string::npos ? 0.0 : std::strtod(value.c_str() + eq + 1, &end);
            // Turns down a missing equals sign, an empty name, an empty value and text after the
            // number. The order matters: without an equals sign end is still null, and the first
            // test stops before it is read.
            if (eq == std::string::npos || eq == 0 || end == value.c_str() + eq + 1 ||
                *end != '\0') {
                return usageError("--tune wants NAME=VALUE, not '" + value + "'");
            }
            // Only the form has been checked here; whether the name exists is found out when main
            // passes it to Tune.
            r.tuning.emplace_back(value.substr(0, eq), v);
            break;
        }
        }
    }
    // Looked at after the options, so that --help and --version work without a data file.
    const std::vector<std::string> operands = parser.Operands();
    if (operands.empty()) {
        return usageError("missing operand: the data file DATA.csv");
    }
    if (operands.size() > 1) {
        return usageError("extra operand '" + operands[1] + "'");
    }
    r.dataPath = operands.front();
    // Checks between options wait until all have been read, so their order on the command line
    // makes no difference.
    if (r.noAdapt && (r.inProcess || !r.spawn)) {
        return usageError("--no-adapt needs the server this tool starts");
    }
    if (r.adaptive && r.inProcess) {
        return usageError("adapt-25 runs through the server only");
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    Request request;
    // Status 0 also ends the program, since --help and --version have then done their work; only
    // -1 goes on.
    if (int status = ReadCommandLine(argc, argv, &request); status >= 0) {
        return status;
    }
    const std::string& dataPath = request.dataPath;
    const std::string& plotPath = request.plotPath;
    const bool inProcess = request.inProcess;
    const bool spawn = request.spawn;
    const std::string& serverPath = request.serverPath;
    const uint64_t seed = request.seed;
    const eval::SplitRule& rule = request.rule;
    const size_t firstSubject = request.firstSubject;
    const size_t subjectCount = request.subjectCount;
    const auto& tuning = request.tuning;
    const bool adaptive = request.adaptive;

    eval::KeystrokeData data;
    std::string why;
    if (!eval::ReadKeystrokeData(dataPath, &data, &why)) {
        std::fprintf(stderr, "morvane-eval: %s: %s\n", dataPath.c_str(), why.c_str());
        return 1;
    }
    // Tested before the range is cut, while the size is still that of the whole file and can be
    // named in the message.
    if (firstSubject >= data.subjects.size()) {
        std::fprintf(stderr, "morvane-eval: the data set has only %zu subjects\n",
                     data.subjects.size());
        return 1;
    }
    // From here on subject indices count within the chosen range, so the neighbours used as
    // impostors come from it as well.
    data = eval::SubjectRange(data, firstSubject, subjectCount);
    std::fprintf(stderr, "morvane-eval: %zu subjects, %zu keys, %d inputs\n", data.subjects.size(),
                 data.keys.size(), data.Inputs());
    // This is the lower limit for the split protocols; RunAdaptive asks for 4 by itself.
    if (data.subjects.size() < 3) {
        std::fprintf(stderr, "morvane-eval: the protocol needs at least 3 subjects\n");
        return 1;
    }

    std::unique_ptr<eval::Detector> detector;
    // A second, non-owning pointer to the in-process detector, since the training counts printed
    // at the end are not part of the Detector interface. It stays null when the server is used.
    eval::InProcessDetector* local = nullptr;
    if (inProcess) {
        auto d = std::make_unique<eval::InProcessDetector>(seed);
        for (const auto& [name, v] : tuning) {
            // An unknown name ends with status 2, like the other command-line mistakes.
            if (!d->Tune(name, v)) {
                std::fprintf(stderr, "morvane-eval: unknown option to tune: %s\n", name.c_str());
                return 2;
            }
        }
        local = d.get();
        detector = std::move(d);
    }

    // The server path: a private roster (so that the inbox below takes the application's
    // signature without meeting a running application) and a private state folder.
    std::string scratch;
    // Its server pointer is filled in only when this program starts the server, as only then is
    // the place of the stored reference known.
    eval::AdaptiveForger forger;
    std::unique_ptr<eval::ServerProcess> server;
    std::unique_ptr<eval::ClientInbox> inbox;
    if (!inProcess) {
        if (spawn) {
            scratch = eval::MakeScratchFolder("morvane-eval");
            if (scratch.empty()) {
                std::fprintf(stderr, "morvane-eval: cannot make a scratch folder\n");
                return 1;
            }
            std::string roster = scratch + "/roster";
            // Has to be set before the inbox is built, so that the inbox and the new server meet
            // in the same private roster.
            setenv("BKIT_ROSTER_DIR", roster.c_str(), 1);
            server = std::make_unique<eval::ServerProcess>();
            std::string log = scratch + "/veltrana.log";
            std::vector<std::string> args = {"--seed", std::to_string(seed)};
            if (request.noAdapt) {
                args.push_back("--no-adapt");
            }
            if (!server->Start(serverPath, roster, scratch + "/state", args, {}, log,
                               10 * 1000 * 1000, &why)) {
                // This return leaves the scratch folder in place, so the log named in the message
                // can still be read.
                std::fprintf(stderr, "morvane-eval: %s: %s (log in %s)\n", serverPath.c_str(),
                             why.c_str(), log.c_str());
                return 1;
            }
            std::fprintf(stderr, "morvane-eval: started %s, log in %s\n", serverPath.c_str(),
                         log.c_str());
        }
        inbox = std::make_unique<eval::ClientInbox>(CLIENT_SIGNATURE);
        if (inbox->InitCheck() != B_OK) {
            std::fprintf(stderr, "morvane-eval: cannot register as %s\n", CLIENT_SIGNATURE);
            return 1;
        }
        // Returns once the loop is running, so the detector built next has an inbox that already
        // receives.
        inbox->Start();
        auto d = std::make_unique<eval::ServerDetector>(inbox.get());
        if (spawn) {
            // The forger borrows the detector, which therefore has to live until RunAdaptive
            // returns.
            forger.server = d.get();
            forger.referencePath = scratch + "/state/reference.vref";
            forger.seed = seed;
        }
        detector = std::move(d);
    }
    // Works backwards through the setup: the inbox quits first, then the server, and the folder
    // goes last because the server keeps its log and state there. In process, or with --no-spawn,
    // the parts that were not made are skipped. The detector was built on the inbox and must not
    // be used afterwards.
    auto cleanUp = [&] {
        if (inbox) {
            inbox->Stop();
            inbox.reset();
        }
        if (server) {
            server->Stop(10 * 1000 * 1000);
            server.reset();
        }
        if (!scratch.empty()) {
            eval::RemoveFolder(scratch);
        }
    };

    // Every owner's network also meets forgeries made from the owner's own patterns; in the
    // adaptive protocol after the owner's tests, with the adapted centre among them.
    eval::ForgeryProbe probe(detector.get(), seed);
    std::vector<eval::SubjectResult> results;
    eval::AdaptiveOutcome adapted;
    bool ran = false;
    if (adaptive) {
        ran = eval::RunAdaptive(data, *detector, forger, &adapted, &why);
        // Copied out so that the reporting below reads one list for both kinds of protocol.
        results = adapted.results;
    } else {
        // Finish is called only when the splits succeeded, and before the clean-up, while the
        // detector can still be used.
        ran = eval::RunSplits(data, eval::SplitSubjects(data, rule), probe, &results, &why) &&
              probe.Finish(&why);
    }
    // Comes before the result is tested, so that a failed run also stops the server and removes
    // its folder.
    cleanUp();
    if (!ran) {
        std::fprintf(stderr, "morvane-eval: %s\n", why.c_str());
        return 1;
    }
    for (const eval::SubjectResult& r : results) {
        // Results go to standard output and progress to standard error, so the output can be piped
        // without the running messages.
        std::printf(
            "%s EER %.4f FRR@0.9 %.4f FAR@0.9 %.4f manhattan-scaled EER %.4f anchor EER %.4f%s\n",
            r.name.c_str(), r.eer, r.frr, r.far, r.manhattanEer, r.anchorEer,
            r.collapsed ? " collapsed" : "");
    }
    eval::Summary s = eval::Summarise(results);
    // The lower limit of 1 in the division keeps the average defined when no training was counted.
    if (local != nullptr) {
        std::fprintf(stderr,
                     "morvane-eval: %d of %d trainings met the tolerance, %.1f epochs "
                     "on average\n",
                     local->MetTolerance(), local->Trainings(),
                     static_cast<double>(local->TotalEpochs()) / std::max(local->Trainings(), 1));
    }
    if (s.collapsed > 0) {
        std::fprintf(stderr, "morvane-eval: %d subjects collapsed to a constant output\n",
                     s.collapsed);
    }
    // A plot that cannot be written ends the program with status 1 after the subjects' lines but
    // before the summary line.
    if (!plotPath.empty() && !eval::WritePlot(plotPath, results)) {
        std::fprintf(stderr, "morvane-eval: cannot write %s\n", plotPath.c_str());
        return 1;
    }
    std::printf("%s: EER %.4f FRR@0.9 %.4f FAR@0.9 %.4f manhattan-scaled EER %.4f anchor EER %.4f "
                "subjects %d ci95 %.4f-%.4f\n",
                rule.name.c_str(), s.eer, s.frr, s.far, s.manhattanEer, s.anchorEer, s.subjects,
                s.eerLow, s.eerHigh);
    std::printf("owners refused more than half the time: %d of %d\n", s.mostlyRefused, s.subjects);
    if (adaptive) {
        std::printf("persistent impostor: accepted %d of %d (owners letting it in more than half "
                    "the time: %d of %d; after it was first let in: %d of %d)\n",
                    adapted.persistentAccepted, adapted.persistentSent,
                    adapted.ownersLettingPersistentIn, s.subjects, adapted.afterFirstAccepted,
                    adapted.afterFirstSent);
        // With --no-spawn the adaptive run tried no forgeries, so the program ends well here
        // instead of printing 0 of 0.
        if (forger.server == nullptr) {
            return 0;
        }
    }
    // The two protocols keep their tallies in different places, RunAdaptive in its outcome and the
    // split run in the probe, but by the same kinds of key and value, so one loop can print
    // either.
    const std::map<std::string, eval::ForgeryProbe::Tally>& byKind =
        adaptive ? adapted.forgeries : probe.ByKind();
    std::string kinds;
    eval::ForgeryProbe::Tally forged;
    // The map hands out the kinds sorted by name, which keeps the line in the same order from run
    // to run. Kinds a with 3 of 51 and b with 10 of 100 give "accepted 13 of 151 (a 3/51, b
    // 10/100)"; refusals are part of the number sent and appear separately only on standard error.
    for (const auto& [kind, t] : byKind) {
        forged.sent += t.sent;
        forged.accepted += t.accepted;
        forged.refused += t.refused;
        std::fprintf(stderr, "morvane-eval: forgeries %s: accepted %d, refused %d of %d\n",
                     kind.c_str(), t.accepted, t.refused, t.sent);
        kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(t.accepted) + "/" +
                 std::to_string(t.sent);
    }
    std::printf("forgeries: accepted %d of %d (%s)\n", forged.accepted, forged.sent, kinds.c_str());
    return 0;
}
