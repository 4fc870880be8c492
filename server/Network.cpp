#include "Network.h"

#include "FileIo.h"
#include "Limits.h"
#include "Sigmoid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

namespace veltrana {

namespace {

constexpr uint32_t kMagic = 0x54454E56; // "VNET" in little-endian bytes.
// Version 4 holds the owner's reference with the training entries, and version 5 adds the
// measures of their sorted forms; a file of an earlier version lacks what the owner's own entries
// alone can give, and cannot be given it.
constexpr uint32_t kVersion = 5;
// Below this gap between the mean outputs of the two classes a trained network is flat.
constexpr double kFlatSeparation = 0.1;
// The most multiply-adds a pass over the patterns of the hidden layer may take for the networks
// that scale the gate to be trained side by side (a few milliseconds a pass).
constexpr int64_t kMostSideBySide = int64_t{1} << 22;
// The rows a training pass takes at once (Network::Gradient).
constexpr int kGradientBlock = 64;

// log(1 + e^z) without overflow.
double Softplus(double z)
{
    return z > 0.0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z));
}

// The dot product of two rows, in four independent sums so that the additions overlap.
[[gnu::always_inline]] inline double Dot(const double* a, const double* b, int n)
{
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; i++) {
        s0 += a[i] * b[i];
    }
    return (s0 + s1) + (s2 + s3);
}

// y += a * x over n values.
void Axpy(double a, const double* x, double* y, int n)
{
    for (int i = 0; i < n; i++) {
        y[i] += a * x[i];
    }
}

uint64_t Fnv1a(const uint8_t* data, size_t size)
{
    return FileIo::Fnv1a(data, size);
}

template <typename T> void Put(std::vector<uint8_t>& out, T value)
{
    FileIo::Put(&out, value);
}

// Reads values from a byte vector, refusing to read past its end.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : fBytes(bytes) {}

    template <typename T> bool Get(T* value)
    {
        if (fBytes.size() - fPos < sizeof(T)) {
            return false;
        }
        std::memcpy(value, fBytes.data() + fPos, sizeof(T));
        fPos += sizeof(T);
        return true;
    }

    bool GetDoubles(size_t count, std::vector<double>* out)
    {
        if ((fBytes.size() - fPos) / sizeof(double) < count) {
            return false;
        }
        out->resize(count);
        std::memcpy(out->data(), fBytes.data() + fPos, count * sizeof(double));
        fPos += count * sizeof(double);
        return true;
    }

    size_t Position() const { return fPos; }
    void Skip(size_t count) { fPos += count; }

private:
    const std::vector<uint8_t>& fBytes;
    size_t fPos = 0;
};

bool IsOwner(const TrainingSet& set, int row)
{
    return set.y[static_cast<size_t>(row) * set.outputs] > 0.5;
}

// Appends to `out` a copy of each target-0 row of `set`, moved `pull` of the way toward the
// mean of the target-1 rows.
void AddHardNegatives(const TrainingSet& set, double pull, TrainingSet* out)
{
    const int n = set.inputs;
    const int rows = set.Rows();
    std::vector<double> ownerMean(n, 0.0);
    int owners = 0;
    for (int r = 0; r < rows; r++) {
        if (IsOwner(set, r)) {
            Axpy(1.0, set.x.data() + static_cast<size_t>(r) * n, ownerMean.data(), n);
            owners++;
        }
    }
    if (pull <= 0.0 || owners == 0 || owners == rows) {
        return;
    }
    for (double& m : ownerMean) {
        m /= owners;
    }
    for (int r = 0; r < rows; r++) {
        if (IsOwner(set, r)) {
            continue;
        }
        const double* x = set.x.data() + static_cast<size_t>(r) * n;
        for (int i = 0; i < n; i++) {
            out->x.push_back(x[i] + pull * (ownerMean[i] - x[i]));
        }
        const double* t = set.y.data() + static_cast<size_t>(r) * set.outputs;
        out->y.insert(out->y.end(), t, t + set.outputs);
    }
}

