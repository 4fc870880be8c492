#include <bkit/KeyCodes.h>
#include <bkit/X11KeyMap.h>

#include <array>

namespace bkit {

namespace {

// Kit key codes indexed by evdev code; 0 where the kit has no code.
constexpr std::array<uint8, 128> MakeEvdevTable()
{
    std::array<uint8, 128> t{};
    t[1] = kKeyEscape;
    for (int i = 0; i < 10; ++i) {
        t[59 + i] = static_cast<uint8>(kKeyF1 + i); // F1..F10
    }
    t[87] = kKeyF1 + 10; // F11
    t[88] = kKeyF1 + 11; // F12
    t[99] = kKeyPrint;
    t[70] = kKeyScrollLock;
    t[119] = kKeyPause;

    t[41] = kKeyGrave;
    for (int i = 0; i < 10; ++i) {
        t[2 + i] = static_cast<uint8>(kKey1 + i); // 1..9, 0
    }
    t[12] = kKeyMinus;
    t[13] = kKeyEquals;
    t[14] = kKeyBackspace;
    t[110] = kKeyInsert;
    t[102] = kKeyHome;
    t[104] = kKeyPageUp;
    t[69] = kKeyNumLock;
    t[98] = kKeyPadSlash;
    t[55] = kKeyPadStar;
    t[74] = kKeyPadMinus;

    t[15] = kKeyTab;
    for (int i = 0; i < 10; ++i) {
        t[16 + i] = static_cast<uint8>(kKeyQ + i); // Q W E R T Y U I O P
    }
    t[26] = kKeyLeftBracket;
    t[27] = kKeyRightBracket;
    t[43] = kKeyBackslash;
    t[111] = kKeyDelete;
    t[107] = kKeyEnd;
    t[109] = kKeyPageDown;
    t[71] = kKeyPad7;
    t[72] = kKeyPad8;
    t[73] = kKeyPad9;
    t[78] = kKeyPadPlus;

    t[58] = kKeyCapsLock;
    for (int i = 0; i < 9; ++i) {
        t[30 + i] = static_cast<uint8>(kKeyA + i); // A S D F G H J K L
    }
    t[39] = kKeySemicolon;
    t[40] = kKeyQuote;
    t[28] = kKeyEnter;
    t[75] = kKeyPad4;
    t[76] = kKeyPad5;
    t[77] = kKeyPad6;

    t[42] = kKeyLeftShift;
    for (int i = 0; i < 7; ++i) {
        t[44 + i] = static_cast<uint8>(kKeyZ + i); // Z X C V B N M
    }
    t[51] = kKeyComma;
    t[52] = kKeyPeriod;
    t[53] = kKeySlash;
    t[86] = 0x69; // the extra key beside left Shift on international keyboards
    t[54] = kKeyRightShift;
    t[103] = kKeyUp;
    t[79] = kKeyPad1;
    t[80] = kKeyPad2;
    t[81] = kKeyPad3;
    t[96] = kKeyPadEnter;

    t[29] = kKeyLeftControl;
    t[56] = kKeyLeftAlt;
    t[57] = kKeySpace;
    t[100] = kKeyRightAlt;
    t[97] = kKeyRightControl;
    t[105] = kKeyLeft;
    t[108] = kKeyDown;
    t[106] = kKeyRight;
    t[82] = kKeyPad0;
    t[83] = kKeyPadPeriod;
    t[125] = kKeyLeftWin;
    t[126] = kKeyRightWin;
    t[127] = kKeyMenu;
    return t;
}

constexpr std::array<uint8, 128> kEvdevToKit = MakeEvdevTable();

} // namespace

int32 KitKeyForX11Keycode(uint32 x11Keycode)
{
    if (x11Keycode < 8) {
        return 0;
    }
    const uint32 evdev = x11Keycode - 8;
    return evdev < kEvdevToKit.size() ? kEvdevToKit[evdev] : 0;
}

bool IsModifierKey(int32 kitKey)
{
    switch (kitKey) {
    case kKeyLeftShift:
    case kKeyRightShift:
    case kKeyLeftControl:
    case kKeyRightControl:
    case kKeyLeftAlt:
    case kKeyRightAlt:
    case kKeyLeftWin:
    case kKeyRightWin:
    case kKeyCapsLock:
        return true;
    default:
        return false;
    }
}

} // namespace bkit
