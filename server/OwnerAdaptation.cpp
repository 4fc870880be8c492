/*
 * Moves a reference centre toward the entries that join it and keeps each move as a checksummed
 * record. Open() replays the file, Start() begins without one. From then on a caller takes
 * Reference(), has Verdict() judge an entry from it, and hands the same reference and verdict to
 * Learn(), which swaps in a new reference and has Append() extend the file or Rewrite() replace
 * it. fLock guards the reference, the joined entries and the descriptor; Pulled(), Keep(),
 * Rewrite(), Append() and Failed() take no lock themselves and rely on their caller. While fFd is
 * -1 nothing is appended and learning goes on in memory.
 */
#include "OwnerAdaptation.h"

#include "FileIo.h"
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltrana {

namespace {

constexpr char kMagic[4] = {'V', 'R', 'E', 'F'};
// Version 1 records held no entry.
constexpr uint32_t kVersion = 2;
// A file larger than this is not one the reference wrote.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
// Magic, version, network hash, input count and checksum: 4 + 4 + 8 + 4 + 8 = 28 bytes, with the
// checksum at offset 20.
constexpr size_t kHeaderSize =
    sizeof kMagic + sizeof(uint32_t) + sizeof(uint64_t) + sizeof(uint32_t) + sizeof(uint64_t);

// This file's hash starts from the basis its format was made with (FileIo::kOldFnvBasis).
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash = FileIo::kOldFnvBasis)
{
    return FileIo::Fnv1a(data, size, hash);
}

template <typename T> void Put(std::vector<uint8_t>& out, T value)
{
    FileIo::Put(&out, value);
}

// Copies the bytes instead of casting the pointer, as fields may lie unaligned: with n inputs the
// second record's checksum starts at 44 + 32n, which is no multiple of 8.
template <typename T> T Take(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why)
{
    switch (FileIo::Read(AT_FDCWD, path, "the file", kMaxFileSize, bytes, why)) {
    case FileIo::ReadResult::kRead:
        return true;
    // Open() builds its log message from this text and the path, so a missing file reads as a
    // normal first start.
    case FileIo::ReadResult::kMissing:
        *why = "no adapted reference yet";
        return false;
    case FileIo::ReadResult::kRefused:
    case FileIo::ReadResult::kFailed:
        return false;
    }
    return false;
}

} // namespace

OwnerAdaptation::OwnerAdaptation(std::string path, uint64_t network, const OwnerReference& enrolled,
                                 const AdaptOptions& options)
    : fPath(std::move(path)), fNetwork(network), fEnrolled(enrolled), fOptions(options),
      fReference(std::make_shared<const OwnerReference>(enrolled))
{
}

OwnerAdaptation::~OwnerAdaptation()
{
    if (fFd >= 0) {
        ::close(fFd);
    }
}

// Touches no file: fFd stays -1, so Append() returns at once and entries that join before Save()
// are held in fJoined until it writes them.
std::unique_ptr<OwnerAdaptation> OwnerAdaptation::Start(const std::string& path, uint64_t network,
                                                        const OwnerReference& enrolled,
                                                        const AdaptOptions& options)
{
    return std::unique_ptr<OwnerAdaptation>(new OwnerAdaptation(path, network, enrolled, options));
}

void OwnerAdaptation::Save(std::string* message)
{
    std::lock_guard<std::mutex> lock(fLock);
    std::string why;
    if (Rewrite(&why)) {
        *message = "the owner's reference starts from the enrolment, in " + fPath;
    } else {
        *message = "the owner's reference is kept in memory only: " + why;
        // The message already tells of the failure, so Failed() must not log it a second time.
        fReported = true;
    }
}

