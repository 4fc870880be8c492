// Feeds arbitrary bytes to the reader of the replay memory's file. The guard is made for the
// network and width the header names, so that a file that passes its checks is loaded; with the
// first byte odd, the header's and every record's hash are made correct first (in the format the
// version names), so that the records are reached. The guard loaded must then remember.
#include <FileIo.h>
#include <Limits.h>
#include <ReplayGuard.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using veltrana::FileIo;
using veltrana::ReplayGuard;

namespace {

constexpr size_t kHeader = 4 + 4 + 8 + 4 + 4;

template <typename T> T At(const std::vector<uint8_t>& bytes, size_t at)
{
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void Rehash(std::vector<uint8_t>* bytes)
{
    const uint32_t version = At<uint32_t>(*bytes, 4);
    const uint64_t basis = version == 1 ? FileIo::kOldFnvBasis : FileIo::kFnvBasis;
    const uint64_t width = At<uint32_t>(*bytes, 16);
    const uint64_t rows = At<uint32_t>(*bytes, 20);
    if (width == 0 || width > veltrana::kMaxInputs || rows > 4096)
        return;
    const size_t body = kHeader + rows * width * sizeof(int32_t);
    if (bytes->size() < body + sizeof(uint64_t))
        return;
    uint64_t hash = FileIo::Fnv1a(bytes->data(), body, basis);
    std::memcpy(bytes->data() + body, &hash, sizeof hash);
    const size_t record = width * sizeof(int32_t);
    for (size_t at = body + sizeof hash; bytes->size() - at >= record + sizeof hash;
         at += record + sizeof hash) {
        hash = FileIo::Fnv1a(bytes->data() + at, record, basis);
        std::memcpy(bytes->data() + at + record, &hash, sizeof hash);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool hashed = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    uint64_t id = 0;
    int inputs = 4;
    if (bytes.size() >= kHeader) {
        if (hashed)
            Rehash(&bytes);
        id = At<uint64_t>(bytes, 8);
        const uint32_t width = At<uint32_t>(bytes, 16);
        if (width >= 1 && width <= veltrana::kMaxInputs)
            inputs = static_cast<int>(width);
    }
    std::string message;
    std::unique_ptr<ReplayGuard> guard =
        ReplayGuard::Restore({}, bytes, ReplayGuard::Identity(id, id), inputs, {}, &message);
    if (!guard || message.empty() || guard->Inputs() != inputs)
        std::abort();
    const int tested = guard->Tested();
    if (tested < 0 || tested > veltrana::kMaxRemembered)
        std::abort();
    // Whatever the file held, a vector tested once is never new again.
    std::vector<double> probe(static_cast<size_t>(inputs), 12345.678);
    guard->CheckAndRemember(probe);
    if (guard->CheckAndRemember(probe) == ReplayGuard::Seen::kNew)
        std::abort();
    return 0;
}
