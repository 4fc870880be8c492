/*
 * Exercises BMessage through its public calls: adding, finding, replacing and removing typed
 * items, copying and moving, printing, and the flattened byte form. FullMessage builds one message
 * with a broad mix of fields and ExpectFullMessage checks it again, so the copy, move and
 * round-trip tests share one definition of "nothing was lost". Flat turns a message into bytes,
 * which the later tests compare, cut short or edit before handing them to Unflatten. The byte
 * edits depend on the fixed layout of the flattened form, so a change of format means changing the
 * offsets here too.
 */
#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A nonzero code, so that a message whose code was lost or reset to 0 can be told from one that
// kept it.
constexpr uint32 kCode = FourCC("tEST");

// Writes a little-endian uint32 into a flattened buffer.
void Poke32(std::vector<uint8>& bytes, size_t offset, uint32 value)
{
    for (int i = 0; i < 4; i++) {
        // The lowest byte goes first whatever the host's byte order: 99 is written as 63 00 00 00
        // in hex. The caller must leave four bytes after offset, as nothing is checked here.
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8>(value >> (8 * i));
    }
}

// Inverse of Poke32, used to change a stored number relative to its present value.
uint32 Peek32(const std::vector<uint8>& bytes, size_t offset)
{
    uint32 v = 0;
    for (int i = 0; i < 4; i++) {
        // The cast comes before the shift because a uint8 would be promoted to int, and a high
        // byte shifted by 24 could then overflow the sign bit.
        v |= static_cast<uint32>(bytes[offset + static_cast<size_t>(i)]) << (8 * i);
    }
    return v;
}

// Must be kept in step with ExpectFullMessage: a field added here is not tested until it is also
// looked up there. The values include negatives, an int64 beyond 32 bits, an empty string, a field
// with two items and a nested message.
BMessage FullMessage()
{
    BMessage m(kCode);
    m.AddBool("bool", true);
    m.AddInt8("int8", -8);
    m.AddInt16("int16", -1600);
    m.AddInt32("int32", -320000);
    m.AddInt32("int32", 17);
    m.AddInt64("int64", -6400000000LL);
    m.AddFloat("float", 1.5f);
    m.AddDouble("double", 2.25);
    m.AddString("string", "hello");
    m.AddString("string", "");
    m.AddPoint("point", BPoint(3, 4));
    m.AddRect("rect", BRect(1, 2, 30, 40));
    const double block[3] = {0.5, -1.0, 1e300};
    // The three doubles go in as one 24-byte item, not as three items. The last two arguments
    // declare the field fixed-size and give the expected item count.
    m.AddData("block", B_DOUBLE_TYPE, block, sizeof(block), true, 1);
    BMessage inner(FourCC("innr"));
    inner.AddString("name", "nested");
    m.AddMessage("inner", &inner);
    return m;
}

// ASSERT failures return only from this helper, so the calling test goes on with its next line.
// The helper has to return void for ASSERT to compile.
void ExpectFullMessage(const BMessage& m)
{
    EXPECT_EQ(m.what, kCode);
    bool b = false;
    int8 i8 = 0;
    int16 i16 = 0;
    int32 i32 = 0;
    int64 i64 = 0;
    float f = 0;
    double d = 0;
    const char* s = nullptr;
    BPoint p;
    BRect r;
    ASSERT_EQ(m.FindBool("bool", &b), B_OK);
    EXPECT_TRUE(b);
    ASSERT_EQ(m.FindInt8("int8", &i8), B_OK);
    EXPECT_EQ(i8, -8);
    ASSERT_EQ(m.FindInt16("int16", &i16), B_OK);
    EXPECT_EQ(i16, -1600);
    // Both items of the field are read by index, which checks that -320000 stayed ahead of 17.
    ASSERT_EQ(m.FindInt32("int32", 0, &i32), B_OK);
    EXPECT_EQ(i32, -320000);
    ASSERT_EQ(m.FindInt32("int32", 1, &i32), B_OK);
    EXPECT_EQ(i32, 17);
    ASSERT_EQ(m.FindInt64("int64", &i64), B_OK);
    EXPECT_EQ(i64, -6400000000LL);
    ASSERT_EQ(m.FindFloat("float", &f), B_OK);
    // Exact comparison is right here: 1.5 has an exact binary form and storing it involves no
    // arithmetic.
    EXPECT_EQ(f, 1.5f);
    ASSERT_EQ(m.FindDouble("double", &d), B_OK);
    EXPECT_EQ(d, 2.25);
    ASSERT_EQ(m.FindString("string", 0, &s), B_OK);
    EXPECT_STREQ(s, "hello");
    ASSERT_EQ(m.FindString("string", 1, &s), B_OK);
    EXPECT_STREQ(s, "");
    ASSERT_EQ(m.FindPoint("point", &p), B_OK);
    EXPECT_EQ(p, BPoint(3, 4));
    ASSERT_EQ(m.FindRect("rect", &r), B_OK);
    EXPECT_EQ(r, BRect(1, 2, 30, 40));
    const void* data = nullptr;
    ssize_t size = 0;
    ASSERT_EQ(m.FindData("block", B_DOUBLE_TYPE, &data, &size), B_OK);
    // Stops before the block is indexed if it is shorter than 24 bytes, since the reads below
    // would otherwise run past the item.
    ASSERT_EQ(size, static_cast<ssize_t>(3 * sizeof(double)));
    const double* block = static_cast<const double*>(data);
    EXPECT_EQ(block[0], 0.5);
    EXPECT_EQ(block[1], -1.0);
    EXPECT_EQ(block[2], 1e300);
    BMessage inner;
    ASSERT_EQ(m.FindMessage("inner", &inner), B_OK);
    EXPECT_EQ(inner.what, FourCC("innr"));
    // GetString returns its default when the lookup fails, so a lost name would show up as "?" in
    // the failure text.
    EXPECT_STREQ(inner.GetString("name", "?"), "nested");
}