std::unique_ptr<OwnerAdaptation> OwnerAdaptation::Open(const std::string& path, uint64_t network,
                                                       const OwnerReference& enrolled,
                                                       const AdaptOptions& options,
                                                       std::string* message)
{
    std::unique_ptr<OwnerAdaptation> adaptation(
        new OwnerAdaptation(path, network, enrolled, options));
    const size_t inputs = enrolled.Centre().size();
    std::vector<uint8_t> bytes;
    std::string why;
    std::string outcome;
    if (ReadFile(path, &bytes, &why)) {
        // The size is tested first, so the reads after it stay within the bytes.
        const bool whole = bytes.size() >= kHeaderSize &&
                           std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0 &&
                           Take<uint64_t>(bytes.data() + kHeaderSize - sizeof(uint64_t)) ==
                               Fnv1a(bytes.data(), kHeaderSize - sizeof(uint64_t));
        const uint8_t* header = bytes.data() + sizeof kMagic;
        if (!whole) {
            outcome = "the owner's reference in " + path +
                      " is damaged; it starts again from the enrolment";
        } else if (Take<uint32_t>(header) != kVersion) {
            outcome = "the owner's reference in " + path +
                      " is of another version; it starts again from the enrolment";
        } else if (Take<uint64_t>(header + 4) != network || Take<uint32_t>(header + 12) != inputs) {
            outcome = "the owner's reference in " + path +
                      " belongs to another network; it starts from the enrolment";
        } else {
            const size_t recordSize =
                sizeof(uint32_t) + 2 * inputs * sizeof(double) + sizeof(uint64_t);
            size_t at = kHeaderSize;
            bool refused = false;
            // The subtraction cannot wrap: the header check ensures 28 bytes, and `at` moves only
            // past a record that fitted. With 31 inputs a record takes 4 + 496 + 8 = 508 bytes, so
            // a file of 1100 bytes gives two records, up to 1044, and a torn rest of 56.
            while (bytes.size() - at >= recordSize) {
                const uint8_t* record = bytes.data() + at;
                const size_t body = recordSize - sizeof(uint64_t);
                const uint64_t sum = Take<uint64_t>(record + body);
                Joined joined;
                joined.learned = Take<uint32_t>(record);
                joined.centre.resize(inputs);
                joined.entry.resize(inputs);
                std::memcpy(joined.centre.data(), record + sizeof(uint32_t),
                            inputs * sizeof(double));
                std::memcpy(joined.entry.data(),
                            record + sizeof(uint32_t) + inputs * sizeof(double),
                            inputs * sizeof(double));
                auto finite = [](const std::vector<double>& v) {
                    return std::all_of(v.begin(), v.end(),
                                       [](double x) { return std::isfinite(x); });
                };
                // Each record carries a whole centre, its entry and its count, the next after the
                // previous record's (the first one's may be any: a rewrite keeps the last ones).
                const bool valid =
                    sum == Fnv1a(record, body, network) &&
                    (adaptation->fLearned == 0 ? joined.learned > 0
                                               : joined.learned == adaptation->fLearned + 1) &&
                    finite(joined.centre) && finite(joined.entry);
                // Until a record has been taken fLearned is 0, which is why a first count of 0 is
                // refused too. Reading stops at the first bad record, as each later count builds
                // on the one before.
                if (!valid) {
                    refused = true;
                    break;
                }
                // Only the centre comes from the file; the rest of the reference is derived from
                // the enrolment passed in.
                adaptation->fReference =
                    std::make_shared<const OwnerReference>(enrolled.WithCentre(joined.centre));
                adaptation->fLearned = joined.learned;
                adaptation->Keep(std::move(joined));
                at += recordSize;
            }
            outcome = "loaded the owner's reference from " + path + " (" +
                      std::to_string(adaptation->fLearned) + " entries learned)";
            if (refused) {
                outcome += "; a damaged record and all after it were refused";
            } else if (at != bytes.size()) {
                outcome += "; a torn record dropped";
            }
        }
    } else {
        outcome = why + " in " + path + "; the owner's reference starts from the enrolment";
    }
    // Rewriting follows every outcome above: it opens the descriptor for later appends, and it
    // leaves out a torn or refused tail, so that the next record follows a whole one.
    std::lock_guard<std::mutex> lock(adaptation->fLock);
    if (!adaptation->Rewrite(&why)) {
        outcome += "; kept in memory only: " + why;
        adaptation->fReported = true;
    }
    *message = outcome;
    return adaptation;
}

std::shared_ptr<const OwnerReference> OwnerAdaptation::Reference() const
{
    // The lock covers only the copy of the pointer. An update puts a new object in its place and
    // leaves the old one unchanged, so the caller can measure without the lock.
    std::lock_guard<std::mutex> lock(fLock);
    return fReference;
}

