/*
 * Physical key codes, as key messages carry them in "key": positional, independent of the
 * keyboard layout. Backends map their own codes to these; tests use KeyForCharacter() to type
 * text on the headless display with the codes a US keyboard would send.
 */
#pragma once

#include <InterfaceDefs.h>
#include <SupportDefs.h>

namespace bkit {

enum : int32 {
    kKeyEscape = 0x01,
    // Letters.
    kKeyA = 0x3c,
    kKeyB = 0x50,
    kKeyC = 0x4e,
    kKeyD = 0x3e,
    kKeyE = 0x29,
    kKeyF = 0x3f,
    kKeyG = 0x40,
    kKeyH = 0x41,
    kKeyI = 0x2e,
    kKeyJ = 0x42,
    kKeyK = 0x43,
    kKeyL = 0x44,
    kKeyM = 0x52,
    kKeyN = 0x51,
    kKeyO = 0x2f,
    kKeyP = 0x30,
    kKeyQ = 0x27,
    kKeyR = 0x2a,
    kKeyS = 0x3d,
    kKeyT = 0x2b,
    kKeyU = 0x2d,
    kKeyV = 0x4f,
    kKeyW = 0x28,
    kKeyX = 0x4d,
    kKeyY = 0x2c,
    kKeyZ = 0x4c,
    kKeyF1 = 0x02, // F1..F12 are 0x02..0x0d
    kKeyPrint = 0x0e,
    kKeyScrollLock = 0x0f,
    kKeyPause = 0x10,
    kKeyGrave = 0x11,
    kKey1 = 0x12, // 1..9 are 0x12..0x1a, 0 is 0x1b
    kKey0 = 0x1b,
    kKeyMinus = 0x1c,
    kKeyEquals = 0x1d,
    kKeyBackspace = 0x1e,
    kKeyInsert = 0x1f,
    kKeyHome = 0x20,
    kKeyPageUp = 0x21,
    kKeyNumLock = 0x22,
    kKeyPadSlash = 0x23,
    kKeyPadStar = 0x24,
    kKeyPadMinus = 0x25,
    kKeyTab = 0x26,
    kKeyLeftBracket = 0x31,
    kKeyRightBracket = 0x32,
    kKeyBackslash = 0x33,
    kKeyDelete = 0x34,
    kKeyEnd = 0x35,
    kKeyPageDown = 0x36,
    kKeyPad7 = 0x37,
    kKeyPad8 = 0x38,
    kKeyPad9 = 0x39,
    kKeyPadPlus = 0x3a,
    kKeyCapsLock = 0x3b,
    kKeySemicolon = 0x45,
    kKeyQuote = 0x46,
    kKeyEnter = 0x47,
    kKeyPad4 = 0x48,
    kKeyPad5 = 0x49,
    kKeyPad6 = 0x4a,
    kKeyLeftShift = 0x4b,
    kKeyComma = 0x53,
    kKeyPeriod = 0x54,
    kKeySlash = 0x55,
    kKeyRightShift = 0x56,
    kKeyUp = 0x57,
    kKeyPad1 = 0x58,
    kKeyPad2 = 0x59,
    kKeyPad3 = 0x5a,
    kKeyPadEnter = 0x5b,
    kKeyLeftControl = 0x5c,
    kKeyLeftAlt = 0x5d,
    kKeySpace = 0x5e,
    kKeyRightAlt = 0x5f,
    kKeyRightControl = 0x60,
    kKeyLeft = 0x61,
    kKeyDown = 0x62,
    kKeyRight = 0x63,
    kKeyPad0 = 0x64,
    kKeyPadPeriod = 0x65,
    kKeyLeftWin = 0x66,
    kKeyRightWin = 0x67,
    kKeyMenu = 0x68,
};

// The modifier bits of which any one is the command key: the window's shortcuts need one, and
// a text view types nothing while one is held.
inline constexpr uint32 kCommandKeyModifiers = B_COMMAND_KEY | B_CONTROL_KEY | B_OPTION_KEY;

// The key code and whether Shift is needed to type an ASCII character on a US keyboard.
// Returns false for a character no key types (control characters other than Tab, Enter,
// Backspace and Escape; anything outside ASCII).
bool KeyForCharacter(char c, int32* key, bool* shift);

// The unshifted character of a printable key on a US keyboard, or 0.
char CharacterForKey(int32 key);

// Whether the key message is Enter: key 71, keypad Enter, or the byte "\n".
bool IsEnterKey(int32 key, const char* bytes);

} // namespace bkit
