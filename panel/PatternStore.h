/*
 * The pattern store: the one process-wide record of the current recording, the stored
 * patterns, the test vector, the counts and the cursors.
 *
 * Every field is zero at start and only the main window's thread touches it, so nothing is
 * locked. The arrays are fixed and sized for the largest case: 100 keys in an entry, 200 slots
 * in a row (199 timing values and the target), 50 rows.
 *
 * A recorded time is the low 32 bits of an event time in microseconds; every hold time and
 * latency is the difference of two such values in 32-bit arithmetic that wraps around, which is
 * exact whenever the real difference is under 2^31 microseconds.
 */
#pragma once

#include <SupportDefs.h>

inline constexpr int32 kMaxKeys = 100;
inline constexpr int32 kRowSlots = 200;
inline constexpr int32 kMaxPatterns = 50;

struct PatternStore {
    // The recording, filled by the key recorder and emptied after every "Add Entry" and on
    // "Clear Entry". Slots from a (press, key code) and from b (release) on hold 0.
    int32 store_press_key[kMaxKeys];
    int32 current_type[kMaxKeys];
    int32 store_release_key[kMaxKeys];
    int32 a; // recorded key-downs, 0 to 100
    int32 b; // recorded key-ups, 0 to 100
    int32 just_key_down;
    int32 just_key_up;
    int64 press_time_first_key;
    int64 release_time_first_key;
    // Key-downs that a held key repeated in the recording; they are not recorded as presses,
    // and an entry with any is refused.
    int32 repeated_keys;

    // The stored patterns: row k holds a timing vector from slot 0 and its target right
    // behind it (1 for the user, 0 for an impostor).
    int32 learning_diagraph[kMaxPatterns][kRowSlots];
    int32 number_of_scheme;    // stored patterns, at most 50
    int32 number_of_impostors; // of which labelled impostor
    int32 y;                   // row of the next pattern; number_of_scheme between operations
    // The latest test vector, laid out like a row but without a target.
    int32 testing_diagraph[kRowSlots];
    // 1 while testing_diagraph holds an entry added since the last test or clear; a test is
    // sent only then, so that no entry is tested twice and an empty row is never tested.
    int32 fresh_test_entry;
    // Key codes of the reference entry, then zeros.
    int32 original_pattern[kMaxKeys];
    // Network inputs, 2n - 2, of the latest entry of n keys that passed the length rule;
    // 0 after a full clear.
    int32 nombre_neurones_entree;
    // Network inputs, 2n - 2, of the reference entry, which every stored row shares; set when
    // the reference is set, 0 after a full clear.
    int32 reference_inputs;
    int32 z; // next slot of a vector; 0 between operations
    int32 i; // key cursor while an operation walks the recording
};

// The store itself, zero at start, for the life of the process.
extern PatternStore pattern_store;

// Writes the timing vector of a recording into out and returns the number of values written.
// out[0] is the hold time of key 0, R[0] - P[0]; then for k = 1, 2, ... while k < 100 and
// press[k] is not 0, the hold time R[k] - P[k] and the latency P[k] - R[k - 1]. An entry of n
// keys gives 2n - 1 values. press and release hold 100 slots each; out holds at least 199.
// The differences wrap around in 32 bits.
int32 BuildTimingVector(const int32* press, const int32* release, int32* out);