std::vector<uint8> Flat(const BMessage& m)
{
    std::vector<uint8> bytes;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller still gets whatever is in the vector.
    EXPECT_EQ(m.Flatten(bytes), B_OK);
    return bytes;
}

} // namespace

TEST(Message, EveryFieldTypeStoresAndFindsItsValue)
{
    ExpectFullMessage(FullMessage());
}

TEST(Message, ItemsKeepTheirOrderAndFieldsAreCounted)
{
    BMessage m;
    for (int32 i = 0; i < 5; i++) {
        ASSERT_EQ(m.AddInt32("n", i * 10), B_OK);
    }
    m.AddString("s", "a");
    type_code type = 0;
    int32 count = 0;
    ASSERT_EQ(m.GetInfo("n", &type, &count), B_OK);
    EXPECT_EQ(type, static_cast<type_code>(B_INT32_TYPE));
    EXPECT_EQ(count, 5);
    for (int32 i = 0; i < 5; i++) {
        int32 v = -1;
        ASSERT_EQ(m.FindInt32("n", i, &v), B_OK);
        EXPECT_EQ(v, i * 10);
    }
    // Counts fields, not items: "n" with its five items and "s" with one give 2.
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 2);
    EXPECT_EQ(m.CountNames(B_STRING_TYPE), 1);
    const char* name = nullptr;
    ASSERT_EQ(m.GetInfo(B_STRING_TYPE, 0, &name, &type, &count), B_OK);
    EXPECT_STREQ(name, "s");
    // The two failures differ: one string field exists, so index 1 is out of range, while no rect
    // field exists at all and the type itself is refused.
    EXPECT_EQ(m.GetInfo(B_STRING_TYPE, 1, &name, &type), B_BAD_INDEX);
    EXPECT_EQ(m.GetInfo(B_RECT_TYPE, 0, &name, &type), B_BAD_TYPE);

    // Later items move down: 0, 10, 20, 30, 40 becomes 0, 20, 30, 40, so index 1 now finds 20.
    ASSERT_EQ(m.RemoveData("n", 1), B_OK);
    int32 v = 0;
    ASSERT_EQ(m.FindInt32("n", 1, &v), B_OK);
    EXPECT_EQ(v, 20);
    // Removes the whole field with its four remaining items, which is why a second removal no
    // longer finds the name.
    ASSERT_EQ(m.RemoveName("n"), B_OK);
    EXPECT_FALSE(m.HasInt32("n"));
    EXPECT_EQ(m.RemoveName("n"), B_NAME_NOT_FOUND);
}

