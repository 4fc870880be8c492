/*
 * Remembers tested vectors in a bounded ring and tells whether a new one repeats or derives from a
 * training row or an earlier test. CheckAndRemember() decides under fLock, stores what is new and
 * queues it; a writer thread then appends the queue to a checksummed file, or rewrites that file
 * from the ring once it has grown too long. Restore() rebuilds the ring from the file's bytes and
 * WriteFile() starts the writer. When the file cannot be written, the checks go on from memory
 * alone.
 */
#include "ReplayGuard.h"

#include "CopyProbe.h"
#include "FileIo.h"
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana {

namespace {

constexpr char kMagic[4] = {'V', 'R', 'P', 'L'};
// Version 1 hashed from a wrong FNV offset basis; it is read, never written.
constexpr uint32_t kOldVersion = 1;
constexpr uint32_t kVersion = 2;
// A file larger than this is not one the guard wrote.
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;
// One protocol unit in microseconds.
constexpr double kMicroseconds = 100000.0;

// A value in whole microseconds, kept inside int32.
int32_t Microseconds(double value)
{
    // Rounded, not cut: 1.2345678 units are 123456.78 microseconds and become 123457. The clamp
    // comes before the cast because casting a double outside int32's range is undefined.
    const double us = std::round(value * kMicroseconds);
    const double low = std::numeric_limits<int32_t>::min();
    const double high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(us, low, high));
}

// A record is the vector's values followed by a checksum of just those bytes, so that a reader can
// tell a half-written record from a whole one. The start is kept as an offset because insert() may
// move the buffer.
void AppendRecord(std::vector<uint8_t>* out, const int32_t* vector, int inputs)
{
    const size_t at = out->size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(vector);
    out->insert(out->end(), bytes, bytes + static_cast<size_t>(inputs) * sizeof(int32_t));
    FileIo::Put<uint64_t>(out, FileIo::Fnv1a(out->data() + at, out->size() - at));
}

} // namespace

// Hashes the same bytes from both bases, since a version 1 file names its network by the old hash
// and Restore() must still recognise it.
ReplayGuard::Identity ReplayGuard::NetworkId(const std::vector<uint8_t>& stored)
{
    return {FileIo::Fnv1a(stored.data(), stored.size()),
            FileIo::Fnv1a(stored.data(), stored.size(), FileIo::kOldFnvBasis)};
}

// The capacity shrinks as rows get wider, but is at least 1 and at most kMaxRemembered. Both
// column arrays get their full size here and never grow. Members are initialised in the order of
// their declaration, so fInputs, fCapacity and fTestedColumns must be declared in that order, each
// being computed from the one before.
ReplayGuard::ReplayGuard(std::string path, Identity network, int inputs)
    : fPath(std::move(path)), fNetwork(network), fInputs(std::max(inputs, 1)),
      fCapacity(std::clamp<size_t>(static_cast<size_t>(kMaxRememberedValues / fInputs), 1,
                                   kMaxRemembered)),
      fTestedColumns(fCapacity * static_cast<size_t>(fInputs), 0),
      fSortedColumns(fTestedColumns.size(), 0)
{
}

ReplayGuard::~ReplayGuard()
{
    {
        // Set under the lock, so that the writer cannot test its condition, miss the change and
        // then sleep through the wake-up. Join() comes before the close because the writer still
        // drains its queue into fFd.
        std::lock_guard<std::mutex> lock(fLock);
        fStopping = true;
    }
    fWake.notify_all();
    fWriter.Join();
    if (fFd >= 0) {
        ::close(fFd);
    }
}

// Builds a guard in memory only; no file is touched and no writer runs until WriteFile().
std::unique_ptr<ReplayGuard> ReplayGuard::Start(const std::string& path, Identity network,
                                                int inputs, const std::vector<double>& training)
{
    std::unique_ptr<ReplayGuard> guard(new ReplayGuard(path, network, inputs));
    guard->fTraining.reserve(training.size());
    for (double v : training) {
        guard->fTraining.push_back(Microseconds(v));
    }
    // Drops an incomplete last row: 23 values at width 10 leave 20, so Matches() sees only whole
    // rows.
    guard->fTraining.resize(guard->fTraining.size() -
                            guard->fTraining.size() % static_cast<size_t>(guard->fInputs));
    return guard;
}

