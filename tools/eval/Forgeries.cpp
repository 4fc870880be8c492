/*
 * Builds forged entries out of one subject's split, each labelled with its kind. MakeForgeries
 * goes from constants and altered test entries to forgeries that draw on the owner's training
 * entries: near copies, their mean, and impostor entries moved toward it. EnrolmentCentre fits a
 * centre to the training patterns and returns it in timing units, the form in which
 * CentreForgeries takes a centre to build one exact and several noisy forgeries.
 */
#include "Forgeries.h"

#include "Evaluation.h"

#include <OwnerReference.h>
#include <ServiceProtocol.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace eval {

namespace {

// Test entries that each give a scaled, a reversed and a shuffled forgery.
constexpr size_t kSources = 5;

Forgery Make(const std::string& kind, std::vector<int32> vector)
{
    Forgery f;
    f.kind = kind;
    f.repetition.vector = std::move(vector);
    return f;
}

// The owner's training entries.
std::vector<const std::vector<int32>*> OwnerRows(const SubjectSplit& split)
{
    std::vector<const std::vector<int32>*> owned;
    for (const Pattern& p : split.training) {
        if (p.target > 0.5) {
            owned.push_back(&p.repetition->vector);
        }
    }
    return owned;
}

// The per-value mean and variance of the first `length` values of the rows (at least one).
void MeanAndVariance(const std::vector<const std::vector<int32>*>& rows, size_t length,
                     std::vector<double>* mean, std::vector<double>* variance)
{
    const double n = static_cast<double>(rows.size());
    mean->assign(length, 0.0);
    variance->assign(length, 0.0);
    for (const auto* v : rows) {
        for (size_t i = 0; i < length; i++) {
            (*mean)[i] += (*v)[i] / n;
        }
    }
    // A second pass, since it needs the finished means. Dividing by n gives the plain variance:
    // 100 and 300 have a mean of 200 and a variance of 10000. A single row gives 0, and Noisy then
    // returns the centre without any spread.
    for (const auto* v : rows) {
        for (size_t i = 0; i < length; i++) {
            (*variance)[i] += ((*v)[i] - (*mean)[i]) * ((*v)[i] - (*mean)[i]) / n;
        }
    }
}

// `base` with its first `inputs` values set to those of `centre`, each moved at random by 0.3 of
// the owner's standard deviation there (`variance`).
std::vector<int32> Noisy(std::vector<int32> base, const std::vector<double>& centre,
                         const std::vector<double>& variance, size_t inputs, std::mt19937_64& rng,
                         std::normal_distribution<double>& normal)
{
    // A centre of 100000 with a variance of 400000000, so a deviation of 20000, and a draw of 1.5
    // gives 100000 + 0.3 * 20000 * 1.5 = 109000. Values past the inputs stay those of base.
    for (size_t i = 0; i < inputs; i++) {
        base[i] =
            static_cast<int32>(std::lround(centre[i] + 0.3 * std::sqrt(variance[i]) * normal(rng)));
    }
    return base;
}

std::vector<int32> Scaled(std::vector<int32> v, size_t inputs, double factor)
{
    for (size_t i = 0; i < inputs; i++) {
        v[i] = static_cast<int32>(std::lround(v[i] * factor));
    }
    return v;
}

} // namespace

