/*
 * Network: a three-layer feed-forward network of sigmoid units, trained by backpropagation.
 *
 * The layer sizes come from the training request (inputs, hidden, outputs). Every hidden and
 * output unit has a bias. The weights live in one flat vector: first the hidden layer, one row
 * of inputs + 1 weights per unit (bias last), then the output layer, one row of hidden + 1
 * weights per unit. Raw protocol values go through the network's InputTransform, whose
 * statistics are fitted on the training patterns and stored with the weights.
 *
 * Training is full-batch: each epoch averages the gradient over all patterns and takes one step
 * of gradient descent with momentum (rate and momentum from the request). The loss is the
 * cross-entropy of the sigmoid outputs, whose output delta is the plain error, so a saturated
 * output unit still learns, plus a small weight penalty. Each impostor pattern also joins the
 * set a second time, moved most of the way toward the owner's mean (a hard negative), so that
 * the boundary sits close around the owner rather than just short of the few impostors seen;
 * the errors reported and the stopping rule count only the request's own patterns. Training stops
 * as soon as the mean squared error is within the tolerance, when the gradient has all but
 * vanished, or at the epoch cap; the report says which. Afterwards the output bias is calibrated so
 * that the application's acceptance threshold sits between the two classes, and the owner gate
 * (OwnerGate) and the owner's reference (OwnerReference) are fitted on the request's patterns;
 * Score() answers the gate's verdict. The initial
 * weights are drawn from the seed, so training is deterministic for a given seed.
 *
 * A trained Network is immutable: Score() is const, touches no shared state and may be called
 * from several threads at once.
 */
#pragma once

#include "InputTransform.h"
#include "OwnerGate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrana {

struct NetworkShape {
    int inputs = 0;
    int hidden = 0;
    int outputs = 0;

    int WeightCount() const { return hidden * (inputs + 1) + outputs * (hidden + 1); }
    bool operator==(const NetworkShape&) const = default;
};

// Training patterns: row r has inputs values at x[r * inputs] and outputs targets at
// y[r * outputs].
struct TrainingSet {
    int inputs = 0;
    int outputs = 0;
    std::vector<double> x;
    std::vector<double> y;

    int Rows() const { return inputs > 0 ? static_cast<int>(x.size()) / inputs : 0; }
};

enum class LossKind : uint32_t { kCrossEntropy = 0, kSquaredError = 1 };

// When training has met the tolerance: the mean squared error (half the mean over patterns of
// the summed squared errors) is within it, or every pattern's every output is.
enum class StopRule : uint32_t { kMeanSquaredError = 0, kEveryPattern = 1 };

using Clock = std::chrono::steady_clock;

struct TrainingOptions {
    double learningRate = 0.45;
    double momentum = 0.9;
    double tolerance = 0.01;
    int maxEpochs = 10000;
    uint64_t seed = 1;
    LossKind loss = LossKind::kCrossEntropy;
    StopRule stop = StopRule::kMeanSquaredError;
    // With kSquaredError, the sigmoid derivative at the output never drops below this.
    double derivativeFloor = 0.0;
    InputTransform::Kind transform = InputTransform::Kind::kStandard;
    double compression = 0.3;
    // Jittered copies of each target-1 pattern added to the training set: every value of a copy
    // is multiplied by exp(g + e), g drawn once per copy with standard deviation speedJitter
    // and shifted by speedShift (a whole entry typed faster or slower), e drawn per value with
    // standard deviation valueJitter. The transform's statistics come from the original
    // patterns only.
    int augmentCopies = 0;
    double speedJitter = 0.0;
    double speedShift = 0.0;
    double valueJitter = 0.0;
    // Hard negatives: one copy of every target-0 pattern, moved this fraction of the way
    // toward the mean of the target-1 patterns (in protocol values), joins the set as another
    // target-0 pattern. The network then learns a boundary close around the owner instead of
    // one just short of the few impostors it was shown, which refuses more of the impostors it
    // has never seen. 0 switches them off. The transform's statistics and the calibration use only
    // the patterns of the request. Chosen on all 51 subjects of the public data set, not on a
    // part of it; the error rates are flat around it.
    double negativePull = 0.75;
    // L2 penalty on the non-bias weights, added to the averaged gradient. It keeps the
    // boundary simple, which is what lets a network trained against a few impostors refuse
    // the ones it has never seen. A penalty strong enough to flatten the network to one output
    // for every pattern is detected, and the network is then trained again without it. Chosen on
    // all 51 subjects of the public data set, like negativePull; flat around it too.
    double weightDecay = 0.045;
    // Training also ends, without having met the tolerance, once no component of the
    // (penalised) gradient exceeds this: further epochs would change nothing that matters.
    // 0 switches the rule off.
    double convergence = 1e-2;
    // After training, each output unit's bias is shifted so that an output of
    // calibrationLevel falls at calibrationPoint of the way from the impostor patterns' mean
    // net input to the owner patterns' (0 switches calibration off). With the owner gate on, the
    // gate maps the logit by levels measured on the same network, so the shift changes no
    // verdict; it sets the output of a network without the gate.
    double calibrationPoint = 0.7;
    double calibrationLevel = 0.9;
    // The owner gate fitted after training; its weight 0 leaves the network's output alone.
    GateOptions gate;
    // Whether the owner's reference (OwnerReference) is fitted after training; the networks
    // trained only to scale the gate need none.
    bool reference = true;
    // The half-life, in entries, of a centre that follows the owner's latest entries; 0 keeps
    // the plain median (OwnerReference::Fit()).
    double centreHalfLife = OwnerReference::kCentreHalfLife;
    // Checked once an epoch: when it turns true, training stops at once (the report says so).
    // Not owned; null for none, else it must outlive the training.
    const std::atomic<bool>* cancel = nullptr;
    // Checked once an epoch: after this many seconds of wall-clock time training stops with
    // the weights it has reached (the report says so). 0 for no limit. The budget covers the
    // whole training, the networks that scale the gate included: the first call sets the
    // deadline from it, and every network trained within that call shares it.
    double timeBudgetSeconds = 0.0;
    Clock::time_point deadline{};
    // How long one pass over the patterns is expected to take before one has been timed.
    Clock::duration passEstimate{};
};