TEST(Message, FailedLookupsReturnTheirStatusAndLeaveTheOutArgument)
{
    BMessage m;
    m.AddInt32("int", 5);
    m.AddString("str", "x");

    // One failing lookup with the status it should give. The text is printed on failure to tell
    // which row of the loop broke.
    struct Case {
        const char* what;
        std::function<status_t(int32*)> lookup;
        status_t expected;
    };
    const Case cases[] = {
        {"absent name", [&](int32* v) { return m.FindInt32("missing", v); }, B_NAME_NOT_FOUND},
        {"null name", [&](int32* v) { return m.FindInt32(nullptr, v); }, B_NAME_NOT_FOUND},
        {"wrong type", [&](int32* v) { return m.FindInt32("str", v); }, B_BAD_TYPE},
        {"index past end", [&](int32* v) { return m.FindInt32("int", 1, v); }, B_BAD_INDEX},
        {"negative index", [&](int32* v) { return m.FindInt32("int", -1, v); }, B_BAD_INDEX},
    };
    for (const Case& c : cases) {
        // A value that is not stored in the message, so a write to the out argument on a failed
        // lookup would be noticed.
        int32 value = 12345;
        EXPECT_EQ(c.lookup(&value), c.expected) << c.what;
        EXPECT_EQ(value, 12345) << c.what;
    }

    const char* str = "untouched";
    EXPECT_EQ(m.FindString("int", &str), B_BAD_TYPE);
    EXPECT_STREQ(str, "untouched");
    std::string s = "untouched";
    // The overload that fills a std::string must leave it alone as well, rather than clear it
    // before the lookup has succeeded.
    EXPECT_EQ(m.FindString("str", 3, &s), B_BAD_INDEX);
    EXPECT_EQ(s, "untouched");
    // A nested lookup that fails must not reset the caller's message either, and the code shows
    // whether it did.
    BMessage nested(FourCC("keep"));
    EXPECT_EQ(m.FindMessage("int", &nested), B_BAD_TYPE);
    EXPECT_EQ(nested.what, FourCC("keep"));

    // The Get calls hide the status: a field of the wrong type and a missing name both yield the
    // caller's default.
    EXPECT_EQ(m.GetInt32("str", -7), -7);
    EXPECT_STREQ(m.GetString("missing", "dflt"), "dflt");
}

TEST(Message, ReplaceChangesOnlyAnExistingItemOfTheSameType)
{
    BMessage m;
    m.AddInt32("count", 1);
    m.AddInt64("big", 2);
    EXPECT_EQ(m.ReplaceInt32("count", 9), B_OK);
    EXPECT_EQ(m.GetInt32("count", 0), 9);
    EXPECT_EQ(m.ReplaceInt64("big", 0, 8), B_OK);
    EXPECT_EQ(m.GetInt64("big", 0), 8);

    // Replace does not fall back to adding, so the name must still be absent afterwards.
    EXPECT_EQ(m.ReplaceInt32("absent", 3), B_NAME_NOT_FOUND);
    EXPECT_FALSE(m.HasInt32("absent"));
    EXPECT_EQ(m.ReplaceInt32("big", 3), B_BAD_TYPE);
    EXPECT_EQ(m.GetInt64("big", 0), 8);
    // The only valid index is 0. Index 1, just past the end, must not append, hence the count of 1
    // below.
    EXPECT_EQ(m.ReplaceInt32("count", 1, 3), B_BAD_INDEX);
    int32 count = 0;
    m.GetInfo("count", nullptr, &count);
    EXPECT_EQ(count, 1);
}

// Every fixed-size family answers Add, Find, Replace and Has alike: the second item replaced
// in place, the first untouched, and another type's field never taken for this one.
template <typename T, typename Arg>
void CheckFamily(status_t (BMessage::*add)(const char*, Arg),
                 status_t (BMessage::*find)(const char*, int32, T*) const,
                 status_t (BMessage::*replace)(const char*, int32, Arg),
                 bool (BMessage::*has)(const char*, int32) const, T first, T second, T third)
{
    BMessage m;
    // The calls go through member pointers, so one body serves each type. ASSERT guards the adds
    // because the later checks depend on both items being there.
    ASSERT_EQ((m.*add)("v", first), B_OK);
    ASSERT_EQ((m.*add)("v", second), B_OK);
    ASSERT_EQ(m.AddString("other", "x"), B_OK);
    EXPECT_EQ((m.*replace)("v", 1, third), B_OK);
    T found{};
    ASSERT_EQ((m.*find)("v", 0, &found), B_OK);
    // Compares bytes, so floating-point values must come back bit for bit, and the type needs no
    // comparison operator.
    EXPECT_EQ(0, std::memcmp(&found, &first, sizeof(T)));
    ASSERT_EQ((m.*find)("v", 1, &found), B_OK);
    EXPECT_EQ(0, std::memcmp(&found, &third, sizeof(T)));
    EXPECT_TRUE((m.*has)("v", 1));
    // Has takes the index into account: with two items, 1 is present and 2 is not.
    EXPECT_FALSE((m.*has)("v", 2));
    EXPECT_FALSE((m.*has)("other", 0));
    EXPECT_EQ((m.*replace)("v", 2, third), B_BAD_INDEX);
    EXPECT_EQ((m.*replace)("other", 0, third), B_BAD_TYPE);
    // A field of another type gives B_BAD_TYPE even though its name and index both exist.
    EXPECT_EQ((m.*find)("other", 0, &found), B_BAD_TYPE);
}

