/*
 * Turns a lesson into training options, leaving those it does not set at their defaults, and
 * passes them to Network::Train with its shape and patterns.
 */
#include "Lesson.h"

namespace veltrana {

TrainingOptions LessonOptions(const Lesson& lesson, uint64_t seed)
{
    TrainingOptions options;
    options.learningRate = lesson.learningRate;
    options.momentum = lesson.momentum;
    options.tolerance = lesson.tolerance;
    options.seed = seed;
    return options;
}

Network TrainLesson(const Lesson& lesson, uint64_t seed, TrainingReport* report,
                    const std::atomic<bool>* cancel, double budgetSeconds)
{
    TrainingOptions options = LessonOptions(lesson, seed);
    options.cancel = cancel;
    // Network::Train makes a deadline of this only when it is above zero.
    options.timeBudgetSeconds = budgetSeconds;
    return Network::Train(lesson.shape, lesson.set, options, report);
}

} // namespace veltrana
