/*
 * OwnerAdaptation: the owner's reference follows the owner's own accepted entries.
 *
 * A person's typing drifts from one sitting to the next, and a reference fitted on the entries
 * of one sitting refuses the later ones more and more. So a test entry accepted with a clear
 * margin pulls the reference's centre toward the owner's latest typing: its distance lies within
 * `margin` times the owner's own typical distance (the mean leave-one-out distance the gate is
 * scaled by; the entry measured at either tempo, OwnerReference::DistanceAtEitherTempo(), as the
 * verdict's own forgiving of slow entries would let only slow ones join and the centre would
 * lag an owner who gets faster), and the network, which only lessons ever train, places it on the
 * owner's side (its share on the owner's scale at least `networkAgree`). An entry accepted
 * narrowly, or against the network, changes nothing. The pull is a forgetting weight toward the
 * latest joined entries: each joining entry moves every value of the centre `rate` of the way
 * toward the median of the last `recent` entries that joined (itself included), each one's
 * deviation counted at most `maxStep` spreads, so that one entry moves the centre at most rate *
 * maxStep of the owner's spread on any value, and the older entries' share fades with every entry
 * that joins. The median is what keeps a person close to the owner from teaching it their typing:
 * an entry of theirs that joins after the owner's moves the centre only as far as the owner's own
 * latest entries agree, and a run of theirs moves it only once two of the last three that joined
 * are theirs. The spread, the distances that scale the gate and the entries the copy check compares
 * with stay those of the enrolment: entries chosen for lying close would otherwise shrink the
 * spread and the distances, and the gate would close in on the owner. Every tested entry, those
 * that joined included, is in the replay memory's tested entries, which the copy check compares
 * with; and an entry that imitates the adapted centre is refused as one imitating the training's is
 * (ImitatesCentre()).
 *
 * A centre that has followed the owner lies closer to their latest entries, and so does an
 * impostor who types like them: once it has moved, the verdict judges a little more strictly
 * (Verdict(): its odds lowered by the factor exp(`stricter`)), spending part of what the owner
 * gains on the impostors' side.
 *
 * The adapted centre lives beside the saved network ("reference.vref" in the state folder),
 * tied to that network by the hash of its stored form: a header, then one record per joining
 * entry (how many have joined, the centre after it, and the entry), each with a checksum that
 * also covers the network's hash. Open() takes the last whole record of a file that belongs to
 * the network, and the entries of the last `recent` records for the next pulls; a damaged record
 * is refused with all that follows it, a damaged header, another version's or another network's
 * file leaves the enrolment's centre. A new training starts a fresh file (Start(), Save()), so the
 * reference starts afresh from the new enrolment. The file is rewritten with its last `recent`
 * records alone when it holds kCompactRecords records. A file that cannot be written leaves the
 * reference working in memory; the failure is logged once.
 *
 * Safe from several threads: one lock covers the reference and the file.
 */
#pragma once

#include "OwnerGate.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltrana {

struct AdaptOptions {
    // False: the reference stays the enrolment's (the server's --no-adapt).
    bool enabled = true;
    // The margin an accepted entry needs to join: its distance at most `margin` times the
    // owner's typical distance, and the network's share at least `networkAgree`: the network
    // places it at least halfway from the impostors' level to the owner's. Chosen on the first 26
    // subjects of the public data set (adapt-25 and one-impostor-25 of morvane-eval): with a
    // share of 0.75, an owner the network was lukewarm about hardly adapted (1 of their 200 later
    // entries joined in one-impostor-25, and 83% were refused; 37% at 0.5, with the stricter
    // verdict below); below 0.5 nothing changed (0.4 and 0 gave the same figures).
    double margin = 0.9;
    double networkAgree = 0.5;
    // The share of the way each joining entry pulls the centre toward the median of the last
    // `recent` joined entries, and the most spreads a value's deviation counts for. Three is the
    // fewest whose median one entry does not set; with five, and with a share of 0.2, the centre
    // fell behind the drifting owner of the server's tests, whose entries seldom join.
    double rate = 0.3;
    int recent = 3;
    double maxStep = 1.0;
    // Once the centre has moved, the verdict's log-odds are lowered by this much. Measured on the
    // first 26 subjects of the public data set with the network share above (FRR@0.9 in
    // one-impostor-25 / in adapt-25, the persistent impostor's tries let in of 1,300 in adapt-25,
    // the owners letting it in more than half of its 50 tries: 5 without adaptation, and the tries
    // of the one closest to its owner): 0.3 gave 0.242 / 0.192 / 218 / 5 (26 of 50), 0.35 gives
    // 0.250 / 0.199 / 206 / 4 (19), 0.4 gave 0.255 / 0.207 / 200 / 3. 0.35 is the least strict
    // that keeps that closest impostor clearly below half; it lets the persistent impostor in less
    // often than the earlier 0.75 share with a shift of 0.2 (0.259 / 0.203 / 235 / 5, 23 of 50).
    double stricter = 0.35;
};