TEST(Message, EveryFixedSizeFamilyHasTheSameAccessors)
{
    // Only the addresses of these are stored, to serve as three distinct pointers for the last
    // family.
    int a = 0, b = 0, c = 0;
    // The third value has to differ from the second, or a Replace that did nothing would pass.
    // With bool that leaves true, true, false.
    CheckFamily<bool, bool>(&BMessage::AddBool, &BMessage::FindBool, &BMessage::ReplaceBool,
                            &BMessage::HasBool, true, true, false);
    CheckFamily<int8, int8>(&BMessage::AddInt8, &BMessage::FindInt8, &BMessage::ReplaceInt8,
                            &BMessage::HasInt8, -1, 2, -3);
    CheckFamily<int16, int16>(&BMessage::AddInt16, &BMessage::FindInt16, &BMessage::ReplaceInt16,
                              &BMessage::HasInt16, -300, 400, -500);
    CheckFamily<int32, int32>(&BMessage::AddInt32, &BMessage::FindInt32, &BMessage::ReplaceInt32,
                              &BMessage::HasInt32, -70000, 80000, -90000);
    // Each magnitude is beyond 32 bits, so an accessor that narrowed the value would fail the byte
    // comparison.
    CheckFamily<int64, int64>(&BMessage::AddInt64, &BMessage::FindInt64, &BMessage::ReplaceInt64,
                              &BMessage::HasInt64, -(1LL << 40), 1LL << 41, -(1LL << 42));
    CheckFamily<float, float>(&BMessage::AddFloat, &BMessage::FindFloat, &BMessage::ReplaceFloat,
                              &BMessage::HasFloat, 1.5f, -2.5f, 3.25f);
    CheckFamily<double, double>(&BMessage::AddDouble, &BMessage::FindDouble,
                                &BMessage::ReplaceDouble, &BMessage::HasDouble, 1e-9, -2e9, 3.5);
    CheckFamily<BPoint, BPoint>(&BMessage::AddPoint, &BMessage::FindPoint, &BMessage::ReplacePoint,
                                &BMessage::HasPoint, BPoint(1, 2), BPoint(3, 4), BPoint(5, 6));
    CheckFamily<BRect, BRect>(&BMessage::AddRect, &BMessage::FindRect, &BMessage::ReplaceRect,
                              &BMessage::HasRect, BRect(0, 0, 1, 1), BRect(1, 2, 3, 4),
                              BRect(5, 6, 7, 8));
    // The two template types differ here: Add and Replace take const void*, while Find hands back
    // void*.
    CheckFamily<void*, const void*>(&BMessage::AddPointer, &BMessage::FindPointer,
                                    &BMessage::ReplacePointer, &BMessage::HasPointer, &a, &b, &c);
}

