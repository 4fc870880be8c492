/*
 * Turns a BMessage into one contiguous little-endian byte block and back. The block is a 20-byte
 * header followed by the fields, each with its name, type, flags, item count and length-prefixed
 * items. Flatten() measures first and then fills a buffer of exactly that size, so FlattenedSize()
 * has to change together with the writing code. Unflatten() treats every count and length as a
 * claim to be checked against the bytes left, and builds the fields in a local list that reaches
 * the message only when the whole input has passed.
 */
#include <bkit/MessageFormat.h>

#include <Message.h>

#include <cstring>
#include <set>
#include <string_view>

namespace bkit {

namespace {

constexpr uint32 kMagic = FourCC("mkMS");
constexpr uint32 kVersion = 1;
constexpr size_t kHeaderSize = 5 * 4;
constexpr uint32 kFlagFixedSize = 1;
// Name length, one name byte, type, flags, count, one item size.
constexpr size_t kMinFieldSize = 2 + 1 + 4 + 4 + 4 + 4;

// Writes little-endian integers and bytes into a buffer sized in advance.
class Writer {
public:
    // Nothing here checks bounds: the buffer must already have room for all that will be written.
    explicit Writer(uint8* data) : fPos(data) {}

    void U16(uint16 v)
    {
        fPos[0] = static_cast<uint8>(v);
        fPos[1] = static_cast<uint8>(v >> 8);
        fPos += 2;
    }
    void U32(uint32 v)
    {
        for (int i = 0; i < 4; i++) {
            fPos[i] = static_cast<uint8>(v >> (8 * i));
        }
        fPos += 4;
    }
    void Bytes(const void* bytes, size_t n)
    {
        // memcpy must not be given a null pointer even for zero bytes, and an empty item may have
        // no storage.
        if (n > 0) {
            std::memcpy(fPos, bytes, n);
        }
        fPos += n;
    }

private:
    uint8* fPos;
};

// Reads little-endian integers from a bounded buffer; every read checks what is left.
class Reader {
public:
    // Reads keep fPos at or below fSize, so Left() can't wrap around. A failed read leaves the
    // position where it was.
    Reader(const uint8* data, size_t size) : fData(data), fSize(size) {}

