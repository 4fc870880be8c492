// Feeds arbitrary bytes to the frame reader, in pieces of varying size, as a socket would hand
// them over. Every frame it accepts must respect the header's rules, and its payload goes
// through BMessage::Unflatten as the listener does it.
#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>

#include <Message.h>

#include <cstdlib>
#include <cstring>

using bkit::remote::Frame;
using bkit::remote::FrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the rest is cut into reads.
    const size_t step = 1 + data[0] % 64;
    data++;
    size--;

    FrameReader reader;
    size_t offset = 0;
    while (offset < size) {
        size_t piece = std::min(step, size - offset);
        size_t used = 0;
        FrameReader::State state = reader.Feed(data + offset, piece, &used);
        if (used > piece)
            std::abort();
        offset += used;
        if (state == FrameReader::State::kFailed) {
            if (reader.ErrorText() == nullptr || !reader.Space().empty())
                std::abort();
            return 0;
        }
        if (state != FrameReader::State::kFrameReady)
            continue;
        Frame frame = reader.TakeFrame();
        if ((frame.flags & ~bkit::remote::kKnownFrameFlags) != 0 || frame.payload.empty() ||
            frame.payload.size() > bkit::remote::kMaxFramePayload)
            std::abort();
        BMessage message;
        if (message.Unflatten(reinterpret_cast<const char*>(frame.payload.data()),
                              frame.payload.size()) == B_OK) {
            std::vector<uint8> again;
            if (bkit::remote::FrameWriter::Build(message, frame.flags, &again) != B_OK)
                std::abort();
        }
    }
    return 0;
}