TEST(Message, RawDoubleBlocksAreOneItemEach)
{
    BMessage m;
    const double first[4] = {1, 2, 3, 4};
    const double second[4] = {5, 6, 7, 8};
    // Fixed-size fields take their item size from the data: the first call sets 32 bytes, and the
    // second must match it.
    ASSERT_EQ(m.AddData("v", B_DOUBLE_TYPE, first, sizeof(first), true, 1), B_OK);
    ASSERT_EQ(m.AddData("v", B_DOUBLE_TYPE, second, sizeof(second), true, 1), B_OK);
    // A block of another size does not fit a fixed-size field.
    const double other[2] = {9, 9};
    // Two doubles make 16 bytes against the field's 32. The next refusal, 12 bytes, would be one
    // and a half doubles.
    EXPECT_EQ(m.AddData("v", B_DOUBLE_TYPE, other, sizeof(other), true, 1), B_BAD_VALUE);
    // A size that is no whole number of doubles is refused.
    EXPECT_EQ(m.AddData("w", B_DOUBLE_TYPE, first, 12, true, 1), B_BAD_VALUE);

    type_code type = 0;
    int32 count = 0;
    ASSERT_EQ(m.GetInfo("v", &type, &count), B_OK);
    // Two blocks, not eight doubles, and the refused third block has not been counted.
    EXPECT_EQ(count, 2);
    bool fixed = false;
    ASSERT_EQ(m.GetInfo("v", &type, &fixed), B_OK);
    EXPECT_TRUE(fixed);

    for (int32 i = 0; i < 2; i++) {
        const void* data = nullptr;
        ssize_t size = 0;
        ASSERT_EQ(m.FindData("v", B_DOUBLE_TYPE, i, &data, &size), B_OK);
        ASSERT_EQ(size, static_cast<ssize_t>(sizeof(first)));
        EXPECT_EQ(std::memcmp(data, i == 0 ? first : second, sizeof(first)), 0);
    }
    // A block is not a single double.
    double d = -1;
    // The stored items are 32 bytes each while a double is 8, so the typed lookup must fail
    // instead of returning the first element.
    EXPECT_NE(m.FindDouble("v", &d), B_OK);
    EXPECT_EQ(d, -1);

    BMessage back;
    std::vector<uint8> bytes = Flat(m);
    ASSERT_EQ(back.Unflatten(reinterpret_cast<const char*>(bytes.data()), bytes.size()), B_OK);
    const void* data = nullptr;
    ssize_t size = 0;
    // Reading the second block after the round trip shows that the item boundary at 32 bytes was
    // kept as well as the data.
    ASSERT_EQ(back.FindData("v", B_DOUBLE_TYPE, 1, &data, &size), B_OK);
    ASSERT_EQ(size, static_cast<ssize_t>(sizeof(second)));
    EXPECT_EQ(std::memcmp(data, second, sizeof(second)), 0);
}

TEST(Message, FindStringPointsIntoTheStoredItem)
{
    BMessage m;
    m.AddString("s", std::string("abc"));
    const char* found = nullptr;
    const void* data = nullptr;
    ssize_t size = 0;
    ASSERT_EQ(m.FindString("s", &found), B_OK);
    ASSERT_EQ(m.FindData("s", B_STRING_TYPE, &data, &size), B_OK);
    // Both lookups give the same address, so neither returns a temporary copy. The pointer belongs
    // to the message and the caller must not free it.
    EXPECT_EQ(found, data);
    // String items are stored with their terminator: three characters and one zero byte.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(m.AddString("s", static_cast<const char*>(nullptr)), B_BAD_VALUE);
}

TEST(Message, AddRefusesMismatchesAndBadArguments)
{
    BMessage m;
    m.AddInt32("n", 1);
    // The first Add fixes a field's type. A later Add under the same name must use that type, even
    // where the value itself would fit.
    EXPECT_EQ(m.AddInt64("n", 1), B_BAD_TYPE);
    EXPECT_EQ(m.AddInt32(nullptr, 1), B_BAD_VALUE);
    EXPECT_EQ(m.AddInt32("", 1), B_BAD_VALUE);
    EXPECT_EQ(m.AddData("raw", B_RAW_TYPE, nullptr, 4), B_BAD_VALUE);
    EXPECT_EQ(m.AddData("raw", B_RAW_TYPE, "ab", -1), B_BAD_VALUE);
    // B_ANY_TYPE is a wildcard for queries such as CountNames and cannot be the type of a stored
    // item.
    EXPECT_EQ(m.AddData("any", B_ANY_TYPE, "ab", 2), B_BAD_TYPE);
    EXPECT_EQ(m.AddData("i", B_INT32_TYPE, "abc", 3), B_BAD_VALUE);
    // Length 2 covers 'a' and 'b' but leaves out the zero byte, and strings must include it
    // because FindString hands out a plain C string.
    EXPECT_EQ(m.AddData("s", B_STRING_TYPE, "ab", 2, false), B_BAD_VALUE) << "no terminator";
    int32 count = 0;
    m.GetInfo("n", nullptr, &count);
    EXPECT_EQ(count, 1);
    // None of the refused calls may leave an empty field behind, so "n" is still the only name.
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 1);
}

TEST(Message, CopyingCopiesCodeAndFields)
{
    BMessage original = FullMessage();
    BMessage copy(original);
    ExpectFullMessage(copy);
    BMessage assigned(FourCC("othr"));
    // Assignment has to replace the old contents, not merge with them, so this field must be gone
    // afterwards.
    assigned.AddInt32("gone", 1);
    assigned = original;
    ExpectFullMessage(assigned);
    EXPECT_FALSE(assigned.HasInt32("gone"));
    EXPECT_FALSE(copy.WasDelivered());
    EXPECT_FALSE(copy.IsSourceWaiting());
}

