// Feeds arbitrary requests to the server's request decoder. With the first byte even, the rest
// is a flattened message, as a socket hands it over; with it odd, the rest chooses the fields
// of a training or test request (which fields are there, their types, counts and values), so
// that the checks past the message format are reached. A request the decoder accepts must keep
// every bound it promises.
#include <RequestDecoder.h>
#include <ServiceProtocol.h>

#include <Message.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace veltrana;

namespace {

// Reads the fuzzer's bytes in order; zeros once they run out.
class Bytes {
public:
    // Keeps only a pointer into the fuzzer's buffer, so a Bytes must not outlive the call that
    // supplied it.
    Bytes(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
    uint8_t Byte() { return fAt < fSize ? fData[fAt++] : 0; }
    // Assembles a T from its raw bytes in the machine's own order. When fewer than sizeof(T) bytes
    // remain, the rest of raw is zero; on a little-endian machine a single last byte of 5 read as
    // an int32 gives 5.
    template <typename T> T Value()
    {
        T value{};
        uint8_t raw[sizeof(T)] = {};
        for (uint8_t& b : raw)
            b = Byte();
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
    bool Empty() const { return fAt >= fSize; }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fAt = 0;
};

// A double that is often one the decoder takes, sometimes anything at all.
double Number(Bytes* in)
{
    // Exhausted input picks case 0 and so yields 0.0.
    switch (in->Byte() % 4) {
    case 0:
        return in->Value<double>();
    case 1:
        return in->Value<int32>() / INPUT_SCALE;
    case 2:
        // Steps of 0.01 from 0 to 1.99, which land on both sides of the limit of 1.0 that Check
        // holds momentum and tolerance to; a byte of 150 gives 1.5.
        return (in->Byte() % 200) / 100.0;
    default:
        return static_cast<double>(in->Value<int16>()) / 1000.0;
    }
}

void AddField(BMessage* message, const char* name, Bytes* in)
{
    const int count = in->Byte() % 4;
    const int kind = in->Byte() % 5;
    // Kind 0 adds one double even when the count is 0, while the other kinds then leave the field
    // out. Bytes 4 and 5 give count 0 and kind 0, hence one value.
    for (int i = 0; i < count || (i == 0 && kind == 0); i++) {
        switch (kind) {
        case 0:
        case 1:
            message->AddDouble(name, Number(in));
            break;
        case 2:
            message->AddInt32(name, in->Value<int16>());
            break;
        case 3:
            message->AddString(name, (in->Byte() & 1) ? CLIENT_SIGNATURE : "application/");
            break;
        default:
            message->AddBool(name, in->Byte() & 1);
            break;
        }
    }
}

void AddDoubles(BMessage* message, const char* name, Bytes* in, size_t count)
{
    std::vector<double> values(count);
    for (double& v : values)
        v = Number(in);
    // All the values go in as one data item, its size given in bytes. One selector value in eight
    // labels the same bytes as int32, to try the type check; exhausted input also takes that
    // branch.
    message->AddData(name, (in->Byte() % 8) == 0 ? B_INT32_TYPE : B_RAW_TYPE, values.data(),
                     static_cast<ssize_t>(values.size() * sizeof(double)));
}

BMessage Build(Bytes* in)
{
    BMessage message((in->Byte() & 1) ? MSG_LESSON : MSG_THINK);
    // One bit for each optional field, so every combination of present and absent fields can
    // occur.
    const uint8_t present = in->Byte();
    if (present & 1)
        AddField(&message, FIELD_LEARNING_RATE, in);
    if (present & 2)
        AddField(&message, FIELD_MOMENTUM_TERM, in);
    if (present & 4)
        AddField(&message, FIELD_TOLERANCE, in);
    if (present & 8)
        message.AddString(FIELD_SIGNATURE_APP, (in->Byte() & 1) ? CLIENT_SIGNATURE : "morvane");
    // Drawn even when the layer field is left out, because the value counts below are multiples of
    // these sizes. The braces read the bytes left to right: 1 to 16 inputs, 1 to 16 hidden, 1 or 2
    // outputs.
    const int32 layers[3] = {1 + in->Byte() % 16, 1 + in->Byte() % 16, 1 + in->Byte() % 2};
    if (present & 16) {
        // Usually the three layers, but one selector value in four gives 0 to 4 entries, so that a
        // wrong layer count is tried too.
        const int count = (in->Byte() & 3) == 0 ? in->Byte() % 5 : 3;
        for (int i = 0; i < count; i++)
            message.AddInt32(FIELD_NEURONS_IN_LAYER, i < 3 ? layers[i] : 1);
    }
    const size_t patterns = 1 + in->Byte() % 6;
    // The count normally fits the layers: 3 patterns of 4 inputs make 12 values. One selector
    // value in four replaces it with any count from 0 to 255, which may be no whole number of
    // rows.
    if (present & 32)
        AddDoubles(&message, FIELD_INPUT_VALUES, in,
                   (in->Byte() & 3) == 0 ? in->Byte() : patterns * static_cast<size_t>(layers[0]));
    if (present & 64)
        AddDoubles(&message, FIELD_OUTPUT_VALUES, in,
                   (in->Byte() & 3) == 0 ? in->Byte() : patterns * static_cast<size_t>(layers[2]));
    if (present & 128)
        AddField(&message, FIELD_GENERATION, in);
    return message;
}

// Runs both decoders on the same request, whatever its message code. Each may refuse, but must
// then fill in both the reply and the advice; a broken rule aborts, which the fuzzer records as a
// crash.
void Check(const BMessage& request)
{
    std::string signature;
    Refusal refusal;
    Lesson lesson;
    if (DecodeLesson(request, &signature, &lesson, &refusal)) {
        const NetworkShape& shape = lesson.shape;
        // The value count must be exactly rows times inputs, so 3 rows of 4 inputs need 12 values.
        // The negated comparisons also catch NaN, which fails every comparison and would slip past
        // a plain "<= 0.0".
        if (shape.inputs < 1 || shape.inputs > kMaxInputs || shape.hidden < 1 ||
            shape.hidden > kMaxHidden || shape.outputs < 1 || shape.outputs > kMaxOutputs ||
            lesson.set.inputs != shape.inputs || lesson.set.Rows() < 1 ||
            lesson.set.Rows() > kMaxPatterns ||
            lesson.set.x.size() != static_cast<size_t>(lesson.set.Rows()) * shape.inputs ||
            !(lesson.learningRate > 0.0) || !(lesson.momentum >= 0.0 && lesson.momentum < 1.0) ||
            !(lesson.tolerance > 0.0 && lesson.tolerance < 1.0))
            std::abort();
        // The finite test is needed beside the magnitude test, since a NaN is not greater than any
        // limit.
        for (double v : lesson.set.x)
            if (!std::isfinite(v) || std::fabs(v) > kMaxInputMagnitude)
                std::abort();
    } else if (refusal.reply.empty() || refusal.advice.empty()) {
        std::abort();
    }
    ThinkRequest think;
    Refusal thinkRefusal;
    if (DecodeThink(request, &signature, &think, &thinkRefusal)) {
        if (think.values.empty() || think.values.size() > static_cast<size_t>(kMaxInputs))
            std::abort();
        for (double v : think.values)
            if (!std::isfinite(v) || std::fabs(v) > kMaxInputMagnitude)
                std::abort();
    } else if (thinkRefusal.reply.empty() || thinkRefusal.advice.empty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no mode to read, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0) {
        BMessage request;
        if (request.Unflatten(reinterpret_cast<const char*>(data + 1),
                              static_cast<ssize_t>(size - 1)) == B_OK)
            Check(request);
        return 0;
    }
    Bytes in(data + 1, size - 1);
    Check(Build(&in));
    return 0;
}
