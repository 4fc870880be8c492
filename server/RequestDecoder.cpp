/*
 * Turns a lesson or test message into a checked Lesson or ThinkRequest, or into a refusal with one
 * text for the reply and one for the user. Both decoders settle the signature first, then read
 * each field through its type and item count before touching the data, and fill a local result
 * that is moved to the caller only after the last check. Order matters in a lesson: the layer
 * sizes fix how long each pattern item must be, so they are bounded before the patterns are read,
 * and the two classes are counted only once the patterns pair up with their targets. The first
 * failed check ends the decoding. No state is kept between calls.
 */
#include "RequestDecoder.h"

#include <ServiceProtocol.h>

#include <Message.h>
#include <TypeConstants.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace veltrana {

namespace {

// For faults in the message's form, which the user cannot cure by typing entries again. Faults in
// the entries carry their own advice instead.
constexpr const char* kUpdateAdvice =
    "The application sent a request the server cannot read; update the application or "
    "report the problem.";

// Returns false in every case, so that a check can refuse and leave in one statement. The text in
// `what` must come without a final period, since ". " is put between it and the advice.
bool Refuse(Refusal* refusal, const std::string& what, const std::string& advice)
{
    refusal->reply = "[ERROR] " + what;
    refusal->advice = what + ". " + advice;
    return false;
}

// A number as people write it: 0.45, 20, 1e-05.
std::string Number(double value)
{
    // %g keeps six significant digits, so 0.1234567 becomes "0.123457"; even the longest result,
    // such as "-1.79769e-308", fits the buffer with room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool Malformed(Refusal* refusal, const std::string& what)
{
    return Refuse(refusal, what, kUpdateAdvice);
}

// One double field with exactly one item.
bool FindSingleDouble(const BMessage& request, const char* name, double* value, Refusal* refusal)
{
    type_code type = 0;
    int32 count = 0;
    // GetInfo is asked before the data is read, so that a missing field and one of the wrong type
    // or count get different messages.
    if (request.GetInfo(name, &type, &count) != B_OK) {
        return Malformed(refusal, std::string("The request has no \"") + name + "\" field");
    }
    if (type != B_DOUBLE_TYPE || count != 1) {
        return Malformed(refusal, std::string("The \"") + name + "\" field is not a single double");
    }
    const void* data = nullptr;
    ssize_t size = 0;
    if (request.FindData(name, B_DOUBLE_TYPE, 0, &data, &size) != B_OK ||
        size != static_cast<ssize_t>(sizeof(double))) {
        return Malformed(refusal, std::string("The \"") + name + "\" field is not a single double");
    }
    // The data pointer leads into the message's own storage; copying the bytes out makes no
    // assumption about its alignment.
    std::memcpy(value, data, sizeof(double));
    if (!std::isfinite(*value)) {
        return Malformed(refusal, std::string("The \"") + name + "\" value is not a finite number");
    }
    return true;
}

// Whether a value lies in the range a recorded entry can have.
bool InRange(double value)
{
    // The bound itself is allowed and negative values pass down to its negative; a NaN compares
    // false and so counts as out of range.
    return std::fabs(value) <= kMaxInputMagnitude;
}

// The items of a raw-doubles field: count items of exactly `width` doubles, all finite,
// appended to out. With `timings`, the values must also be in range and every hold time
// (slot 0 and each odd slot) positive.
bool FindBlocks(const BMessage& request, const char* name, int width, bool timings, int32* count,
                std::vector<double>* out, Refusal* refusal)
{
    type_code type = 0;
    // A missing field is no error here but counts as zero items. DecodeLesson then tells a lesson
    // without patterns (both counts zero) from one where only one side is missing.
    if (request.GetInfo(name, &type, count) != B_OK) {
        *count = 0;
        return true;
    }
    if (type != B_DOUBLE_TYPE) {
        return Malformed(refusal, std::string("The \"") + name + "\" field is not of doubles");
    }
    // Each item is one whole pattern, so its size must match exactly: with a width of 5, every
    // item must hold 40 bytes.
    const size_t bytes = static_cast<size_t>(width) * sizeof(double);
    for (int32 i = 0; i < *count; i++) {
        const void* data = nullptr;
        ssize_t size = 0;
        if (request.FindData(name, B_DOUBLE_TYPE, i, &data, &size) != B_OK) {
            return Malformed(refusal, std::string("Item ") + std::to_string(i) + " of \"" + name +
                                          "\" cannot be read");
        }
        if (static_cast<size_t>(size) != bytes) {
            return Malformed(refusal, std::string("Item ") + std::to_string(i) + " of \"" + name +
                                          "\" holds " + std::to_string(size) +
                                          " bytes where the layer sizes ask for " +
                                          std::to_string(bytes));
        }
        // Items are laid end to end, so value k of item r ends up at r * width + k; with a width
        // of 5, item 2 starts at index 10. On a refusal `out` keeps what was appended so far,
        // which does no harm as the caller drops its local lesson.
        size_t at = out->size();
        out->resize(at + width);
        std::memcpy(out->data() + at, data, bytes);
        for (size_t k = at; k < out->size(); k++) {
            if (!std::isfinite((*out)[k])) {
                return Refuse(refusal,
                              std::string("Item ") + std::to_string(i) + " of \"" + name +
                                  "\" holds a value that is not a finite number",
                              "Clear all entries and record them again.");
            }
            // The slot counts from the start of this item, not of the whole vector: with a width
            // of 5, index 7 is slot 2 of item 1. In such an item slots 0, 1 and 3 are hold times
            // and must be above zero, while slots 2 and 4 may be zero or negative.
            const size_t slot = k - at;
            const bool hold = slot == 0 || slot % 2 == 1;
            if (timings && (!InRange((*out)[k]) || (hold && !((*out)[k] > 0.0)))) {
                return Refuse(refusal,
                              std::string("Item ") + std::to_string(i) + " of \"" + name +
                                  "\" holds a timing value no recorded entry can have",
                              "Clear all entries and record them again.");
            }
        }
    }
    return true;
}

// The application to notify, from "signature_app"; false when the field is missing, mistyped
// or not an application signature (it is then left empty).
bool DecodeSignature(const BMessage& request, std::string* signature)
{
    // Cleared before anything can fail, so the caller never sees a signature left from an earlier
    // use.
    signature->clear();
    const char* text = nullptr;
    if (request.FindString(FIELD_SIGNATURE_APP, &text) != B_OK || text == nullptr) {
        return false;
    }
    // Something must follow the 12 characters of the prefix, so lengths from 13 to 255 are
    // accepted.
    size_t length = std::strlen(text);
    if (length <= std::strlen("application/") || length > 255 ||
        std::strncmp(text, "application/", 12) != 0) {
        return false;
    }
    *signature = text;
    return true;
}

} // namespace

// The lesson is built in a local and handed over at the end, so a refusal leaves the caller's
// lesson as it was.
bool DecodeLesson(const BMessage& request, std::string* signature, Lesson* lesson, Refusal* refusal)
{
    // The result is only noted here and acted on after the three training numbers, so a request
    // with both a bad number and no signature is refused for the number.
    const bool named = DecodeSignature(request, signature);
    Lesson out;
    if (!FindSingleDouble(request, FIELD_LEARNING_RATE, &out.learningRate, refusal) ||
        !FindSingleDouble(request, FIELD_MOMENTUM_TERM, &out.momentum, refusal) ||
        !FindSingleDouble(request, FIELD_TOLERANCE, &out.tolerance, refusal)) {
        return false;
    }
    // Beyond these bounds the training diverges and its network is unusable.
    const std::string stable = "Send the lesson again with a learning rate above 0 and at most " +
                               Number(kMaxLearningRate) + " and a momentum term from 0 to " +
                               Number(kMaxMomentum) +
                               ", where the training stays stable (the application sends " +
                               Number(LEARNING_RATE) + " and " + Number(MOMENTUM_TERM) + ").";
    // Zero is refused here, while a momentum term of zero is accepted below.
    if (!(out.learningRate > 0.0 && out.learningRate <= kMaxLearningRate)) {
        return Refuse(refusal,
                      "The learning rate " + Number(out.learningRate) +
                          " is out of bounds: the training is stable above 0 up to " +
                          Number(kMaxLearningRate),
                      stable);
    }
    if (!(out.momentum >= 0.0 && out.momentum <= kMaxMomentum)) {
        return Refuse(refusal,
                      "The momentum term " + Number(out.momentum) +
                          " is out of bounds: the training is stable from 0 up to " +
                          Number(kMaxMomentum),
                      stable);
    }
    if (!(out.tolerance > 0.0 && out.tolerance < 1.0)) {
        return Malformed(refusal, "The tolerance must lie between 0 and 1, both excluded");
    }
    if (!named) {
        return Malformed(refusal, "The request names no application signature to answer");
    }

    type_code type = 0;
    int32 layers = 0;
    if (request.GetInfo(FIELD_NEURONS_IN_LAYER, &type, &layers) != B_OK) {
        return Malformed(refusal, "The request has no \"neurons_in_layer\" field");
    }
    if (type != B_INT32_TYPE || layers != 3) {
        return Malformed(refusal, "\"neurons_in_layer\" must hold three int32 layer sizes");
    }
    // The sizes start at 0, below the least allowed size, so one that could not be read is refused
    // by the limits check.
    int32 sizes[3] = {0, 0, 0};
    for (int32 i = 0; i < 3; i++) {
        request.FindInt32(FIELD_NEURONS_IN_LAYER, i, &sizes[i]);
    }
    const int32 limits[3] = {kMaxInputs, kMaxHidden, kMaxOutputs};
    const char* names[3] = {"input", "hidden", "output"};
    for (int i = 0; i < 3; i++) {
        if (sizes[i] < 1 || sizes[i] > limits[i]) {
            // An input size below 1 is put to the user as a matter of what was typed; any other
            // size outside its limits is treated as a malformed request.
            if (i == 0 && sizes[i] < 1) {
                return Refuse(refusal, "The training request has no input values per pattern",
                              "Type a word of more than 5 characters for every entry, then "
                              "press Execute.");
            }
            return Malformed(refusal, std::string("The ") + names[i] + " layer size " +
                                          std::to_string(sizes[i]) + " is outside 1 to " +
                                          std::to_string(limits[i]));
        }
    }
    out.shape = {sizes[0], sizes[1], sizes[2]};
    out.set.inputs = sizes[0];
    out.set.outputs = sizes[2];

    int32 inputCount = 0;
    int32 outputCount = 0;
    if (!FindBlocks(request, FIELD_INPUT_VALUES, sizes[0], true, &inputCount, &out.set.x,
                    refusal) ||
        !FindBlocks(request, FIELD_OUTPUT_VALUES, sizes[2], false, &outputCount, &out.set.y,
                    refusal)) {
        return false;
    }
    // This must come before the comparison of the counts: two zeros are equal and would go on to
    // be reported as "All 0 patterns are impostor entries".
    if (inputCount == 0 && outputCount == 0) {
        return Refuse(refusal, "The training request holds no patterns",
                      "Add entries of your own and impostor entries, then press Execute.");
    }
    // Pattern r is paired with target r by position alone, so equal counts are what makes the
    // pairing valid. From here on either count stands for both.
    if (inputCount != outputCount) {
        return Malformed(refusal, "The request holds " + std::to_string(inputCount) +
                                      " input patterns but " + std::to_string(outputCount) +
                                      " targets");
    }
    if (inputCount > kMaxPatterns) {
        return Malformed(refusal, "The request holds more than " + std::to_string(kMaxPatterns) +
                                      " patterns");
    }
    // A pattern counts as the user's when its first output target is above 0.5; further outputs
    // are only checked for range. First targets of 1, 0 and 1 give 2 owners out of 3 and pass,
    // while 0, 0 and 0 give none and are refused.
    int owners = 0;
    for (int32 r = 0; r < outputCount; r++) {
        for (int32 k = 0; k < sizes[2]; k++) {
            double t = out.set.y[static_cast<size_t>(r) * sizes[2] + k];
            if (!(t >= 0.0 && t <= 1.0)) {
                return Malformed(refusal, "Target " + std::to_string(r) + " lies outside 0 to 1");
            }
        }
        owners += out.set.y[static_cast<size_t>(r) * sizes[2]] > 0.5 ? 1 : 0;
    }
    if (owners == 0 || owners == outputCount) {
        return Refuse(refusal,
                      std::string("All ") + std::to_string(outputCount) + " patterns are " +
                          (owners == 0 ? "impostor entries" : "entries of the user") +
                          "; training needs both kinds",
                      "Add entries of your own and entries with \"Impostors\" checked, then "
                      "press Execute.");
    }
    *lesson = std::move(out);
    return true;
}

bool DecodeThink(const BMessage& request, std::string* signature, ThinkRequest* think,
                 Refusal* refusal)
{
    // Unlike in a lesson, a missing signature is refused at once, before any other field is looked
    // at.
    if (!DecodeSignature(request, signature)) {
        return Malformed(refusal, "The request names no application signature to answer");
    }
    type_code type = 0;
    int32 count = 0;
    if (request.GetInfo(FIELD_INPUT_VALUES, &type, &count) != B_OK) {
        return Malformed(refusal, "The test request has no \"input_values\" field");
    }
    if (type != B_DOUBLE_TYPE || count != 1) {
        return Malformed(refusal,
                         "\"input_values\" of a test request must be one block of doubles");
    }
    const void* data = nullptr;
    ssize_t size = 0;
    request.FindData(FIELD_INPUT_VALUES, B_DOUBLE_TYPE, 0, &data, &size);
    // The size comes from the message and sets the number of values: 40 bytes make 5 values, 44
    // are refused. It starts at 0, so a read that leaves it unset is refused as well. The casts
    // keep the arithmetic signed, so that a negative size cannot pass as a large one.
    if (size <= 0 || size % static_cast<ssize_t>(sizeof(double)) != 0 ||
        size > static_cast<ssize_t>(kMaxInputs * sizeof(double))) {
        return Malformed(refusal, "The test vector holds " + std::to_string(size) +
                                      " bytes, not a whole number of doubles from 1 to " +
                                      std::to_string(kMaxInputs));
    }
    ThinkRequest out;
    out.values.resize(static_cast<size_t>(size) / sizeof(double));
    std::memcpy(out.values.data(), data, static_cast<size_t>(size));
    for (double v : out.values) {
        if (!std::isfinite(v)) {
            return Refuse(refusal, "The test vector holds a value that is not a finite number",
                          "Type the test entry again.");
        }
        if (!InRange(v)) {
            return Refuse(refusal,
                          "The test vector holds a timing value no recorded entry can have",
                          "Type the test entry again.");
        }
    }
    // The generation is optional and stays 0 when the field is absent, but a field that is present
    // must be a single int32.
    if (request.GetInfo(FIELD_GENERATION, &type, &count) == B_OK) {
        if (type != B_INT32_TYPE || count != 1 ||
            request.FindInt32(FIELD_GENERATION, &out.generation) != B_OK) {
            return Malformed(refusal, "\"generation\" is not a single int32");
        }
    }
    *think = std::move(out);
    return true;
}

} // namespace veltrana
