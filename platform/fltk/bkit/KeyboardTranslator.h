/*
 * Turns the X server's key events into the kit's key messages.
 *
 * Every key-down becomes B_KEY_DOWN and every key-up B_KEY_UP, with "when", "key" (the
 * positional code of X11KeyMap), "modifiers", "bytes" (the layout's UTF-8 text, special keys as
 * the kit's key bytes), "byte" (its first byte) and "raw_char" (the key's byte without
 * modifiers). A key-up carries the text of its key-down, since the layout's text on release is
 * not reliable. A key-down of a key that is already down is an auto-repeat: it goes out as
 * B_KEY_DOWN with "be:key_repeat" (how many repeats so far) and no key-up in between.
 * Modifier keys (Shift, Control, Alt, Windows, Caps Lock) send B_MODIFIERS_CHANGED with
 * "modifiers" and "be:old_modifiers" instead of key messages. Keys the kit has no code for send
 * B_UNMAPPED_KEY_DOWN and B_UNMAPPED_KEY_UP.
 *
 * Control is the command key and Alt counts as command too; "bytes" of a key pressed with
 * Control is the text the key gives without Control ("w" for Control+W), so shortcuts match
 * their characters.
 *
 * Not thread-safe: the display thread owns the translator.
 */
#pragma once

#include <Message.h>
#include <SupportDefs.h>

#include <array>
#include <string>
#include <vector>

namespace bkit {

struct X11KeyEvent {
    bool press = true;
    uint32 keycode = 0;  // X hardware keycode
    uint32 state = 0;    // X modifier mask (ShiftMask...) just before the event
    bigtime_t when = 0;  // the event's stamp (EventStamp)
    uint32 keysym = 0;   // the key's symbol with the event's modifiers except Control
    std::string text;    // the layout's UTF-8 text with the same modifiers
    std::string rawText; // the layout's UTF-8 text without modifiers
};

class KeyboardTranslator {
public:
    // The message the event becomes, if any (a modifier event that changes nothing has none).
    std::vector<BMessage> Translate(const X11KeyEvent& event);

    // The kit's modifier bits as of the last event.
    uint32 Modifiers() const;
    // Brings the modifier bits in line with an X modifier mask (e.g. of a pointer event).
    void SyncModifiers(uint32 xState);
    // Forgets which keys are down: the keyboard went to another window, which gets the ups.
    void ForgetHeldKeys();

private:
    bool AnyHeld(int32 first, int32 second) const;

    std::array<bool, 256> fDown{};
    std::array<int32, 256> fRepeats{};
    std::array<std::string, 256> fText{};
    std::array<int32, 256> fRawChar{};
    // Modifier keys held down, by kit key code.
    std::array<bool, 128> fModifierDown{};
    bool fCapsLock = false;
    bool fNumLock = false;
};

} // namespace bkit
