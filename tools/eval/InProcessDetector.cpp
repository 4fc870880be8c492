/*
 * Trains one network per owner with the server's code and scores test vectors on it. Tune() stores
 * overrides, which each later Train() applies on top of the lesson's own options. Train() turns
 * the split's patterns into a lesson, replaces the network and then the replay guard, and adds to
 * running totals. Score() puts a vector through two checks before the network sees it, and needs
 * an earlier successful Train(), since the guard is null until then.
 */
#include "InProcessDetector.h"

#include "Evaluation.h"

#include <Lesson.h>
#include <ServiceProtocol.h>
#include <TestVectorCheck.h>

namespace eval {

namespace {

// The training options Tune() can override, by name.
struct Knob {
    const char* name;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table can be constexpr.
    void (*set)(veltrana::TrainingOptions& options, double value);
};

// Values arrive as double. Options cast to int lose their fraction, so 99.9 for epochs becomes 99,
// and the enum options take the enumerator's number.
constexpr Knob kKnobs[] = {
    {"transform", [](veltrana::TrainingOptions& o,
                     double v) { o.transform = static_cast<veltrana::InputTransform::Kind>(v); }},
    {"compression", [](veltrana::TrainingOptions& o, double v) { o.compression = v; }},
    {"loss",
     [](veltrana::TrainingOptions& o, double v) { o.loss = static_cast<veltrana::LossKind>(v); }},
    {"floor", [](veltrana::TrainingOptions& o, double v) { o.derivativeFloor = v; }},
    {"epochs", [](veltrana::TrainingOptions& o, double v) { o.maxEpochs = static_cast<int>(v); }},
    {"rate", [](veltrana::TrainingOptions& o, double v) { o.learningRate = v; }},
    {"momentum", [](veltrana::TrainingOptions& o, double v) { o.momentum = v; }},
    {"tolerance", [](veltrana::TrainingOptions& o, double v) { o.tolerance = v; }},
    {"copies",
     [](veltrana::TrainingOptions& o, double v) { o.augmentCopies = static_cast<int>(v); }},
    {"speed", [](veltrana::TrainingOptions& o, double v) { o.speedJitter = v; }},
    {"shift", [](veltrana::TrainingOptions& o, double v) { o.speedShift = v; }},
    {"jitter", [](veltrana::TrainingOptions& o, double v) { o.valueJitter = v; }},
    {"decay", [](veltrana::TrainingOptions& o, double v) { o.weightDecay = v; }},
    {"calib", [](veltrana::TrainingOptions& o, double v) { o.calibrationPoint = v; }},
    {"stop",
     [](veltrana::TrainingOptions& o, double v) { o.stop = static_cast<veltrana::StopRule>(v); }},
    {"convergence", [](veltrana::TrainingOptions& o, double v) { o.convergence = v; }},
    {"pull", [](veltrana::TrainingOptions& o, double v) { o.negativePull = v; }},
    {"halflife", [](veltrana::TrainingOptions& o, double v) { o.centreHalfLife = v; }},
    {"gweight", [](veltrana::TrainingOptions& o, double v) { o.gate.weight = v; }},
    {"gaccept", [](veltrana::TrainingOptions& o, double v) { o.gate.accept = v; }},
    {"gfar", [](veltrana::TrainingOptions& o, double v) { o.gate.farthest = v; }},
    {"gnear", [](veltrana::TrainingOptions& o, double v) { o.gate.nearest = v; }},
    {"ghigh", [](veltrana::TrainingOptions& o, double v) { o.gate.networkHigh = v; }},
    {"gflat", [](veltrana::TrainingOptions& o, double v) { o.gate.contrast = v; }},
    {"gfolds", [](veltrana::TrainingOptions& o, double v) { o.gate.folds = static_cast<int>(v); }},
};

} // namespace

bool InProcessDetector::Tune(const std::string& name, double value)
{
    for (const Knob& knob : kKnobs) {
        if (name == knob.name) {
            fTuning.emplace_back(knob.set, value);
            return true;
        }
    }
    return false;
}

bool InProcessDetector::Train(const KeystrokeData& data, const SubjectSplit& split,
                              std::string* why)
{
    // The three values the application's training request carries.
    veltrana::Lesson lesson;
    lesson.learningRate = LEARNING_RATE;
    lesson.momentum = MOMENTUM_TERM;
    lesson.tolerance = TOLERANCE;
    int inputs = data.Inputs();
    // With 10 keys there are 18 inputs, so the shape is 18, 9, 1.
    lesson.shape = {inputs, inputs / 2, 1};
    lesson.set.inputs = inputs;
    lesson.set.outputs = 1;
    for (const Pattern& p : split.training) {
        std::vector<double> x = InputsOf(data, *p.repetition);
        // Rows lie end to end in set.x, with one target in set.y for each.
        lesson.set.x.insert(lesson.set.x.end(), x.begin(), x.end());
        lesson.set.y.push_back(p.target);
    }
    if (lesson.set.Rows() == 0) {
        *why = "no training patterns";
        return false;
    }
    // The lesson's options come first, as overrides applied before them would be lost.
    veltrana::TrainingOptions options = veltrana::LessonOptions(lesson, fSeed);
    for (const auto& [set, value] : fTuning) {
        set(options, value);
    }
    veltrana::TrainingReport report;
    fNetwork = veltrana::Network::Train(lesson.shape, lesson.set, options, &report);
    // Made after training because it needs the new network's reference entries. A new guard for
    // each owner keeps vectors seen for one from counting as replays for the next.
    fGuard = veltrana::ReplayGuard::Start("", 0, inputs, fNetwork.Reference().Entries());
    fEpochs += report.epochs;
    fMet += report.metTolerance ? 1 : 0;
    fTrainings++;
    return true;
}

bool InProcessDetector::Score(const KeystrokeData& data, const Repetition& test, double* score,
                              std::string* why)
{
    std::vector<double> x = InputsOf(data, test);
    // The server's checks of what no person typed, its replay memory in memory only.
    veltrana::Refusal refusal;
    // Assigned on every call, so a refusal does not linger into the next score. A vector refused
    // here does not reach the guard.
    fRefused = !veltrana::CheckTestVector(x, &refusal);
    if (fRefused) {
        *why = refusal.advice;
        return false;
    }
    // The guard keeps state between calls, so the order of the Score() calls since the last
    // Train() can change the result.
    if (fGuard->CheckAndRemember(x, &fNetwork.Reference()) != veltrana::ReplayGuard::Seen::kNew) {
        fRefused = true;
        *why = "a replay or a copy";
        return false;
    }
    *score = fNetwork.Score(x.data());
    return true;
}

} // namespace eval
