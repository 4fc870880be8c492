#include "InProcessDetector.h"

#include <Lesson.h>

namespace eval {

bool InProcessDetector::Tune(const std::string& name, double value)
{
    static const char* const kNames[] = {
        "transform", "compression", "loss",   "floor",       "epochs", "rate",
        "momentum",  "tolerance",   "copies", "speed",       "shift",  "jitter",
        "decay",     "calib",       "stop",   "convergence", "pull"};
    for (const char* known : kNames) {
        if (name == known) {
            fTuning.emplace_back(name, value);
            return true;
        }
    }
    return false;
}

bool InProcessDetector::Train(const KeystrokeData& data, const SubjectSplit& split,
                              std::string* why)
{
    veltrana::Lesson lesson;
    int inputs = data.Inputs();
    lesson.shape = {inputs, inputs / 2, 1};
    lesson.set.inputs = inputs;
    lesson.set.outputs = 1;
    for (const Pattern& p : split.training) {
        std::vector<double> x = InputsOf(data, *p.repetition);
        lesson.set.x.insert(lesson.set.x.end(), x.begin(), x.end());
        lesson.set.y.push_back(p.target);
    }
    if (lesson.set.Rows() == 0) {
        *why = "no training patterns";
        return false;
    }
    veltrana::TrainingOptions options = veltrana::LessonOptions(lesson, fSeed);
    for (const auto& [name, value] : fTuning) {
        if (name == "transform") {
            options.transform = static_cast<veltrana::InputTransform::Kind>(value);
        } else if (name == "compression") {
            options.compression = value;
        } else if (name == "loss") {
            options.loss = static_cast<veltrana::LossKind>(value);
        } else if (name == "floor") {
            options.derivativeFloor = value;
        } else if (name == "epochs") {
            options.maxEpochs = static_cast<int>(value);
        } else if (name == "rate") {
            options.learningRate = value;
        } else if (name == "momentum") {
            options.momentum = value;
        } else if (name == "tolerance") {
            options.tolerance = value;
        } else if (name == "copies") {
            options.augmentCopies = static_cast<int>(value);
        } else if (name == "speed") {
            options.speedJitter = value;
        } else if (name == "shift") {
            options.speedShift = value;
        } else if (name == "jitter") {
            options.valueJitter = value;
        } else if (name == "convergence") {
            options.convergence = value;
        } else if (name == "stop") {
            options.stop = static_cast<veltrana::StopRule>(value);
        } else if (name == "calib") {
            options.calibrationPoint = value;
        } else if (name == "pull") {
            options.negativePull = value;
        } else if (name == "decay") {
            options.weightDecay = value;
        }
    }
    veltrana::TrainingReport report;
    fNetwork = veltrana::Network::Train(lesson.shape, lesson.set, options, &report);
    fEpochs += report.epochs;
    fMet += report.metTolerance ? 1 : 0;
    fTrainings++;
    return true;
}

bool InProcessDetector::Score(const KeystrokeData& data, const Repetition& test, double* score,
                              std::string* /*why*/)
{
    std::vector<double> x = InputsOf(data, test);
    *score = fNetwork.Score(x.data());
    return true;
}

} // namespace eval
