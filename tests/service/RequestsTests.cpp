// The request builders, checked field by field without any messaging.

#include "Requests.h"
#include "ServiceProtocol.h"

#include <Message.h>
#include <TypeConstants.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FieldInfo {
    std::string name;
    type_code type;
    int32 count;
};

// Walks the message by index until GetInfo() finds no further field, so the result keeps the order
// in which the message lists them. Items under one name are one entry with a count: three layer
// sizes give one FieldInfo with count 3.
std::vector<FieldInfo> Fields(const BMessage& message)
{
    std::vector<FieldInfo> fields;
    const char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        fields.push_back({name, type, count});
    }
    return fields;
}

// The doubles of one raw-double item.
std::vector<double> Doubles(const BMessage& message, const char* name, int32 index)
{
    const void* data = nullptr;
    ssize_t size = 0;
    // An EXPECT because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. The function goes on after a failure, so the pointer is checked next.
    EXPECT_EQ(message.FindData(name, B_DOUBLE_TYPE, index, &data, &size), B_OK)
        << name << "[" << index << "]";
    // A size that is no whole number of doubles gives an empty vector, which then fails the
    // caller's comparison. An item of 80 bytes gives 10 values.
    if (data == nullptr || size % static_cast<ssize_t>(sizeof(double)) != 0) {
        return {};
    }
    std::vector<double> values(static_cast<size_t>(size) / sizeof(double));
    // Copied as bytes, since nothing here promises that the item is aligned for a double.
    std::memcpy(values.data(), data, static_cast<size_t>(size));
    return values;
}

// A 6-key entry gives 11 timing values in slots 0..10 and the target in slot 11. Slot 10, the
// last latency, carries a value that must travel in neither field.
void FillRow(int32* row, int32 base, int32 target)
{
    // With base 100000 the slots hold 100000, 101000 and so on up to 109000, so a swapped or
    // shifted slot shows in the comparison.
    for (int32 slot = 0; slot < 10; slot++) {
        row[slot] = base + 1000 * slot;
    }
    // Scaled by 100000 this would be 7.77777, the value the pattern test looks for among the
    // inputs.
    row[10] = 777777;
    row[11] = target;
}

TEST(LessonRequest, WithoutPatternsCarriesParametersAndLayersOnly)
{
    // The odd code and the stale field must both be gone afterwards: the builder has to empty the
    // message it is given, not just add to it.
    BMessage request(FourCC("junk"));
    request.AddString("stale", "left over");
    BuildLessonRequest(request, nullptr, 0, 10);

    EXPECT_EQ(request.what, MSG_LESSON);
    const std::vector<FieldInfo> fields = Fields(request);
    // Fatal, because the loop below indexes expected by the size of fields and would read past its
    // five entries if there were more.
    ASSERT_EQ(fields.size(), 5u);
    const FieldInfo expected[] = {{"learning_rate", B_DOUBLE_TYPE, 1},
                                  {"momentum_term", B_DOUBLE_TYPE, 1},
                                  {"tolerance", B_DOUBLE_TYPE, 1},
                                  {"signature_app", B_STRING_TYPE, 1},
                                  {"neurons_in_layer", B_INT32_TYPE, 3}};
    for (size_t i = 0; i < fields.size(); i++) {
        EXPECT_EQ(fields[i].name, expected[i].name) << i;
        EXPECT_EQ(fields[i].type, expected[i].type) << fields[i].name;
        EXPECT_EQ(fields[i].count, expected[i].count) << fields[i].name;
    }
    // Exact comparison is right here: the constants travel as doubles and are not computed on the
    // way.
    EXPECT_EQ(request.GetDouble("learning_rate", 0), 0.45);
    EXPECT_EQ(request.GetDouble("momentum_term", 0), 0.9);
    EXPECT_EQ(request.GetDouble("tolerance", 0), 0.01);
    EXPECT_STREQ(request.GetString("signature_app", ""), "application/x-vnd.Silvaren_Morvane");
}