// The training set with the hard negatives and the jittered owner copies of the options
// appended.
TrainingSet Augment(const TrainingSet& set, const TrainingOptions& options)
{
    TrainingSet out = set;
    AddHardNegatives(set, options.negativePull, &out);
    if (options.augmentCopies <= 0) {
        return out;
    }
    std::mt19937_64 rng(options.seed ^ 0x9e3779b97f4a7c15ULL);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int rows = set.Rows();
    for (int c = 0; c < options.augmentCopies; c++) {
        for (int r = 0; r < rows; r++) {
            if (!IsOwner(set, r)) {
                continue;
            }
            const double* t = set.y.data() + static_cast<size_t>(r) * set.outputs;
            double g = options.speedShift + options.speedJitter * normal(rng);
            const double* x = set.x.data() + static_cast<size_t>(r) * set.inputs;
            for (int i = 0; i < set.inputs; i++) {
                out.x.push_back(x[i] * std::exp(g + options.valueJitter * normal(rng)));
            }
            out.y.insert(out.y.end(), t, t + set.outputs);
        }
    }
    return out;
}

} // namespace

void Network::Calibrate(const TrainingSet& transformed, int rows, double point, double level)
{
    const int nIn = fShape.inputs;
    const int nHid = fShape.hidden;
    std::vector<double> hidden(nHid);
    std::vector<double> out(fShape.outputs);
    double* w2 = fWeights.data() + static_cast<size_t>(nHid) * (nIn + 1);
    for (int k = 0; k < fShape.outputs; k++) {
        double* wk = w2 + static_cast<size_t>(k) * (nHid + 1);
        double sum[2] = {0.0, 0.0};
        int count[2] = {0, 0};
        for (int r = 0; r < rows; r++) {
            Forward(transformed.x.data() + static_cast<size_t>(r) * nIn, hidden.data(), out.data());
            double z = wk[nHid];
            for (int j = 0; j < nHid; j++) {
                z += wk[j] * hidden[j];
            }
            int owner = transformed.y[static_cast<size_t>(r) * fShape.outputs + k] > 0.5 ? 1 : 0;
            sum[owner] += z;
            count[owner]++;
        }
        if (count[0] == 0 || count[1] == 0) {
            continue;
        }
        double low = sum[0] / count[0];
        double high = sum[1] / count[1];
        double at = low + point * (high - low);
        wk[nHid] += std::log(level / (1.0 - level)) - at;
    }
}

bool Network::IsFlat(const TrainingSet& transformed, int rows) const
{
    std::vector<double> hidden(fShape.hidden);
    std::vector<double> out(fShape.outputs);
    double sum[2] = {0.0, 0.0};
    int count[2] = {0, 0};
    for (int r = 0; r < rows; r++) {
        Forward(transformed.x.data() + static_cast<size_t>(r) * fShape.inputs, hidden.data(),
                out.data());
        int owner = transformed.y[static_cast<size_t>(r) * fShape.outputs] > 0.5 ? 1 : 0;
        sum[owner] += out[0];
        count[owner]++;
    }
    if (count[0] == 0 || count[1] == 0) {
        return false;
    }
    return sum[1] / count[1] - sum[0] / count[0] < kFlatSeparation;
}

void Network::AddDecay(double decay, std::vector<double>* gradient) const
{
    const int nIn = fShape.inputs;
    const int nHid = fShape.hidden;
    size_t w = 0;
    for (int j = 0; j < nHid; j++, w++) {
        for (int i = 0; i < nIn; i++, w++) {
            (*gradient)[w] += decay * fWeights[w];
        }
    }
    for (int k = 0; k < fShape.outputs; k++, w++) {
        for (int j = 0; j < nHid; j++, w++) {
            (*gradient)[w] += decay * fWeights[w];
        }
    }
}

Network Network::Create(const NetworkShape& shape, uint64_t seed)
{
    Network net;
    net.fShape = shape;
    net.fWeights.assign(shape.WeightCount(), 0.0);
    net.fTransform =
        InputTransform::Fit(InputTransform::Kind::kIdentity, 0.0, shape.inputs, nullptr, 0);
    // Glorot-style uniform weights keep every unit's net input of order one whatever the layer
    // sizes; the biases start at zero.
    std::mt19937_64 rng(seed);
    auto uniform = [&rng](double limit) {
        double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
        return (2.0 * u - 1.0) * limit;
    };
    double limit1 = std::sqrt(6.0 / (shape.inputs + shape.hidden));
    double limit2 = std::sqrt(6.0 / (shape.hidden + shape.outputs));
    double* w = net.fWeights.data();
    for (int j = 0; j < shape.hidden; j++) {
        for (int i = 0; i < shape.inputs; i++) {
            *w++ = uniform(limit1);
        }
        w++;
    }
    for (int k = 0; k < shape.outputs; k++) {
        for (int j = 0; j < shape.hidden; j++) {
            *w++ = uniform(limit2);
        }
        w++;
    }
    return net;
}