void ReplayGuard::Save(std::string* message)
{
    std::string why;
    if (WriteFile(&why)) {
        *message = "replay memory started in " + fPath;
    } else {
        *message = "replay memory kept in memory only: " + why;
    }
}

// Any outcome but a successful read goes on with no bytes, so the caller gets a working guard
// either way, and the reason is put before Restore()'s own message.
std::unique_ptr<ReplayGuard> ReplayGuard::Open(const std::string& path, Identity network,
                                               int inputs, const std::vector<double>& training,
                                               std::string* message)
{
    std::vector<uint8_t> bytes;
    std::string why;
    switch (FileIo::Read(AT_FDCWD, path, path, kMaxFileSize, &bytes, &why)) {
    case FileIo::ReadResult::kRead:
        return Restore(path, bytes, network, inputs, training, message);
    case FileIo::ReadResult::kMissing:
        why = "no replay memory yet in " + path;
        break;
    case FileIo::ReadResult::kRefused:
    case FileIo::ReadResult::kFailed:
        why += ", not read";
        break;
    }
    std::unique_ptr<ReplayGuard> guard = Restore(path, {}, network, inputs, training, message);
    *message = why + "; " + *message;
    return guard;
}

// Never fails: bytes that are damaged or belong to another network only mean an empty ring. When
// there is a path the file is then written anew, which brings an old version up to kVersion and
// removes a torn tail before anything is appended behind it.
std::unique_ptr<ReplayGuard>
ReplayGuard::Restore(const std::string& path, const std::vector<uint8_t>& bytes, Identity network,
                     int inputs, const std::vector<double>& training, std::string* message)
{
    std::unique_ptr<ReplayGuard> guard = Start(path, network, inputs, training);
    const std::string shown = path.empty() ? std::string("the replay memory") : path;
    std::string outcome;
    if (bytes.empty()) {
        outcome = "starting a new replay memory";
    } else {
        size_t at = 0;
        char magic[4] = {};
        uint32_t version = 0;
        uint64_t id = 0;
        uint32_t width = 0;
        uint32_t rows = 0;
        // The chain stops at the first field that is missing or wrong, so each Get() reads only
        // where the one before it ended.
        bool ok = FileIo::Get(bytes, &at, &magic) &&
                  std::memcmp(magic, kMagic, sizeof magic) == 0 &&
                  FileIo::Get(bytes, &at, &version) &&
                  (version == kVersion || version == kOldVersion) && FileIo::Get(bytes, &at, &id) &&
                  FileIo::Get(bytes, &at, &width) && FileIo::Get(bytes, &at, &rows);
        const uint64_t basis = version == kOldVersion ? FileIo::kOldFnvBasis : FileIo::kFnvBasis;
        // Both counts are bounded by the file's size before they are multiplied.
        ok = ok && width > 0 && width <= kMaxFileSize && rows <= kMaxFileSize;
        // With both counts at most 2^26 and 4 bytes a value, the product is at most 2^54 and
        // cannot overflow a 64-bit size_t.
        const size_t trainingBytes = ok ? static_cast<size_t>(rows) * width * sizeof(int32_t) : 0;
        uint64_t checksum = 0;
        size_t body = 0;
        ok = ok && trainingBytes <= bytes.size() - at;
        if (ok) {
            body = at + trainingBytes;
            at = body;
            // This checksum covers the header and the training rows together; the tested records
            // after it carry their own.
            ok = FileIo::Get(bytes, &at, &checksum) &&
                 checksum == FileIo::Fnv1a(bytes.data(), body, basis);
        }
        const uint64_t expected = version == kOldVersion ? network.oldHash : network.hash;
        if (!ok) {
            outcome = "the replay memory in " + shown + " is damaged; starting a new one";
        } else if (id != expected || static_cast<int>(width) != guard->fInputs) {
            outcome =
                "the replay memory in " + shown + " belongs to another network; starting a new one";
        } else {
            // Training patterns a file of an earlier server holds are the network's own, which the
            // guard has from the network already.
            const size_t recordSize = width * sizeof(int32_t) + sizeof(uint64_t);
            std::vector<int32_t> vector(width);
            // Stops at the first short or mismatching record, as nothing after it can be relied
            // on. At width 10 a record is 48 bytes, so 100 remaining bytes give two records and 4
            // bytes reported as torn.
            while (bytes.size() - at >= recordSize) {
                uint64_t sum = 0;
                std::memcpy(&sum, bytes.data() + at + recordSize - sizeof sum, sizeof sum);
                if (sum != FileIo::Fnv1a(bytes.data() + at, recordSize - sizeof sum, basis)) {
                    break;
                }
                std::memcpy(vector.data(), bytes.data() + at, width * sizeof(int32_t));
                // Records are read oldest first, so if the file holds more than fCapacity of them
                // the ring ends up with the latest.
                guard->Remember(vector.data());
                at += recordSize;
            }
            outcome = "loaded the replay memory from " + shown + " (" +
                      std::to_string(guard->fTraining.size() / width) + " training patterns, " +
                      std::to_string(guard->fCount) + " tested vectors" +
                      (at != bytes.size() ? ", a torn record dropped" : "") + ")";
        }
    }
    if (!path.empty()) {
        std::string why;
        if (!guard->WriteFile(&why)) {
            outcome += "; kept in memory only: " + why;
        }
    }
    *message = outcome;
    return guard;
}

