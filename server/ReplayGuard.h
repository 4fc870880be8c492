/*
 * ReplayGuard: the test vectors a network has already seen, so that none is answered twice.
 *
 * Typed entries never repeat to the microsecond, so a test vector whose every value lies within
 * one microsecond of a training pattern of the current network, or of a vector already tested
 * against it, is a replay. Nor do they come as close as a copy: with the owner's reference, a
 * vector that is a copy of a training pattern or of the owner's centre (OwnerReference::CopyOf),
 * or of a vector already tested, is refused too, and so is one whose values, sorted, lie as close
 * to the sorted values of a training pattern or of a tested vector (a copy reordered). The guard
 * holds the training patterns, which
 * come from the network's stored form and never from its own file, and the latest tested vectors
 * (at most kMaxRemembered of them, and at most kMaxRememberedValues values in all; the oldest
 * are forgotten first), every value rounded to whole microseconds, each tested vector also in its
 * sorted form, so that a test sorts only itself. The memory of tested vectors
 * is a ring that takes its full size once, when the guard is made for a network, so that the
 * server's memory does not grow while it fills. It is held by column, and the copy checks scan
 * it a block of vectors at a time (CopyProbe, OwnerReference::NearSortedTested).
 *
 * It lives in its own file beside the saved network ("replay.vrpl" in the state folder), tied to
 * that network by a hash of its stored form, so that it outlives the server process; the file
 * holds only the tested vectors. Start() makes a fresh guard for a network just trained, and
 * Save() writes its file (temporary file, sync, rename). Each tested
 * vector is then appended as one record with its own checksum; Open() keeps the whole records
 * of a file that belongs to the loaded network and drops a torn last one, and the file is
 * rewritten from memory whenever it holds twice the records the memory keeps, unless a guard
 * started since has put its own file there. A file that cannot be written leaves the guard
 * working in memory; the failure is logged once. Files of the first format (hashed from a
 * wrong offset basis) are still read, and rewritten in the current one.
 *
 * After Save() or Open(), the file is written by a thread of the guard's own, so that a test
 * never waits for the disk: CheckAndRemember() only queues the record, or asks for a rewrite,
 * which the writer makes from a copy of the memory. Flush() waits until the queue is written;
 * the destructor flushes and joins the writer.
 *
 * The guard is safe to use from several threads: one lock covers the memory and the queue.
 */
#pragma once

#include "OwnerReference.h"

#include <bkit/KitThread.h>

#include <condition_variable>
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
        kReorderedTraining,
        kReorderedTested,
        kCopyOfMean
    };

    // The identity of a network, from its stored form: its hash, and the hash files of the
    // first format carry. A bare number stands for both.
    struct Identity {
        Identity(uint64_t both) : hash(both), oldHash(both) {}
        Identity(uint64_t current, uint64_t old) : hash(current), oldHash(old) {}
        uint64_t hash;
        uint64_t oldHash;
    };
    static Identity NetworkId(const std::vector<uint8_t>& stored);

    // A fresh guard, in memory until Save(), for a network just trained on rows of `inputs`
    // values (row-major in `training`), to be saved to `path` (none when empty).
    static std::unique_ptr<ReplayGuard> Start(const std::string& path, Identity network, int inputs,
                                              const std::vector<double>& training);
    // Writes the guard's file and starts its writer; `message` says what happened, for the log.
    void Save(std::string* message);

    // The guard of a loaded network, with its training patterns and the tested vectors saved
    // for it, or none of them when the file is missing, damaged or belongs to another network.
    // `message` says which, for the log.
    static std::unique_ptr<ReplayGuard> Open(const std::string& path, Identity network, int inputs,
                                             const std::vector<double>& training,
                                             std::string* message);

    // The same from the file's bytes, read before (none: there was no file to read). With an
    // empty path the guard keeps its memory only and writes nothing.
    static std::unique_ptr<ReplayGuard> Restore(const std::string& path,
                                                const std::vector<uint8_t>& bytes, Identity network,
                                                int inputs, const std::vector<double>& training,
                                                std::string* message);

    ~ReplayGuard();
    ReplayGuard(const ReplayGuard&) = delete;
    ReplayGuard& operator=(const ReplayGuard&) = delete;

    // Whether the vector (inputs values in the protocol's units) has been seen, or with the
    // owner's reference (the caller's; may be null) is a copy; a new one is remembered from then
    // on.
    Seen CheckAndRemember(const std::vector<double>& values,
                          const OwnerReference* reference = nullptr);

    // Waits until every tested vector so far is in the file (or the file has failed).
    void Flush();
    int Inputs() const { return fInputs; }
    int TrainingPatterns() const;
    int Tested() const;

private:
    ReplayGuard(std::string path, Identity network, int inputs);

    // True when every value of the vector lies within a microsecond of one of the `count`
    // vectors at `data` (transfer none), value i of vector k at data[i * valueStep + k * rowStep].
    bool Matches(const int32_t* vector, const int32_t* data, size_t count, size_t valueStep,
                 size_t rowStep) const;
    void Remember(const int32_t* vector);
    // What the file holds for a copy of the memory: header and the `count` tested vectors of
    // the ring `columns` (as fTestedColumns; `next`: its next slot), oldest first.
    std::vector<uint8_t> Snapshot(const std::vector<int32_t>& columns, size_t count,
                                  size_t next) const;
    // Puts the bytes in place of the file and opens it for appending; false with a reason.
    // Only one thread at a time: the caller of Save() or Open(), then the writer.
    bool Rewrite(const std::vector<uint8_t>& bytes, std::string* why);
    // Writes the file from the memory and starts the writer; false with a reason, and the
    // guard keeps to memory. Once only, before any other thread writes.
    bool WriteFile(std::string* why);
    void Write();
    void Failed(const std::string& why);

    std::string fPath;
    Identity fNetwork;
    int fInputs;
    size_t fCapacity; // Tested vectors kept.

    mutable std::mutex fLock;
    std::vector<int32_t> fTraining;
    // A ring of fCapacity tested vectors, allocated once, held by column (value i of slot k at
    // i * fCapacity + k) for the checks, which read one value of many vectors at a time; and
    // their sorted forms, held the same way.
    std::vector<int32_t> fTestedColumns;
    std::vector<int32_t> fSortedColumns;
    size_t fCount = 0; // Tested vectors held, at most fCapacity.
    size_t fNext = 0;  // Slot of the next tested vector.

    // The queue, under fLock.
    std::vector<int32_t> fPending; // Tested vectors not yet in the file, one after another.
    size_t fFileRecords = 0;       // Records the file holds once the queue is written.
    bool fCompact = false;         // The file is to be rewritten from the memory.
    bool fWriting = false;         // The writer has work out of the queue.
    bool fWritable = false;        // The file is there to be written.
    bool fStopping = false;
    std::condition_variable fWake;
    std::condition_variable fIdle;

    // The writer's own.
    int fFd = -1; // The file, open for appending; -1 when it cannot be written.
    bool fReported = false;
    bkit::KitThread fWriter;
};

} // namespace veltrana
