/*
 * PatternStore: what the control panel records and keeps. The recording of the entry being
 * typed, the stored patterns with their targets and counts, the test vector and the reference
 * entry.
 *
 * The control panel (DorrikView) owns one for its whole life; it is empty when made and
 * nothing in it is allocated. The arrays are fixed and sized for the largest case: 100 keys in
 * an entry, 200 slots in a row (199 timing values and the target), 50 rows.
 *
 * Thread. The store belongs to its owner's window: it is used in the window's thread, which
 * holds the window's lock while it handles a message, or by a thread that holds that lock
 * while the window's thread waits for it (the kit's rule for a window's views). So nothing in
 * it is locked. Every method checks the rule with BKIT_ASSERT_CONTRACT: debug and sanitizer
 * builds abort on a call from a thread that does not hold the window's lock; release builds
 * compile the check away. A store whose owner is in no window yet, and a copy (which has no
 * owner), are used by whoever holds them.
 *
 * Times. A recorded time is the low 32 bits of an event time in microseconds; every hold time
 * and latency is the difference of two such values in 32-bit arithmetic that wraps around,
 * which is exact whenever the real difference is under 2^31 microseconds. A press slot of 0
 * marks the end of the entry, so a press time whose low 32 bits are 0 is kept as 1.
 */
#pragma once

#include <SupportDefs.h>

class BHandler;

inline constexpr int32 kMaxKeys = 100;
inline constexpr int32 kRowSlots = 200;
inline constexpr int32 kMaxPatterns = 50;

class PatternStore {
public:
    // A timing vector from slot 0; in a stored row its target comes right behind it (1 for the
    // user, 0 for an impostor) and the slots after that hold 0.
    using Row = int32[kRowSlots];

    // An empty store of owner's window. owner is not owned; it outlives the store (it owns it),
    // and it may be in no window yet. Null makes a store of no window.
    explicit PatternStore(const BHandler* owner = nullptr);
    // A copy has the same contents and no owner.
    PatternStore(const PatternStore& other);
    // Copies the contents; the store keeps its own owner.
    PatternStore& operator=(const PatternStore& other);
    // Whether the two hold the same contents, whoever owns them.
    bool operator==(const PatternStore& other) const;

    // The recording. Slots from PressCount() on (press times and key codes) and from
    // ReleaseCount() on (release times) hold 0.
    int32 PressCount() const;
    int32 ReleaseCount() const;
    // True once 100 key-downs are recorded.
    bool RecordingIsFull() const;
    int32 PressTime(int32 slot) const;
    int32 ReleaseTime(int32 slot) const;
    int32 KeyCode(int32 slot) const;
    // The key codes of the latest key-down and key-up messages, the Enter key included, and
    // the full times of the latest recorded key-down and key-up.
    void NoteKeyDown(int32 key);
    void NoteKeyUp(int32 key);
    int32 LatestKeyDown() const;
    int32 LatestKeyUp() const;
    bigtime_t LatestPressTime() const;
    bigtime_t LatestReleaseTime() const;
    // Records a key-down in the next press slot; false, recording nothing, once 100 are held.
    bool RecordPress(int32 key, bigtime_t when);
    // Records a key-up in the next release slot, which pairs it with the press of the same
    // position; false, recording nothing, when every recorded press has its release.
    bool RecordRelease(bigtime_t when);
    // Key-downs that a held key repeated: not recorded as presses; an entry with any is refused.
    void CountRepeatedKey();
    int32 RepeatedKeys() const;
    // Empties the recording and its repeats; the latest key codes and full times stay.
    void ResetRecording();

    // Network inputs: 2n - 2 for the latest entry of n keys that passed the length rule, 0
    // after ClearPatterns. CountInputs sets it from the recording.
    void CountInputs();
    int32 InputCount() const;

    // The reference entry, which every stored pattern repeats key for key. TakeReference makes
    // the recording's key codes (then zeros) the reference and the input count its input
    // count, which every stored row shares. ClearPatterns sets that count back to 0 and leaves
    // the key codes for the next reference to replace.
    void TakeReference();
    bool RecordingMatchesReference() const;
    // kMaxKeys key codes.
    const int32* ReferenceKeys() const;
    int32 ReferenceInputCount() const;

    // The stored patterns, in the order stored, the user's and the impostors' together.
    int32 PatternCount() const;
    int32 ImpostorCount() const;
    bool IsFull() const;
    // kMaxPatterns rows; rows from PatternCount() on hold 0.
    const Row* Rows() const;
    // Writes the recording's timing vector and the target into the next row and counts the
    // pattern; false, changing nothing, when the store is full.
    bool StoreLearningEntry(bool impostor);
    // Empties every row and sets the counts, the input count and the reference's input count
    // to 0. The reference's key codes and the test vector stay.
    void ClearPatterns();
    // The row and the slot that the next write fills: between operations the next row is
    // PatternCount() and the next slot 0.
    int32 NextRow() const;
    int32 NextSlot() const;

    // The test vector: the timing vector of the latest test entry, laid out like a row but
    // without a target. A new test entry writes it from slot 0 and leaves later slots as they
    // were. It is fresh from then until it is tested or discarded: only a fresh entry is
    // tested, so that no entry is tested twice and an empty row never is.
    void StoreTestEntry();
    const int32* TestVector() const;
    bool HasFreshTestEntry() const;
    // Zeroes the test vector, which is no longer fresh.
    void DiscardTestEntry();

private:
    // Aborts in debug builds when the calling thread may not use the store.
    void CheckCaller() const;
    bool CallerMayUse() const;
    // Writes the recording's timing vector into vector from slot 0 and leaves the next slot
    // behind it.
    void WriteTimingVector(int32* vector);

    // The contents. The names are the application's own for this state.
    struct Storage {
        // The recording.
        int32 store_press_key[kMaxKeys];
        int32 current_type[kMaxKeys];
        int32 store_release_key[kMaxKeys];
        int32 recorded_presses;
        int32 recorded_releases;
        int32 just_key_down;
        int32 just_key_up;
        int64 press_time_first_key;
        int64 release_time_first_key;
        int32 repeated_keys;
        // The patterns, the test vector and the reference.
        int32 learning_diagraph[kMaxPatterns][kRowSlots];
        int32 number_of_scheme;
        int32 number_of_impostors;
        int32 testing_diagraph[kRowSlots];
        int32 fresh_test_entry;
        int32 original_pattern[kMaxKeys];
        int32 nombre_neurones_entree;
        int32 reference_inputs;
        // The write cursors.
        int32 next_row;
        int32 next_slot;

        bool operator==(const Storage&) const = default;
    };

    const BHandler* fOwner;
    Storage fStored{};
};

// Writes the timing vector of a recording into out and returns the number of values written.
// out[0] is the hold time of key 0, R[0] - P[0]; then for k = 1, 2, ... while k < 100 and
// press[k] is not 0, the hold time R[k] - P[k] and the latency P[k] - R[k - 1]. An entry of n
// keys gives 2n - 1 values. press and release hold 100 slots each; out holds at least 199.
// The differences wrap around in 32 bits.
int32 BuildTimingVector(const int32* press, const int32* release, int32* out);
