// ReplayGuard: the test vectors a network has already seen, so that none is answered twice.
//
// Typed entries never repeat to the microsecond, so a test vector whose every value lies within
// one microsecond of a training pattern of the current network, or of a vector already tested
// against it, is a replay. Nor do they come as close as a copy: with the owner's reference, a
// vector that is a copy of a training pattern or of the owner's centre (OwnerReference::CopyOf),
// or of a vector already tested, is refused too. The guard holds the training patterns, which
// come from the network's stored form and never from its own file, and the latest tested vectors
// (at most kMaxRemembered of them, and at most kMaxRememberedValues values in all; the oldest
// are forgotten first), every value rounded to whole microseconds. The memory of tested vectors
// is a ring that takes its full size once, when the guard is made for a network, so that the
// server's memory does not grow while it fills.
//
// It lives in its own file beside the saved network ("replay.vrpl" in the state folder), tied to
// that network by a hash of its stored form, so that it outlives the server process; the file
// holds only the tested vectors. Start() makes a fresh guard for a network just trained, and
// Save() writes its file (temporary file, sync, rename). Each tested
// vector is then appended as one record with its own checksum; Open() keeps the whole records
// of a file that belongs to the loaded network and drops a torn last one, and the file is
// rewritten from memory whenever it holds twice the records the memory keeps, unless a guard
// started since has put its own file there. A file that cannot be written leaves the guard
// working in memory; the failure is logged once.
//
// The guard is safe to use from several threads: one lock covers the memory and the file.
#pragma once

#include "OwnerReference.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltrana {

constexpr int kMaxRemembered = 4096;
constexpr int kMaxRememberedValues = 1 << 20;

class ReplayGuard {
public:
    enum class Seen {
        kNew,
        kTrainingPattern,
        kTested,
        kCopyOfTraining,
        kCopyOfTested,
        kCopyOfMean
    };

    // The identity of a network, from its stored form.
    static uint64_t NetworkId(const std::vector<uint8_t>& stored);

    // A fresh guard, in memory until Save(), for a network just trained on rows of `inputs`
    // values (row-major in `training`), to be saved to `path` (none when empty).
    static std::unique_ptr<ReplayGuard> Start(const std::string& path, uint64_t network, int inputs,
                                              const std::vector<double>& training);
    // Writes the guard's file; `message` says what happened, for the log.
    void Save(std::string* message);

    // The guard of a loaded network, with its training patterns and the tested vectors saved
    // for it, or none of them when the file is missing, damaged or belongs to another network.
    // `message` says which, for the log.
    static std::unique_ptr<ReplayGuard> Open(const std::string& path, uint64_t network, int inputs,
                                             const std::vector<double>& training,
                                             std::string* message);

    ~ReplayGuard();
    ReplayGuard(const ReplayGuard&) = delete;
    ReplayGuard& operator=(const ReplayGuard&) = delete;

    // Whether the vector (inputs values in the protocol's units) has been seen, or with the
    // owner's reference (the caller's; may be null) is a copy; a new one is remembered from then
    // on.
    Seen CheckAndRemember(const std::vector<double>& values,
                          const OwnerReference* reference = nullptr);

    int Inputs() const { return fInputs; }
    int TrainingPatterns() const;
    int Tested() const;

private:
    ReplayGuard(std::string path, uint64_t network, int inputs);

    // True when every value of the vector lies within a microsecond of one of the `count`
    // vectors stored one after another at `data` (transfer none).
    bool Matches(const int32_t* vector, const int32_t* data, size_t count) const;
    // True when the values are a copy, by the reference, of a tested vector.
    bool CopiesTested(const std::vector<double>& values, const OwnerReference& reference) const;
    void Remember(const int32_t* vector);
    // Writes the whole memory to the file; false with a reason.
    bool Rewrite(std::string* why);
    void Append(const int32_t* vector);
    void Failed(const std::string& why);

    std::string fPath;
    uint64_t fNetwork;
    int fInputs;
    size_t fCapacity; // Tested vectors kept.

    mutable std::mutex fLock;
    std::vector<int32_t> fTraining;
    std::vector<int32_t> fTested; // A ring of fCapacity vectors, allocated once.
    size_t fCount = 0;            // Tested vectors held, at most fCapacity.
    size_t fNext = 0;             // Slot of the next tested vector.
    int fFd = -1;                 // The file, open for appending; -1 when it cannot be written.
    size_t fRecordsOnDisk = 0;
    bool fReported = false;
};

} // namespace veltrana