int ReplayGuard::TrainingPatterns() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<int>(fTraining.size() / static_cast<size_t>(fInputs));
}

int ReplayGuard::Tested() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<int>(fCount);
}

// Goes from exact repeats to ever looser likenesses and returns at the first hit, so a refused
// vector is neither remembered nor written. The lock is held from the first comparison to the
// queueing; otherwise two equal vectors tested at once could both come out as new.
ReplayGuard::Seen ReplayGuard::CheckAndRemember(const std::vector<double>& values,
                                                const OwnerReference* reference)
{
    // A row of the wrong length is padded with zeros or cut for the exact comparison; the
    // reference is asked only when the length fits, since it reads Inputs() values from the
    // pointer.
    std::vector<int32_t> vector(static_cast<size_t>(fInputs), 0);
    const size_t n = std::min(values.size(), vector.size());
    for (size_t i = 0; i < n; i++) {
        vector[i] = Microseconds(values[i]);
    }
    std::lock_guard<std::mutex> lock(fLock);
    if (Matches(vector.data(), fTraining.data(), fTraining.size() / vector.size(), 1,
                vector.size())) {
        return Seen::kTrainingPattern;
    }
    if (Matches(vector.data(), fTestedColumns.data(), fCount, fCapacity, 1)) {
        return Seen::kTested;
    }
    if (reference != nullptr && !reference->IsEmpty() && reference->Inputs() == fInputs &&
        values.size() == vector.size()) {
        switch (reference->CopyOf(values.data())) {
        case OwnerReference::Copy::kOfEntry:
            return Seen::kCopyOfTraining;
        case OwnerReference::Copy::kReorderedEntry:
            return Seen::kReorderedTraining;
        case OwnerReference::Copy::kOfMean:
            return Seen::kCopyOfMean;
        case OwnerReference::Copy::kNone:
            break;
        }
        const CopyProbe probe(*reference, values.data(), OwnerReference::kLeastTestedScale,
                              OwnerReference::kMostTestedScale, reference->TestedLimit());
        if (probe.CopiesAny(fTestedColumns.data(), fCapacity, fCount, kMicroseconds)) {
            return Seen::kCopyOfTested;
        }
        std::vector<double> sorted(values.size());
        OwnerReference::SortedForm(values.data(), fInputs, sorted.data());
        if (reference->SortedSpread().size() == vector.size() &&
            reference->NearSortedTested(sorted.data(), fSortedColumns.data(), fCapacity, fCount,
                                        kMicroseconds)) {
            return Seen::kReorderedTested;
        }
    }
    Remember(vector.data());
    if (fWritable) {
        // fFileRecords counts queued records as well as written ones. With a capacity of 1000, a
        // vector that would be record 2000 asks for a rewrite instead, which brings the file back
        // to 1000. Until the writer takes the request, later vectors come this way too and are
        // covered by the same copy of the ring.
        if (fFileRecords + 1 >= 2 * fCapacity) {
            // The writer rewrites the file from the memory, which holds this vector too.
            fCompact = true;
            fPending.clear();
        } else {
            fPending.insert(fPending.end(), vector.begin(), vector.end());
            fFileRecords++;
        }
        fWake.notify_one();
    }
    return Seen::kNew;
}