uint32_t OwnerAdaptation::Learned() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fLearned;
}

// Reads only its arguments and the constant options, so it needs no lock. With an owner distance
// of 10 and a margin of 0.9, an entry at 9 still joins.
bool OwnerAdaptation::Joins(const OwnerGate& gate, const OwnerReference& reference,
                            double networkLogit, const double* values, double verdict) const
{
    // The acceptance point is 0.9 (the gate maps it there).
    return !gate.IsEmpty() && !reference.IsEmpty() && verdict > 0.9 &&
           reference.DistanceAtEitherTempo(values) <= fOptions.margin * reference.OwnerDistance() &&
           gate.NetworkShare(networkLogit) >= fOptions.networkAgree;
}

// Calls Learned(), which takes fLock, so it must not be called with that lock held. With an owner
// distance of 10 the limit is 2, and an entry at exactly 2 does not count as a copy.
bool OwnerAdaptation::ImitatesCentre(const OwnerReference& reference, const double* values) const
{
    return Learned() > 0 && !reference.IsEmpty() &&
           reference.Distance(values) < kImitationShare * reference.OwnerDistance();
}

double OwnerAdaptation::Verdict(const OwnerGate& gate, const OwnerReference& reference,
                                double networkLogit, const double* values) const
{
    const double verdict = gate.Verdict(reference, networkLogit, values);
    // Verdicts of 0 and 1 have no finite log-odds and pass unchanged, as do those measured from a
    // centre equal to the enrolment's.
    if (fOptions.stricter == 0.0 || reference.Centre() == fEnrolled.Centre() || verdict <= 0.0 ||
        verdict >= 1.0) {
        return verdict;
    }
    // With `stricter` at 0.35 a verdict of 0.9 has odds of 9, lowered to about 6.34, and becomes
    // about 0.864; the gate must give about 0.927 for the result to reach 0.9.
    return 1.0 / (1.0 + std::exp(fOptions.stricter - std::log(verdict / (1.0 - verdict))));
}

// Works on each value separately. With a centre of 100, a spread of 20 and the default options,
// deviations of 0.2, 0.5 and 2.5 (counted as 1) have the median 0.5, and the centre moves to 100 +
// 0.3 * 0.5 * 20 = 103.
std::vector<double> OwnerAdaptation::Pulled(const OwnerReference& from, const double* values) const
{
    const std::vector<double>& centre = from.Centre();
    const std::vector<double>& spread = from.Spread();
    const size_t before = std::min(fJoined.size(), static_cast<size_t>(fOptions.recent - 1));
    std::vector<double> deviations;
    deviations.reserve(before + 1);
    std::vector<double> pulled(centre.size());
    for (size_t i = 0; i < centre.size(); i++) {
        auto deviation = [&](double v) {
            return std::clamp((v - centre[i]) / spread[i], -fOptions.maxStep, fOptions.maxStep);
        };
        deviations.clear();
        // Earlier entries are measured again from the present centre, not from the one they
        // joined.
        for (size_t k = fJoined.size() - before; k < fJoined.size(); k++) {
            deviations.push_back(deviation(fJoined[k].entry[i]));
        }
        deviations.push_back(deviation(values[i]));
        std::sort(deviations.begin(), deviations.end());
        const size_t n = deviations.size();
        // The count is even while fewer entries have joined than `recent` asks for: the second one
        // ever makes two deviations, and their mean is taken.
        const double median =
            n % 2 == 1 ? deviations[n / 2] : 0.5 * (deviations[n / 2 - 1] + deviations[n / 2]);
        pulled[i] = centre[i] + fOptions.rate * median * spread[i];
    }
    return pulled;
}

void OwnerAdaptation::Keep(Joined joined)
{
    fJoined.push_back(std::move(joined));
    // At least one entry stays even when `recent` is below 1, because Learn() reads fJoined.back()
    // right after this.
    while (fJoined.size() > static_cast<size_t>(std::max(fOptions.recent, 1))) {
        fJoined.pop_front();
    }
}