TEST(Message, MovingTakesTheFieldsAndLeavesTheSourceEmpty)
{
    BMessage source = FullMessage();
    const void* before = nullptr;
    // The address is kept to compare after the move. Passing null for the size is allowed when the
    // caller doesn't need it.
    ASSERT_EQ(source.FindData("block", B_DOUBLE_TYPE, &before, nullptr), B_OK);
    BMessage moved(std::move(source));
    ExpectFullMessage(moved);
    // The items were not copied: they are where they were.
    const void* after = nullptr;
    ASSERT_EQ(moved.FindData("block", B_DOUBLE_TYPE, &after, nullptr), B_OK);
    EXPECT_EQ(after, before);
    // The source is read on purpose after std::move: an empty message is a promised result here,
    // not an unspecified state.
    EXPECT_TRUE(source.IsEmpty());

    BMessage assigned(FourCC("othr"));
    assigned.AddInt32("gone", 1);
    assigned = std::move(moved);
    ExpectFullMessage(assigned);
    EXPECT_FALSE(assigned.HasInt32("gone"));
    EXPECT_TRUE(moved.IsEmpty());
    // A moved-from message is usable again.
    moved.AddInt32("again", 5);
    EXPECT_EQ(moved.GetInt32("again", 0), 5);
}

TEST(Message, ItemsOfDifferentSizesSurviveRemovalAndReplacement)
{
    BMessage m;
    for (const char* s : {"a", "bbbb", "cc", "dddddd"}) {
        m.AddString("s", s);
    }
    // Grows an item in the middle from 4 to 18 characters, so the items after it have to stay
    // reachable. The next call shrinks the last item.
    ASSERT_EQ(m.ReplaceString("s", 1, "longer than before"), B_OK);
    ASSERT_EQ(m.ReplaceString("s", 3, "d"), B_OK);
    // The list goes from "a", "longer than before", "cc", "d" to the three strings expected below.
    ASSERT_EQ(m.RemoveData("s", 0), B_OK);
    const char* expected[] = {"longer than before", "cc", "d"};
    int32 count = 0;
    ASSERT_EQ(m.GetInfo("s", nullptr, &count), B_OK);
    ASSERT_EQ(count, 3);
    for (int32 i = 0; i < 3; i++) {
        const char* found = nullptr;
        ASSERT_EQ(m.FindString("s", i, &found), B_OK);
        EXPECT_STREQ(found, expected[i]) << i;
    }

    // Fixed-size items: removing from the middle keeps the others in order.
    for (int32 i = 0; i < 5; i++) {
        m.AddInt32("n", i * 10);
    }
    // Removing index 2 turns 0, 10, 20, 30, 40 into 0, 10, 30, 40, so the replacement at index 3
    // hits the 40.
    ASSERT_EQ(m.RemoveData("n", 2), B_OK);
    ASSERT_EQ(m.ReplaceInt32("n", 3, 99), B_OK);
    int32 values[4] = {};
    for (int32 i = 0; i < 4; i++) {
        ASSERT_EQ(m.FindInt32("n", i, &values[i]), B_OK);
    }
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 10);
    EXPECT_EQ(values[2], 30);
    EXPECT_EQ(values[3], 99);

    // And the result flattens and reads back the same.
    std::vector<uint8> bytes = Flat(m);
    BMessage back;
    ASSERT_EQ(back.Unflatten(reinterpret_cast<const char*>(bytes.data()), bytes.size()), B_OK);
    // Flattening the copy again must give identical bytes, which compares names, order, sizes and
    // data in one step.
    EXPECT_EQ(Flat(back), bytes);
    EXPECT_STREQ(back.GetString("s", "?"), "longer than before");
}

