#include "Requests.h"

#include "ServiceProtocol.h"

#include <Message.h>
#include <TypeConstants.h>

#include <algorithm>
#include <vector>

namespace {

// Fills scratch with the first scratch.size() values of source, each divided by INPUT_SCALE,
// and adds them to message as one raw-double item.
void AddScaledItem(BMessage& message, const int32* source, std::vector<double>& scratch)
{
    for (size_t z = 0; z < scratch.size(); z++) {
        scratch[z] = static_cast<double>(source[z]) / INPUT_SCALE;
    }
    message.AddData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, scratch.data(),
                    static_cast<ssize_t>(scratch.size() * sizeof(double)), true, 1);
}

} // namespace

void BuildLessonRequest(BMessage& out, const int32 (*rows)[kRequestRowSlots], int32 rowCount,
                        int32 inputs)
{
    inputs = std::clamp<int32>(inputs, 0, kMaxRequestInputs);
    rowCount = std::max<int32>(rowCount, 0);

    out.MakeEmpty();
    out.what = MSG_LESSON;
    out.AddDouble(FIELD_LEARNING_RATE, LEARNING_RATE);
    out.AddDouble(FIELD_MOMENTUM_TERM, MOMENTUM_TERM);
    out.AddDouble(FIELD_TOLERANCE, TOLERANCE);
    out.AddString(FIELD_SIGNATURE_APP, CLIENT_SIGNATURE);
    out.AddInt32(FIELD_NEURONS_IN_LAYER, inputs);
    out.AddInt32(FIELD_NEURONS_IN_LAYER, inputs / 2);
    out.AddInt32(FIELD_NEURONS_IN_LAYER, 1);

    // One scratch array serves every row: the message copies each item as it is added.
    std::vector<double> scratch(static_cast<size_t>(inputs));
    for (int32 row = 0; row < rowCount; row++) {
        AddScaledItem(out, rows[row], scratch);
        const double target = static_cast<double>(rows[row][inputs + 1]);
        out.AddData(FIELD_OUTPUT_VALUES, B_DOUBLE_TYPE, &target, sizeof target, true, 1);
    }
}

void BuildThinkRequest(BMessage& out, const int32* vector, int32 inputs)
{
    inputs = std::clamp<int32>(inputs, 0, kRequestRowSlots);

    out.MakeEmpty();
    out.what = MSG_THINK;
    out.AddString(FIELD_SIGNATURE_APP, CLIENT_SIGNATURE);
    out.AddInt32(FIELD_GENERATION, 0);

    std::vector<double> scratch(static_cast<size_t>(inputs));
    AddScaledItem(out, vector, scratch);
}