void Network::Forward(const double* inputs, double* hidden, double* outputs) const
{
    const int nHid = fShape.hidden;
    const double* w = Hidden(inputs, hidden);
    for (int k = 0; k < fShape.outputs; k++) {
        outputs[k] = Sigmoid(w[nHid] + Dot(w, hidden, nHid));
        w += nHid + 1;
    }
}

double Network::Score(const double* values) const
{
    return fGate.Verdict(fReference, PacedLogit(fReference, values), values);
}

double Network::PacedLogit(const OwnerReference& reference, const double* values) const
{
    const double pace = reference.Pace(values);
    if (pace == 1.0 || reference.Inputs() != fShape.inputs) {
        return Logit(values);
    }
    std::vector<double> paced(values, values + fShape.inputs);
    for (double& v : paced) {
        v *= pace;
    }
    return Logit(paced.data());
}

double Network::Output(const double* values) const
{
    return Sigmoid(Logit(values));
}

double Network::Logit(const double* values) const
{
    // One buffer holds the transformed inputs and the hidden layer.
    std::vector<double> scratch(static_cast<size_t>(fShape.inputs) + fShape.hidden);
    double* in = scratch.data();
    double* hidden = in + fShape.inputs;
    fTransform.Apply(values, in);
    const double* w = Hidden(in, hidden);
    return w[fShape.hidden] + Dot(w, hidden, fShape.hidden);
}

const double* Network::Hidden(const double* inputs, double* hidden) const
{
    const int nIn = fShape.inputs;
    const double* w = fWeights.data();
    for (int j = 0; j < fShape.hidden; j++) {
        hidden[j] = Sigmoid(w[nIn] + Dot(w, inputs, nIn));
        w += nIn + 1;
    }
    return w;
}

OwnerGate::NetworkLevels Network::MeanLogits(const TrainingSet& set) const
{
    double sum[2] = {0.0, 0.0};
    int count[2] = {0, 0};
    for (int r = 0; r < set.Rows(); r++) {
        int owner = IsOwner(set, r) ? 1 : 0;
        sum[owner] += Logit(set.x.data() + static_cast<size_t>(r) * set.inputs);
        count[owner]++;
    }
    OwnerGate::NetworkLevels levels;
    levels.owner = count[1] > 0 ? sum[1] / count[1] : 0.0;
    levels.impostor = count[0] > 0 ? sum[0] / count[0] : levels.owner;
    return levels;
}

