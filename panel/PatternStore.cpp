/*
 * Turns key events into rows of timing values. Presses and releases gather in parallel arrays,
 * BuildTimingVector folds them into hold times and latencies, and the result lands in the next
 * learning row or in the test vector. The caller keeps the order: CountInputs comes before
 * TakeReference, which copies its result, and an entry is stored before ResetRecording wipes the
 * arrays it is built from. Both ways of storing share one slot cursor and set it back to 0.
 */
#include "PatternStore.h"

#include <Handler.h>
#include <Looper.h>
#include <bkit/KitThread.h>

#include <algorithm>
#include <cstring>

namespace {

// The low 32 bits of an event time, as the recording keeps them.
int32 LowBits(bigtime_t when)
{
    // The casts go through unsigned types so that the high bits are dropped modulo 2^32:
    // 4294967301 becomes 5.
    return static_cast<int32>(static_cast<uint32>(static_cast<uint64>(when)));
}

} // namespace

// Inline, so that a release build, where the check is empty, has nothing to call.
inline void PatternStore::CheckCaller() const
{
    BKIT_ASSERT_CONTRACT(CallerMayUse(),
                         "PatternStore is used in its window's thread or with its window locked");
}

bool PatternStore::CallerMayUse() const
{
    // The looper is looked up on every call, because the owner may join a window only after the
    // store is made.
    const BLooper* window = fOwner != nullptr ? fOwner->Looper() : nullptr;
    return window == nullptr || window->IsLocked();
}

PatternStore::PatternStore(const BHandler* owner) : fOwner(owner) {}

PatternStore::PatternStore(const PatternStore& other) : fOwner(nullptr)
{
    // The contents are assigned in the body, not in the initializer list, so that the check runs
    // before the other store is read.
    other.CheckCaller();
    fStored = other.fStored;
}

PatternStore& PatternStore::operator=(const PatternStore& other)
{
    CheckCaller();
    other.CheckCaller();
    fStored = other.fStored;
    return *this;
}

bool PatternStore::operator==(const PatternStore& other) const
{
    CheckCaller();
    other.CheckCaller();
    // Everything in the storage counts, including the latest key codes, full times and write
    // cursors, so stores with equal patterns can still differ.
    return fStored == other.fStored;
}

// The recording.

int32 PatternStore::PressCount() const
{
    CheckCaller();
    return fStored.recorded_presses;
}

int32 PatternStore::ReleaseCount() const
{
    CheckCaller();
    return fStored.recorded_releases;
}

bool PatternStore::RecordingIsFull() const
{
    CheckCaller();
    return fStored.recorded_presses >= kMaxKeys;
}

int32 PatternStore::PressTime(int32 slot) const
{
    CheckCaller();
    // A slot out of range reads as 0, just like an unused one.
    return slot >= 0 && slot < kMaxKeys ? fStored.store_press_key[slot] : 0;
}

int32 PatternStore::ReleaseTime(int32 slot) const
{
    CheckCaller();
    return slot >= 0 && slot < kMaxKeys ? fStored.store_release_key[slot] : 0;
}

int32 PatternStore::KeyCode(int32 slot) const
{
    CheckCaller();
    return slot >= 0 && slot < kMaxKeys ? fStored.current_type[slot] : 0;
}

void PatternStore::NoteKeyDown(int32 key)
{
    CheckCaller();
    fStored.just_key_down = key;
}

void PatternStore::NoteKeyUp(int32 key)
{
    CheckCaller();
    fStored.just_key_up = key;
}

int32 PatternStore::LatestKeyDown() const
{
    CheckCaller();
    return fStored.just_key_down;
}

int32 PatternStore::LatestKeyUp() const
{
    CheckCaller();
    return fStored.just_key_up;
}

bigtime_t PatternStore::LatestPressTime() const
{
    CheckCaller();
    return fStored.press_time_first_key;
}

bigtime_t PatternStore::LatestReleaseTime() const
{
    CheckCaller();
    return fStored.release_time_first_key;
}

bool PatternStore::RecordPress(int32 key, bigtime_t when)
{
    CheckCaller();
    Storage& s = fStored;
    if (s.recorded_presses >= kMaxKeys) {
        return false;
    }
    s.press_time_first_key = when;
    // One microsecond off, once in 2^32 microseconds, rather than an entry cut short.
    const int32 press = LowBits(when);
    s.store_press_key[s.recorded_presses] = press != 0 ? press : 1;
    s.current_type[s.recorded_presses] = key;
    s.recorded_presses++;
    return true;
}

bool PatternStore::RecordRelease(bigtime_t when)
{
    CheckCaller();
    Storage& s = fStored;
    // Releases are matched by order, not by key code, and can never outnumber the presses.
    if (s.recorded_releases >= s.recorded_presses) {
        return false;
    }
    s.release_time_first_key = when;
    s.store_release_key[s.recorded_releases] = LowBits(when);
    s.recorded_releases++;
    return true;
}

void PatternStore::CountRepeatedKey()
{
    CheckCaller();
    fStored.repeated_keys++;
}

int32 PatternStore::RepeatedKeys() const
{
    CheckCaller();
    return fStored.repeated_keys;
}

void PatternStore::ResetRecording()
{
    CheckCaller();
    Storage& s = fStored;
    // The zeros matter beyond tidiness: a leftover press time would lengthen a shorter next entry,
    // and a leftover key code would spoil its comparison with the reference.
    std::fill(std::begin(s.store_press_key), std::end(s.store_press_key), 0);
    std::fill(std::begin(s.store_release_key), std::end(s.store_release_key), 0);
    std::fill(std::begin(s.current_type), std::end(s.current_type), 0);
    s.recorded_presses = 0;
    s.recorded_releases = 0;
    s.repeated_keys = 0;
}

