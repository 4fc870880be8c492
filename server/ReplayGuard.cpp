#include "ReplayGuard.h"

#include "AtomicFile.h"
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
constexpr uint32_t kVersion = 1;
// A file larger than this is not one the guard wrote.
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;
// One protocol unit in microseconds.
constexpr double kMicroseconds = 100000.0;

uint64_t Fnv1a(const uint8_t* data, size_t size)
{
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

template <typename T> void Put(std::vector<uint8_t>& out, T value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T> bool Get(const std::vector<uint8_t>& in, size_t* at, T* value)
{
    if (in.size() - *at < sizeof(T)) {
        return false;
    }
    std::memcpy(value, in.data() + *at, sizeof(T));
    *at += sizeof(T);
    return true;
}

// A value in whole microseconds, kept inside int32.
int32_t Microseconds(double value)
{
    const double us = std::round(value * kMicroseconds);
    const double low = std::numeric_limits<int32_t>::min();
    const double high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(us, low, high));
}

std::vector<uint8_t> Record(const int32_t* vector, int inputs)
{
    std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(vector),
                             reinterpret_cast<const uint8_t*>(vector + inputs));
    Put<uint64_t>(out, Fnv1a(out.data(), out.size()));
    return out;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT ? "no replay memory yet" : std::strerror(errno);
        return false;
    }
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        if (bytes->size() + static_cast<size_t>(n) > kMaxFileSize) {
            *why = "the file is too large";
            ::close(fd);
            return false;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

// A temporary file's name, unique among the guards of this process and the processes that
// share the folder.
std::string TemporaryName(const std::string& path)
{
    static std::atomic<uint64_t> counter{0};
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

} // namespace

uint64_t ReplayGuard::NetworkId(const std::vector<uint8_t>& stored)
{
    return Fnv1a(stored.data(), stored.size());
}

ReplayGuard::ReplayGuard(std::string path, uint64_t network, int inputs)
    : fPath(std::move(path)), fNetwork(network), fInputs(std::max(inputs, 1)),
      fCapacity(std::clamp<size_t>(static_cast<size_t>(kMaxRememberedValues / fInputs), 1,
                                   kMaxRemembered)),
      fTested(fCapacity * static_cast<size_t>(fInputs), 0)
{
}

ReplayGuard::~ReplayGuard()
{
    if (fFd >= 0) {
        ::close(fFd);
    }
}

std::unique_ptr<ReplayGuard> ReplayGuard::Start(const std::string& path, uint64_t network,
                                                int inputs, const std::vector<double>& training)
{
    std::unique_ptr<ReplayGuard> guard(new ReplayGuard(path, network, inputs));
    guard->fTraining.reserve(training.size());
    for (double v : training) {
        guard->fTraining.push_back(Microseconds(v));
    }
    guard->fTraining.resize(guard->fTraining.size() -
                            guard->fTraining.size() % static_cast<size_t>(guard->fInputs));
    return guard;
}

void ReplayGuard::Save(std::string* message)
{
    std::lock_guard<std::mutex> lock(fLock);
    std::string why;
    if (Rewrite(&why)) {
        *message = "replay memory started in " + fPath;
    } else {
        *message = "replay memory kept in memory only: " + why;
        fReported = true;
    }
}

std::unique_ptr<ReplayGuard> ReplayGuard::Open(const std::string& path, uint64_t network,
                                               int inputs, const std::vector<double>& training,
                                               std::string* message)
{
    std::unique_ptr<ReplayGuard> guard = Start(path, network, inputs, training);
    std::vector<uint8_t> bytes;
    std::string why;
    std::string outcome;
    if (ReadFile(path, &bytes, &why)) {
        size_t at = 0;
        char magic[4] = {};
        uint32_t version = 0;
        uint64_t id = 0;
        uint32_t width = 0;
        uint32_t rows = 0;
        bool ok = bytes.size() >= sizeof magic;
        if (ok) {
            std::memcpy(magic, bytes.data(), sizeof magic);
            at = sizeof magic;
        }
        ok = ok && std::memcmp(magic, kMagic, sizeof magic) == 0 && Get(bytes, &at, &version) &&
             version == kVersion && Get(bytes, &at, &id) && Get(bytes, &at, &width) &&
             Get(bytes, &at, &rows);
        // Both counts are bounded by the file's size before they are multiplied.
        ok = ok && width > 0 && width <= kMaxFileSize && rows <= kMaxFileSize;
        const size_t trainingBytes = ok ? static_cast<size_t>(rows) * width * sizeof(int32_t) : 0;
        uint64_t checksum = 0;
        size_t body = 0;
        ok = ok && trainingBytes <= bytes.size() - at;
        if (ok) {
            body = at + trainingBytes;
            at = body;
            ok = Get(bytes, &at, &checksum) && checksum == Fnv1a(bytes.data(), body);
        }
        if (!ok) {
            outcome = "the replay memory in " + path + " is damaged; starting a new one";
        } else if (id != network || static_cast<int>(width) != guard->fInputs) {
            outcome =
                "the replay memory in " + path + " belongs to another network; starting a new one";
        } else {
            // Training patterns a file of an earlier server holds are the network's own, which the
            // guard has from the network already.
            const size_t recordSize = width * sizeof(int32_t) + sizeof(uint64_t);
            std::vector<int32_t> vector(width);
            while (bytes.size() - at >= recordSize) {
                uint64_t sum = 0;
                std::memcpy(&sum, bytes.data() + at + recordSize - sizeof sum, sizeof sum);
                if (sum != Fnv1a(bytes.data() + at, recordSize - sizeof sum)) {
                    break;
                }
                std::memcpy(vector.data(), bytes.data() + at, width * sizeof(int32_t));
                guard->Remember(vector.data());
                at += recordSize;
            }
            outcome = "loaded the replay memory from " + path + " (" +
                      std::to_string(guard->fTraining.size() / width) + " training patterns, " +
                      std::to_string(guard->fCount) + " tested vectors" +
                      (at != bytes.size() ? ", a torn record dropped" : "") + ")";
        }
    } else {
        outcome = why + " in " + path + "; starting a new one";
    }
    std::lock_guard<std::mutex> lock(guard->fLock);
    if (!guard->Rewrite(&why)) {
        outcome += "; kept in memory only: " + why;
        guard->fReported = true;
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

ReplayGuard::Seen ReplayGuard::CheckAndRemember(const std::vector<double>& values,
                                                const OwnerReference* reference)
{
    std::vector<int32_t> vector(static_cast<size_t>(fInputs), 0);
    const size_t n = std::min(values.size(), vector.size());
    for (size_t i = 0; i < n; i++) {
        vector[i] = Microseconds(values[i]);
    }
    std::lock_guard<std::mutex> lock(fLock);
    if (Matches(vector.data(), fTraining.data(), fTraining.size() / vector.size())) {
        return Seen::kTrainingPattern;
    }
    if (Matches(vector.data(), fTested.data(), fCount)) {
        return Seen::kTested;
    }
    if (reference != nullptr && !reference->IsEmpty() && reference->Inputs() == fInputs &&
        values.size() == vector.size()) {
        switch (reference->CopyOf(values.data())) {
        case OwnerReference::Copy::kOfEntry:
            return Seen::kCopyOfTraining;
        case OwnerReference::Copy::kOfMean:
            return Seen::kCopyOfMean;
        case OwnerReference::Copy::kNone:
            break;
        }
        if (CopiesTested(values, *reference)) {
            return Seen::kCopyOfTested;
        }
    }
    Remember(vector.data());
    Append(vector.data());
    return Seen::kNew;
}

bool ReplayGuard::Matches(const int32_t* vector, const int32_t* data, size_t count) const
{
    const size_t width = static_cast<size_t>(fInputs);
    for (size_t at = 0; at < count * width; at += width) {
        size_t i = 0;
        // Whole microseconds: a difference of one is within a microsecond of the original.
        while (i < width && std::llabs(static_cast<int64_t>(data[at + i]) - vector[i]) <= 1) {
            i++;
        }
        if (i == width) {
            return true;
        }
    }
    return false;
}

bool ReplayGuard::CopiesTested(const std::vector<double>& values,
                               const OwnerReference& reference) const
{
    const size_t width = static_cast<size_t>(fInputs);
    std::vector<double> tested(width);
    for (size_t k = 0; k < fCount; k++) {
        const int32_t* at = fTested.data() + k * width;
        for (size_t i = 0; i < width; i++) {
            tested[i] = at[i] / kMicroseconds;
        }
        if (reference.IsCopyOf(values.data(), tested.data())) {
            return true;
        }
    }
    return false;
}

void ReplayGuard::Remember(const int32_t* vector)
{
    const size_t width = static_cast<size_t>(fInputs);
    std::copy(vector, vector + width, fTested.begin() + static_cast<ptrdiff_t>(fNext * width));
    fNext = (fNext + 1) % fCapacity;
    fCount = std::min(fCount + 1, fCapacity);
}

bool ReplayGuard::Rewrite(std::string* why)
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
    // The oldest tested vector first, so that a reload keeps the same ones.
    const size_t width = static_cast<size_t>(fInputs);
    const size_t count = fCount;
    const size_t header =
        sizeof kMagic + 2 * sizeof(uint32_t) + sizeof(uint64_t) + sizeof(uint32_t);
    const size_t recordSize = width * sizeof(int32_t) + sizeof(uint64_t);
    std::vector<uint8_t> bytes;
    bytes.reserve(header + sizeof(uint64_t) + count * recordSize);
    for (char c : kMagic) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    Put<uint32_t>(bytes, kVersion);
    Put<uint64_t>(bytes, fNetwork);
    Put<uint32_t>(bytes, static_cast<uint32_t>(fInputs));
    // The training patterns live in the network's own file.
    Put<uint32_t>(bytes, 0);
    Put<uint64_t>(bytes, Fnv1a(bytes.data(), bytes.size()));
    for (size_t k = 0; k < count; k++) {
        const size_t slot = count == fCapacity ? (fNext + k) % fCapacity : k;
        std::vector<uint8_t> record = Record(fTested.data() + slot * width, fInputs);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }

    if (!AtomicFile::Write(fPath, TemporaryName(fPath), bytes, why)) {
        return false;
    }
    fFd = ::open(fPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fFd < 0) {
        *why = "cannot open " + fPath + ": " + std::strerror(errno);
        return false;
    }
    fRecordsOnDisk = count;
    return true;
}

void ReplayGuard::Append(const int32_t* vector)
{
    if (fFd < 0) {
        return;
    }
    std::string why;
    if (fRecordsOnDisk + 1 >= 2 * fCapacity) {
        if (!Rewrite(&why)) {
            Failed(why);
        }
        return;
    }
    std::vector<uint8_t> record = Record(vector, fInputs);
    if (!AtomicFile::WriteAll(fFd, record.data(), record.size())) {
        Failed("cannot write " + fPath + ": " + std::strerror(errno));
        ::close(fFd);
        fFd = -1;
        return;
    }
    fRecordsOnDisk++;
}

void ReplayGuard::Failed(const std::string& why)
{
    if (!fReported) {
        fReported = true;
        Log("replay memory: %s; it is kept in memory only", why.c_str());
    }
}

} // namespace veltrana