// The two steps let one loop read both layouts: training rows lie value after value (steps 1 and
// width), tested vectors lie by column (steps fCapacity and 1).
bool ReplayGuard::Matches(const int32_t* vector, const int32_t* data, size_t count,
                          size_t valueStep, size_t rowStep) const
{
    const size_t width = static_cast<size_t>(fInputs);
    // Whole microseconds: a difference of one is within a microsecond of the original.
    auto near = [](int32_t a, int32_t b) {
        // Widened first, because the difference of two int32 values can overflow. 100 matches 101
        // but not 102.
        return std::llabs(static_cast<int64_t>(a) - static_cast<int64_t>(b)) <= 1;
    };
    for (size_t k = 0; k < count; k++) {
        const int32_t* row = data + k * rowStep;
        size_t i = 0;
        while (i < width && near(row[i * valueStep], vector[i])) {
            i++;
        }
        if (i == width) {
            return true;
        }
    }
    return false;
}

// Writes the vector and its sorted form into the same slot of the two column arrays. The caller
// holds fLock, or, as in Restore(), has a guard no other thread knows yet.
void ReplayGuard::Remember(const int32_t* vector)
{
    const size_t width = static_cast<size_t>(fInputs);
    std::vector<int32_t> sorted(vector, vector + width);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < width; i++) {
        fTestedColumns[i * fCapacity + fNext] = vector[i];
        fSortedColumns[i * fCapacity + fNext] = sorted[i];
    }
    // Once the ring is full, fNext points at the oldest vector, which is the next to be
    // overwritten.
    fNext = (fNext + 1) % fCapacity;
    fCount = std::min(fCount + 1, fCapacity);
}

// Works on the columns it is given, not on the members, so the writer can run it on a copy without
// the lock.
std::vector<uint8_t> ReplayGuard::Snapshot(const std::vector<int32_t>& columns, size_t count,
                                           size_t next) const
{
    // The oldest tested vector first, so that a reload keeps the same ones.
    const size_t width = static_cast<size_t>(fInputs);
    const size_t header =
        sizeof kMagic + 2 * sizeof(uint32_t) + sizeof(uint64_t) + sizeof(uint32_t);
    const size_t recordSize = width * sizeof(int32_t) + sizeof(uint64_t);
    std::vector<uint8_t> bytes;
    bytes.reserve(header + sizeof(uint64_t) + count * recordSize);
    for (char c : kMagic) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    FileIo::Put<uint32_t>(&bytes, kVersion);
    FileIo::Put<uint64_t>(&bytes, fNetwork.hash);
    FileIo::Put<uint32_t>(&bytes, static_cast<uint32_t>(fInputs));
    // The training patterns live in the network's own file.
    FileIo::Put<uint32_t>(&bytes, 0);
    // With zero training rows the header is all that this checksum covers, which is where
    // Restore() looks for it.
    FileIo::Put<uint64_t>(&bytes, FileIo::Fnv1a(bytes.data(), bytes.size()));
    std::vector<int32_t> row(width);
    for (size_t k = 0; k < count; k++) {
        // A full ring starts at its oldest slot: capacity 4 with next 1 gives slots 1, 2, 3, 0.
        // One not yet full has never wrapped and is in order from slot 0.
        const size_t slot = count == fCapacity ? (next + k) % fCapacity : k;
        for (size_t i = 0; i < width; i++) {
            row[i] = columns[i * fCapacity + slot];
        }
        AppendRecord(&bytes, row.data(), fInputs);
    }
    return bytes;
}

// Uses fFd without the lock, so it may run only before the writer starts or on the writer's own
// thread.
bool ReplayGuard::Rewrite(const std::vector<uint8_t>& bytes, std::string* why)
{
    if (fPath.empty()) {
        *why = "no file for it";
        return false;
    }
    if (fFd >= 0) {
        // A guard started since for a newly trained network may have put its file in place of
        // this one's; that file is left alone.
        struct stat held {};
        struct stat named {};
        // Device and inode tell whether the path still names the open file. A path that has
        // vanished does not count as replaced and the file is made again; any other lstat() error
        // does, and the rewrite is given up.
        const bool replaced = ::fstat(fFd, &held) == 0 &&
                              (::lstat(fPath.c_str(), &named) == 0
                                   ? named.st_dev != held.st_dev || named.st_ino != held.st_ino
                                   : errno != ENOENT);
        ::close(fFd);
        fFd = -1;
        if (replaced) {
            *why = fPath + " now holds another replay memory";
            return false;
        }
    }
    fFd = FileIo::ReplaceForAppending(fPath, bytes, why);
    return fFd >= 0;
}

