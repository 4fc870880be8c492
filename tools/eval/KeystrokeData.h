/*
 * KeystrokeData: a keystroke data set read from CSV, one timing vector per repetition.
 *
 * The CSV has the columns subject, sessionIndex, rep, then for each key H.<key> (hold time)
 * and for each pair of consecutive keys DD.<a>.<b> and UD.<a>.<b> (press to press and release
 * to press), in seconds. The Return key is left out, as the application never records it. Each
 * repetition's press and release times are rebuilt from its hold and release-to-press columns
 * (P0 = 0, R_k = P_k + H_k, P_k+1 = R_k + UD_k,k+1, in microseconds, rounded) and turned into a
 * timing vector by the application's own vector function.
 */
#pragma once

#include <SupportDefs.h>

#include <string>
#include <vector>

namespace eval {

struct Repetition {
    int session = 0;
    int rep = 0;
    // Press and release times in microseconds, one per key.
    std::vector<int32> press;
    std::vector<int32> release;
    // The timing vector of 2n - 1 values.
    std::vector<int32> vector;
};

struct Subject {
    std::string name;
    std::vector<Repetition> repetitions; // In file order.
};

struct KeystrokeData {
    std::vector<std::string> keys; // Key names, Return left out.
    std::vector<Subject> subjects; // In order of first appearance.

    // Network inputs of an entry: 2 * keys - 2.
    int Inputs() const { return 2 * static_cast<int>(keys.size()) - 2; }
};

// Reads the file; false with a reason on any malformed line or a file it cannot use.
bool ReadKeystrokeData(const std::string& path, KeystrokeData* out, std::string* why);

} // namespace eval