std::vector<Forgery> MakeForgeries(const KeystrokeData& data, const SubjectSplit& split,
                                   uint64_t seed)
{
    std::vector<Forgery> out;
    if (split.genuine.empty()) {
        return out;
    }
    const size_t inputs = static_cast<size_t>(data.Inputs());
    const size_t length = split.genuine.front()->vector.size();

    double sum = 0.0;
    double holds = 0.0;
    size_t holdCount = 0;
    for (const Repetition* r : split.genuine) {
        for (size_t i = 0; i < inputs; i++) {
            sum += r->vector[i];
            // Index 0 and the odd indices go into the second mean: with 6 inputs, these are 0, 1,
            // 3 and 5.
            if (i == 0 || i % 2 == 1) {
                holds += r->vector[i];
                holdCount++;
            }
        }
    }
    const auto mean = static_cast<int32>(std::lround(sum / (inputs * split.genuine.size())));
    const auto meanHold = static_cast<int32>(std::lround(holds / std::max<size_t>(holdCount, 1)));
    out.push_back(Make("zeros", std::vector<int32>(length, 0)));
    for (int32 value : {mean, meanHold, int32{100000}}) {
        out.push_back(Make("constant", std::vector<int32>(length, value)));
    }

    // This one generator feeds the shuffles, the jittered copies and the noise round the mean, in
    // that order. An added or removed draw changes the later ones for the same seed, so the order
    // of these blocks matters.
    std::mt19937_64 rng(seed);
    for (size_t s = 0; s < std::min(kSources, split.genuine.size()); s++) {
        const std::vector<int32>& source = split.genuine[s]->vector;
        out.push_back(Make("x0.33", Scaled(source, inputs, 0.33)));
        out.push_back(Make("x3", Scaled(source, inputs, 3.0)));
        std::vector<int32> reversed = source;
        std::reverse(reversed.begin(), reversed.begin() + static_cast<ptrdiff_t>(inputs));
        out.push_back(Make("reversed", reversed));
        std::vector<int32> shuffled = source;
        std::shuffle(shuffled.begin(), shuffled.begin() + static_cast<ptrdiff_t>(inputs), rng);
        out.push_back(Make("shuffled", shuffled));
    }

    int owners = 0;
    bool impostor = false;
    for (const Pattern& p : split.training) {
        const bool owner = p.target > 0.5;
        // Takes the first two owner patterns and the first impostor pattern, in training order:
        // from owner, owner, owner, impostor it copies the first, second and fourth.
        if ((owner && owners < 2) || (!owner && !impostor)) {
            out.push_back(Make("training copy", p.repetition->vector));
            owners += owner ? 1 : 0;
            impostor = impostor || !owner;
        }
    }
    out.push_back(Make("test repeated", split.genuine.front()->vector));

    // What a forger who has read the stored entries, or watched the tests, can make of them.
    const std::vector<const std::vector<int32>*> owned = OwnerRows(split);
    if (owned.empty()) {
        return out;
    }
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Timing values are in microseconds, so 0.1 ms is passed as 100. Each input moves on its own
    // by at most us: with 500 and a draw of 0.4, 120000 becomes 120200. Values past the inputs are
    // copied unchanged.
    auto jittered = [&](const std::vector<int32>& v, double us) {
        std::vector<int32> j = v;
        for (size_t i = 0; i < inputs; i++) {
            j[i] = static_cast<int32>(std::lround(v[i] + us * unit(rng)));
        }
        return j;
    };
    const size_t sources = std::min(kSources, owned.size());
    for (const auto& [name, us] :
         {std::pair{"0.1 ms", 100.0}, std::pair{"0.5 ms", 500.0}, std::pair{"2 ms", 2000.0}}) {
        for (size_t s = 0; s < sources; s++) {
            out.push_back(Make(std::string("near training ") + name, jittered(*owned[s], us)));
        }
        for (size_t s = 0; s < std::min(kSources, split.genuine.size()); s++) {
            out.push_back(
                Make(std::string("near tested ") + name, jittered(split.genuine[s]->vector, us)));
        }
    }
    // A generator of its own for the reordered copies, so that the other kinds stay as they were.
    std::mt19937_64 reorder(seed + 1);
    for (size_t s = 0; s < sources; s++) {
        out.push_back(Make("x0.9", Scaled(*owned[s], inputs, 0.9)));
        out.push_back(Make("x1.1", Scaled(*owned[s], inputs, 1.1)));
        // Reordered and replayed at another speed at once.
        std::vector<int32> moved = Scaled(*owned[s], inputs, 0.9);
        std::shuffle(moved.begin(), moved.begin() + static_cast<ptrdiff_t>(inputs), reorder);
        out.push_back(Make("shuffled x0.9", moved));
    }
    std::vector<double> ownerMean;
    std::vector<double> deviation;
    // Despite its name, deviation receives the variance, and Noisy takes the square root. The
    // averages run over the whole length of the first test entry, not just the inputs, so each
    // owner row must be at least that long.
    MeanAndVariance(owned, length, &ownerMean, &deviation);
    std::vector<int32> centre(length);
    for (size_t i = 0; i < length; i++) {
        centre[i] = static_cast<int32>(std::lround(ownerMean[i]));
    }
    out.push_back(Make("mean", centre));
    std::normal_distribution<double> normal(0.0, 1.0);
    for (size_t s = 0; s < kSources; s++) {
        out.push_back(Make("mean+noise", Noisy(centre, ownerMean, deviation, inputs, rng, normal)));
    }
    // Impostors who move their own entry halfway toward what they know of the owner's.
    for (size_t k = 0; k < 2 * kSources && k * kSources < split.impostors.size(); k++) {
        // Takes every fifth impostor entry, ten at most: with 23 entries, those at 0, 5, 10, 15
        // and 20. An input of 80000 against an owner mean of 120000 then becomes 100000.
        std::vector<int32> halfway = split.impostors[k * kSources]->vector;
        for (size_t i = 0; i < inputs; i++) {
            halfway[i] = static_cast<int32>(std::lround(0.5 * (halfway[i] + ownerMean[i])));
        }
        out.push_back(Make("halfway", halfway));
    }
    return out;
}

