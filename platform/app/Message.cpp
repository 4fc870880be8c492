/*
 * Keeps a message as a list of named fields, each with one type and one or more items held as raw
 * bytes. The typed calls go through Plain to AddData(), FindData() and ReplaceData(), which check
 * name, type, index and size; strings and nested messages take the same road with sizes of their
 * own. Flatten() writes the fields in a portable layout, and Unflatten() applies the same rules to
 * bytes from outside before it accepts any of them. A field has at least one item and a name no
 * other field has, and much of the code relies on both. The delivery state lies beside the fields,
 * is neither copied nor flattened, and is set through MessagePrivate.
 */
#include <Message.h>

#include <Handler.h>
#include <Messenger.h>
#include <bkit/LocalReply.h>
#include <bkit/ReplyChannel.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

namespace {

// The wire format, all integers little-endian:
//   header: magic, version, what, total size (header included), field count  (5 x uint32)
//   field:  name length (uint16), name bytes, type code (uint32), flags (uint32),
//           item count (uint32), then per item its size (uint32) and its bytes.
constexpr uint32 kMagic = FourCC("mkMS");
// Unflatten() accepts this number only, so a change of the layout that raises it shuts out
// messages written before.
constexpr uint32 kVersion = 1;
// Five integers of four bytes: 20.
constexpr size_t kHeaderSize = 5 * 4;
// The one flag bit in use; Unflatten() refuses a field with any other bit set.
constexpr uint32 kFlagFixedSize = 1;
// AddData() and Unflatten() both hold to this, so the length fits the uint16 that the layout gives
// it.
constexpr size_t kMaxNameLength = 255;
// Name length, one name byte, type, flags, count, one item size.
constexpr size_t kMinFieldSize = 2 + 1 + 4 + 4 + 4 + 4;

void PutU16(std::vector<uint8>& out, uint16 v)
{
    // The low byte goes first: 0x1234 becomes 0x34, 0x12, whatever the byte order of the machine.
    out.push_back(static_cast<uint8>(v));
    out.push_back(static_cast<uint8>(v >> 8));
}

void PutU32(std::vector<uint8>& out, uint32 v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8>(v >> (8 * i)));
}

// Reads little-endian integers from a bounded buffer; every read checks what is left.
class Reader {
public:
    // Borrows the buffer, which must outlive the reader and the pointers that Bytes() returns.
    Reader(const uint8* data, size_t size) : fData(data), fSize(size) {}

    // Cannot wrap below zero, because fPos moves only after a check that enough bytes are left.
    size_t Left() const { return fSize - fPos; }
    bool U16(uint16* v)
    {
        // A read that fails changes neither the position nor the caller's value.
        if (Left() < 2)
            return false;
        *v = static_cast<uint16>(fData[fPos] | (fData[fPos + 1] << 8));
        fPos += 2;
        return true;
    }
    bool U32(uint32* v)
    {
        if (Left() < 4)
            return false;
        uint32 r = 0;
        for (int i = 0; i < 4; i++)
            r |= static_cast<uint32>(fData[fPos + static_cast<size_t>(i)]) << (8 * i);
        *v = r;
        fPos += 4;
        return true;
    }
    const uint8* Bytes(size_t n)
    {
        // Compares with what is left instead of adding n to the position, so a huge n cannot
        // overflow the sum.
        if (Left() < n)
            return nullptr;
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
    // Depends on the process: a pointer flattened by a 64-bit program is refused by a 32-bit one.
    case B_POINTER_TYPE:
        return sizeof(void*);
    case B_RECT_TYPE:
        return 16;
    // Doubles, strings, nested messages and unknown types end here; ItemSizeFits() has rules of
    // its own for the first two.
    default:
        return 0;
    }
}

// Whether one item of the type can have this size. Doubles come one at a time or as blocks of
// several (the raw-double fields of the service protocol).
bool ItemSizeFits(type_code type, size_t size)
{
    // 24 bytes are a block of three doubles and fit; 20 bytes or none do not.
    if (type == B_DOUBLE_TYPE)
        return size > 0 && size % sizeof(double) == 0;
    // Even an empty string has its terminating zero, so no string item has size 0.
    if (type == B_STRING_TYPE)
        return size > 0;
    size_t native = NativeSize(type);
    // Types without a fixed size take any number of bytes, none included.
    return native == 0 || native == size;
}

std::string CodeText(uint32 code)
{
    char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                 static_cast<char>(code >> 8), static_cast<char>(code)};
    // One unprintable byte turns the whole code into hexadecimal: 0x41424344 gives 'ABCD' in
    // quotes, 0x41424300 gives 0x41424300. The cast to unsigned char is needed because isprint()
    // is undefined for negative values.
    bool printable = std::all_of(
        c, c + 4, [](char ch) { return std::isprint(static_cast<unsigned char>(ch)) != 0; });
    char buffer[16];
    if (printable)
        std::snprintf(buffer, sizeof(buffer), "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        std::snprintf(buffer, sizeof(buffer), "0x%08" PRIx32, code);
    return buffer;
}