// The errors are those of the request's own patterns (not of the hard negatives).
struct TrainingReport {
    int epochs = 0;
    // The largest absolute difference between an output and its target, after training.
    double maxError = 0.0;
    // Half the mean over patterns of the summed squared errors, after training.
    double meanSquaredError = 0.0;
    bool metTolerance = false;
    bool converged = false;    // Stopped by the convergence rule.
    bool decayDropped = false; // The penalised network was flat and was trained again without.
    bool cancelled = false;
    bool outOfTime = false; // Stopped by the time budget.
};

class Network {
public:
    Network() = default;

    // A network of the given shape with initial weights drawn from the seed and an identity
    // input transform.
    static Network Create(const NetworkShape& shape, uint64_t seed);

    // Trains a new network of the given shape on the set. The set must be non-empty and match
    // the shape; the caller validates requests before training. `report` (the caller's; may
    // be null) receives what happened.
    static Network Train(const NetworkShape& shape, const TrainingSet& set,
                         const TrainingOptions& options, TrainingReport* report);

    // The verdict for one row of raw protocol values (shape().inputs of them): the first
    // output (at the owner's pace, PacedLogit()) combined with the owner gate.
    double Score(const double* values) const;
    // The first output alone, without the gate, and its net input.
    double Output(const double* values) const;
    double Logit(const double* values) const;
    // The net input for the row at the pace `reference` measures it at (OwnerReference::Pace()):
    // a row typed a little slower than the owner's centre, every value alike, is answered as if
    // typed at that pace, as the gate's distance measures it.
    double PacedLogit(const OwnerReference& reference, const double* values) const;

    // The loss and its gradient (same layout as the weights) over transformed inputs. Exposed
    // for the gradient check.
    double Loss(const TrainingSet& transformed, const TrainingOptions& options) const;
    // The gradient into `gradient` and the loss into `loss` (either may be null: a training
    // needs no loss, and a softplus for every row is a good part of an epoch). With `errors`,
    // also the largest absolute error and the mean squared error of the outputs at the current
    // weights, over the first `errorRows` rows (all when negative).
    struct ErrorStats {
        double maxError = 0.0;
        double meanSquaredError = 0.0;
    };
    void Gradient(const TrainingSet& transformed, const TrainingOptions& options,
                  std::vector<double>* gradient, ErrorStats* errors = nullptr, int errorRows = -1,
                  double* loss = nullptr) const;

    const NetworkShape& Shape() const { return fShape; }
    const std::vector<double>& Weights() const { return fWeights; }
    std::vector<double>& Weights() { return fWeights; }
    const InputTransform& Transform() const { return fTransform; }
    const OwnerGate& Gate() const { return fGate; }
    // The owner's reference and the training entries; empty when the network had no owner row.
    const OwnerReference& Reference() const { return fReference; }
    bool IsEmpty() const { return fShape.inputs == 0; }

    // The stored form: magic, version, shape, transform, weights, owner gate, owner's
    // reference with the training entries, checksum.
    std::vector<uint8_t> Serialize() const;
    // Rebuilds a network from its stored form into `out` (the caller's); false with a reason
    // in `why` (may be null) when the bytes are damaged (magic, version, sizes, checksum or a
    // non-finite value), and `out` is then left as it was.
    static bool Deserialize(const std::vector<uint8_t>& bytes, Network* out, std::string* why);

private:
    // Outputs for inputs that have already gone through the transform.
    void Forward(const double* inputs, double* hidden, double* outputs) const;
    // The hidden layer's outputs for the transformed inputs; returns the output layer's first
    // weight row.
    const double* Hidden(const double* inputs, double* hidden) const;
    // Shifts each output bias so that an output of `level` lies `point` of the way from the
    // mean net input of the target-0 rows to that of the target-1 rows (first `rows` rows).
    void Calibrate(const TrainingSet& transformed, int rows, double point, double level);
    // Whether the first output hardly tells the target-1 rows from the others (first `rows`).
    bool IsFlat(const TrainingSet& transformed, int rows) const;
    // The levels the gate maps this network's logit by, from folds of the set (see
    // GateOptions::folds).
    OwnerGate::NetworkLevels ExpectedLevels(const NetworkShape& shape, const TrainingSet& set,
                                            const TrainingOptions& options) const;
    // The mean logits of this network on the owner's and the impostors' rows of the set.
    OwnerGate::NetworkLevels MeanLogits(const TrainingSet& set) const;
    // Adds the gradient of decay / 2 times the sum of the squared non-bias weights.
    void AddDecay(double decay, std::vector<double>* gradient) const;

    NetworkShape fShape;
    std::vector<double> fWeights;
    InputTransform fTransform;
    OwnerGate fGate;
    OwnerReference fReference;
};

} // namespace veltrana