bool OwnerAdaptation::Learn(const OwnerGate& gate, const OwnerReference& reference,
                            double networkLogit, const double* values, double verdict)
{
    if (!fOptions.enabled || !Joins(gate, reference, networkLogit, values, verdict)) {
        return false;
    }
    // The entry was judged from the caller's reference, but the pull starts from the current
    // fReference, so when two threads learn at once the second builds on the first one's centre.
    std::lock_guard<std::mutex> lock(fLock);
    Joined joined;
    // Must come before Keep(): Pulled() adds `values` itself and would count the entry twice if
    // fJoined held it already.
    joined.centre = Pulled(*fReference, values);
    joined.entry.assign(values, values + joined.centre.size());
    joined.learned = ++fLearned;
    fReference = std::make_shared<const OwnerReference>(fReference->WithCentre(joined.centre));
    Keep(std::move(joined));
    // Comes after Keep(), as Append() may turn to Rewrite(), which writes what fJoined holds.
    Append(Record(fJoined.back()));
    return true;
}

// Nothing clears fRetired, so a later Learn() or Save() on this object cannot write over the file
// of the newer reference; learning still works in memory.
void OwnerAdaptation::Retire()
{
    std::lock_guard<std::mutex> lock(fLock);
    fRetired = true;
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
}

// Open() reads these fields at fixed offsets, so their order and sizes must change together with
// it and kHeaderSize.
std::vector<uint8_t> OwnerAdaptation::Header() const
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize);
    for (char c : kMagic) {
        out.push_back(static_cast<uint8_t>(c));
    }
    Put<uint32_t>(out, kVersion);
    Put<uint64_t>(out, fNetwork);
    Put<uint32_t>(out, static_cast<uint32_t>(fEnrolled.Centre().size()));
    Put<uint64_t>(out, Fnv1a(out.data(), out.size()));
    return out;
}

std::vector<uint8_t> OwnerAdaptation::Record(const Joined& joined) const
{
    std::vector<uint8_t> out;
    out.reserve(sizeof joined.learned + 2 * joined.centre.size() * sizeof(double) +
                sizeof(uint64_t));
    Put<uint32_t>(out, joined.learned);
    for (double v : joined.centre) {
        Put<double>(out, v);
    }
    for (double v : joined.entry) {
        Put<double>(out, v);
    }
    // The hash starts from the network's hash, so a record copied from another network's file
    // fails its check even though the record does not name its network.
    Put<uint64_t>(out, Fnv1a(out.data(), out.size(), fNetwork));
    return out;
}

// Needs fLock held. After a failure fFd is -1 and Append() no longer gets here, so only another
// Save() tries the file again.
bool OwnerAdaptation::Rewrite(std::string* why)
{
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
    if (fRetired) {
        *why = "a newer reference has taken the place of this one";
        return false;
    }
    std::vector<uint8_t> bytes = Header();
    // Records count on from the ones kept, so their counts go with them.
    for (const Joined& joined : fJoined) {
        std::vector<uint8_t> record = Record(joined);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    fFd = FileIo::ReplaceForAppending(fPath, bytes, why);
    if (fFd < 0) {
        return false;
    }
    fRecordsOnDisk = static_cast<uint32_t>(fJoined.size());
    return true;
}

// With 512 records on disk, the 513th is not appended: the file is replaced by one holding the
// latest `recent` records, three by default, and counting goes on from there.
void OwnerAdaptation::Append(const std::vector<uint8_t>& record)
{
    if (fFd < 0) {
        return;
    }
    if (fRecordsOnDisk + 1 > kCompactRecords) {
        // The record is already the last of those Rewrite() writes.
        std::string why;
        if (!Rewrite(&why)) {
            Failed(why);
        }
        return;
    }
    if (!FileIo::WriteAll(fFd, record.data(), record.size())) {
        // The message is built before the close, which could change errno. Part of the record may
        // be on disk by now; appending more after it would put whole records behind a torn one, so
        // the file is given up.
        Failed("cannot write " + fPath + ": " + std::strerror(errno));
        ::close(fFd);
        fFd = -1;
        return;
    }
    fRecordsOnDisk++;
}

// Logs once for the life of the object, and not at all when Save() or Open() has already reported
// a failure in its message.
void OwnerAdaptation::Failed(const std::string& why)
{
    if (!fReported) {
        fReported = true;
        LogWarning("owner's reference: %s; it is kept in memory only", why.c_str());
    }
}

} // namespace veltrana