bool ReplayGuard::WriteFile(std::string* why)
{
    std::vector<uint8_t> bytes;
    {
        // The file gets the memory as it is now, and every vector tested from now on is queued.
        std::lock_guard<std::mutex> lock(fLock);
        bytes = Snapshot(fTestedColumns, fCount, fNext);
        fFileRecords = fCount;
        // Set together with the copy, before the file exists: a vector tested during the slow
        // write is then queued, and the writer finds it as soon as it starts.
        fWritable = true;
    }
    bool written = Rewrite(bytes, why);
    if (written && fWriter.Start("replay writer", [this] { Write(); }) != B_OK) {
        *why = "cannot start its writer";
        written = false;
    }
    if (!written) {
        // The caller gets the reason in its message, so Failed() need not log it again.
        fReported = true;
        std::lock_guard<std::mutex> lock(fLock);
        fWritable = false;
        fCompact = false;
        fPending.clear();
    }
    return written;
}

void ReplayGuard::Write()
{
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fWake.wait(lock, [this] { return fStopping || fCompact || !fPending.empty(); });
        // Waking with nothing to do means fStopping is set; while work is left the loop goes on,
        // so a stop still drains the queue.
        if (!fCompact && fPending.empty()) {
            break;
        }
        // Tells Flush() that work is under way while the lock is released and the queue already
        // looks empty.
        fWriting = true;
        std::string why;
        bool written = true;
        if (fCompact) {
            // Request, queue and count are reset under the same lock as the copy. A vector tested
            // during the rewrite is therefore not in the copy but in the new queue, and is
            // appended on the next round.
            fCompact = false;
            fPending.clear();
            fFileRecords = fCount;
            // Only the copy is made under the lock; the file's bytes are built without it.
            const std::vector<int32_t> tested = fTestedColumns;
            const size_t count = fCount;
            const size_t next = fNext;
            lock.unlock();
            written = Rewrite(Snapshot(tested, count, next), &why);
        } else {
            std::vector<int32_t> pending;
            // Takes the whole queue at once, so that tests are not held up by the disk.
            pending.swap(fPending);
            lock.unlock();
            std::vector<uint8_t> records;
            records.reserve(pending.size() / static_cast<size_t>(fInputs) *
                            (static_cast<size_t>(fInputs) * sizeof(int32_t) + sizeof(uint64_t)));
            for (size_t at = 0; at < pending.size(); at += static_cast<size_t>(fInputs)) {
                AppendRecord(&records, pending.data() + at, fInputs);
            }
            written = FileIo::WriteAll(fFd, records.data(), records.size());
            if (!written) {
                why = "cannot write " + fPath + ": " + std::strerror(errno);
                ::close(fFd);
                fFd = -1;
            }
        }
        if (!written) {
            Failed(why);
        }
        lock.lock();
        // Ends the queueing for good and empties the queue, so that Flush() is not left waiting;
        // the thread then sleeps until it is stopped.
        if (!written) {
            fWritable = false;
            fCompact = false;
            fPending.clear();
        }
        fWriting = false;
        fIdle.notify_all();
    }
    fIdle.notify_all();
}

// Returns when nothing is queued or being written. That is also the case after a failed write, so
// a return does not prove that the vectors reached the file.
void ReplayGuard::Flush()
{
    std::unique_lock<std::mutex> lock(fLock);
    fIdle.wait(lock, [this] { return !fWriting && !fCompact && fPending.empty(); });
}

// Logs only the first failure. The writer calls it without fLock, so logging does not hold up a
// test.
void ReplayGuard::Failed(const std::string& why)
{
    if (!fReported) {
        fReported = true;
        LogWarning("replay memory: %s; it is kept in memory only", why.c_str());
    }
}

} // namespace veltrana
