/*
 * LogisticPart: a linear two-class score of the owner against the impostors, the anchor's
 * second part.
 *
 * An L2-regularised logistic regression (C = 1, the classes balanced) on the training rows plus
 * one hard negative per impostor row (moved kPull of the way toward the owner's mean), on the
 * inputs sign(x) ln(1 + |x| / 0.3) standardised on the training rows, fitted by Newton's method.
 * Its score is mapped so that 0 is the impostors' mean out-of-fold score and 1 the owner's (each
 * training row scored by a model fitted without its fold).
 *
 * A fitted LogisticPart is immutable; its calls are const and safe from several threads.
 */
#pragma once

#include <vector>

namespace eval {

class LogisticPart {
public:
    static constexpr double kPull = 0.75;

    LogisticPart() = default;

    // Fits on owner.size() rows of `inputs` raw values (row r at values[r * inputs]); the rows
    // with owner[r] true are the owner's. The levels come from `folds` folds (below 2: from the
    // model's own training rows). Empty without a row of each kind.
    static LogisticPart Fit(int inputs, const double* values, const std::vector<bool>& owner,
                            int folds);

    bool IsEmpty() const { return fWeights.empty(); }
    // The mapped score of one row of raw values.
    double Score(const double* values) const;

private:
    void Inputs(const double* values, double* z) const;
    double Raw(const double* z) const;

    std::vector<double> fMean;      // Of the compressed training rows.
    std::vector<double> fDeviation; // Their standard deviation; positive.
    std::vector<double> fWeights;   // One per input, then the bias.
    double fOwnerLevel = 1.0;
    double fGap = 1.0; // From the impostors' level to the owner's; positive.
};

} // namespace eval
