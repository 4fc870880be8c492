/*
 * Train() parks each split in fPending, and the next Train() or a closing Finish() scores that
 * owner's forgeries through the inner detector and adds the outcomes to fByKind. The data given to
 * Train() must stay alive until then, as its address alone is kept.
 */
#include "ForgeryProbe.h"

#include "Forgeries.h"

#include <ServiceProtocol.h>

namespace eval {

bool ForgeryProbe::Train(const KeystrokeData& data, const SubjectSplit& split, std::string* why)
{
    // Must run before the inner Train() replaces the pending owner's network.
    if (!Finish(why)) {
        return false;
    }
    fData = &data;
    fPending = split;
    return fInner->Train(data, split, why);
}

bool ForgeryProbe::Score(const KeystrokeData& data, const Repetition& test, double* score,
                         std::string* why)
{
    return fInner->Score(data, test, score, why);
}

bool ForgeryProbe::Finish(std::string* why)
{
    if (!fPending) {
        return true;
    }
    const SubjectSplit split = std::move(*fPending);
    fPending.reset();
    for (const Forgery& f : MakeForgeries(*fData, split, fSeed + split.subject)) {
        Tally& tally = fByKind[f.kind];
        tally.sent++;
        double score = 0.0;
        if (fInner->Score(*fData, f.repetition, &score, why)) {
            // The comparison is strict: a score equal to the threshold is not accepted.
            tally.accepted += score > ACCEPTANCE_THRESHOLD ? 1 : 0;
        } else if (fInner->Refused()) {
            tally.refused++;
        } else {
            *why = fData->subjects[split.subject].name + ": forgery " + f.kind + ": " + *why;
            return false;
        }
    }
    return true;
}

ForgeryProbe::Tally ForgeryProbe::Total() const
{
    Tally total;
    for (const auto& [kind, t] : fByKind) {
        total.sent += t.sent;
        total.accepted += t.accepted;
        total.refused += t.refused;
    }
    return total;
}

} // namespace eval
