#include "SplitP50.h"

#include <algorithm>

namespace eval {

namespace {

constexpr size_t kOwnerPatterns = 25;
constexpr size_t kImpostorPatterns = 5;
constexpr size_t kMaxImpostorSubjects = 5;

} // namespace

std::vector<SubjectSplit> SplitP50(const KeystrokeData& data)
{
    const size_t count = data.subjects.size();
    const size_t k = std::min(kMaxImpostorSubjects, (count - 1) / 2);
    std::vector<SubjectSplit> splits;
    for (size_t s = 0; s < count; s++) {
        SubjectSplit split;
        split.subject = static_cast<int>(s);
        const auto& own = data.subjects[s].repetitions;
        for (size_t r = 0; r < std::min(kOwnerPatterns, own.size()); r++) {
            split.training.push_back({&own[r], 1.0});
        }
        std::vector<bool> inTraining(count, false);
        inTraining[s] = true;
        for (size_t j = 1; j <= k; j++) {
            size_t other = (s + j) % count;
            inTraining[other] = true;
            const auto& reps = data.subjects[other].repetitions;
            for (size_t r = 0; r < std::min(kImpostorPatterns, reps.size()); r++) {
                split.training.push_back({&reps[r], 0.0});
            }
        }
        for (size_t r = own.size() / 2; r < own.size(); r++) {
            split.genuine.push_back(&own[r]);
        }
        for (size_t other = 0; other < count; other++) {
            if (inTraining[other]) {
                continue;
            }
            const auto& reps = data.subjects[other].repetitions;
            for (size_t r = 0; r < std::min(kImpostorPatterns, reps.size()); r++) {
                split.impostors.push_back(&reps[r]);
            }
        }
        splits.push_back(std::move(split));
    }
    return splits;
}

} // namespace eval