TEST(Message, FlattenRoundTripKeepsEverything)
{
    BMessage original = FullMessage();
    std::vector<uint8> bytes = Flat(original);
    // FlattenedSize has to be exact and not just an upper bound, since callers size their buffer
    // with it.
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), original.FlattenedSize());
    // Starts with a different code and a field of its own to show that Unflatten replaces both.
    BMessage back(FourCC("junk"));
    back.AddInt32("stale", 1);
    ASSERT_EQ(back.Unflatten(reinterpret_cast<const char*>(bytes.data()), bytes.size()), B_OK);
    ExpectFullMessage(back);
    EXPECT_FALSE(back.HasInt32("stale"));
    // Field order survives too.
    for (int32 i = 0; i < original.CountNames(B_ANY_TYPE); i++) {
        const char* a = nullptr;
        const char* b = nullptr;
        type_code ta = 0, tb = 0;
        ASSERT_EQ(original.GetInfo(B_ANY_TYPE, i, &a, &ta), B_OK);
        ASSERT_EQ(back.GetInfo(B_ANY_TYPE, i, &b, &tb), B_OK);
        EXPECT_STREQ(a, b);
        EXPECT_EQ(ta, tb);
    }

    // The buffer form writes the same bytes and refuses a short buffer.
    std::vector<char> buffer(bytes.size());
    ASSERT_EQ(original.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())), B_OK);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), bytes.size()), 0);
    // One byte too few must be reported as an error and not as a truncated success.
    EXPECT_NE(original.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size() - 1)), B_OK);

    // A message without fields still carries its code through the round trip. IsEmpty looks at the
    // fields only.
    BMessage empty(FourCC("mpty"));
    std::vector<uint8> emptyBytes = Flat(empty);
    BMessage emptyBack;
    ASSERT_EQ(
        emptyBack.Unflatten(reinterpret_cast<const char*>(emptyBytes.data()), emptyBytes.size()),
        B_OK);
    EXPECT_EQ(emptyBack.what, FourCC("mpty"));
    EXPECT_TRUE(emptyBack.IsEmpty());
}

TEST(Message, UnflattenRefusesEveryTruncation)
{
    std::vector<uint8> bytes = Flat(FullMessage());
    // Tries each length from 0 to one byte short of the whole, so the cut falls inside the header,
    // names, sizes and item data in turn.
    for (size_t length = 0; length < bytes.size(); length++) {
        // A fresh copy of the prefix, so that reading past it shows up under the sanitizers.
        std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
        BMessage m(FourCC("prev"));
        // The target has a field beforehand, because a failed Unflatten must clear the message and
        // not keep old or half-read fields.
        m.AddInt32("prev", 1);
        EXPECT_NE(m.Unflatten(prefix.data(), prefix.size()), B_OK) << "length " << length;
        EXPECT_TRUE(m.IsEmpty()) << "length " << length;
    }
}

