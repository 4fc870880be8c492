/*
 * Builders of the two requests the application sends to the neural-network server.
 *
 * They are pure: they read the timing values they are given and fill a message, field by field
 * in the protocol's order, and touch no other state. The control panel's "Execute" handler and
 * the evaluation tool both use them, so that both speak exactly the same protocol.
 *
 * Timing values are int32 microseconds; each travels as a double divided by INPUT_SCALE, in
 * "raw double" items (one block of consecutive doubles per item). Targets travel unscaled.
 */
#pragma once

#include <SupportDefs.h>

class BMessage;

// Slots of one stored row or of the test vector.
inline constexpr int32 kRequestRowSlots = 200;
// The most inputs a request can carry: the slots of a row minus the last latency and the
// target.
inline constexpr int32 kMaxRequestInputs = kRequestRowSlots - 2;

// Replaces out with a MSG_LESSON training request: the learning rate, the momentum term, the
// tolerance, the application's signature, the three layer sizes (inputs, inputs / 2, 1), then
// for each of the rowCount rows alternately one "input_values" item (slots 0 to inputs - 1,
// scaled) and one "output_values" item (slot inputs + 1, the target, unscaled). Slot inputs,
// the last latency of the entry, is sent in neither field. rows is not kept. inputs is clamped
// to 0 ... kMaxRequestInputs and rowCount to 0 or more, so no slot past a row is read.
void BuildLessonRequest(BMessage& out, const int32 (*rows)[kRequestRowSlots], int32 rowCount,
                        int32 inputs);

// Replaces out with a MSG_THINK test request: the application's signature, "generation" 0 and
// one "input_values" item with vector[0] to vector[inputs - 1], scaled. vector holds
// kRequestRowSlots values and is not kept; inputs is clamped to 0 ... kRequestRowSlots.
void BuildThinkRequest(BMessage& out, const int32* vector, int32 inputs);