OwnerGate::NetworkLevels Network::ExpectedLevels(const NetworkShape& shape, const TrainingSet& set,
                                                 const TrainingOptions& options) const
{
    OwnerGate::NetworkLevels own = MeanLogits(set);
    const int folds = options.gate.folds;
    const int rows = set.Rows();
    if (folds < 2 || rows < 2 * folds) {
        return own;
    }
    // Each class is dealt round the folds in turn, so that every fold holds both.
    std::vector<int> fold(rows);
    int dealt[2] = {0, 0};
    for (int r = 0; r < rows; r++) {
        int owner = IsOwner(set, r) ? 1 : 0;
        fold[r] = dealt[owner]++ % folds;
    }
    TrainingOptions inner = options;
    inner.gate.weight = 0.0;
    inner.reference = false;
    // A fold begun past the deadline would stop before its first pass, once its patterns were
    // copied, transformed and augmented: none is begun then.
    if (options.deadline != Clock::time_point{} && Clock::now() >= options.deadline) {
        return own;
    }
    // A held-out pattern's logit is read on the scale of its fold's network: 0 at that
    // network's impostor mean, 1 at its owner mean, on its own training rows.
    struct Held {
        bool finished = false;                    // Neither out of time nor cancelled.
        std::vector<std::pair<int, double>> read; // Per held-out row: its class and reading.
    };
    std::vector<Held> held(static_cast<size_t>(folds));
    auto train = [&](int f) {
        TrainingSet part;
        part.inputs = set.inputs;
        part.outputs = set.outputs;
        std::vector<int> out;
        for (int r = 0; r < rows; r++) {
            if (fold[r] == f) {
                out.push_back(r);
                continue;
            }
            const double* x = set.x.data() + static_cast<size_t>(r) * set.inputs;
            const double* t = set.y.data() + static_cast<size_t>(r) * set.outputs;
            part.x.insert(part.x.end(), x, x + set.inputs);
            part.y.insert(part.y.end(), t, t + set.outputs);
        }
        TrainingReport innerReport;
        Network net = Train(shape, part, inner, &innerReport);
        Held& result = held[static_cast<size_t>(f)];
        result.finished = !innerReport.outOfTime && !innerReport.cancelled;
        OwnerGate::NetworkLevels base = net.MeanLogits(part);
        const double gap = base.owner - base.impostor;
        if (!result.finished || !(gap > 0.0)) {
            return;
        }
        for (int r : out) {
            const double z = net.Logit(set.x.data() + static_cast<size_t>(r) * set.inputs);
            result.read.emplace_back(IsOwner(set, r) ? 1 : 0, (z - base.impostor) / gap);
        }
    };
    // Small folds are trained side by side, each on a thread of its own but the first, which is
    // this one's; a fold whose thread cannot be started is trained here after the first. Large
    // ones are trained one after another: they would only share the memory's bandwidth, and each
    // pass would outlast the estimate that keeps it within the deadline.
    const bool sideBySide =
        static_cast<int64_t>(rows) * (shape.inputs + 1) * shape.hidden <= kMostSideBySide;
    std::vector<std::thread> threads;
    std::vector<int> here = {0};
    for (int f = 1; f < folds; f++) {
        if (!sideBySide) {
            here.push_back(f);
            continue;
        }
        try {
            threads.emplace_back(train, f);
        } catch (const std::system_error&) {
            here.push_back(f);
        }
    }
    for (int f : here) {
        train(f);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Summed fold after fold, in the order the folds were dealt.
    double sum[2] = {0.0, 0.0};
    int count[2] = {0, 0};
    for (const Held& result : held) {
        if (!result.finished) {
            // Out of time: the levels come from the network's own training patterns.
            return own;
        }
        for (const auto& [owner, reading] : result.read) {
            sum[owner] += reading;
            count[owner]++;
        }
    }
    if (count[0] == 0 || count[1] == 0) {
        return own;
    }
    // The same reading, mapped back onto this network's scale.
    double gap = own.owner - own.impostor;
    OwnerGate::NetworkLevels expected;
    expected.owner = own.impostor + gap * sum[1] / count[1];
    expected.impostor = own.impostor + gap * sum[0] / count[0];
    return expected;
}

double Network::Loss(const TrainingSet& set, const TrainingOptions& options) const
{
    double loss = 0.0;
    Gradient(set, options, nullptr, nullptr, -1, &loss);
    return loss;
}

void Network::Gradient(const TrainingSet& set, const TrainingOptions& options,
                       std::vector<double>* gradient, ErrorStats* errors, int errorRows,
                       double* lossOut) const
{
    const int nIn = fShape.inputs;
    const int nHid = fShape.hidden;
    const int nOut = fShape.outputs;
    const int rows = set.Rows();
    const int measured = errorRows < 0 ? rows : std::min(errorRows, rows);
    // The rows are taken a block at a time: each row's hidden outputs and deltas are kept, and
    // the gradient gathers the block's products once per weight, in row order (so that every sum
    // is the same as row by row), rather than every weight being read and written for each row.
    const int block = std::max(1, std::min(rows, kGradientBlock));
    std::vector<double> hiddens(static_cast<size_t>(block) * nHid);
    std::vector<double> deltaHiddens(static_cast<size_t>(block) * nHid);
    std::vector<double> deltaOuts(static_cast<size_t>(block) * nOut);
    if (gradient != nullptr) {
        gradient->assign(fWeights.size(), 0.0);
    }
    const double* w2 = fWeights.data() + static_cast<size_t>(nHid) * (nIn + 1);
    double loss = 0.0;
    double maxError = 0.0;
    double sse = 0.0;
    for (int begin = 0; begin < rows; begin += block) {
        const int count = std::min(block, rows - begin);
        for (int b = 0; b < count; b++) {
            const int r = begin + b;
            const double* x = set.x.data() + static_cast<size_t>(r) * nIn;
            const double* t = set.y.data() + static_cast<size_t>(r) * nOut;
            double* hidden = hiddens.data() + static_cast<size_t>(b) * nHid;
            double* deltaOut = deltaOuts.data() + static_cast<size_t>(b) * nOut;
            const double* w = fWeights.data();
            for (int j = 0; j < nHid; j++) {
                hidden[j] = Sigmoid(w[nIn] + Dot(w, x, nIn));
                w += nIn + 1;
            }
            for (int k = 0; k < nOut; k++) {
                double z = w[nHid] + Dot(w, hidden, nHid);
                w += nHid + 1;
                double o = Sigmoid(z);
                double e = o - t[k];
                if (r < measured) {
                    maxError = std::max(maxError, std::fabs(e));
                    sse += 0.5 * e * e;
                }
                if (options.loss == LossKind::kCrossEntropy) {
                    if (lossOut != nullptr) {
                        loss += Softplus(z) - t[k] * z;
                    }
                    deltaOut[k] = e;
                } else {
                    loss += 0.5 * e * e;
                    deltaOut[k] = e * std::max(o * (1.0 - o), options.derivativeFloor);
                }
            }
            if (gradient == nullptr) {
                continue;
            }
            double* deltaHidden = deltaHiddens.data() + static_cast<size_t>(b) * nHid;
            for (int j = 0; j < nHid; j++) {
                double sum = 0.0;
                for (int k = 0; k < nOut; k++) {
                    sum += deltaOut[k] * w2[k * (nHid + 1) + j];
                }
                deltaHidden[j] = sum * hidden[j] * (1.0 - hidden[j]);
            }
        }
        if (gradient == nullptr) {
            continue;
        }
        double* g = gradient->data();
        double* g2 = g + static_cast<size_t>(nHid) * (nIn + 1);
        for (int k = 0; k < nOut; k++) {
            double* gk = g2 + k * (nHid + 1);
            for (int j = 0; j <= nHid; j++) {
                double sum = gk[j];
                for (int b = 0; b < count; b++) {
                    const double d = deltaOuts[static_cast<size_t>(b) * nOut + k];
                    sum += j < nHid ? d * hiddens[static_cast<size_t>(b) * nHid + j] : d;
                }
                gk[j] = sum;
            }
        }
        const double* xs = set.x.data() + static_cast<size_t>(begin) * nIn;
        for (int j = 0; j < nHid; j++) {
            double* gj = g + static_cast<size_t>(j) * (nIn + 1);
            const double* dj = deltaHiddens.data() + j;
            int i = 0;
            for (; i + 4 <= nIn; i += 4) {
                double s0 = gj[i];
                double s1 = gj[i + 1];
                double s2 = gj[i + 2];
                double s3 = gj[i + 3];
                for (int b = 0; b < count; b++) {
                    const double d = dj[static_cast<size_t>(b) * nHid];
                    const double* x = xs + static_cast<size_t>(b) * nIn + i;
                    s0 += d * x[0];
                    s1 += d * x[1];
                    s2 += d * x[2];
                    s3 += d * x[3];
                }
                gj[i] = s0;
                gj[i + 1] = s1;
                gj[i + 2] = s2;
                gj[i + 3] = s3;
            }
            for (; i <= nIn; i++) {
                double sum = gj[i];
                for (int b = 0; b < count; b++) {
                    const double d = dj[static_cast<size_t>(b) * nHid];
                    sum += i < nIn ? d * xs[static_cast<size_t>(b) * nIn + i] : d;
                }
                gj[i] = sum;
            }
        }
    }
    double inv = rows > 0 ? 1.0 / rows : 0.0;
    if (gradient != nullptr) {
        for (double& g : *gradient) {
            g *= inv;
        }
    }
    if (errors != nullptr) {
        errors->maxError = maxError;
        errors->meanSquaredError = measured > 0 ? sse / measured : 0.0;
    }
    if (lossOut != nullptr) {
        *lossOut = loss * inv;
    }
}

Network Network::Train(const NetworkShape& shape, const TrainingSet& set,
                       const TrainingOptions& requested, TrainingReport* report)
{
    // One deadline for the whole training: the networks trained again or on folds share it.
    TrainingOptions options = requested;
    if (options.timeBudgetSeconds > 0.0 && options.deadline == Clock::time_point{}) {
        options.deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.timeBudgetSeconds));
    }
    const int rows = set.Rows();
    // The owner's reference needs only the request's patterns: it is fitted on a thread of its
    // own while the network trains, or afterwards here when no thread can be started. The
    // thread is declared after what it refers to, so that it is joined first on every way out.
    std::vector<bool> owner;
    OwnerReference reference;
    auto fit = [&] {
        reference = OwnerReference::Fit(shape.inputs, set.x.data(), owner, options.centreHalfLife);
    };
    std::jthread fitting;
    if (options.reference) {
        owner.resize(static_cast<size_t>(rows));
        for (int r = 0; r < rows; r++) {
            owner[static_cast<size_t>(r)] = IsOwner(set, r);
        }
        try {
            fitting = std::jthread(fit);
        } catch (const std::system_error&) {
        }
    }
    Network net = Create(shape, options.seed);
    net.fTransform = InputTransform::Fit(options.transform, options.compression, shape.inputs,
                                         set.x.data(), rows);

    TrainingSet augmented = Augment(set, options);
    const int trainingRows = augmented.Rows();
    TrainingSet transformed;
    transformed.inputs = set.inputs;
    transformed.outputs = set.outputs;
    transformed.y = augmented.y;
    transformed.x = augmented.x;
    for (int r = 0; r < trainingRows; r++) {
        net.fTransform.Apply(augmented.x.data() + static_cast<size_t>(r) * shape.inputs,
                             transformed.x.data() + static_cast<size_t>(r) * shape.inputs);
    }

    std::vector<double> gradient;
    std::vector<double> step(net.fWeights.size(), 0.0);
    TrainingReport result;
    ErrorStats errors;
    auto record = [&] {
        result.maxError = errors.maxError;
        result.meanSquaredError = errors.meanSquaredError;
        result.metTolerance = options.stop == StopRule::kMeanSquaredError
                                  ? errors.meanSquaredError <= options.tolerance
                                  : errors.maxError <= options.tolerance;
    };
    int epoch = 0;
    // A pass that cannot end before the deadline is not begun: its length is the last pass's
    // (or, for the first, the estimate the options carry).
    Clock::duration pass = options.passEstimate;
    auto outOfTime = [&] {
        return options.deadline != Clock::time_point{} && Clock::now() + pass >= options.deadline;
    };
    for (; epoch < options.maxEpochs; epoch++) {
        if (outOfTime()) {
            result.outOfTime = true;
            break;
        }
        // One pass gives both the errors at the current weights and the gradient there.
        const Clock::time_point begun = Clock::now();
        net.Gradient(transformed, options, &gradient, &errors, rows);
        pass = Clock::now() - begun;
        record();
        if (result.metTolerance) {
            break;
        }
        if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        if (options.weightDecay > 0.0) {
            net.AddDecay(options.weightDecay, &gradient);
        }
        if (options.convergence > 0.0 &&
            std::all_of(gradient.begin(), gradient.end(),
                        [&](double g) { return std::fabs(g) < options.convergence; })) {
            result.converged = true;
            break;
        }
        for (size_t i = 0; i < step.size(); i++) {
            step[i] = options.momentum * step[i] - options.learningRate * gradient[i];
            net.fWeights[i] += step[i];
        }
    }
    if (epoch == options.maxEpochs && !outOfTime()) {
        net.Gradient(transformed, options, nullptr, &errors, rows);
        record();
    }
    if (options.weightDecay > 0.0 && !result.cancelled && !result.outOfTime &&
        net.IsFlat(transformed, rows)) {
        TrainingOptions plain = options;
        plain.weightDecay = 0.0;
        Network retrained = Train(shape, set, plain, report);
        if (report != nullptr) {
            report->decayDropped = true;
        }
        return retrained;
    }
    // The report describes the training itself; calibration only moves the output biases.
    if (options.calibrationPoint > 0.0) {
        net.Calibrate(transformed, rows, options.calibrationPoint, options.calibrationLevel);
    }
    if (options.reference && !result.cancelled) {
        if (fitting.joinable()) {
            fitting.join();
        } else {
            fit();
        }
        net.fReference = std::move(reference);
        if (options.gate.weight > 0.0) {
            // The networks that scale the gate train no longer than this one did, so that the
            // scaling costs at most as much as the network itself per fold of its patterns.
            TrainingOptions folds = options;
            folds.maxEpochs = std::max(epoch, 1);
            folds.passEstimate = pass / 2;
            net.fGate = OwnerGate::Fit(options.gate, net.fReference, set.x.data(), owner,
                                       net.ExpectedLevels(shape, set, folds));
        }
    }
    result.epochs = epoch;
    if (report != nullptr) {
        *report = result;
    }
    return net;
}

