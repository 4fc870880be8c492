/*
 * Keeps a message as a code plus a list of named, typed fields, each packing its items into one
 * byte buffer. The typed accessors are generated from the BKIT_PLAIN_TYPES table and, like those
 * for strings and nested messages, end in AddData(), LookUp() or ReplaceData(), which check name,
 * type, index and size. Pointers handed out by the Find methods lead into a field's buffer, so
 * they hold only until the message is changed or destroyed. Delivery state (reply channel, target,
 * flags) lies beside the fields, is not copied with them, and is set through MessagePrivate.
 */
#include <Message.h>

#include <Handler.h>
#include <Messenger.h>
#include <bkit/LocalReply.h>
#include <bkit/MessageFormat.h>
#include <bkit/ReplyChannel.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

using bkit::MessageFormat;

// Takes the bytes from the highest down, so 0x41424344 reads 'ABCD'. One unprintable byte turns
// the whole code to hex: 1 gives 0x00000001. The longest result is 10 characters, which fits the
// buffer with its terminator.
std::string CodeText(uint32 code)
{
    char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                 static_cast<char>(code >> 8), static_cast<char>(code)};
    bool printable = std::all_of(
        c, c + 4, [](char ch) { return std::isprint(static_cast<unsigned char>(ch)) != 0; });
    char buffer[16];
    if (printable) {
        std::snprintf(buffer, sizeof(buffer), "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    } else {
        std::snprintf(buffer, sizeof(buffer), "0x%08" PRIx32, code);
    }
    return buffer;
}

// Items are packed without padding, so p may not be aligned for T; copying the bytes avoids a
// misaligned read.
template <typename T> T Load(const uint8* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Reads as many bytes as the type calls for without comparing against n, so the item must already
// have a size that suits its type, as ItemFits() demands on the way in.
std::string ItemText(type_code type, const uint8* p, size_t n)
{
    char buffer[128];
    switch (type) {
    case B_BOOL_TYPE:
        return p[0] ? "true" : "false";
    case B_INT8_TYPE:
        return std::to_string(Load<int8>(p));
    case B_UINT8_TYPE:
    case B_CHAR_TYPE:
        // Prints the number, not the character: a B_CHAR_TYPE item holding 'A' shows as 65.
        return std::to_string(p[0]);
    case B_INT16_TYPE:
        return std::to_string(Load<int16>(p));
    case B_UINT16_TYPE:
        return std::to_string(Load<uint16>(p));
    case B_INT32_TYPE:
        return std::to_string(Load<int32>(p));
    case B_UINT32_TYPE:
        return std::to_string(Load<uint32>(p));
    case B_INT64_TYPE:
        return std::to_string(Load<int64>(p));
    case B_UINT64_TYPE:
        return std::to_string(Load<uint64>(p));
    case B_FLOAT_TYPE:
        std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(Load<float>(p)));
        break;
    case B_DOUBLE_TYPE: {
        std::string s;
        // One item may hold several doubles. A 16-byte item with 1 and 2.5 prints as "1 2.5", and
        // a remainder shorter than a double is skipped.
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
        // The length comes from the terminator, not from n; ItemFits() refuses a string item
        // without one.
        return "\"" + std::string(reinterpret_cast<const char*>(p)) + "\"";
    case B_MESSAGE_TYPE: {
        // A nested message is shown by its code and field count alone, so printing does not
        // recurse into deeper levels.
        BMessage nested;
        if (nested.Unflatten(reinterpret_cast<const char*>(p), n) != B_OK) {
            return "(malformed message)";
        }
        return "BMessage(" + CodeText(nested.what) + ", " +
               std::to_string(nested.CountNames(B_ANY_TYPE)) + " fields)";
    }
    default:
        std::snprintf(buffer, sizeof(buffer), "%zu bytes", n);
        break;
    }
    return buffer;
}

// Whether numBytes of data make one item of the type: a size the type and the flattened form
// allow, and a string ending in its terminator.
bool ItemFits(type_code type, const void* data, ssize_t numBytes)
{
    // A null pointer is accepted only together with a size of zero.
    if (numBytes < 0 || (data == nullptr && numBytes > 0)) {
        return false;
    }
    const size_t size = static_cast<size_t>(numBytes);
    // The limit applies to this one item; the message as a whole is not measured here.
    if (!MessageFormat::ItemSizeFits(type, size) || size > BMessage::kMaxFlattenedSize) {
        return false;
    }
    // Only the last byte is examined. A string with an earlier zero byte passes, but FindString()
    // callers will see it end at that byte.
    return type != B_STRING_TYPE || static_cast<const char*>(data)[size - 1] == '\0';
}

} // namespace