template <typename T> T Load(const uint8* p)
{
    T v;
    // Copies the bytes, because the second double of a block or the second float of a point is
    // read from the middle of an array of bytes, where a cast pointer would break the language's
    // aliasing rules.
    std::memcpy(&v, p, sizeof(T));
    return v;
}

std::string ItemText(type_code type, const std::vector<uint8>& item)
{
    char buffer[128];
    // Reads without checking sizes: AddData(), ReplaceData() and Unflatten() have let in only
    // items whose size fits their type.
    const uint8* p = item.data();
    size_t n = item.size();
    switch (type) {
    case B_BOOL_TYPE:
        return p[0] ? "true" : "false";
    case B_INT8_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(Load<int8>(p)));
        break;
    case B_UINT8_TYPE:
    case B_CHAR_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%u", static_cast<unsigned>(p[0]));
        break;
    case B_INT16_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(Load<int16>(p)));
        break;
    case B_UINT16_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%u", static_cast<unsigned>(Load<uint16>(p)));
        break;
    case B_INT32_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%" PRId32, Load<int32>(p));
        break;
    case B_UINT32_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%" PRIu32, Load<uint32>(p));
        break;
    case B_INT64_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%" PRId64, Load<int64>(p));
        break;
    case B_UINT64_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%" PRIu64, Load<uint64>(p));
        break;
    case B_FLOAT_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(Load<float>(p)));
        break;
    case B_DOUBLE_TYPE: {
        std::string s;
        // Handles a block one double at a time, so the fixed buffer does for any length; 1 and 2.5
        // give "1 2.5".
        for (size_t i = 0; i + sizeof(double) <= n; i += sizeof(double)) {
            std::snprintf(buffer, sizeof(buffer), "%s%g", i ? " " : "", Load<double>(p + i));
            s += buffer;
        }
        return s;
    }
    case B_POINT_TYPE:
        std::snprintf(buffer, sizeof(buffer), "BPoint(x:%g, y:%g)",
                      static_cast<double>(Load<float>(p)), static_cast<double>(Load<float>(p + 4)));
        break;
    case B_RECT_TYPE:
        std::snprintf(buffer, sizeof(buffer), "BRect(l:%g, t:%g, r:%g, b:%g)",
                      static_cast<double>(Load<float>(p)), static_cast<double>(Load<float>(p + 4)),
                      static_cast<double>(Load<float>(p + 8)),
                      static_cast<double>(Load<float>(p + 12)));
        break;
    case B_POINTER_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%p", Load<void*>(p));
        break;
    case B_STRING_TYPE:
        // Stops at the first zero byte, which exists because each way in demands one at the end.
        return "\"" + std::string(reinterpret_cast<const char*>(p)) + "\"";
    case B_MESSAGE_TYPE: {
        BMessage nested;
        // Nested messages are stored flattened and must be read back to be described. Bytes added
        // through AddData() under this type may be no message at all, hence the check.
        if (nested.Unflatten(reinterpret_cast<const char*>(p), n) != B_OK)
            return "(malformed message)";
        return "BMessage(" + CodeText(nested.what) + ", " +
               std::to_string(nested.CountNames(B_ANY_TYPE)) + " fields)";
    }
    default:
        std::snprintf(buffer, sizeof(buffer), "%zu bytes", n);
        break;
    }
    return buffer;
}

} // namespace

// Construction and copying.

BMessage::BMessage() = default;

BMessage::BMessage(uint32 command) : what(command) {}

// The reply channel stays with the original, so a copy cannot answer the original's sender.
BMessage::BMessage(const BMessage& other) : what(other.what), fFields(other.fFields) {}

BMessage& BMessage::operator=(const BMessage& other)
{
    // Only the code and the fields: the delivery state belongs to this very message.
    if (this != &other) {
        what = other.what;
        fFields = other.fFields;
    }
    return *this;
}

BMessage::~BMessage() = default;

// Fields.

BMessage::Field* BMessage::FindField(const char* name)
{
    // A null name is treated as one that is not there, so callers report B_NAME_NOT_FOUND.
    if (name == nullptr)
        return nullptr;
    // A linear search in the order added; the first match is the only one, as names are unique.
    for (Field& field : fFields)
        if (field.name == name)
            return &field;
    return nullptr;
}

const BMessage::Field* BMessage::FindField(const char* name) const
{
    // The cast is only there to share the search, which changes nothing.
    return const_cast<BMessage*>(this)->FindField(name);
}

