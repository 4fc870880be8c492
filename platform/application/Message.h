/*
 * BMessage: a 32-bit command code and any number of named, typed fields.
 *
 * A field has a name, a type code and one or more items; items under one name keep the order
 * in which they were added. Fixed-size fields (every item of one byte size, as the raw-double
 * blocks of the service protocol) and variable-size fields (strings, flattened messages) are
 * both kept as byte blocks. Lookups fail with their own status and never touch the
 * out-argument: B_NAME_NOT_FOUND for an absent name, B_BAD_TYPE for a field of another type,
 * B_BAD_INDEX for an index past the last item.
 *
 * A message that was delivered by a looper may carry a reply channel: SendReply() answers the
 * sender once, and a message that wanted a reply and is deleted without one answers B_NO_REPLY,
 * so no sender waits forever. Copying a message never copies its reply channel.
 *
 * Flatten() writes the kit's own wire format (bkit::MessageFormat); Unflatten() checks every
 * length against the bytes present and refuses malformed, truncated, oversized or overlong input
 * with an error.
 *
 * The items of one field live in one byte buffer, one after another, with an end offset per item
 * when the sizes vary; so an unflattened message costs about as much memory as its flattened
 * form, however many small items it has. Moving a message moves its fields and leaves the source
 * empty; like a copy, a move never carries the reply channel or the delivery state.
 */
#pragma once

#include <AppDefs.h>
#include <OS.h>
#include <Rect.h>
#include <SupportDefs.h>
#include <TypeConstants.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class BHandler;
class BLooper;
class BMessenger;

namespace bkit {
class MessageFormat;
class ReplyChannel;
struct MessagePrivate;
} // namespace bkit

class BMessage {
public:
    uint32 what = 0;

    // The largest flattened message the kit reads or writes, in bytes.
    static constexpr size_t kMaxFlattenedSize = 16 * 1024 * 1024;

    BMessage();
    explicit BMessage(uint32 command);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    BMessage(BMessage&& other) noexcept;
    BMessage& operator=(BMessage&& other) noexcept;
    virtual ~BMessage();