// Construction and copying.

BMessage::BMessage() = default;

BMessage::BMessage(uint32 command) : what(command) {}

// The delivery state is left at its defaults, so a copy carries no reply channel and no target.
// SendReply() depends on this when it copies the reply.
BMessage::BMessage(const BMessage& other) : what(other.what), fFields(other.fFields) {}

// Takes over the code and the fields only; the reply channel and the other delivery state stay
// with the source, whose field list is left empty.
BMessage::BMessage(BMessage&& other) noexcept : what(other.what), fFields(std::move(other.fFields))
{
    other.fFields.clear();
}

BMessage& BMessage::operator=(const BMessage& other)
{
    // Only the code and the fields: the delivery state belongs to this very message.
    if (this != &other) {
        what = other.what;
        fFields = other.fFields;
    }
    return *this;
}

BMessage& BMessage::operator=(BMessage&& other) noexcept
{
    // Without this test, moving a message onto itself would reach the clear() below and lose the
    // fields.
    if (this != &other) {
        what = other.what;
        fFields = std::move(other.fFields);
        other.fFields.clear();
    }
    return *this;
}

BMessage::~BMessage() = default;

// The items of one field.

const uint8* BMessage::Field::ItemData(size_t index) const
{
    // Fixed-size items are found by multiplication: with 4-byte items, item 2 starts at byte 8.
    // Otherwise ends holds the offset just past each item. Items of 3, 5 and 2 bytes give ends 3,
    // 8, 10, so item 1 starts at 3. The index must be below count; the callers check it.
    if (fixedSize) {
        return data.data() + index * itemSize;
    }
    return data.data() + (index == 0 ? 0 : ends[index - 1]);
}

size_t BMessage::Field::ItemSize(size_t index) const
{
    if (fixedSize) {
        return itemSize;
    }
    // With ends 3, 8, 10, item 1 is 8 - 3 = 5 bytes long, and item 0 is measured from zero.
    return ends[index] - (index == 0 ? 0 : ends[index - 1]);
}

// Does not compare sizes itself: AddData() must have checked that a later item of a fixed-size
// field matches. The bytes must not lie in this field's own buffer, which may be reallocated while
// they are copied.
void BMessage::Field::Append(const uint8* bytes, size_t size)
{
    // The first item settles the item size of a fixed-size field.
    if (fixedSize && count == 0) {
        itemSize = static_cast<uint32>(size);
    }
    data.insert(data.end(), bytes, bytes + size);
    if (!fixedSize) {
        ends.push_back(static_cast<uint32>(data.size()));
    }
    count++;
}

// Start and size are read first, because both are worked out from ends, which changes below.
void BMessage::Field::Erase(size_t index)
{
    size_t start = ItemData(index) - data.data();
    size_t size = ItemSize(index);
    data.erase(data.begin() + static_cast<ptrdiff_t>(start),
               data.begin() + static_cast<ptrdiff_t>(start + size));
    if (!fixedSize) {
        ends.erase(ends.begin() + static_cast<ptrdiff_t>(index));
        // Later items move down by the erased size. Erasing item 1 from ends 3, 8, 10 first leaves
        // 3, 10 and then gives 3, 5.
        for (size_t i = index; i < ends.size(); i++) {
            ends[i] -= static_cast<uint32>(size);
        }
    }
    count--;
}

// The new bytes must not come from this field's own buffer, since the old item is erased before
// they are inserted.
void BMessage::Field::Replace(size_t index, const uint8* bytes, size_t size)
{
    size_t start = ItemData(index) - data.data();
    size_t old = ItemSize(index);
    auto at = data.begin() + static_cast<ptrdiff_t>(start);
    if (size == old) {
        std::copy(bytes, bytes + size, at);
        return;
    }
    // Only variable-size fields change an item's size.
    data.erase(at, at + static_cast<ptrdiff_t>(old));
    // The position is worked out again from start because erase() has invalidated the iterator.
    data.insert(data.begin() + static_cast<ptrdiff_t>(start), bytes, bytes + size);
    for (size_t i = index; i < ends.size(); i++) {
        // The replaced item and those after it shift by the difference. When item 1 grows from 5
        // to 7 bytes, ends 3, 8, 10 become 3, 10, 12. Subtracting first cannot go below zero, as
        // each of these ends is at least old.
        ends[i] = static_cast<uint32>(ends[i] - old + size);
    }
}