// Every Find and Has call comes down to this one. The checks run in the order name, type, index,
// which decides the error when several are wrong, and on failure the outputs are left alone. The
// pointer given out leads into the message itself, so it holds only until that item is replaced or
// removed or the message goes away.
status_t BMessage::LookUp(const char* name, type_code type, int32 index, const void** data,
                          ssize_t* numBytes) const
{
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || static_cast<size_t>(index) >= field->items.size())
        return B_BAD_INDEX;
    const std::vector<uint8>& item = field->items[static_cast<size_t>(index)];
    if (data != nullptr)
        *data = item.data();
    if (numBytes != nullptr)
        *numBytes = static_cast<ssize_t>(item.size());
    return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** nameFound,
                           type_code* typeFound, int32* countFound) const
{
    if (index < 0)
        return B_BAD_INDEX;
    // Counts only fields of the wanted type: among an int32, a string and another int32, index 1
    // of B_INT32_TYPE is the third field.
    int32 seen = 0;
    for (const Field& field : fFields) {
        if (type != B_ANY_TYPE && field.type != type)
            continue;
        if (seen++ == index) {
            // Points at the field's own name, so it must not be used after fields have been added
            // or removed.
            if (nameFound != nullptr)
                *nameFound = field.name.c_str();
            if (typeFound != nullptr)
                *typeFound = field.type;
            if (countFound != nullptr)
                *countFound = static_cast<int32>(field.items.size());
            return B_OK;
        }
    }
    // Tells a type that does not occur from an index past the last match; an empty message gives
    // B_BAD_TYPE even for B_ANY_TYPE.
    return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const
{
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (typeFound != nullptr)
        *typeFound = field->type;
    if (countFound != nullptr)
        *countFound = static_cast<int32>(field->items.size());
    return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const
{
    const Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (typeFound != nullptr)
        *typeFound = field->type;
    // Reports what the first AddData() for the field asked for, or the flag read by Unflatten().
    if (fixedSize != nullptr)
        *fixedSize = field->fixedSize;
    return B_OK;
}

int32 BMessage::CountNames(type_code type) const
{
    if (type == B_ANY_TYPE)
        return static_cast<int32>(fFields.size());
    // Counts fields, not items: one int32 field with three items counts once.
    return static_cast<int32>(std::count_if(fFields.begin(), fFields.end(),
                                            [type](const Field& f) { return f.type == type; }));
}

bool BMessage::IsEmpty() const
{
    return fFields.empty();
}

status_t BMessage::MakeEmpty()
{
    // The code in what and the delivery state remain, so an emptied message can still be answered.
    fFields.clear();
    return B_OK;
}

void BMessage::PrintToStream() const
{
    std::printf("BMessage(%s) {\n", CodeText(what).c_str());
    for (const Field& field : fFields) {
        std::printf("    %s (%s, %zu item%s):", field.name.c_str(), CodeText(field.type).c_str(),
                    field.items.size(), field.items.size() == 1 ? "" : "s");
        for (size_t i = 0; i < field.items.size(); i++)
            std::printf(" [%zu] %s", i, ItemText(field.type, field.items[i]).c_str());
        std::printf("\n");
    }
    std::printf("}\n");
}

// Delivery.

bool BMessage::WasDelivered() const
{
    return fDelivered;
}

bool BMessage::IsSourceWaiting() const
{
    // False without a channel, as when the message was not sent or its channel has been taken.
    return fReplyChannel != nullptr && fReplyChannel->IsSourceWaiting();
}

bool BMessage::IsReply() const
{
    return fIsReply;
}

status_t BMessage::SendReply(BMessage* reply, BHandler* replyTo, bigtime_t timeout)
{
    (void)timeout; // Replies are queued or stored at once; they never block.
    if (reply == nullptr)
        return B_BAD_VALUE;
    if (fReplyChannel == nullptr)
        return B_NO_REPLY_CHANNEL;
    // The channel gets a copy of its own, with a channel for a reply to the reply when asked.
    BMessage copy(*reply);
    // The channel is put on the copy, so the caller's reply stays as it was and can be sent again.
    if (replyTo != nullptr)
        bkit::MessagePrivate::SetReplyChannel(copy,
                                              std::make_shared<bkit::HandlerReplyChannel>(replyTo));
    return fReplyChannel->SendReply(copy);
}

status_t BMessage::SendReply(uint32 command, BHandler* replyTo)
{
    // May live on the stack, because the call below sends a copy.
    BMessage reply(command);
    return SendReply(&reply, replyTo);
}

// Flattening.

ssize_t BMessage::FlattenedSize() const
{
    // Must add up exactly what Flatten() writes, as the sum goes into the header. One int32 field
    // named "key" takes 20 for the header, 2 + 3 + 12 for the field and 4 + 4 for its item: 45.
    size_t size = kHeaderSize;
    for (const Field& field : fFields) {
        size += 2 + field.name.size() + 4 + 4 + 4;
        for (const std::vector<uint8>& item : field.items)
            size += 4 + item.size();
    }
    return static_cast<ssize_t>(size);
}

status_t BMessage::Flatten(std::vector<uint8>& out) const
{
    ssize_t size = FlattenedSize();
    // Checked before anything is written, so out keeps its content on failure. Unflatten() has the
    // same limit.
    if (static_cast<size_t>(size) > kMaxFlattenedSize)
        return B_BAD_VALUE;
    out.clear();
    out.reserve(static_cast<size_t>(size));
    PutU32(out, kMagic);
    PutU32(out, kVersion);
    PutU32(out, what);
    PutU32(out, static_cast<uint32>(size));
    PutU32(out, static_cast<uint32>(fFields.size()));
    for (const Field& field : fFields) {
        PutU16(out, static_cast<uint16>(field.name.size()));
        out.insert(out.end(), field.name.begin(), field.name.end());
        PutU32(out, field.type);
        PutU32(out, field.fixedSize ? kFlagFixedSize : 0);
        PutU32(out, static_cast<uint32>(field.items.size()));
        for (const std::vector<uint8>& item : field.items) {
            PutU32(out, static_cast<uint32>(item.size()));
            out.insert(out.end(), item.begin(), item.end());
        }
    }
    return B_OK;
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const
{
    // A larger buffer is fine and its rest stays untouched; a negative size fails here as well.
    if (buffer == nullptr || size < FlattenedSize())
        return B_BAD_VALUE;
    std::vector<uint8> out;
    status_t status = Flatten(out);
    if (status != B_OK)
        return status;
    std::memcpy(buffer, out.data(), out.size());
    return B_OK;
}

status_t BMessage::Unflatten(const char* buffer, size_t size)
{
    // Cleared first, so a failure leaves an empty message with code 0 and not the old content. The
    // buffer must therefore not lie in one of this message's own fields.
    fFields.clear();
    what = 0;
    if (buffer == nullptr || size < kHeaderSize)
        return B_BAD_VALUE;

    Reader header(reinterpret_cast<const uint8*>(buffer), kHeaderSize);
    uint32 magic = 0, version = 0, code = 0, total = 0, fieldCount = 0;
    // These reads cannot fail, since the reader covers exactly the five integers, so their results
    // are not looked at.
    header.U32(&magic);
    header.U32(&version);
    header.U32(&code);
    header.U32(&total);
    header.U32(&fieldCount);
    // Has a status of its own, so a caller can tell foreign bytes from a damaged message.
    if (magic != kMagic)
        return B_NOT_A_MESSAGE;
    if (version != kVersion)
        return B_BAD_DATA;
    // The total may be smaller than the buffer; bytes behind it are ignored.
    if (total < kHeaderSize || total > size || total > kMaxFlattenedSize)
        return B_BAD_DATA;

    Reader in(reinterpret_cast<const uint8*>(buffer) + kHeaderSize, total - kHeaderSize);
    // Bounds the count by the bytes present before memory is reserved for it. A field takes at
    // least 19 bytes, so 100 bytes left allow 5 fields and a header that claims millions fails
    // here.
    if (fieldCount > in.Left() / kMinFieldSize)
        return B_BAD_DATA;

    std::vector<Field> fields;
    fields.reserve(fieldCount);
    // The views point into the caller's buffer, which stays put, and not into the fields' own
    // strings, which move with them.
    std::set<std::string_view> names;
    for (uint32 f = 0; f < fieldCount; f++) {
        uint16 nameLength = 0;
        if (!in.U16(&nameLength) || nameLength == 0 || nameLength > kMaxNameLength)
            return B_BAD_DATA;
        const uint8* name = in.Bytes(nameLength);
        // A zero inside the name would make it unreachable, as lookups compare with C strings.
        if (name == nullptr || std::memchr(name, 0, nameLength) != nullptr)
            return B_BAD_DATA;
        Field field;
        field.name.assign(reinterpret_cast<const char*>(name), nameLength);
        // With two fields of one name, FindField() would find only the first.
        if (!names.insert(std::string_view(reinterpret_cast<const char*>(name), nameLength)).second)
            return B_BAD_DATA;

        uint32 flags = 0, itemCount = 0;
        if (!in.U32(&field.type) || !in.U32(&flags) || !in.U32(&itemCount))
            return B_BAD_DATA;
        // B_ANY_TYPE is the wildcard of lookups, so no field may have it as its own type.
        if (field.type == B_ANY_TYPE || (flags & ~kFlagFixedSize) != 0)
            return B_BAD_DATA;
        field.fixedSize = (flags & kFlagFixedSize) != 0;
        // An empty field is refused because AddData() and ReplaceData() read items[0] of a
        // fixed-size field unasked. Each item needs four bytes for its size, which bounds the
        // count before the reserve.
        if (itemCount == 0 || itemCount > in.Left() / 4)
            return B_BAD_DATA;

        field.items.reserve(itemCount);
        for (uint32 i = 0; i < itemCount; i++) {
            uint32 itemSize = 0;
            if (!in.U32(&itemSize))
                return B_BAD_DATA;
            const uint8* bytes = in.Bytes(itemSize);
            // Comes before the string check below, which needs at least one byte to look at.
            if (bytes == nullptr || !ItemSizeFits(field.type, itemSize))
                return B_BAD_DATA;
            // The first item sets the size for the rest, the same rule that AddData() applies.
            if (field.fixedSize && i > 0 && itemSize != field.items[0].size())
                return B_BAD_DATA;
            // FindString() gives out the bytes as a C string, so the zero must be within the item.
            if (field.type == B_STRING_TYPE && bytes[itemSize - 1] != 0)
                return B_BAD_DATA;
            field.items.emplace_back(bytes, bytes + itemSize);
        }
        fields.push_back(std::move(field));
    }
    // Bytes left over inside the total mean that the counts and the size disagree.
    if (in.Left() != 0)
        return B_BAD_DATA;

    // Only now does the message change, after every field has passed; what was read before an
    // error is discarded with the local list.
    fFields = std::move(fields);
    what = code;
    return B_OK;
}

// Adding.

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                           bool isFixedSize, int32 count)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxNameLength)
        return B_BAD_VALUE;
    // Null data is allowed only for an empty item.
    if (numBytes < 0 || (data == nullptr && numBytes > 0))
        return B_BAD_VALUE;
    if (type == B_ANY_TYPE)
        return B_BAD_TYPE;
    size_t size = static_cast<size_t>(numBytes);
    // Limits the single item; the sum over all fields is checked in Flatten(), so a message can
    // grow too big to be flattened.
    if (!ItemSizeFits(type, size) || size > kMaxFlattenedSize)
        return B_BAD_VALUE;
    // The size is at least 1 here, because ItemSizeFits() refuses an empty string item.
    if (type == B_STRING_TYPE && static_cast<const char*>(data)[size - 1] != '\0')
        return B_BAD_VALUE;

    Field* field = FindField(name);
    // All checks that do not depend on an existing field come before this, so no field is left
    // behind without an item.
    if (field == nullptr) {
        Field added;
        added.name = name;
        added.type = type;
        added.fixedSize = isFixedSize;
        // The count is only a hint for reserving room and one item is added whatever it says. The
        // cap of 1024 keeps a wrong hint from taking much memory.
        if (count > 1)
            added.items.reserve(static_cast<size_t>(std::min(count, 1024)));
        fFields.push_back(std::move(added));
        field = &fFields.back();
    } else {
        // A field has one type for good, and the isFixedSize of the first call counts; later calls
        // cannot change it.
        if (field->type != type)
            return B_BAD_TYPE;
        if (field->fixedSize && field->items[0].size() != size)
            return B_BAD_VALUE;
    }
    const uint8* bytes = static_cast<const uint8*>(data);
    // The bytes are copied, so the caller may free its data afterwards.
    field->items.emplace_back(bytes, bytes + size);
    return B_OK;
}