// The input count and the reference.

void PatternStore::CountInputs()
{
    CheckCaller();
    // Six presses give 10, one less than the 11 values in their timing vector. An empty recording
    // would give -2; the panel calls this only after its length check.
    fStored.nombre_neurones_entree = 2 * fStored.recorded_presses - 2;
}

int32 PatternStore::InputCount() const
{
    CheckCaller();
    return fStored.nombre_neurones_entree;
}

void PatternStore::TakeReference()
{
    CheckCaller();
    Storage& s = fStored;
    // The unused zero slots are copied too, so the reference carries its length as well as its
    // keys.
    std::copy(std::begin(s.current_type), std::end(s.current_type), s.original_pattern);
    s.reference_inputs = s.nombre_neurones_entree;
}

bool PatternStore::RecordingMatchesReference() const
{
    CheckCaller();
    const Storage& s = fStored;
    // Comparing all the slots also rejects an entry that merely begins like the reference, since
    // its zeros meet the remaining key codes.
    return std::equal(std::begin(s.current_type), std::end(s.current_type), s.original_pattern);
}

const int32* PatternStore::ReferenceKeys() const
{
    CheckCaller();
    return fStored.original_pattern;
}

int32 PatternStore::ReferenceInputCount() const
{
    CheckCaller();
    return fStored.reference_inputs;
}

// The stored patterns.

int32 PatternStore::PatternCount() const
{
    CheckCaller();
    return fStored.number_of_scheme;
}

int32 PatternStore::ImpostorCount() const
{
    CheckCaller();
    return fStored.number_of_impostors;
}

bool PatternStore::IsFull() const
{
    CheckCaller();
    return fStored.number_of_scheme >= kMaxPatterns;
}

const PatternStore::Row* PatternStore::Rows() const
{
    CheckCaller();
    // The pointer leads into the store itself, so later changes show through it.
    return fStored.learning_diagraph;
}

bool PatternStore::StoreLearningEntry(bool impostor)
{
    CheckCaller();
    Storage& s = fStored;
    // Tested before anything is written, so a refused call leaves the row, cursors and counts
    // alone.
    if (s.number_of_scheme >= kMaxPatterns || s.next_row >= kMaxPatterns) {
        return false;
    }
    int32* row = s.learning_diagraph[s.next_row];
    WriteTimingVector(row);
    // The cursor stands just behind the timing values. Six keys fill slots 0 to 10 and the target
    // takes slot 11; 100 keys put it in slot 199, the last of the row.
    row[s.next_slot++] = impostor ? 0 : 1;
    if (impostor) {
        s.number_of_impostors++;
    }
    s.next_row++;
    s.number_of_scheme++;
    s.next_slot = 0;
    return true;
}

void PatternStore::ClearPatterns()
{
    CheckCaller();
    Storage& s = fStored;
    // Storing a pattern does not clear the slots behind its target, so old values must go here
    // before the rows are reused.
    std::memset(s.learning_diagraph, 0, sizeof(s.learning_diagraph));
    s.next_row = 0;
    s.next_slot = 0;
    s.nombre_neurones_entree = 0;
    s.reference_inputs = 0;
    s.number_of_scheme = 0;
    s.number_of_impostors = 0;
}

int32 PatternStore::NextRow() const
{
    CheckCaller();
    return fStored.next_row;
}

int32 PatternStore::NextSlot() const
{
    CheckCaller();
    return fStored.next_slot;
}

// The test vector.

void PatternStore::StoreTestEntry()
{
    CheckCaller();
    // Readers take the vector's length from InputCount, so values left behind by a longer entry
    // are not part of this one.
    WriteTimingVector(fStored.testing_diagraph);
    fStored.fresh_test_entry = 1;
    fStored.next_slot = 0;
}

const int32* PatternStore::TestVector() const
{
    CheckCaller();
    return fStored.testing_diagraph;
}

bool PatternStore::HasFreshTestEntry() const
{
    CheckCaller();
    return fStored.fresh_test_entry != 0;
}

void PatternStore::DiscardTestEntry()
{
    CheckCaller();
    std::fill(std::begin(fStored.testing_diagraph), std::end(fStored.testing_diagraph), 0);
    fStored.fresh_test_entry = 0;
    fStored.next_slot = 0;
}

void PatternStore::WriteTimingVector(int32* vector)
{
    fStored.next_slot =
        BuildTimingVector(fStored.store_press_key, fStored.store_release_key, vector);
}

int32 BuildTimingVector(const int32* press, const int32* release, int32* out)
{
    // The differences are taken in uint32, where wrap-around is defined, and read back as
    // int32: a latency of overlapping keys comes out negative.
    auto diff = [](int32 later, int32 earlier) {
        // With later at 5 and earlier at -6, six below the wrap, the result is 11.
        return static_cast<int32>(static_cast<uint32>(later) - static_cast<uint32>(earlier));
    };

    int32 written = 0;
    // Written without a test, so even an empty recording yields one value, 0.
    out[written++] = diff(release[0], press[0]);
    // The bound is tested first, so a full recording never reads press[100]. Presses at 100 and
    // 150 with releases at 180 and 210 give 80, 60 and -30.
    for (int32 k = 1; k < kMaxKeys && press[k] != 0; k++) {
        out[written++] = diff(release[k], press[k]);
        out[written++] = diff(press[k], release[k - 1]);
    }
    return written;
}
