/*
 * Measures a detector split by split and reduces its scores to error rates, a summary and an SVG
 * plot. For each split, RunSplits trains the detector, scores the two test lists, then trains and
 * scores two baselines on the same entries, so that the rates can be compared subject by subject.
 * The results vector links the steps: Summarise averages it, taking the interval of the mean equal
 * error rate from MeanInterval, and WritePlot draws it.
 */
#include "Evaluation.h"

#include "AnchorDetector.h"
#include "DetectionMetrics.h"
#include "ManhattanDetector.h"
#include "PlotWriter.h"

#include <ServiceProtocol.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <tuple>

namespace eval {

std::vector<double> InputsOf(const KeystrokeData& data, const Repetition& r)
{
    std::vector<double> x(data.Inputs());
    for (size_t i = 0; i < x.size(); i++) {
        // The entry must hold at least data.Inputs() values; further ones are left out.
        // EnrolmentCentre multiplies by the same INPUT_SCALE to get back to timing values.
        x[i] = static_cast<double>(r.vector[i]) / INPUT_SCALE;
    }
    return x;
}

void TrainBaselines(const KeystrokeData& data, const std::vector<Pattern>& training,
                    ManhattanDetector* manhattan, AnchorDetector* anchor)
{
    std::vector<std::vector<double>> owner;
    std::vector<std::vector<double>> rows;
    std::vector<bool> owned;
    for (const Pattern& p : training) {
        rows.push_back(InputsOf(data, *p.repetition));
        owned.push_back(p.target > 0.5);
        if (owned.back()) {
            owner.push_back(rows.back());
        }
    }
    manhattan->Train(owner);
    anchor->Train(rows, owned);
}

bool RunP50(const KeystrokeData& data, Detector& detector, std::vector<SubjectResult>* results,
            std::string* why)
{
    return RunSplits(data, SplitP50(data), detector, results, why);
}

bool RunSplits(const KeystrokeData& data, const std::vector<SubjectSplit>& splits,
               Detector& detector, std::vector<SubjectResult>* results, std::string* why)
{
    // The one detector is trained again for each split before it scores that split's entries, so
    // splits cannot be interleaved. Results are appended split by split, so after a failure those
    // of the earlier splits are still in the vector.
    for (const SubjectSplit& split : splits) {
        SubjectResult result;
        result.name = data.subjects[split.subject].name;
        if (!detector.Train(data, split, why)) {
            *why = result.name + ": " + *why;
            return false;
        }
        for (const auto* list : {&split.genuine, &split.impostors}) {
            auto& out = list == &split.genuine ? result.genuine : result.impostors;
            for (const Repetition* r : *list) {
                double s = 0.0;
                if (!detector.Score(data, *r, &s, why)) {
                    // A false return from Score has two meanings. If Refused() holds, the entry
                    // gets a score and the run goes on; otherwise the failure ends the whole run.
                    if (!detector.Refused()) {
                        *why = result.name + ": " + *why;
                        return false;
                    }
                    // Overwrites whatever the failed call left in s. Only refusals of the owner's
                    // entries are counted; a refused impostor shows up just as a score of 0.
                    s = 0.0;
                    result.refused += list == &split.genuine ? 1 : 0;
                }
                out.push_back(s);
            }
        }
        ManhattanDetector manhattan;
        AnchorDetector anchor;
        TrainBaselines(data, split.training, &manhattan, &anchor);
        for (const Repetition* r : split.genuine) {
            result.anchorGenuine.push_back(anchor.Score(InputsOf(data, *r)));
        }
        for (const Repetition* r : split.impostors) {
            result.anchorImpostors.push_back(anchor.Score(InputsOf(data, *r)));
        }
        result.anchorEer = EqualErrorRate(result.anchorGenuine, result.anchorImpostors);
        for (const Repetition* r : split.genuine) {
            result.manhattanGenuine.push_back(manhattan.Score(InputsOf(data, *r)));
        }
        for (const Repetition* r : split.impostors) {
            result.manhattanImpostors.push_back(manhattan.Score(InputsOf(data, *r)));
        }
        result.eer = EqualErrorRate(result.genuine, result.impostors);
        ErrorRates at = RatesAt(result.genuine, result.impostors, ACCEPTANCE_THRESHOLD);
        result.frr = at.falseReject;
        result.far = at.falseAccept;
        result.manhattanEer = EqualErrorRate(result.manhattanGenuine, result.manhattanImpostors);
        auto [lo, hi] = std::minmax_element(result.impostors.begin(), result.impostors.end());
        auto [glo, ghi] = std::minmax_element(result.genuine.begin(), result.genuine.end());
        // The spread is taken over both lists together, so a detector that gives 0.2 to the
        // genuine entries and 0.8 to the impostors has a spread of 0.6 and is not collapsed.
        result.collapsed = std::max(*hi, *ghi) - std::min(*lo, *glo) < 1e-6;
        // Must come before the push, which moves result away and raises the count behind the
        // progress number. The 0.9 in the text is fixed while the rates use ACCEPTANCE_THRESHOLD,
        // so a new threshold needs new text here and in the plot's legend.
        std::fprintf(stderr,
                     "[%zu/%zu] %s EER %.3f FRR@0.9 %.3f FAR@0.9 %.3f manhattan %.3f anchor %.3f "
                     "refused %d%s\n",
                     results->size() + 1, splits.size(), result.name.c_str(), result.eer,
                     result.frr, result.far, result.manhattanEer, result.anchorEer, result.refused,
                     result.collapsed ? " COLLAPSED" : "");
        results->push_back(std::move(result));
    }
    return true;
}

std::pair<double, double> MeanInterval(const std::vector<double>& values, int resamples,
                                       uint64_t seed)
{
    const size_t n = values.size();
    double mean = 0.0;
    for (double v : values) {
        mean += v;
    }
    mean = n > 0 ? mean / static_cast<double>(n) : 0.0;
    if (n < 2 || resamples < 1) {
        return {mean, mean};
    }
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    std::vector<double> means(static_cast<size_t>(resamples));
    for (double& m : means) {
        double sum = 0.0;
        for (size_t i = 0; i < n; i++) {
            sum += values[pick(rng)];
        }
        m = sum / static_cast<double>(n);
    }
    std::sort(means.begin(), means.end());
    auto at = [&](double q) {
        // Picks the nearest rank, so the means must already be sorted. With 2000 resamples, 0.025
        // * 1999 + 0.5 = 50.475 gives index 50, and 0.975 * 1999 + 0.5 = 1949.525 gives index
        // 1949.
        size_t k = static_cast<size_t>(q * static_cast<double>(resamples - 1) + 0.5);
        return means[std::min(k, means.size() - 1)];
    };
    return {at(0.025), at(0.975)};
}

Summary Summarise(const std::vector<SubjectResult>& results, int resamples, uint64_t seed)
{
    Summary s;
    std::vector<double> eers;
    for (const SubjectResult& r : results) {
        eers.push_back(r.eer);
        s.eer += r.eer;
        s.frr += r.frr;
        s.far += r.far;
        s.manhattanEer += r.manhattanEer;
        s.anchorEer += r.anchorEer;
        // Counted from the false-reject rate, not from r.refused, so entries scored too low count
        // as well as refused ones. A rate of exactly one half is not enough.
        s.mostlyRefused += r.frr > 0.5 ? 1 : 0;
        s.collapsed += r.collapsed ? 1 : 0;
    }
    s.subjects = static_cast<int>(results.size());
    if (s.subjects > 0) {
        s.eer /= s.subjects;
        s.frr /= s.subjects;
        s.far /= s.subjects;
        s.manhattanEer /= s.subjects;
        s.anchorEer /= s.subjects;
    }
    std::tie(s.eerLow, s.eerHigh) = MeanInterval(eers, resamples, seed);
    return s;
}

bool WritePlot(const std::string& path, const std::vector<SubjectResult>& results)
{
    std::ofstream out(path);
    if (!out) {
        return false;
    }
    constexpr int kBins = 50;
    std::vector<double> genuine(kBins, 0.0);
    std::vector<double> impostor(kBins, 0.0);
    double ng = 0;
    double ni = 0;
    for (const SubjectResult& r : results) {
        for (double s : r.genuine) {
            // Each bin is 0.02 wide: a score of 0.93 gives 46.5 and lands in bin 46. A score of
            // 1.0 gives 50, one past the end, and the clamp puts it in bin 49.
            genuine[std::clamp(static_cast<int>(s * kBins), 0, kBins - 1)] += 1;
            ng++;
        }
        for (double s : r.impostors) {
            impostor[std::clamp(static_cast<int>(s * kBins), 0, kBins - 1)] += 1;
            ni++;
        }
    }
    // The tiny start keeps the peak above zero when there are no scores, since the axis step is
    // worked out from it. Each histogram is divided by its own total, so the two can be compared
    // though their sizes differ.
    double peak = 1e-9;
    for (int b = 0; b < kBins; b++) {
        genuine[b] /= std::max(ng, 1.0);
        impostor[b] /= std::max(ni, 1.0);
        peak = std::max({peak, genuine[b], impostor[b]});
    }
    // The mean DET curve: false rejects averaged over subjects at fixed false-accept rates.
    constexpr int kSteps = 100;
    std::vector<double> det(kSteps + 1, 0.0);
    for (const SubjectResult& r : results) {
        std::vector<ErrorRates> curve = TradeOffCurve(r.genuine, r.impostors);
        for (int s = 0; s <= kSteps; s++) {
            double far = static_cast<double>(s) / kSteps;
            // The lowest false-reject rate this subject reaches without going over the given
            // false-accept rate, or 1 if no point qualifies. Points with false accept 0.02, false
            // reject 0.3 and false accept 0.06, false reject 0.1 give 0.3 at a limit of 0.05.
            double best = 1.0;
            for (const ErrorRates& e : curve) {
                if (e.falseAccept <= far) {
                    best = std::min(best, e.falseReject);
                }
            }
            det[s] += best / std::max<size_t>(results.size(), 1);
        }
    }
    // Two panels side by side, each with room for its title, ticks and axis labels.
    constexpr double kPlotWidth = 400;
    constexpr double kPlotHeight = 300;
    constexpr double kLeft = 75;
    constexpr double kGap = 100;
    constexpr double kTop = 35;
    PlotWriter plot(2 * kPlotWidth + kLeft + kGap + 25, kTop + kPlotHeight + 60);

    PlotWriter::Panel scores;
    scores.left = kLeft;
    scores.top = kTop;
    scores.width = kPlotWidth;
    scores.height = kPlotHeight;
    scores.yStep = PlotWriter::NiceStep(peak, 5);
    // Rounds the top of the axis up to a whole step: a peak of 0.23 with a step of 0.05 gives 4.6,
    // then 5, so 0.25. Taking off 1e-9 keeps rounding error from adding a step to a peak that
    // already sits on one.
    scores.yMax = std::ceil(peak / scores.yStep - 1e-9) * scores.yStep;
    plot.Axes(scores, "Network outputs, all subjects", "network output",
              "share of tests per 0.02 of output");
    for (const auto& [hist, colour] :
         {std::pair{&genuine, "#1f77b4"}, std::pair{&impostor, "#d62728"}}) {
        std::vector<std::pair<double, double>> points;
        for (int b = 0; b < kBins; b++) {
            // Each point sits at the middle of its bin, from 0.01 for bin 0 to 0.99 for bin 49.
            points.emplace_back((b + 0.5) / kBins, (*hist)[b]);
        }
        plot.Line(scores, points, colour, 2);
    }
    plot.Line(scores, {{ACCEPTANCE_THRESHOLD, 0}, {ACCEPTANCE_THRESHOLD, scores.yMax}}, "gray", 1,
              true);
    plot.Legend(scores, {{"genuine", "#1f77b4", false},
                         {"impostors", "#d62728", false},
                         {"threshold 0.9", "gray", true}});

    PlotWriter::Panel trade;
    trade.left = kLeft + kPlotWidth + kGap;
    trade.top = kTop;
    trade.width = kPlotWidth;
    trade.height = kPlotHeight;
    plot.Axes(trade, "Detection error trade-off, mean over subjects", "false-accept rate",
              "false-reject rate");
    std::vector<std::pair<double, double>> points;
    for (int s = 0; s <= kSteps; s++) {
        points.emplace_back(static_cast<double>(s) / kSteps, det[s]);
    }
    plot.Line(trade, points, "black", 2);
    plot.Line(trade, {{0, 0}, {1, 1}}, "gray", 1, true);
    plot.Legend(trade, {{"network", "black", false}, {"equal error rates", "gray", true}});

    out << plot.Svg();
    return static_cast<bool>(out);
}

} // namespace eval