namespace {
// Declared but not defined, so using Plain with a type that has no code fails to compile.
template <typename T> struct TypeOf;
} // namespace

#define BKIT_SIMPLE_TYPE(T, CODE)                                                                  \
    namespace {                                                                                    \
    template <> struct TypeOf<T> {                                                                 \
        static constexpr type_code code = CODE;                                                    \
    };                                                                                             \
    }

// A type added here must also have its size in NativeSize(), or the assertion in Plain stops the
// build.
BKIT_SIMPLE_TYPE(bool, B_BOOL_TYPE)
BKIT_SIMPLE_TYPE(int8, B_INT8_TYPE)
BKIT_SIMPLE_TYPE(int16, B_INT16_TYPE)
BKIT_SIMPLE_TYPE(int32, B_INT32_TYPE)
BKIT_SIMPLE_TYPE(int64, B_INT64_TYPE)
BKIT_SIMPLE_TYPE(float, B_FLOAT_TYPE)
BKIT_SIMPLE_TYPE(double, B_DOUBLE_TYPE)
BKIT_SIMPLE_TYPE(BPoint, B_POINT_TYPE)
BKIT_SIMPLE_TYPE(BRect, B_RECT_TYPE)
BKIT_SIMPLE_TYPE(void*, B_POINTER_TYPE)
#undef BKIT_SIMPLE_TYPE