std::vector<uint8_t> Network::Serialize() const
{
    std::vector<uint8_t> out;
    Put<uint32_t>(out, kMagic);
    Put<uint32_t>(out, kVersion);
    Put<uint32_t>(out, static_cast<uint32_t>(fShape.inputs));
    Put<uint32_t>(out, static_cast<uint32_t>(fShape.hidden));
    Put<uint32_t>(out, static_cast<uint32_t>(fShape.outputs));
    Put<uint32_t>(out, static_cast<uint32_t>(fTransform.TransformKind()));
    Put<double>(out, fTransform.Compression());
    for (double v : fTransform.Centre()) {
        Put<double>(out, v);
    }
    for (double v : fTransform.Scale()) {
        Put<double>(out, v);
    }
    for (double v : fWeights) {
        Put<double>(out, v);
    }
    fGate.AppendTo(&out);
    fReference.AppendTo(&out);
    Put<uint64_t>(out, Fnv1a(out.data(), out.size()));
    return out;
}

bool Network::Deserialize(const std::vector<uint8_t>& bytes, Network* out, std::string* why)
{
    auto fail = [why](const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    Reader reader(bytes);
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t sizes[3] = {0, 0, 0};
    uint32_t kind = 0;
    double compression = 0.0;
    if (!reader.Get(&magic) || magic != kMagic) {
        return fail("not a network file (bad magic)");
    }
    if (!reader.Get(&version) || version < 1 || version > kVersion) {
        return fail("unsupported file version");
    }
    if (version < 4) {
        return fail("saved by an earlier server without the owner's reference; train again");
    }
    if (version < kVersion) {
        return fail("saved by an earlier server without the owner's sorted entries; train again");
    }
    const uint32_t limits[3] = {kMaxInputs, kMaxHidden, kMaxOutputs};
    for (int i = 0; i < 3; i++) {
        if (!reader.Get(&sizes[i]) || sizes[i] == 0 || sizes[i] > limits[i]) {
            return fail("bad layer sizes");
        }
    }
    NetworkShape shape{static_cast<int>(sizes[0]), static_cast<int>(sizes[1]),
                       static_cast<int>(sizes[2])};
    std::vector<double> centre;
    std::vector<double> scale;
    std::vector<double> weights;
    if (!reader.Get(&kind) || !reader.Get(&compression) ||
        !reader.GetDoubles(shape.inputs, &centre) || !reader.GetDoubles(shape.inputs, &scale) ||
        !reader.GetDoubles(shape.WeightCount(), &weights)) {
        return fail("file is truncated");
    }
    size_t body = reader.Position();
    OwnerGate gate;
    OwnerReference reference;
    if (!OwnerGate::ReadFrom(bytes, &body, &gate) ||
        !OwnerReference::ReadFrom(bytes, &body, shape.inputs, &reference)) {
        return fail("file is truncated or its owner gate is damaged");
    }
    reader.Skip(body - reader.Position());
    uint64_t checksum = 0;
    if (!reader.Get(&checksum) || reader.Position() != bytes.size()) {
        return fail("file size does not match its layer sizes");
    }
    if (checksum != Fnv1a(bytes.data(), body)) {
        return fail("checksum mismatch");
    }
    if (!std::all_of(weights.begin(), weights.end(), [](double v) { return std::isfinite(v); })) {
        return fail("non-finite weight");
    }
    if (!std::all_of(weights.begin(), weights.end(),
                     [](double v) { return std::fabs(v) <= kMaxStoredMagnitude; })) {
        return fail("weight out of bounds");
    }
    InputTransform transform;
    if (!InputTransform::FromParts(kind, compression, std::move(centre), std::move(scale),
                                   &transform)) {
        return fail("bad input statistics");
    }
    out->fShape = shape;
    out->fWeights = std::move(weights);
    out->fTransform = std::move(transform);
    out->fGate = std::move(gate);
    out->fReference = std::move(reference);
    return true;
}

} // namespace veltrana