class OwnerAdaptation {
public:
    // A copy of the adapted centre, exact or with noise up to about a fifth of the spread on
    // every value, lies below this share of the owner's typical distance. The owner's later
    // entries come much nearer the adapted centre than the enrolment's distances say, as they
    // grow steadier and the centre follows them: on the first 26 subjects of the public data set
    // (adapt-25 of morvane-eval), 1 of 9,563 came below 0.2 of it, 57 below 0.3 (the share
    // before, which cost the owner 0.006 of FRR@0.9 in one-impostor-25 and 0.013 of EER in
    // one-impostor-10) and 1,286 below 0.5. The adapted centre with noise of 0.3 of the training
    // entries' standard deviation lies at 0.2-0.7 of it, half of it below 0.35, where 2% of the
    // owner's entries lie: no share refuses it without refusing the owner as often (0.3 refused
    // 28 of its 130 tries), so 0.2 refuses only the copies no typed entry comes near.
    static constexpr double kImitationShare = 0.2;
    // A file with more records than this is rewritten with its last `recent` ones.
    static constexpr uint32_t kCompactRecords = 512;

    // A fresh reference for a network just trained (`network` its hash, `enrolled` its
    // reference), to be saved to `path` by Save(); until then it works in memory.
    static std::unique_ptr<OwnerAdaptation> Start(const std::string& path, uint64_t network,
                                                  const OwnerReference& enrolled,
                                                  const AdaptOptions& options);
    // Writes the file of a reference Start() made, with what has joined meanwhile. `message`
    // says what happened, for the log.
    void Save(std::string* message);
    // The reference saved for the network, or the enrolment's when the file is missing,
    // damaged or belongs to another network. `message` says which, for the log.
    static std::unique_ptr<OwnerAdaptation> Open(const std::string& path, uint64_t network,
                                                 const OwnerReference& enrolled,
                                                 const AdaptOptions& options, std::string* message);

    ~OwnerAdaptation();
    OwnerAdaptation(const OwnerAdaptation&) = delete;
    OwnerAdaptation& operator=(const OwnerAdaptation&) = delete;

    // The reference the verdict is measured with now. Shared: it stays valid after later
    // updates.
    std::shared_ptr<const OwnerReference> Reference() const;

    // The verdict for an entry measured from `reference` (one Reference() gave): the gate's, made
    // stricter by `stricter` once the centre has moved from the enrolment's.
    double Verdict(const OwnerGate& gate, const OwnerReference& reference, double networkLogit,
                   const double* values) const;

    // Whether an entry that `gate` gave `verdict` measured from `reference` (from the network's
    // `networkLogit` and the raw `values`) joins the reference: accepted with the margin. Does
    // not change anything.
    bool Joins(const OwnerGate& gate, const OwnerReference& reference, double networkLogit,
               const double* values, double verdict) const;
    // Lets the entry join when Joins() says it does, and when adaptation is on; true when it
    // joined. `reference` must be the one Reference() gave for the verdict.
    bool Learn(const OwnerGate& gate, const OwnerReference& reference, double networkLogit,
               const double* values, double verdict);

    // Whether the row lies nearer the centre of `reference` (one Reference() gave), once it
    // has moved, than kImitationShare of the owner's typical distance: a copy of the adapted
    // centre, which the check of the training's centre no longer covers. The owner's own entries
    // come nearer this centre than the training's, as it follows their latest typing, so the
    // limit is far lower than the training's.
    bool ImitatesCentre(const OwnerReference& reference, const double* values) const;

    // How many entries have joined since the enrolment.
    uint32_t Learned() const;
    const AdaptOptions& Options() const { return fOptions; }

    // Stops writing the file: a newer reference is about to take its place.
    void Retire();

private:
    OwnerAdaptation(std::string path, uint64_t network, const OwnerReference& enrolled,
                    const AdaptOptions& options);

    // One entry that joined: how many had joined with it, the centre after it, and its values.
    struct Joined {
        uint32_t learned = 0;
        std::vector<double> centre;
        std::vector<double> entry;
    };

    // The centre after `values` joins `from`, with fJoined holding the entries before it.
    std::vector<double> Pulled(const OwnerReference& from, const double* values) const;
    // Keeps `joined` as the latest, with at most `recent` - 1 before it.
    void Keep(Joined joined);
    std::vector<uint8_t> Header() const;
    std::vector<uint8_t> Record(const Joined& joined) const;
    // Writes the header and the current record; false with a reason.
    bool Rewrite(std::string* why);
    void Append(const std::vector<uint8_t>& record);
    void Failed(const std::string& why);

    const std::string fPath;
    const uint64_t fNetwork;
    const OwnerReference fEnrolled;
    const AdaptOptions fOptions;

    mutable std::mutex fLock;
    std::shared_ptr<const OwnerReference> fReference;
    uint32_t fLearned = 0;
    std::deque<Joined> fJoined; // The last `recent` entries that joined, oldest first.
    int fFd = -1; // Open for appending; -1 when the file cannot be written or is retired.
    uint32_t fRecordsOnDisk = 0;
    bool fRetired = false;
    bool fReported = false;
};

} // namespace veltrana
