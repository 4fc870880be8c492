/*
 * MessageFormat: the kit's wire format of one BMessage, and the rules every item obeys.
 *
 * All integers are little-endian:
 *
 *     header: magic, version, what, total size (header included), field count  (5 x uint32)
 *     field:  name length (uint16), name bytes, type code (uint32), flags (uint32),
 *             item count (uint32), then per item its size (uint32) and its bytes.
 *
 * The form is canonical: a message that Unflatten() accepts flattens back to the same bytes.
 * Unflatten() checks every length against the bytes present before it allocates, and refuses a
 * buffer that is shorter or longer than the total its header declares.
 */
#pragma once

#include <SupportDefs.h>
#include <TypeConstants.h>

#include <cstddef>
#include <sys/types.h>
#include <vector>

class BMessage;

namespace bkit {

class MessageFormat {
public:
    static constexpr size_t kMaxNameLength = 255;

    // Whether one item of the type can have this byte size.
    static bool ItemSizeFits(type_code type, size_t size);

    static size_t FlattenedSize(const BMessage& message);
    // Fills *out; B_BAD_VALUE when the message is larger than BMessage::kMaxFlattenedSize.
    static status_t Flatten(const BMessage& message, std::vector<uint8>* out);
    // Replaces *message's code and fields; on error it is left empty with what 0.
    static status_t Unflatten(const uint8* buffer, size_t size, BMessage* message);
};

} // namespace bkit
