/*
 * Flattens a message behind a header of magic, flags and payload size, in the layout FrameReader
 * takes apart. Build() leaves the output empty on every failure, so no half-made frame can be
 * sent.
 */
#include <bkit/FrameWriter.h>

#include <Message.h>

#include <cstring>

namespace bkit::remote {

status_t FrameWriter::Build(const BMessage& message, uint32 flags, std::vector<uint8>* out)
{
    out->clear();
    if ((flags & ~kKnownFrameFlags) != 0) {
        return B_BAD_VALUE;
    }
    ssize_t size = message.FlattenedSize();
    // A negative size is itself the error code; zero is refused because the reader fails on an
    // empty frame.
    if (size <= 0) {
        return size < 0 ? static_cast<status_t>(size) : B_BAD_VALUE;
    }
    if (static_cast<size_t>(size) > kMaxFramePayload) {
        return B_BAD_VALUE;
    }
    out->resize(kFrameHeaderSize + static_cast<size_t>(size));
    WriteHeader(flags, static_cast<uint32>(size), out->data());
    status_t status =
        message.Flatten(reinterpret_cast<char*>(out->data() + kFrameHeaderSize), size);
    if (status != B_OK) {
        out->clear();
        return status;
    }
    return B_OK;
}

void FrameWriter::WriteHeader(uint32 flags, uint32 payloadSize, uint8* header)
{
    uint32 magic = kFrameMagic;
    memcpy(header, &magic, 4);
    memcpy(header + 4, &flags, 4);
    memcpy(header + 8, &payloadSize, 4);
}

} // namespace bkit::remote
