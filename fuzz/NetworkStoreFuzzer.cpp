// Feeds arbitrary bytes to the reader of the network's stored form, as the state folder's file.
// With the first byte odd, the rest gets a correct trailing hash first, so that the checks past
// the hash are reached as often as the hash itself. A network that is read must store back into
// a form that reads again into the same stored form, and give an output for any input.
#include <FileIo.h>
#include <Limits.h>
#include <Network.h>

#include <cstdlib>
#include <string>
#include <vector>

using veltrana::FileIo;
using veltrana::Network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool hashed = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (hashed && bytes.size() >= sizeof(uint64_t)) {
        const size_t body = bytes.size() - sizeof(uint64_t);
        const uint64_t hash = FileIo::Fnv1a(bytes.data(), body);
        bytes.resize(body);
        FileIo::Put(&bytes, hash);
    }
    Network network;
    std::string why;
    if (!Network::Deserialize(bytes, &network, &why)) {
        if (why.empty())
            std::abort();
        return 0;
    }
    const std::vector<uint8_t> stored = network.Serialize();
    Network again;
    if (!Network::Deserialize(stored, &again, &why) || again.Serialize() != stored)
        std::abort();
    // Every input a request may hold gives an output in 0 to 1.
    for (double value : {0.0, veltrana::kMaxInputMagnitude, -veltrana::kMaxInputMagnitude}) {
        std::vector<double> input(static_cast<size_t>(network.Shape().inputs), value);
        const double output = network.Output(input.data());
        if (!(output >= 0.0 && output <= 1.0))
            std::abort();
    }
    return 0;
}