namespace {

// Joins a C++ type to its type code, so that the typed calls below need no conversion of their
// own. Values are stored in the machine's own byte order; only the integers around the items have
// a fixed one.
template <typename T> struct Plain {
    // Doubles are excepted because NativeSize() gives 0 for them, as one item may hold several.
    static_assert(sizeof(T) == NativeSize(TypeOf<T>::code) || TypeOf<T>::code == B_DOUBLE_TYPE);

    static status_t Add(BMessage* m, const char* name, T value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            // Stores a bool as a byte of 0 or 1, however the compiler represents it.
            uint8 byte = value ? 1 : 0;
            return m->AddData(name, TypeOf<T>::code, &byte, 1, true);
        } else {
            return m->AddData(name, TypeOf<T>::code, &value, sizeof(T), true);
        }
    }

    static status_t Find(const BMessage* m, const char* name, int32 index, T* value)
    {
        const void* data = nullptr;
        ssize_t size = 0;
        status_t status = m->FindData(name, TypeOf<T>::code, index, &data, &size);
        if (status != B_OK)
            return status;
        // Catches blocks of doubles: an item of 24 bytes gives B_BAD_DATA here and has to be read
        // with FindData().
        if (static_cast<size_t>(size) != sizeof(T))
            return B_BAD_DATA;
        // Comes after the lookup, so a null value with a missing name still reports the name.
        if (value == nullptr)
            return B_BAD_VALUE;
        // Any byte but 0 counts as true. Unflatten() lets a byte such as 2 through, and copying
        // that into a bool would be undefined.
        if constexpr (std::is_same_v<T, bool>)
            *value = *static_cast<const uint8*>(data) != 0;
        else
            std::memcpy(value, data, sizeof(T));
        return B_OK;
    }