TEST(Message, UnflattenRefusesLyingAndMalformedInput)
{
    // One field: name "n", type int32, one item of 4 bytes.
    BMessage base(kCode);
    // A single small field keeps the offsets below constant. Changing its name or type would shift
    // them.
    base.AddInt32("n", 42);
    const std::vector<uint8> good = Flat(base);
    // Offsets in the format: header of five uint32, then name length (uint16) and name.
    constexpr size_t kTotal = 12, kFieldCount = 16, kNameLength = 20, kType = 23, kFlags = 27,
                     kItemCount = 31, kItemSize = 35;
    // Checks the offsets against the real output before they are used: 35, plus 4 for the item
    // size and 4 for the value, makes 43 bytes.
    ASSERT_EQ(good.size(), kItemSize + 4 + 4);

    // Each edit gets its own copy of the good bytes and damages it in one respect, so a refusal
    // can be traced to that row.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8>&)> edit;
    };
    // Most rows alter one number. The huge values also test the arithmetic: 0x40000000 items of 4
    // bytes make exactly 2 to the power 32, which would wrap to 0 in 32 bits and seem to fit.
    const Case cases[] = {
        {"bad magic", [](auto& b) { b[0] ^= 0xff; }},
        {"bad version", [](auto& b) { Poke32(b, 4, 99); }},
        {"total larger than buffer", [](auto& b) { Poke32(b, kTotal, Peek32(b, kTotal) + 1); }},
        {"total smaller than header", [](auto& b) { Poke32(b, kTotal, 8); }},
        {"total past the limit",
         [](auto& b) { Poke32(b, kTotal, static_cast<uint32>(BMessage::kMaxFlattenedSize + 1)); }},
        {"field count too high", [](auto& b) { Poke32(b, kFieldCount, 2); }},
        {"field count huge", [](auto& b) { Poke32(b, kFieldCount, 0xffffffffu); }},
        {"empty name", [](auto& b) { b[kNameLength] = 0; }},
        {"name past the end", [](auto& b) { b[kNameLength] = 0xff; }},
        {"name with a zero byte", [](auto& b) { b[kNameLength + 2] = 0; }},
        {"any type", [](auto& b) { Poke32(b, kType, B_ANY_TYPE); }},
        {"unknown flags", [](auto& b) { Poke32(b, kFlags, 0x80); }},
        {"no items", [](auto& b) { Poke32(b, kItemCount, 0); }},
        {"item count huge", [](auto& b) { Poke32(b, kItemCount, 0x40000000u); }},
        {"item size past the end", [](auto& b) { Poke32(b, kItemSize, 5); }},
        {"item size huge", [](auto& b) { Poke32(b, kItemSize, 0xfffffff0u); }},
        {"wrong size for the type",
         [](auto& b) {
             // One data byte is dropped and the total set to 42 so that the lengths agree again.
             // What remains wrong is a 3-byte item in an int32 field.
             Poke32(b, kItemSize, 3);
             b.pop_back();
             Poke32(b, kTotal, static_cast<uint32>(b.size()));
         }},
        {"bytes after the declared total", [](auto& b) { b.push_back(0); }},
        {"trailing bytes inside total",
         [](auto& b) {
             // The total is raised to 44 to match the buffer, so only the check that the fields
             // use up the whole total can catch the spare byte.
             b.push_back(0);
             Poke32(b, kTotal, static_cast<uint32>(b.size()));
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8> bytes = good;
        c.edit(bytes);
        BMessage m;
        EXPECT_NE(m.Unflatten(reinterpret_cast<const char*>(bytes.data()), bytes.size()), B_OK)
            << c.what;
        EXPECT_TRUE(m.IsEmpty()) << c.what;
        // The code must not leak out of a refused buffer either, although the input was flattened
        // from a message with kCode.
        EXPECT_EQ(m.what, 0u) << c.what;
    }

    // Sanity: the untouched bytes are fine.
    BMessage m;
    // Without this, a parser that refused everything would pass the loop above.
    ASSERT_EQ(m.Unflatten(reinterpret_cast<const char*>(good.data()), good.size()), B_OK);
    EXPECT_EQ(m.GetInt32("n", 0), 42);
}

TEST(Message, UnflattenRefusesBadStringsAndDuplicateNames)
{
    BMessage strings;
    strings.AddString("s", "ab");
    std::vector<uint8> bytes = Flat(strings);
    bytes[bytes.size() - 1] = 'c'; // The terminator is gone.
    BMessage m;
    EXPECT_EQ(m.Unflatten(reinterpret_cast<const char*>(bytes.data()), bytes.size()), B_BAD_DATA);

    // Two fields that are renamed to the same name.
    BMessage twice;
    twice.AddInt32("a", 1);
    twice.AddInt32("b", 2);
    bytes = Flat(twice);
    // The first field starts after the 20-byte header and takes 23 bytes: name length 2, name 1,
    // four numbers of 4 and the value 4. The second therefore starts at 43, and its name at 45.
    size_t second = 20 + 2 + 1 + 4 + 4 + 4 + 4 + 4;
    // Confirms the computed offset before the byte is overwritten, so a change of layout fails
    // here and not in a misleading way below.
    ASSERT_EQ(bytes[second + 2], 'b');
    bytes[second + 2] = 'a';
    EXPECT_EQ(m.Unflatten(reinterpret_cast<const char*>(bytes.data()), bytes.size()), B_BAD_DATA);

    // A null buffer with a nonzero length has to be refused before the first read.
    EXPECT_NE(m.Unflatten(nullptr, 100), B_OK);
}

TEST(Message, PrintToStreamShowsCodeAndEveryField)
{
    BMessage m(FourCC("kAPP"));
    m.AddInt32("key", 71);
    m.AddString("label", "Add Entry");
    m.AddDouble("ratio", 0.5);
    // GoogleTest allows one capture of stdout at a time, so each start is paired with a
    // GetCapturedStdout before the next.
    testing::internal::CaptureStdout();
    m.PrintToStream();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'kAPP'"), std::string::npos) << out;
    EXPECT_NE(out.find("key"), std::string::npos) << out;
    EXPECT_NE(out.find("71"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Add Entry\""), std::string::npos) << out;
    EXPECT_NE(out.find("0.5"), std::string::npos) << out;

    // These four bytes are control characters, so the code is expected in hexadecimal, not as
    // quoted characters.
    BMessage binary(0x01020304);
    testing::internal::CaptureStdout();
    binary.PrintToStream();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("0x01020304"), std::string::npos) << out;
}
