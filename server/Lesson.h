/*
 * Lesson: a training request in the server's own terms, and the one way the server trains on it.
 *
 * The request decoder fills a Lesson from a message; the evaluation tool fills one straight from
 * a data set. Both then call TrainLesson(), so what is measured offline is what the server does.
 */
#pragma once

#include "Limits.h"
#include "Network.h"

#include <cstdint>

namespace veltrana {

struct Lesson {
    // The request's three values. The defaults are the values the application sends; the
    // network library does not include the protocol's header, so its callers that speak for
    // the application set them from there.
    double learningRate = 0.45;
    double momentum = 0.9;
    double tolerance = 0.01;
    NetworkShape shape;
    TrainingSet set;
};

// The server's training choices on top of the request's three values.
TrainingOptions LessonOptions(const Lesson& lesson, uint64_t seed);

// Trains a network on the lesson. The lesson must have been validated. `report` (the
// caller's; may be null) receives what happened. Training stops early when `cancel` (not
// owned; may be null) turns true, or after `budgetSeconds` of wall-clock time.
Network TrainLesson(const Lesson& lesson, uint64_t seed, TrainingReport* report,
                    const std::atomic<bool>* cancel = nullptr,
                    double budgetSeconds = kTrainingBudgetSeconds);

} // namespace veltrana
