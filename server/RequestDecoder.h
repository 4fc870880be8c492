/*
 * RequestDecoder: turns the protocol's two requests into the server's own terms, or says why not.
 *
 * Every check the server makes on a request lives here: the presence and type of each field,
 * the layer sizes against the item sizes, values within the range a recorded entry can have
 * (Limits.h; in a lesson every hold time, at slot 0 and at each odd slot, must also be
 * positive), at least one pattern of each class, and the limits that keep one request from
 * tying the server up. A refusal carries two texts:
 * a short one for the reply's "GetIt" and one for MSG_SERVER_ERROR's "VeltranaErr" that also
 * tells the user what to do.
 */
#pragma once

#include "Lesson.h"
#include "Limits.h"

#include <string>
#include <vector>

class BMessage;

namespace veltrana {

struct Refusal {
    std::string reply;  // For "GetIt": what was wrong.
    std::string advice; // For "VeltranaErr": what was wrong and what to do.
};

struct ThinkRequest {
    std::vector<double> values;
    int32_t generation = 0;
};

// Both decoders first set `signature` to the application to notify, from "signature_app", or
// to an empty string when the field is missing, mistyped or not an application signature; it
// is set whether or not the request is refused, so that a refusal can be notified too.

// Fills the lesson from a MSG_LESSON request; false with the refusal otherwise.
bool DecodeLesson(const BMessage& request, std::string* signature, Lesson* lesson,
                  Refusal* refusal);

// Fills the test vector from a MSG_THINK request; false with the refusal otherwise. The vector's
// length is checked against the trained network by the caller.
bool DecodeThink(const BMessage& request, std::string* signature, ThinkRequest* think,
                 Refusal* refusal);

} // namespace veltrana