    // Changes an existing item and does not add one; a missing name gives B_NAME_NOT_FOUND, which
    // callers can take as the sign to add the field.
    static status_t Replace(BMessage* m, const char* name, int32 index, T value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            uint8 byte = value ? 1 : 0;
            return m->ReplaceData(name, TypeOf<T>::code, index, &byte, 1);
        } else {
            return m->ReplaceData(name, TypeOf<T>::code, index, &value, sizeof(T));
        }
    }
};

} // namespace

status_t BMessage::AddBool(const char* name, bool value)
{
    return Plain<bool>::Add(this, name, value);
}
status_t BMessage::AddInt8(const char* name, int8 value)
{
    return Plain<int8>::Add(this, name, value);
}
status_t BMessage::AddInt16(const char* name, int16 value)
{
    return Plain<int16>::Add(this, name, value);
}
status_t BMessage::AddInt32(const char* name, int32 value)
{
    return Plain<int32>::Add(this, name, value);
}
status_t BMessage::AddInt64(const char* name, int64 value)
{
    return Plain<int64>::Add(this, name, value);
}
status_t BMessage::AddFloat(const char* name, float value)
{
    return Plain<float>::Add(this, name, value);
}
status_t BMessage::AddDouble(const char* name, double value)
{
    return Plain<double>::Add(this, name, value);
}
status_t BMessage::AddPoint(const char* name, BPoint point)
{
    return Plain<BPoint>::Add(this, name, point);
}
status_t BMessage::AddRect(const char* name, BRect rect)
{
    return Plain<BRect>::Add(this, name, rect);
}
status_t BMessage::AddPointer(const char* name, const void* pointer)
{
    // Stores the address alone: the message neither owns nor keeps alive what it points to.
    return Plain<void*>::Add(this, name, const_cast<void*>(pointer));
}

status_t BMessage::AddString(const char* name, const char* string)
{
    if (string == nullptr)
        return B_BAD_VALUE;
    // The 1 takes in the terminating zero, so "abc" is stored as 4 bytes. The field is not of
    // fixed size, so strings of different lengths can share a name.
    return AddData(name, B_STRING_TYPE, string, static_cast<ssize_t>(std::strlen(string) + 1),
                   false);
}

status_t BMessage::AddString(const char* name, const std::string& string)
{
    // Goes through a C string, so text after an embedded zero is not stored.
    return AddString(name, string.c_str());
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // Stores a flattened snapshot: later changes to the original do not show, and its reply
    // channel is not carried along. Since the copy is finished before the field is added, a
    // message can even be added to itself.
    std::vector<uint8> flat;
    status_t status = message->Flatten(flat);
    if (status != B_OK)
        return status;
    return AddData(name, B_MESSAGE_TYPE, flat.data(), static_cast<ssize_t>(flat.size()), false);
}

// Removing.

status_t BMessage::RemoveName(const char* name)
{
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    // The fields lie in one array, so the distance from its start is the index. Fields behind it
    // move up, which changes the indexes that GetInfo() counts by.
    fFields.erase(fFields.begin() + (field - fFields.data()));
    return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (index < 0 || static_cast<size_t>(index) >= field->items.size())
        return B_BAD_INDEX;
    // Removing the last item takes the field with it, because a field without items must not
    // exist.
    if (field->items.size() == 1)
        return RemoveName(name);
    field->items.erase(field->items.begin() + index);
    return B_OK;
}