    size_t Left() const { return fSize - fPos; }
    size_t Position() const { return fPos; }
    // Unchecked; pass only a value that Position() returned earlier.
    void Seek(size_t position) { fPos = position; }
    bool U16(uint16* v)
    {
        if (Left() < 2) {
            return false;
        }
        *v = static_cast<uint16>(fData[fPos] | (fData[fPos + 1] << 8));
        fPos += 2;
        return true;
    }
    bool U32(uint32* v)
    {
        if (Left() < 4) {
            return false;
        }
        uint32 r = 0;
        for (int i = 0; i < 4; i++) {
            // The cast comes before the shift because a byte promotes to signed int, where
            // shifting a high byte by 24 could overflow.
            r |= static_cast<uint32>(fData[fPos + static_cast<size_t>(i)]) << (8 * i);
        }
        *v = r;
        fPos += 4;
        return true;
    }
    // Returns a pointer into the input, not a copy. Null means too few bytes are left; asking for
    // zero bytes succeeds.
    const uint8* Bytes(size_t n)
    {
        if (Left() < n) {
            return nullptr;
        }
        const uint8* p = fData + fPos;
        fPos += n;
        return p;
    }

private:
    const uint8* fData;
    size_t fSize;
    size_t fPos = 0;
};

// The byte size every item of a type must have, or 0 when the type has no fixed size.
constexpr size_t NativeSize(type_code type)
{
    switch (type) {
    case B_BOOL_TYPE:
    case B_INT8_TYPE:
    case B_UINT8_TYPE:
    case B_CHAR_TYPE:
        return 1;
    case B_INT16_TYPE:
    case B_UINT16_TYPE:
        return 2;
    case B_INT32_TYPE:
    case B_UINT32_TYPE:
    case B_FLOAT_TYPE:
    case B_RGB_COLOR_TYPE:
        return 4;
    case B_INT64_TYPE:
    case B_UINT64_TYPE:
    case B_POINT_TYPE:
        return 8;
    case B_POINTER_TYPE:
        // Depends on the platform, so a pointer item written with 8-byte pointers is refused where
        // pointers have 4.
        return sizeof(void*);
    case B_RECT_TYPE:
        return 16;
    default:
        return 0;
    }
}

} // namespace

bool MessageFormat::ItemSizeFits(type_code type, size_t size)
{
    // Doubles come one at a time or as blocks of several (the raw-double fields of the service
    // protocol).
    if (type == B_DOUBLE_TYPE) {
        // With 8-byte doubles, 24 bytes pass as a block of three and 20 bytes fail.
        return size > 0 && size % sizeof(double) == 0;
    }
    if (type == B_STRING_TYPE) {
        // At least the terminating zero must be there; readItems relies on this when it looks at
        // the last byte.
        return size > 0;
    }
    size_t native = NativeSize(type);
    return native == 0 || native == size;
}

// For example, a single int32 item under the name "id" takes 20 for the header, 2 + 2 for the
// name, 12 for type, flags and count, and 4 + 4 for the item: 44 bytes.
size_t MessageFormat::FlattenedSize(const BMessage& message)
{
    size_t size = kHeaderSize;
    for (const BMessage::Field& field : message.fFields) {
        size += 2 + field.name.size() + 4 + 4 + 4 + 4 * size_t{field.count} + field.data.size();
    }
    return size;
}

status_t MessageFormat::Flatten(const BMessage& message, std::vector<uint8>* out)
{
    size_t size = FlattenedSize(message);
    // Checked before out is touched. The limit also guarantees that the total fits its 32-bit
    // slot.
    if (size > BMessage::kMaxFlattenedSize) {
        return B_BAD_VALUE;
    }
    out->resize(size);
    Writer w(out->data());
    w.U32(kMagic);
    w.U32(kVersion);
    w.U32(message.what);
    w.U32(static_cast<uint32>(size));
    w.U32(static_cast<uint32>(message.fFields.size()));
    for (const BMessage::Field& field : message.fFields) {
        w.U16(static_cast<uint16>(field.name.size()));
        w.Bytes(field.name.data(), field.name.size());
        w.U32(field.type);
        w.U32(field.fixedSize ? kFlagFixedSize : 0);
        w.U32(field.count);
        for (size_t i = 0; i < field.count; i++) {
            size_t itemSize = field.ItemSize(i);
            // The length is written for fixed-size fields too, so the reader handles both kinds
            // with one layout.
            w.U32(static_cast<uint32>(itemSize));
            w.Bytes(field.ItemData(i), itemSize);
        }
    }
    return B_OK;
}

status_t MessageFormat::Unflatten(const uint8* buffer, size_t size, BMessage* message)
{
    // Emptied up front so that every error return leaves an empty message. The buffer must
    // therefore not point into this message's own fields.
    message->fFields.clear();
    message->what = 0;
    if (buffer == nullptr || size < kHeaderSize) {
        return B_BAD_VALUE;
    }

    // The results of these five reads can be ignored, since the size check above guarantees a full
    // header.
    Reader header(buffer, kHeaderSize);
    uint32 magic = 0, version = 0, code = 0, total = 0, fieldCount = 0;
    header.U32(&magic);
    header.U32(&version);
    header.U32(&code);
    header.U32(&total);
    header.U32(&fieldCount);
    if (magic != kMagic) {
        return B_NOT_A_MESSAGE;
    }
    if (version != kVersion) {
        return B_BAD_DATA;
    }
    // Bytes past the declared total are refused as firmly as missing ones.
    if (total != size || total > BMessage::kMaxFlattenedSize) {
        return B_BAD_DATA;
    }

    Reader in(buffer + kHeaderSize, total - kHeaderSize);
    // Bounds the reserve below by the real input: 24 bytes left allow 24 / 19 = 1 field, so a
    // claim of 2 fails here.
    if (fieldCount > in.Left() / kMinFieldSize) {
        return B_BAD_DATA;
    }

    // Reads one field's items. Two passes: the first checks every item and sums the sizes, the
    // second copies them into buffers of the exact size.
    auto readItems = [](Reader& r, uint32 count, BMessage::Field* field) {
        size_t start = r.Position();
        size_t sum = 0;
        size_t firstSize = 0;
        for (uint32 i = 0; i < count; i++) {
            uint32 itemSize = 0;
            if (!r.U32(&itemSize)) {
                return false;
            }
            const uint8* bytes = r.Bytes(itemSize);
            if (bytes == nullptr || !MessageFormat::ItemSizeFits(field->type, itemSize)) {
                return false;
            }
            if (i == 0) {
                firstSize = itemSize;
            } else if (field->fixedSize && itemSize != firstSize) {
                return false;
            }
            // Guarantees that a string item can be read as a C string without running past its
            // end.
            if (field->type == B_STRING_TYPE && bytes[itemSize - 1] != 0) {
                return false;
            }
            // Can't exceed the input size, as each item was just found to be present.
            sum += itemSize;
        }

        r.Seek(start);
        field->data.reserve(sum);
        if (field->fixedSize) {
            field->itemSize = static_cast<uint32>(firstSize);
        } else {
            field->ends.reserve(count);
        }
        // Covers the same bytes as the first pass, so the reads can't fail, and leaves the reader
        // at the next field.
        for (uint32 i = 0; i < count; i++) {
            uint32 itemSize = 0;
            r.U32(&itemSize);
            field->Append(r.Bytes(itemSize), itemSize);
        }
        return true;
    };

    std::vector<BMessage::Field> fields;
    fields.reserve(fieldCount);
    // The views point into the input buffer, which stays put, and not into field.name, whose
    // characters may move with the field.
    std::set<std::string_view> names;
    for (uint32 f = 0; f < fieldCount; f++) {
        uint16 nameLength = 0;
        if (!in.U16(&nameLength) || nameLength == 0 || nameLength > kMaxNameLength) {
            return B_BAD_DATA;
        }
        const uint8* name = in.Bytes(nameLength);
        // Lookups take zero-terminated names, so a name with a zero inside could never be found.
        if (name == nullptr || std::memchr(name, 0, nameLength) != nullptr) {
            return B_BAD_DATA;
        }
        std::string_view nameView(reinterpret_cast<const char*>(name), nameLength);
        if (!names.insert(nameView).second) {
            return B_BAD_DATA;
        }
        BMessage::Field field;
        field.name.assign(nameView);

        uint32 flags = 0, itemCount = 0;
        if (!in.U32(&field.type) || !in.U32(&flags) || !in.U32(&itemCount)) {
            return B_BAD_DATA;
        }
        if (field.type == B_ANY_TYPE || (flags & ~kFlagFixedSize) != 0) {
            return B_BAD_DATA;
        }
        field.fixedSize = (flags & kFlagFixedSize) != 0;
        // Each item needs at least its 4-byte length, so 8 bytes left allow two items at most.
        // This also limits what readItems reserves.
        if (itemCount == 0 || itemCount > in.Left() / 4) {
            return B_BAD_DATA;
        }
        if (!readItems(in, itemCount, &field)) {
            return B_BAD_DATA;
        }
        fields.push_back(std::move(field));
    }
    // The total can match the buffer and the fields still end early; leftover bytes are refused.
    if (in.Left() != 0) {
        return B_BAD_DATA;
    }

    message->fFields = std::move(fields);
    message->what = code;
    return B_OK;
}

} // namespace bkit