TEST(LessonRequest, ThreePatternsTravelInRowOrderWithTargetsAndScaledInputs)
{
    int32 rows[3][kRequestRowSlots] = {};
    FillRow(rows[0], 100000, 1); // 100000 us must travel as exactly 1.0
    FillRow(rows[1], 250000, 0);
    FillRow(rows[2], -40000, 1); // overlapping keys give negative latencies
    BMessage request;
    BuildLessonRequest(request, rows, 3, 10);

    const std::vector<FieldInfo> fields = Fields(request);
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[5].name, "input_values");
    EXPECT_EQ(fields[6].name, "output_values");
    EXPECT_EQ(fields[5].type, B_DOUBLE_TYPE);
    EXPECT_EQ(fields[6].type, B_DOUBLE_TYPE);
    EXPECT_EQ(fields[5].count, 3);
    EXPECT_EQ(fields[6].count, 3);

    // The sizes of the input, hidden and output layers: 10 inputs give 10 / 2 = 5 hidden neurons
    // and one output. A failed FindInt32() leaves the 0, which matches none of them.
    int32 layers[3] = {};
    for (int32 i = 0; i < 3; i++) {
        request.FindInt32("neurons_in_layer", i, &layers[i]);
    }
    EXPECT_EQ(layers[0], 10);
    EXPECT_EQ(layers[1], 5);
    EXPECT_EQ(layers[2], 1);

    const double targets[3] = {1.0, 0.0, 1.0};
    for (int32 row = 0; row < 3; row++) {
        const std::vector<double> inputs = Doubles(request, "input_values", row);
        ASSERT_EQ(inputs.size(), 10u) << "an item holds 80 bytes";
        for (int32 slot = 0; slot < 10; slot++) {
            // The expected value is the same division in doubles, so no tolerance is needed:
            // 101000 gives 1.01 and -40000 gives -0.4.
            EXPECT_EQ(inputs[slot], rows[row][slot] / 100000.0) << row << ":" << slot;
        }
        // The target is not scaled, and comes from the slot after the skipped one: 10 inputs use
        // slots 0 to 9, slot 10 is passed over and slot 11 is sent.
        EXPECT_EQ(Doubles(request, "output_values", row), std::vector<double>{targets[row]});
        for (double value : inputs) {
            EXPECT_NE(value, 7.77777) << "the last latency travels in neither field";
        }
    }
    EXPECT_EQ(Doubles(request, "input_values", 0)[0], 1.0);
}

TEST(LessonRequest, OddInputCountRoundsTheHiddenLayerDown)
{
    BMessage request;
    BuildLessonRequest(request, nullptr, 0, 11);
    int32 hidden = 0;
    request.FindInt32("neurons_in_layer", 1, &hidden);
    // 11 / 2 in whole numbers is 5.
    EXPECT_EQ(hidden, 5);
}

// Rows are read only within their 200 slots whatever input count arrives: a single row on the
// heap lets the address sanitizer catch a read past it.
TEST(LessonRequest, OutOfRangeInputCountsAreClampedToTheRow)
{
    auto rows = std::make_unique<int32[][kRequestRowSlots]>(1);
    for (int32 slot = 0; slot < kRequestRowSlots; slot++) {
        // Each slot holds its own number, so a value in the message tells which slot it was read
        // from.
        rows[0][slot] = slot;
    }

    BMessage wide;
    BuildLessonRequest(wide, rows.get(), 1, 5000);
    EXPECT_EQ(wide.GetInt32("neurons_in_layer", -1), kMaxRequestInputs);
    EXPECT_EQ(Doubles(wide, "input_values", 0).size(), static_cast<size_t>(kMaxRequestInputs));
    // 199 is the last slot of the row, so the clamped input count still leaves room for the
    // skipped slot and the target.
    EXPECT_EQ(Doubles(wide, "output_values", 0), std::vector<double>{199.0});

    BMessage negative;
    BuildLessonRequest(negative, rows.get(), 1, -4);
    EXPECT_EQ(negative.GetInt32("neurons_in_layer", -1), 0);
    // -4 becomes 0 inputs, and the target then lies in slot 0 + 1 = 1.
    EXPECT_EQ(Doubles(negative, "output_values", 0), std::vector<double>{1.0});
}

TEST(ThinkRequest, CarriesSignatureGenerationAndOneScaledVector)
{
    int32 vector[kRequestRowSlots] = {};
    // Two slots more than the 10 inputs are filled, so that a builder that sends too many would be
    // noticed by the size check.
    for (int32 slot = 0; slot < 12; slot++) {
        vector[slot] = 50000 * (slot + 1);
    }
    // Starts as a lesson with a field of its own; the three fields expected below show that
    // nothing of it remains.
    BMessage request(MSG_LESSON);
    request.AddInt32("neurons_in_layer", 4);
    BuildThinkRequest(request, vector, 10);

    EXPECT_EQ(request.what, MSG_THINK);
    const std::vector<FieldInfo> fields = Fields(request);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "signature_app");
    EXPECT_EQ(fields[0].type, B_STRING_TYPE);
    EXPECT_EQ(fields[1].name, "generation");
    EXPECT_EQ(fields[1].type, B_INT32_TYPE);
    EXPECT_EQ(fields[2].name, "input_values");
    EXPECT_EQ(fields[2].type, B_DOUBLE_TYPE);
    EXPECT_EQ(fields[2].count, 1);
    EXPECT_STREQ(request.GetString("signature_app", ""), "application/x-vnd.Silvaren_Morvane");
    // The default of -1 tells a missing field from a generation that is really 0.
    EXPECT_EQ(request.GetInt32("generation", -1), 0);

    const std::vector<double> inputs = Doubles(request, "input_values", 0);
    ASSERT_EQ(inputs.size(), 10u);
    for (int32 slot = 0; slot < 10; slot++) {
        EXPECT_EQ(inputs[slot], 0.5 * (slot + 1)) << slot;
    }
}

} // namespace