// Finding.

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const
{
    return LookUp(name, type, index, data, numBytes);
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
                            ssize_t* numBytes) const
{
    return LookUp(name, type, 0, data, numBytes);
}

// Makes two functions for each type, one for the first item and one for a given index. An item of
// another type gives B_BAD_TYPE; nothing is converted, so FindInt64() does not read an int32.
#define BKIT_FIND(NAME, T)                                                                         \
    status_t BMessage::Find##NAME(const char* name, T* value) const                                \
    {                                                                                              \
        return Plain<T>::Find(this, name, 0, value);                                               \
    }                                                                                              \
    status_t BMessage::Find##NAME(const char* name, int32 index, T* value) const                   \
    {                                                                                              \
        return Plain<T>::Find(this, name, index, value);                                           \
    }

BKIT_FIND(Bool, bool)
BKIT_FIND(Int8, int8)
BKIT_FIND(Int16, int16)
BKIT_FIND(Int32, int32)
BKIT_FIND(Int64, int64)
BKIT_FIND(Float, float)
BKIT_FIND(Double, double)
BKIT_FIND(Point, BPoint)
BKIT_FIND(Rect, BRect)
BKIT_FIND(Pointer, void*)
#undef BKIT_FIND

status_t BMessage::FindString(const char* name, const char** string) const
{
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const
{
    // The size is not asked for, as the terminating zero marks the end. The pointer belongs to the
    // message and lasts only as long as the item is unchanged.
    const void* data = nullptr;
    status_t status = LookUp(name, B_STRING_TYPE, index, &data, nullptr);
    if (status != B_OK)
        return status;
    if (string == nullptr)
        return B_BAD_VALUE;
    *string = static_cast<const char*>(data);
    return B_OK;
}

status_t BMessage::FindString(const char* name, std::string* string) const
{
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, std::string* string) const
{
    // Copies the text, so unlike the C string the result outlives the message.
    const char* found = nullptr;
    status_t status = FindString(name, index, &found);
    if (status != B_OK)
        return status;
    if (string == nullptr)
        return B_BAD_VALUE;
    *string = found;
    return B_OK;
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const
{
    return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const
{
    const void* data = nullptr;
    ssize_t size = 0;
    status_t status = LookUp(name, B_MESSAGE_TYPE, index, &data, &size);
    if (status != B_OK)
        return status;
    if (message == nullptr)
        return B_BAD_VALUE;
    // Read into a local first, since Unflatten() empties its target even when it fails. So the
    // caller's message changes only on success, and it may be the very message searched.
    BMessage found;
    status = found.Unflatten(static_cast<const char*>(data), static_cast<size_t>(size));
    if (status != B_OK)
        return status;
    *message = found;
    return B_OK;
}

// Replacing.

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
                               ssize_t numBytes)
{
    // Repeats the checks of AddData(), so that replacing cannot bring in an item that adding would
    // refuse; here the type is compared before the index and the data.
    Field* field = FindField(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (type == B_ANY_TYPE || field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || static_cast<size_t>(index) >= field->items.size())
        return B_BAD_INDEX;
    if (numBytes < 0 || (data == nullptr && numBytes > 0))
        return B_BAD_VALUE;
    size_t size = static_cast<size_t>(numBytes);
    if (!ItemSizeFits(type, size) || size > kMaxFlattenedSize)
        return B_BAD_VALUE;
    if (type == B_STRING_TYPE && static_cast<const char*>(data)[size - 1] != '\0')
        return B_BAD_VALUE;
    // Holds for a field with a single item too: what AddDouble() stored as 8 bytes cannot become a
    // block of 16.
    if (field->fixedSize && field->items[0].size() != size)
        return B_BAD_VALUE;
    const uint8* bytes = static_cast<const uint8*>(data);
    // Keeps the item's place, but may move its bytes, which ends the use of pointers that a Find
    // call gave out.
    field->items[static_cast<size_t>(index)].assign(bytes, bytes + size);
    return B_OK;
}

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
    return ReplaceData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceBool(const char* name, bool value)
{
    return Plain<bool>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceBool(const char* name, int32 index, bool value)
{
    return Plain<bool>::Replace(this, name, index, value);
}
status_t BMessage::ReplaceInt8(const char* name, int8 value)
{
    return Plain<int8>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceInt16(const char* name, int16 value)
{
    return Plain<int16>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceInt32(const char* name, int32 value)
{
    return Plain<int32>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceInt32(const char* name, int32 index, int32 value)
{
    return Plain<int32>::Replace(this, name, index, value);
}
status_t BMessage::ReplaceInt64(const char* name, int64 value)
{
    return Plain<int64>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceInt64(const char* name, int32 index, int64 value)
{
    return Plain<int64>::Replace(this, name, index, value);
}
status_t BMessage::ReplaceFloat(const char* name, float value)
{
    return Plain<float>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceDouble(const char* name, double value)
{
    return Plain<double>::Replace(this, name, 0, value);
}
status_t BMessage::ReplaceDouble(const char* name, int32 index, double value)
{
    return Plain<double>::Replace(this, name, index, value);
}
status_t BMessage::ReplaceString(const char* name, const char* string)
{
    return ReplaceString(name, 0, string);
}
status_t BMessage::ReplaceString(const char* name, int32 index, const char* string)
{
    if (string == nullptr)
        return B_BAD_VALUE;
    // The new text may be longer or shorter than the old one in a field that AddString() made, as
    // such a field has no fixed size.
    return ReplaceData(name, B_STRING_TYPE, index, string,
                       static_cast<ssize_t>(std::strlen(string) + 1));
}
status_t BMessage::ReplacePoint(const char* name, BPoint point)
{
    return Plain<BPoint>::Replace(this, name, 0, point);
}
status_t BMessage::ReplaceRect(const char* name, BRect rect)
{
    return Plain<BRect>::Replace(this, name, 0, rect);
}
status_t BMessage::ReplacePointer(const char* name, const void* pointer)
{
    return Plain<void*>::Replace(this, name, 0, const_cast<void*>(pointer));
}

// Presence and defaults.

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
    // With null outputs LookUp() only checks, so a wrong type or index counts as not there.
    return LookUp(name, type, index, nullptr, nullptr) == B_OK;
}
bool BMessage::HasBool(const char* name, int32 index) const
{
    return HasData(name, B_BOOL_TYPE, index);
}
bool BMessage::HasInt32(const char* name, int32 index) const
{
    return HasData(name, B_INT32_TYPE, index);
}
bool BMessage::HasInt64(const char* name, int32 index) const
{
    return HasData(name, B_INT64_TYPE, index);
}
bool BMessage::HasDouble(const char* name, int32 index) const
{
    return HasData(name, B_DOUBLE_TYPE, index);
}
bool BMessage::HasString(const char* name, int32 index) const
{
    return HasData(name, B_STRING_TYPE, index);
}
bool BMessage::HasPoint(const char* name, int32 index) const
{
    return HasData(name, B_POINT_TYPE, index);
}
bool BMessage::HasMessage(const char* name, int32 index) const
{
    return HasData(name, B_MESSAGE_TYPE, index);
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const
{
    int32 value = defaultValue;
    // The default also stands in for a field of another type: an int64 field holding 7 yields the
    // default here and not 7.
    return FindInt32(name, &value) == B_OK ? value : defaultValue;
}

int64 BMessage::GetInt64(const char* name, int64 defaultValue) const
{
    int64 value = defaultValue;
    return FindInt64(name, &value) == B_OK ? value : defaultValue;
}

double BMessage::GetDouble(const char* name, double defaultValue) const
{
    double value = defaultValue;
    // A block of several doubles yields the default as well, because FindDouble() accepts single
    // ones only.
    return FindDouble(name, &value) == B_OK ? value : defaultValue;
}

bool BMessage::GetBool(const char* name, bool defaultValue) const
{
    bool value = defaultValue;
    return FindBool(name, &value) == B_OK ? value : defaultValue;
}

const char* BMessage::GetString(const char* name, const char* defaultValue) const
{
    const char* value = nullptr;
    // Returns either a pointer into the message or the caller's own default, so it lasts as long
    // as the one of the two that was chosen.
    return FindString(name, &value) == B_OK ? value : defaultValue;
}

// Kit-internal delivery state.

namespace bkit {

void MessagePrivate::SetReplyChannel(BMessage& message, std::shared_ptr<ReplyChannel> channel)
{
    message.fReplyChannel = std::move(channel);
}

std::shared_ptr<ReplyChannel> MessagePrivate::TakeReplyChannel(BMessage& message)
{
    // Moves the channel out, so the message has none afterwards: SendReply() on it then gives
    // B_NO_REPLY_CHANNEL, and the channel's life is in the caller's hands.
    return std::move(message.fReplyChannel);
}

void MessagePrivate::SetTarget(BMessage& message, int32 handlerToken, bool preferred)
{
    // Both values are set together, so a token from an earlier delivery cannot stay behind with a
    // new preference.
    message.fTargetToken = handlerToken;
    message.fPreferredTarget = preferred;
}

int32 MessagePrivate::TargetToken(const BMessage& message)
{
    return message.fTargetToken;
}

bool MessagePrivate::UsesPreferredTarget(const BMessage& message)
{
    return message.fPreferredTarget;
}

void MessagePrivate::SetDelivered(BMessage& message, bool delivered)
{
    // LooperPort::Post() sets this just before it queues a message, so one that a full or closed
    // port refuses is not marked there.
    message.fDelivered = delivered;
}

void MessagePrivate::SetIsReply(BMessage& message, bool isReply)
{
    message.fIsReply = isReply;
}

} // namespace bkit