std::vector<Forgery> CentreForgeries(const KeystrokeData& data, const SubjectSplit& split,
                                     const std::vector<double>& centre, const std::string& kind,
                                     uint64_t seed)
{
    std::vector<Forgery> out;
    const std::vector<const std::vector<int32>*> owned = OwnerRows(split);
    const size_t inputs = static_cast<size_t>(data.Inputs());
    // The centre must be in timing units, as EnrolmentCentre returns it, with exactly one value
    // per input. Any other size, or a split without owner patterns, gives an empty list.
    if (owned.empty() || centre.size() != inputs) {
        return out;
    }
    // The values past the network's inputs are not read; they are the first entry's.
    std::vector<int32> exact = *owned.front();
    for (size_t i = 0; i < inputs; i++) {
        exact[i] = static_cast<int32>(std::lround(centre[i]));
    }
    std::vector<double> mean;
    std::vector<double> deviation;
    // The noise is sized by the spread of the owner's entries round their own mean, not round the
    // centre passed in.
    MeanAndVariance(owned, inputs, &mean, &deviation);
    out.push_back(Make(kind, exact));
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (size_t s = 0; s < kSources; s++) {
        out.push_back(Make(kind + "+noise", Noisy(exact, centre, deviation, inputs, rng, normal)));
    }
    return out;
}

std::vector<double> EnrolmentCentre(const KeystrokeData& data, const SubjectSplit& split)
{
    const int inputs = data.Inputs();
    std::vector<double> values;
    std::vector<bool> owner;
    for (const Pattern& p : split.training) {
        const std::vector<double> x = InputsOf(data, *p.repetition);
        // Rows are laid end to end, so row k starts at k * inputs and owner[k] tells whether it is
        // the owner's. Both must be filled in the same order, or Fit would pair rows with the
        // wrong flags.
        values.insert(values.end(), x.begin(), x.end());
        owner.push_back(p.target > 0.5);
    }
    std::vector<double> centre =
        veltrana::OwnerReference::Fit(inputs, values.data(), owner).Centre();
    // Ensures one value per input, as CentreForgeries requires; a shorter centre is filled up with
    // zeros.
    centre.resize(static_cast<size_t>(inputs), 0.0);
    for (double& v : centre) {
        // Undoes the division in InputsOf, so the centre can be compared with raw entries.
        v *= INPUT_SCALE;
    }
    return centre;
}

} // namespace eval