// Fields.

BMessage::Field* BMessage::FindField(const char* name)
{
    // A null name finds nothing, so the lookups report B_NAME_NOT_FOUND for it. The search is
    // linear, and the match is exact and case-sensitive.
    if (name == nullptr) {
        return nullptr;
    }
    for (Field& field : fFields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// Casting const away is sound here because the other overload only reads; the result is const
// again for the caller.
const BMessage::Field* BMessage::FindField(const char* name) const
{
    return const_cast<BMessage*>(this)->FindField(name);
}

status_t BMessage::LookUp(const char* name, type_code type, int32 index, const void** data,
                          ssize_t* numBytes) const
{
    // The checks run in a fixed order: a missing name is reported before a wrong type, and a wrong
    // type before a bad index. The outputs are written only on success, and either may be null.
    const Field* field = FindField(name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    if (type != B_ANY_TYPE && field->type != type) {
        return B_BAD_TYPE;
    }
    if (index < 0 || static_cast<size_t>(index) >= field->count) {
        return B_BAD_INDEX;
    }
    if (data != nullptr) {
        *data = field->ItemData(static_cast<size_t>(index));
    }
    if (numBytes != nullptr) {
        *numBytes = static_cast<ssize_t>(field->ItemSize(static_cast<size_t>(index)));
    }
    return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** nameFound,
                           type_code* typeFound, int32* countFound) const
{
    if (index < 0) {
        return B_BAD_INDEX;
    }
    // The index counts only fields of the requested type. With an int32, a string and another
    // int32 field, index 1 for B_INT32_TYPE names the third field.
    int32 seen = 0;
    for (const Field& field : fFields) {
        if (type != B_ANY_TYPE && field.type != type) {
            continue;
        }
        if (seen++ == index) {
            if (nameFound != nullptr) {
                *nameFound = field.name.c_str();
            }
            if (typeFound != nullptr) {
                *typeFound = field.type;
            }
            if (countFound != nullptr) {
                *countFound = static_cast<int32>(field.count);
            }
            return B_OK;
        }
    }
    // Tells a type that does not occur from an index past its last field. An empty message gives
    // B_BAD_TYPE even for B_ANY_TYPE.
    return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const
{
    const Field* field = FindField(name);
    // The count is written only when the name exists; the status for a missing name comes from the
    // call below.
    if (field != nullptr && countFound != nullptr) {
        *countFound = static_cast<int32>(field->count);
    }
    // The cast picks the bool* overload. A bare nullptr would fit the int32* one equally well and
    // be ambiguous.
    return GetInfo(name, typeFound, static_cast<bool*>(nullptr));
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const
{
    const Field* field = FindField(name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    if (typeFound != nullptr) {
        *typeFound = field->type;
    }
    if (fixedSize != nullptr) {
        *fixedSize = field->fixedSize;
    }
    return B_OK;
}

// Counts fields, not items: one field holding three strings adds one.
int32 BMessage::CountNames(type_code type) const
{
    if (type == B_ANY_TYPE) {
        return static_cast<int32>(fFields.size());
    }
    return static_cast<int32>(std::count_if(fFields.begin(), fFields.end(),
                                            [type](const Field& f) { return f.type == type; }));
}

bool BMessage::IsEmpty() const
{
    return fFields.empty();
}

// Drops the fields but keeps the code and the delivery state, so an emptied message can still be
// replied to.
status_t BMessage::MakeEmpty()
{
    fFields.clear();
    return B_OK;
}

void BMessage::PrintToStream() const
{
    std::printf("BMessage(%s) {\n", CodeText(what).c_str());
    for (const Field& field : fFields) {
        std::printf("    %s (%s, %zu item%s):", field.name.c_str(), CodeText(field.type).c_str(),
                    size_t{field.count}, field.count == 1 ? "" : "s");
        for (size_t i = 0; i < field.count; i++) {
            std::printf(" [%zu] %s", i,
                        ItemText(field.type, field.ItemData(i), field.ItemSize(i)).c_str());
        }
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
    return fReplyChannel != nullptr && fReplyChannel->IsSourceWaiting();
}

bool BMessage::IsReply() const
{
    return fIsReply;
}

// Answers through the channel this message carries, and fails with B_NO_REPLY_CHANNEL when it has
// none. The caller keeps its reply; a channel that reply itself carries is not passed on, because
// copying leaves it behind.
status_t BMessage::SendReply(BMessage* reply, BHandler* replyTo, bigtime_t timeout)
{
    (void)timeout; // Replies are queued or stored at once; they never block.
    if (reply == nullptr) {
        return B_BAD_VALUE;
    }
    if (fReplyChannel == nullptr) {
        return B_NO_REPLY_CHANNEL;
    }
    // The channel gets a copy of its own, with a channel for a reply to the reply when asked.
    BMessage copy(*reply);
    // The new channel makes it possible for the receiver to answer the reply, with replyTo as the
    // destination.
    if (replyTo != nullptr) {
        bkit::MessagePrivate::SetReplyChannel(copy,
                                              std::make_shared<bkit::HandlerReplyChannel>(replyTo));
    }
    return fReplyChannel->SendReply(copy);
}

// The reply may live on the stack because the other overload copies it before sending.
status_t BMessage::SendReply(uint32 command, BHandler* replyTo)
{
    BMessage reply(command);
    return SendReply(&reply, replyTo);
}

// Flattening.

ssize_t BMessage::FlattenedSize() const
{
    return static_cast<ssize_t>(MessageFormat::FlattenedSize(*this));
}

status_t BMessage::Flatten(std::vector<uint8>& out) const
{
    return MessageFormat::Flatten(*this, &out);
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const
{
    // The buffer must hold the complete flattened form. The copy below uses the real length, so
    // spare room at the end is left untouched.
    if (buffer == nullptr || size < FlattenedSize()) {
        return B_BAD_VALUE;
    }
    // Flattening goes to a temporary first, so a failure leaves the caller's buffer as it was.
    std::vector<uint8> out;
    status_t status = Flatten(out);
    if (status != B_OK) {
        return status;
    }
    std::memcpy(buffer, out.data(), out.size());
    return B_OK;
}

status_t BMessage::Unflatten(const char* buffer, size_t size)
{
    return MessageFormat::Unflatten(reinterpret_cast<const uint8*>(buffer), size, this);
}

// Adding.

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                           bool isFixedSize, int32 count)
{
    // The null test has to come first, since the other two read the name.
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > MessageFormat::kMaxNameLength) {
        return B_BAD_VALUE;
    }
    // B_ANY_TYPE is a wildcard for lookups and cannot be stored. Bad data is still reported ahead
    // of the type, as B_BAD_VALUE.
    if (type == B_ANY_TYPE) {
        return numBytes < 0 || (data == nullptr && numBytes > 0) ? B_BAD_VALUE : B_BAD_TYPE;
    }
    if (!ItemFits(type, data, numBytes)) {
        return B_BAD_VALUE;
    }
    size_t size = static_cast<size_t>(numBytes);

    Field* field = FindField(name);
    // The first item fixes the field's type and whether its items share one size; isFixedSize and
    // count are ignored once the field exists. The data was checked above, so a refused item
    // leaves no empty field behind.
    if (field == nullptr) {
        Field added;
        added.name = name;
        added.type = type;
        added.fixedSize = isFixedSize;
        if (count > 1 && isFixedSize) {
            // The count is only a hint for reserving space, and is capped: 5000 items of 4 bytes
            // reserve 1024 * 4 = 4096 bytes.
            added.data.reserve(static_cast<size_t>(std::min(count, 1024)) * size);
        }
        fFields.push_back(std::move(added));
        // Taken after push_back(), which may move the fields in memory.
        field = &fFields.back();
    } else {
        if (field->type != type) {
            return B_BAD_TYPE;
        }
        // A fixed-size field begun with a 4-byte item refuses an 8-byte one, since item offsets
        // are computed from the one size.
        if (field->fixedSize && field->itemSize != size) {
            return B_BAD_VALUE;
        }
    }
    field->Append(static_cast<const uint8*>(data), size);
    return B_OK;
}

// The fixed-size types, once: accessor name, stored type, argument type, type code.
#define BKIT_PLAIN_TYPES(X)                                                                        \
    X(Bool, bool, bool, B_BOOL_TYPE)                                                               \
    X(Int8, int8, int8, B_INT8_TYPE)                                                               \
    X(Int16, int16, int16, B_INT16_TYPE)                                                           \
    X(Int32, int32, int32, B_INT32_TYPE)                                                           \
    X(Int64, int64, int64, B_INT64_TYPE)                                                           \
    X(Float, float, float, B_FLOAT_TYPE)                                                           \
    X(Double, double, double, B_DOUBLE_TYPE)                                                       \
    X(Point, BPoint, BPoint, B_POINT_TYPE)                                                         \
    X(Rect, BRect, BRect, B_RECT_TYPE)                                                             \
    X(Pointer, void*, const void*, B_POINTER_TYPE)

namespace {

// Left undefined for types outside the table, so using one with Plain fails to compile. As the
// specialisations are keyed by the stored type, two rows of the table cannot share it.
template <typename T> struct TypeOf;
#define BKIT_TYPE_OF(NAME, T, ARG, CODE)                                                           \
    template <> struct TypeOf<T> {                                                                 \
        static constexpr type_code code = CODE;                                                    \
    };
BKIT_PLAIN_TYPES(BKIT_TYPE_OF)
#undef BKIT_TYPE_OF

// A pointer is stored as given; the message does not own what it points at.
template <typename T, typename Arg> T Stored(Arg value)
{
    // Pointers are passed in as const void* but stored as void*, hence the cast; other types go
    // through unchanged.
    if constexpr (std::is_same_v<T, void*>) {
        return const_cast<void*>(value);
    } else {
        return value;
    }
}

} // namespace

namespace {

// The shared body of the generated accessors: it maps T to its type code and converts between a
// value and its stored bytes.
template <typename T> struct Plain {
    static status_t Add(BMessage* m, const char* name, T value)
    {
        // A bool is stored as one byte, 0 or 1, whatever its representation in memory.
        if constexpr (std::is_same_v<T, bool>) {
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
        if (status != B_OK) {
            return status;
        }
        // A matching type code does not ensure a matching size: an item of two doubles, 16 bytes,
        // fails here with B_BAD_DATA instead of being cut to its first value.
        if (static_cast<size_t>(size) != sizeof(T)) {
            return B_BAD_DATA;
        }
        // Tested last, so a missing name or a wrong type is reported even when value is null.
        if (value == nullptr) {
            return B_BAD_VALUE;
        }
        if constexpr (std::is_same_v<T, bool>) {
            *value = *static_cast<const uint8*>(data) != 0;
        } else {
            // Copied bytewise because the packed item may not be aligned for T.
            std::memcpy(value, data, sizeof(T));
        }
        return B_OK;
    }

    static status_t Replace(BMessage* m, const char* name, int32 index, T value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            uint8 byte = value ? 1 : 0;
            return m->ReplaceData(name, TypeOf<T>::code, index, &byte, 1);
        } else {
            return m->ReplaceData(name, TypeOf<T>::code, index, &value, sizeof(T));
        }
    }

    // Every failure yields the default, not just a missing name. There is no conversion between
    // types: GetInt32() on an int64 field returns the default.
    static T Get(const BMessage* m, const char* name, T defaultValue)
    {
        T value = defaultValue;
        return Find(m, name, 0, &value) == B_OK ? value : defaultValue;
    }
};

} // namespace

// The argument type can differ from the stored one, as with pointers, so the value passes through
// Stored() first.
#define BKIT_ADD(NAME, T, ARG, CODE)                                                               \
    status_t BMessage::Add##NAME(const char* name, ARG value)                                      \
    {                                                                                              \
        return Plain<T>::Add(this, name, Stored<T>(value));                                        \
    }
BKIT_PLAIN_TYPES(BKIT_ADD)
#undef BKIT_ADD

status_t BMessage::AddString(const char* name, const char* string)
{
    if (string == nullptr) {
        return B_BAD_VALUE;
    }
    // The terminator is stored too: "abc" takes 4 bytes and an empty string takes 1. Strings form
    // variable-size fields, so items of one field may differ in length.
    return AddData(name, B_STRING_TYPE, string, static_cast<ssize_t>(std::strlen(string) + 1),
                   false);
}

status_t BMessage::AddString(const char* name, const std::string& string)
{
    // Passing a C string cuts the text at its first embedded zero byte.
    return AddString(name, string.c_str());
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
    if (message == nullptr) {
        return B_BAD_VALUE;
    }
    // The nested message is stored as flattened bytes, so changing it afterwards does not affect
    // this one. Flattening before the add also lets a message be added to itself.
    std::vector<uint8> flat;
    status_t status = message->Flatten(flat);
    if (status != B_OK) {
        return status;
    }
    return AddData(name, B_MESSAGE_TYPE, flat.data(), static_cast<ssize_t>(flat.size()), false);
}

// Removing.

status_t BMessage::RemoveName(const char* name)
{
    Field* field = FindField(name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    // The pointer difference turns the field's address into its index. The fields behind it move
    // up and keep their order.
    fFields.erase(fFields.begin() + (field - fFields.data()));
    return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
    Field* field = FindField(name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    if (index < 0 || static_cast<size_t>(index) >= field->count) {
        return B_BAD_INDEX;
    }
    // Removing the last remaining item removes the field, so no field is left empty here and the
    // name can be added again with another type.
    if (field->count == 1) {
        return RemoveName(name);
    }
    field->Erase(static_cast<size_t>(index));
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

// Each table row yields two finders; the one without an index reads item 0.
#define BKIT_FIND(NAME, T, ARG, CODE)                                                              \
    status_t BMessage::Find##NAME(const char* name, T* value) const                                \
    {                                                                                              \
        return Plain<T>::Find(this, name, 0, value);                                               \
    }                                                                                              \
    status_t BMessage::Find##NAME(const char* name, int32 index, T* value) const                   \
    {                                                                                              \
        return Plain<T>::Find(this, name, index, value);                                           \
    }
BKIT_PLAIN_TYPES(BKIT_FIND)
#undef BKIT_FIND

status_t BMessage::FindString(const char* name, const char** string) const
{
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const
{
    const void* data = nullptr;
    status_t status = LookUp(name, B_STRING_TYPE, index, &data, nullptr);
    if (status != B_OK) {
        return status;
    }
    if (string == nullptr) {
        return B_BAD_VALUE;
    }
    *string = static_cast<const char*>(data);
    return B_OK;
}

status_t BMessage::FindString(const char* name, std::string* string) const
{
    return FindString(name, 0, string);
}

// Gives the caller its own copy, which outlasts later changes to the message, unlike the pointer
// from the const char** overloads.
status_t BMessage::FindString(const char* name, int32 index, std::string* string) const
{
    const char* found = nullptr;
    status_t status = FindString(name, index, &found);
    if (status != B_OK) {
        return status;
    }
    if (string == nullptr) {
        return B_BAD_VALUE;
    }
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
    if (status != B_OK) {
        return status;
    }
    if (message == nullptr) {
        return B_BAD_VALUE;
    }
    // Unpacking into a local keeps the caller's message unchanged on failure. It also allows the
    // target to be this message, whose buffer is still being read until then. The move hands over
    // the code and fields, leaving the target's delivery state alone.
    BMessage found;
    status = found.Unflatten(static_cast<const char*>(data), static_cast<size_t>(size));
    if (status != B_OK) {
        return status;
    }
    *message = std::move(found);
    return B_OK;
}

// Replacing.

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
                               ssize_t numBytes)
{
    // Replacing works on existing items only: a missing name or index is an error and does not add
    // anything.
    Field* field = FindField(name);
    if (field == nullptr) {
        return B_NAME_NOT_FOUND;
    }
    // Unlike the lookups, this refuses B_ANY_TYPE, because the size check below needs the real
    // type.
    if (type == B_ANY_TYPE || field->type != type) {
        return B_BAD_TYPE;
    }
    if (index < 0 || static_cast<size_t>(index) >= field->count) {
        return B_BAD_INDEX;
    }
    if (!ItemFits(type, data, numBytes)) {
        return B_BAD_VALUE;
    }
    size_t size = static_cast<size_t>(numBytes);
    // A fixed-size field keeps its item size. Strings and nested messages may change length, and
    // Field::Replace() then shifts the offsets.
    if (field->fixedSize && field->itemSize != size) {
        return B_BAD_VALUE;
    }
    field->Replace(static_cast<size_t>(index), static_cast<const uint8*>(data), size);
    return B_OK;
}

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
    return ReplaceData(name, type, 0, data, numBytes);
}

// The overload without an index replaces item 0, leaving the field's other items as they are.
#define BKIT_REPLACE(NAME, T, ARG, CODE)                                                           \
    status_t BMessage::Replace##NAME(const char* name, ARG value)                                  \
    {                                                                                              \
        return Plain<T>::Replace(this, name, 0, Stored<T>(value));                                 \
    }                                                                                              \
    status_t BMessage::Replace##NAME(const char* name, int32 index, ARG value)                     \
    {                                                                                              \
        return Plain<T>::Replace(this, name, index, Stored<T>(value));                             \
    }
BKIT_PLAIN_TYPES(BKIT_REPLACE)
#undef BKIT_REPLACE

status_t BMessage::ReplaceString(const char* name, const char* string)
{
    return ReplaceString(name, 0, string);
}

status_t BMessage::ReplaceString(const char* name, int32 index, const char* string)
{
    if (string == nullptr) {
        return B_BAD_VALUE;
    }
    return ReplaceData(name, B_STRING_TYPE, index, string,
                       static_cast<ssize_t>(std::strlen(string) + 1));
}

// Presence and defaults.

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
    // Passing null for both outputs makes this a pure test. With B_ANY_TYPE it asks whether the
    // name has an item at that index, whatever its type.
    return LookUp(name, type, index, nullptr, nullptr) == B_OK;
}
#define BKIT_HAS(NAME, T, ARG, CODE)                                                               \
    bool BMessage::Has##NAME(const char* name, int32 index) const                                  \
    {                                                                                              \
        return HasData(name, CODE, index);                                                         \
    }
BKIT_PLAIN_TYPES(BKIT_HAS)
#undef BKIT_HAS

bool BMessage::HasString(const char* name, int32 index) const
{
    return HasData(name, B_STRING_TYPE, index);
}

bool BMessage::HasMessage(const char* name, int32 index) const
{
    return HasData(name, B_MESSAGE_TYPE, index);
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const
{
    return Plain<int32>::Get(this, name, defaultValue);
}

int64 BMessage::GetInt64(const char* name, int64 defaultValue) const
{
    return Plain<int64>::Get(this, name, defaultValue);
}

double BMessage::GetDouble(const char* name, double defaultValue) const
{
    return Plain<double>::Get(this, name, defaultValue);
}

bool BMessage::GetBool(const char* name, bool defaultValue) const
{
    return Plain<bool>::Get(this, name, defaultValue);
}

const char* BMessage::GetString(const char* name, const char* defaultValue) const
{
    const char* value = nullptr;
    // The result points either into this message or at the caller's own default, so the caller
    // must not free it as a new string. A default of null comes back as null.
    return FindString(name, &value) == B_OK ? value : defaultValue;
}

// Kit-internal delivery state.

namespace bkit {

void MessagePrivate::SetReplyChannel(BMessage& message, std::shared_ptr<ReplyChannel> channel)
{
    message.fReplyChannel = std::move(channel);
}

// Empties the message's own pointer: afterwards IsSourceWaiting() is false and SendReply() returns
// B_NO_REPLY_CHANNEL, unless a new channel is set.
std::shared_ptr<ReplyChannel> MessagePrivate::TakeReplyChannel(BMessage& message)
{
    return std::move(message.fReplyChannel);
}

// Token and flag are written together, so a new target does not keep the flag of an earlier one.
void MessagePrivate::SetTarget(BMessage& message, int32 handlerToken, bool preferred)
{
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
    message.fDelivered = delivered;
}

void MessagePrivate::SetIsReply(BMessage& message, bool isReply)
{
    message.fIsReply = isReply;
}

// Estimates the memory a message holds, for the queue's byte limit. Capacities are counted rather
// than sizes because reserved space is occupied too: a field with 4 bytes of data in a 4096-byte
// reservation counts 4096. Allocator overhead and what stored pointers lead to are left out.
size_t MessagePrivate::Footprint(const BMessage& message)
{
    size_t bytes = sizeof(BMessage) + message.fFields.capacity() * sizeof(BMessage::Field);
    for (const BMessage::Field& field : message.fFields) {
        bytes +=
            field.name.capacity() + field.data.capacity() + field.ends.capacity() * sizeof(uint32);
    }
    return bytes;
}

} // namespace bkit
#undef BKIT_PLAIN_TYPES