    // Information about the fields.
    status_t GetInfo(type_code type, int32 index, const char** nameFound, type_code* typeFound,
                     int32* countFound = nullptr) const;
    status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = nullptr) const;
    status_t GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const;
    // Number of fields of the type (B_ANY_TYPE: all fields).
    int32 CountNames(type_code type) const;
    bool IsEmpty() const;
    // Removes every field; the what code and the delivery state stay.
    status_t MakeEmpty();
    // Writes the code and the fields to standard output, one line a field.
    void PrintToStream() const;

    // Delivery.
    bool WasDelivered() const;
    bool IsSourceWaiting() const;
    bool IsReply() const;
    // Answers the sender; B_NO_REPLY_CHANNEL when nobody waits, B_DUPLICATE_REPLY the second
    // time. The reply is copied; the caller keeps it.
    status_t SendReply(BMessage* reply, BHandler* replyTo = nullptr,
                       bigtime_t timeout = B_INFINITE_TIMEOUT);
    status_t SendReply(uint32 command, BHandler* replyTo = nullptr);

    // Flattening in the kit's wire format.
    ssize_t FlattenedSize() const;
    status_t Flatten(char* buffer, ssize_t size) const;
    status_t Flatten(std::vector<uint8>& out) const;
    // Replaces this message's code and fields; on error the message is left empty.
    status_t Unflatten(const char* buffer, size_t size);

    // Adding. Every call copies what it is given (AddMessage the whole message, AddPointer only
    // the pointer, whose target it does not own). AddData with isFixedSize true requires every
    // item of the field to have the same byte size (B_BAD_VALUE otherwise); count is a capacity
    // hint.
    status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                     bool isFixedSize = true, int32 count = 1);
    status_t AddBool(const char* name, bool value);
    status_t AddInt8(const char* name, int8 value);
    status_t AddInt16(const char* name, int16 value);
    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddFloat(const char* name, float value);
    status_t AddDouble(const char* name, double value);
    status_t AddString(const char* name, const char* string);
    status_t AddString(const char* name, const std::string& string);
    status_t AddPoint(const char* name, BPoint point);
    status_t AddRect(const char* name, BRect rect);
    status_t AddPointer(const char* name, const void* pointer);
    status_t AddMessage(const char* name, const BMessage* message);

    status_t RemoveName(const char* name);
    status_t RemoveData(const char* name, int32 index = 0);

    // Finding. Pointers returned by FindData and FindString stay valid until the field changes.
    status_t FindData(const char* name, type_code type, int32 index, const void** data,
                      ssize_t* numBytes) const;
    status_t FindData(const char* name, type_code type, const void** data, ssize_t* numBytes) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindInt8(const char* name, int8* value) const;
    status_t FindInt8(const char* name, int32 index, int8* value) const;
    status_t FindInt16(const char* name, int16* value) const;
    status_t FindInt16(const char* name, int32 index, int16* value) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindInt64(const char* name, int32 index, int64* value) const;
    status_t FindFloat(const char* name, float* value) const;
    status_t FindFloat(const char* name, int32 index, float* value) const;
    status_t FindDouble(const char* name, double* value) const;
    status_t FindDouble(const char* name, int32 index, double* value) const;
    status_t FindString(const char* name, const char** string) const;
    status_t FindString(const char* name, int32 index, const char** string) const;
    status_t FindString(const char* name, std::string* string) const;
    status_t FindString(const char* name, int32 index, std::string* string) const;
    status_t FindPoint(const char* name, BPoint* point) const;
    status_t FindPoint(const char* name, int32 index, BPoint* point) const;
    status_t FindRect(const char* name, BRect* rect) const;
    status_t FindRect(const char* name, int32 index, BRect* rect) const;
    status_t FindPointer(const char* name, void** pointer) const;
    status_t FindPointer(const char* name, int32 index, void** pointer) const;
    status_t FindMessage(const char* name, BMessage* message) const;
    status_t FindMessage(const char* name, int32 index, BMessage* message) const;

    // Replacing: only an existing item of the same type; otherwise an error and no change.
    status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
                         ssize_t numBytes);
    status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes);
    status_t ReplaceBool(const char* name, bool value);
    status_t ReplaceBool(const char* name, int32 index, bool value);
    status_t ReplaceInt8(const char* name, int8 value);
    status_t ReplaceInt8(const char* name, int32 index, int8 value);
    status_t ReplaceInt16(const char* name, int16 value);
    status_t ReplaceInt16(const char* name, int32 index, int16 value);
    status_t ReplaceInt32(const char* name, int32 value);
    status_t ReplaceInt32(const char* name, int32 index, int32 value);
    status_t ReplaceInt64(const char* name, int64 value);
    status_t ReplaceInt64(const char* name, int32 index, int64 value);
    status_t ReplaceFloat(const char* name, float value);
    status_t ReplaceFloat(const char* name, int32 index, float value);
    status_t ReplaceDouble(const char* name, double value);
    status_t ReplaceDouble(const char* name, int32 index, double value);
    status_t ReplaceString(const char* name, const char* string);
    status_t ReplaceString(const char* name, int32 index, const char* string);
    status_t ReplacePoint(const char* name, BPoint point);
    status_t ReplacePoint(const char* name, int32 index, BPoint point);
    status_t ReplaceRect(const char* name, BRect rect);
    status_t ReplaceRect(const char* name, int32 index, BRect rect);
    status_t ReplacePointer(const char* name, const void* pointer);
    status_t ReplacePointer(const char* name, int32 index, const void* pointer);

    bool HasData(const char* name, type_code type, int32 index = 0) const;
    bool HasBool(const char* name, int32 index = 0) const;
    bool HasInt8(const char* name, int32 index = 0) const;
    bool HasInt16(const char* name, int32 index = 0) const;
    bool HasInt32(const char* name, int32 index = 0) const;
    bool HasInt64(const char* name, int32 index = 0) const;
    bool HasFloat(const char* name, int32 index = 0) const;
    bool HasDouble(const char* name, int32 index = 0) const;
    bool HasString(const char* name, int32 index = 0) const;
    bool HasPoint(const char* name, int32 index = 0) const;
    bool HasRect(const char* name, int32 index = 0) const;
    bool HasPointer(const char* name, int32 index = 0) const;
    bool HasMessage(const char* name, int32 index = 0) const;

    // Lookups with a default for an absent or mistyped field.
    int32 GetInt32(const char* name, int32 defaultValue) const;
    int64 GetInt64(const char* name, int64 defaultValue) const;
    double GetDouble(const char* name, double defaultValue) const;
    bool GetBool(const char* name, bool defaultValue) const;
    const char* GetString(const char* name, const char* defaultValue) const;

private:
    friend class bkit::MessageFormat;
    friend struct bkit::MessagePrivate;

    // One field: every item's bytes in one buffer. A fixed-size field keeps its item size; any
    // other keeps where each item ends.
    struct Field {
        std::string name;
        type_code type = 0;
        bool fixedSize = false;
        uint32 itemSize = 0;
        uint32 count = 0;
        std::vector<uint8> data;
        std::vector<uint32> ends;

        const uint8* ItemData(size_t index) const;
        size_t ItemSize(size_t index) const;
        void Append(const uint8* bytes, size_t size);
        void Erase(size_t index);
        void Replace(size_t index, const uint8* bytes, size_t size);
    };

    Field* FindField(const char* name);
    const Field* FindField(const char* name) const;
    status_t LookUp(const char* name, type_code type, int32 index, const void** data,
                    ssize_t* numBytes) const;

    std::vector<Field> fFields;

    // Delivery state, set by the kit (bkit::MessagePrivate), never copied.
    std::shared_ptr<bkit::ReplyChannel> fReplyChannel;
    int32 fTargetToken = -1;
    bool fPreferredTarget = true;
    bool fDelivered = false;
    bool fIsReply = false;
};
