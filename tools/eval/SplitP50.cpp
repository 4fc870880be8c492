/*
 * Deals each subject's repetitions into training and test lists according to a named rule. The
 * choice depends only on the order of the data, with no randomness, so runs can be repeated. The
 * lists hold pointers into the data set, which must therefore outlive the splits and keep its
 * repetitions in place.
 */
#include "SplitP50.h"

#include <algorithm>

namespace eval {

namespace {

constexpr size_t kTestImpostorPatterns = 5;

// The columns are name, owner patterns, impostor subjects and patterns from each of those.
const SplitRule kRules[] = {
    {"p50", 25, 5, 5},
    {"one-impostor-25", 25, 1, 25},
    {"one-impostor-10", 10, 1, 10},
};

} // namespace

bool FindSplitRule(const std::string& name, SplitRule* rule)
{
    for (const SplitRule& r : kRules) {
        if (r.name == name) {
            *rule = r;
            return true;
        }
    }
    return false;
}

std::string SplitRuleNames()
{
    std::string names;
    for (const SplitRule& r : kRules) {
        names += (names.empty() ? "" : ", ") + r.name;
    }
    return names;
}

std::vector<SubjectSplit> SplitSubjects(const KeystrokeData& data, const SplitRule& rule)
{
    const size_t count = data.subjects.size();
    // Zero subjects are handled apart because count - 1 would wrap around in size_t. With 10
    // subjects and a limit of 5, k is min(5, 9 / 2) = 4, which leaves 5 subjects unseen.
    const size_t k = count == 0 ? 0 : std::min(rule.impostorSubjects, (count - 1) / 2);
    std::vector<SubjectSplit> splits;
    for (size_t s = 0; s < count; s++) {
        SubjectSplit split;
        split.subject = static_cast<int>(s);
        const auto& own = data.subjects[s].repetitions;
        for (size_t r = 0; r < std::min(rule.ownerPatterns, own.size()); r++) {
            split.training.push_back({&own[r], 1.0});
        }
        std::vector<bool> inTraining(count, false);
        inTraining[s] = true;
        for (size_t j = 1; j <= k; j++) {
            // With 10 subjects and k = 4, subject 8 is trained against 9, 0, 1 and 2. As k is
            // below count, the walk does not come back to s.
            size_t other = (s + j) % count;
            inTraining[other] = true;
            const auto& reps = data.subjects[other].repetitions;
            for (size_t r = 0; r < std::min(rule.impostorPatterns, reps.size()); r++) {
                split.training.push_back({&reps[r], 0.0});
            }
        }
        // Of 5 repetitions the last 3 are tested, from index 2. They stay apart from the training
        // patterns as long as the owner has at least twice ownerPatterns repetitions.
        for (size_t r = own.size() / 2; r < own.size(); r++) {
            split.genuine.push_back(&own[r]);
        }
        for (size_t other = 0; other < count; other++) {
            if (inTraining[other]) {
                continue;
            }
            const auto& reps = data.subjects[other].repetitions;
            for (size_t r = 0; r < std::min(kTestImpostorPatterns, reps.size()); r++) {
                split.impostors.push_back(&reps[r]);
            }
        }
        splits.push_back(std::move(split));
    }
    return splits;
}

std::vector<SubjectSplit> SplitP50(const KeystrokeData& data)
{
    SplitRule rule;
    // The result needs no check, since "p50" is in kRules.
    FindSplitRule("p50", &rule);
    return SplitSubjects(data, rule);
}

KeystrokeData SubjectRange(const KeystrokeData& data, size_t first, size_t count)
{
    KeystrokeData out;
    out.keys = data.keys;
    // `first` is limited before the subtraction below, which could otherwise wrap around: of 10
    // subjects, first 8 and count 5 give the last 2.
    first = std::min(first, data.subjects.size());
    count = std::min(count, data.subjects.size() - first);
    out.subjects.assign(data.subjects.begin() + static_cast<std::ptrdiff_t>(first),
                        data.subjects.begin() + static_cast<std::ptrdiff_t>(first + count));
    return out;
}

} // namespace eval
