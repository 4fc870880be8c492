// The keyboard's translation, without an X server: X keycodes to the kit's codes, the event
// stamp, and the key messages made from X key events.
#include <bkit/EventStamp.h>
#include <bkit/KeyCodes.h>
#include <bkit/KeyboardTranslator.h>
#include <bkit/X11KeyMap.h>

#include <AppDefs.h>
#include <InterfaceDefs.h>

// GoogleTest before Xlib's headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

namespace {

using bkit::KeyboardTranslator;
using bkit::X11KeyEvent;

// X keycodes of a US keyboard on Linux (evdev + 8).
constexpr uint32 kXa = 38, kXw = 25, kXx = 53, kXShiftL = 50, kXShiftR = 62, kXControlL = 37,
                 kXAltL = 64, kXCapsLock = 66, kXReturn = 36, kXKpEnter = 104, kXBackSpace = 22;

TEST(X11KeyMap, PositionalCodes)
{
    struct Case {
        uint32 x11;
        int32 kit;
    } const cases[] = {
        {9, bkit::kKeyEscape},
        {67, bkit::kKeyF1},
        {96, bkit::kKeyF1 + 11},
        {49, bkit::kKeyGrave},
        {10, bkit::kKey1},
        {19, bkit::kKey0},
        {kXBackSpace, 0x1e},
        {23, bkit::kKeyTab},
        {24, bkit::kKeyQ},
        {kXw, bkit::kKeyW},
        {33, bkit::kKeyQ + 9},
        {kXCapsLock, bkit::kKeyCapsLock},
        {kXa, 0x3c},
        {46, bkit::kKeyA + 8},
        {kXReturn, 71},
        {kXShiftL, 0x4b},
        {52, bkit::kKeyZ},
        {58, bkit::kKeyZ + 6},
        {kXShiftR, 0x56},
        {111, bkit::kKeyUp},
        {kXKpEnter, 0x5b},
        {kXControlL, 0x5c},
        {kXAltL, 0x5d},
        {65, bkit::kKeySpace},
        {105, bkit::kKeyRightControl},
        {113, bkit::kKeyLeft},
        {114, bkit::kKeyRight},
        {116, bkit::kKeyDown},
        {90, bkit::kKeyPad0},
        {91, bkit::kKeyPadPeriod},
        {79, bkit::kKeyPad7},
        {87, bkit::kKeyPad1},
        {133, bkit::kKeyLeftWin},
        {135, bkit::kKeyMenu},
        {119, bkit::kKeyDelete},
        {118, bkit::kKeyInsert},
        // No code: below the keycode range, unused, and past the table.
        {0, 0},
        {7, 0},
        {8, 0},
        {255, 0},
        {300, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bkit::KitKeyForX11Keycode(c.x11), c.kit) << "X keycode " << c.x11;
    }
}

TEST(X11KeyMap, EveryCodeOfTheTableIsReachedOnce)
{
    // Each kit code from Escape to Menu belongs to exactly one key.
    std::vector<int> seen(0x69, 0);
    for (uint32 x = 0; x < 256; ++x) {
        const int32 kit = bkit::KitKeyForX11Keycode(x);
        if (kit > 0 && kit < 0x69) {
            ++seen[static_cast<size_t>(kit)];
        }
    }
    for (int code = 1; code < 0x69; ++code) {
        EXPECT_EQ(seen[static_cast<size_t>(code)], 1) << "kit code 0x" << std::hex << code;
    }
}

TEST(EventStamp, CapsLateReceiptsByTheServerTime)
{
    bkit::EventStamp stamp;
    const int64 base = 5'000'000'000; // receipt clock, microseconds
    const uint32 serverBase = 70'000; // server clock, milliseconds
    struct Case {
        int64 receiptAfterUs;  // receipt, from base
        uint32 serverAfterMs;  // server time, from serverBase
        int64 expectedAfterUs; // stamp, from base
    } const cases[] = {
        // The first event sets the offset: it is its own receipt.
        {300, 0, 300},
        // Delivered as fast as the first: the receipt.
        {10'300, 10, 10'300},
        // A little late (within the millisecond of slack): still the receipt.
        {20'900, 20, 20'900},
        // Very late (the display thread was busy): capped at server time + offset + 1 ms.
        {45'000, 30, 31'300},
        // Faster than ever: the receipt, and a smaller offset from now on.
        {40'100, 40, 40'100},
        {60'000, 50, 51'100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stamp.Stamp(base + c.receiptAfterUs, serverBase + c.serverAfterMs),
                  base + c.expectedAfterUs)
            << "receipt +" << c.receiptAfterUs << " us, server +" << c.serverAfterMs << " ms";
    }
}

TEST(EventStamp, ServerClockWrapAndMissingTimes)
{
    bkit::EventStamp stamp;
    const int64 base = 9'000'000'000;
    EXPECT_EQ(stamp.Stamp(base, 0xffffff00u), base);
    // A time of 0 (a synthetic event without a server time) gives the receipt.
    EXPECT_EQ(stamp.Stamp(base + 300'000, 0), base + 300'000);
    // 257 ms after the first event the server's 32-bit clock has wrapped; a late receipt is
    // still capped at the server's time.
    EXPECT_EQ(stamp.Stamp(base + 297'000, 0x00000001u), base + 257'000 + 1'000);
    // An event from just before the wrap, delivered after it: its receipt.
    EXPECT_EQ(stamp.Stamp(base + 400'000, 0xffffff80u), base + 400'000);
}

X11KeyEvent Key(bool press, uint32 keycode, uint32 state, bigtime_t when, uint32 keysym,
                const std::string& text, const std::string& raw = "")
{
    X11KeyEvent e;
    e.press = press;
    e.keycode = keycode;
    e.state = state;
    e.when = when;
    e.keysym = keysym;
    e.text = text;
    e.rawText = raw.empty() ? text : raw;
    return e;
}

TEST(KeyboardTranslator, KeyDownAndUpCarryCodeTimeTextAndModifiers)
{
    KeyboardTranslator keyboard;
    auto down = keyboard.Translate(Key(true, kXa, 0, 1000, XK_a, "a"));
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].what, B_KEY_DOWN);
    EXPECT_EQ(down[0].GetInt32("key", -1), 0x3c);
    EXPECT_EQ(down[0].GetInt64("when", -1), 1000);
    EXPECT_STREQ(down[0].GetString("bytes", "?"), "a");
    int8 byte = 0;
    EXPECT_EQ(down[0].FindInt8("byte", &byte), B_OK);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(down[0].GetInt32("raw_char", -1), 'a');
    EXPECT_EQ(down[0].GetInt32("modifiers", -1), 0);
    EXPECT_FALSE(down[0].HasInt32("be:key_repeat"));

    // The layout's text on release is unreliable; the key-down's text goes with the key-up.
    auto up = keyboard.Translate(Key(false, kXa, 0, 2000, XK_a, "stale"));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].what, B_KEY_UP);
    EXPECT_EQ(up[0].GetInt32("key", -1), 0x3c);
    EXPECT_EQ(up[0].GetInt64("when", -1), 2000);
    EXPECT_STREQ(up[0].GetString("bytes", "?"), "a");
}

TEST(KeyboardTranslator, ShiftChangesModifiersInsteadOfSendingKeys)
{
    KeyboardTranslator keyboard;
    auto shiftDown = keyboard.Translate(Key(true, kXShiftL, 0, 100, XK_Shift_L, ""));
    ASSERT_EQ(shiftDown.size(), 1u);
    EXPECT_EQ(shiftDown[0].what, B_MODIFIERS_CHANGED);
    EXPECT_EQ(shiftDown[0].GetInt32("be:old_modifiers", -1), 0);
    EXPECT_EQ(shiftDown[0].GetInt32("modifiers", -1),
              static_cast<int32>(B_SHIFT_KEY | B_LEFT_SHIFT_KEY));

    // Shift+a: the same key code as a, the shifted text.
    auto a = keyboard.Translate(Key(true, kXa, ShiftMask, 200, XK_A, "A", "a"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].what, B_KEY_DOWN);
    EXPECT_EQ(a[0].GetInt32("key", -1), 0x3c);
    EXPECT_STREQ(a[0].GetString("bytes", "?"), "A");
    EXPECT_EQ(a[0].GetInt32("raw_char", -1), 'a');
    EXPECT_EQ(a[0].GetInt32("modifiers", -1), static_cast<int32>(B_SHIFT_KEY | B_LEFT_SHIFT_KEY));

    keyboard.Translate(Key(false, kXa, ShiftMask, 300, XK_A, "A", "a"));
    auto shiftUp = keyboard.Translate(Key(false, kXShiftL, ShiftMask, 400, XK_Shift_L, ""));
    ASSERT_EQ(shiftUp.size(), 1u);
    EXPECT_EQ(shiftUp[0].what, B_MODIFIERS_CHANGED);
    EXPECT_EQ(shiftUp[0].GetInt32("modifiers", -1), 0);
    EXPECT_EQ(shiftUp[0].GetInt32("be:old_modifiers", -1),
              static_cast<int32>(B_SHIFT_KEY | B_LEFT_SHIFT_KEY));
}

TEST(KeyboardTranslator, ModifierBitsOfEachModifierKey)
{
    struct Case {
        uint32 keycode;
        uint32 keysym;
        uint32 bits;
    } const cases[] = {
        {kXShiftR, XK_Shift_R, B_SHIFT_KEY | B_RIGHT_SHIFT_KEY},
        {kXControlL, XK_Control_L, B_CONTROL_KEY | B_COMMAND_KEY | B_LEFT_CONTROL_KEY},
        {105, XK_Control_R, B_CONTROL_KEY | B_COMMAND_KEY | B_RIGHT_CONTROL_KEY},
        {kXAltL, XK_Alt_L, B_COMMAND_KEY | B_LEFT_COMMAND_KEY},
        {108, XK_Alt_R, B_COMMAND_KEY | B_RIGHT_COMMAND_KEY},
        {133, XK_Super_L, B_OPTION_KEY | B_LEFT_OPTION_KEY},
        {kXCapsLock, XK_Caps_Lock, B_CAPS_LOCK},
    };
    for (const Case& c : cases) {
        KeyboardTranslator keyboard;
        auto m = keyboard.Translate(Key(true, c.keycode, 0, 1, c.keysym, ""));
        ASSERT_EQ(m.size(), 1u) << "keycode " << c.keycode;
        EXPECT_EQ(m[0].what, B_MODIFIERS_CHANGED) << "keycode " << c.keycode;
        EXPECT_EQ(m[0].GetInt32("modifiers", -1), static_cast<int32>(c.bits))
            << "keycode " << c.keycode;
    }
}

TEST(KeyboardTranslator, CapsLockTogglesOnPressOnly)
{
    KeyboardTranslator keyboard;
    ASSERT_EQ(keyboard.Translate(Key(true, kXCapsLock, 0, 1, XK_Caps_Lock, "")).size(), 1u);
    // Its release changes nothing, although the mask before it does not show the lock yet.
    EXPECT_TRUE(keyboard.Translate(Key(false, kXCapsLock, 0, 2, XK_Caps_Lock, "")).empty());
    auto a = keyboard.Translate(Key(true, kXa, LockMask, 3, XK_A, "A", "a"));
    EXPECT_EQ(a[0].GetInt32("modifiers", -1), static_cast<int32>(B_CAPS_LOCK));
    keyboard.Translate(Key(false, kXa, LockMask, 4, XK_A, "A", "a"));
    // The second press turns it off; the mask before its release still shows the lock.
    auto off = keyboard.Translate(Key(true, kXCapsLock, LockMask, 5, XK_Caps_Lock, ""));
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].GetInt32("modifiers", -1), 0);
    EXPECT_TRUE(keyboard.Translate(Key(false, kXCapsLock, LockMask, 6, XK_Caps_Lock, "")).empty());
    EXPECT_EQ(keyboard.Modifiers(), 0u);
}

TEST(KeyboardTranslator, HeldKeyRepeatsWithoutKeyUps)
{
    KeyboardTranslator keyboard;
    auto first = keyboard.Translate(Key(true, kXx, 0, 10, XK_x, "x"));
    EXPECT_FALSE(first[0].HasInt32("be:key_repeat"));
    for (int32 n = 1; n <= 3; ++n) {
        auto again = keyboard.Translate(Key(true, kXx, 0, 10 + n, XK_x, "x"));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].what, B_KEY_DOWN);
        EXPECT_EQ(again[0].GetInt32("be:key_repeat", -1), n);
    }
    auto up = keyboard.Translate(Key(false, kXx, 0, 20, XK_x, "x"));
    EXPECT_EQ(up[0].what, B_KEY_UP);
    // After the key-up a press is a new key-down again.
    auto next = keyboard.Translate(Key(true, kXx, 0, 30, XK_x, "x"));
    EXPECT_FALSE(next[0].HasInt32("be:key_repeat"));
}

TEST(KeyboardTranslator, SpecialKeysCarryTheKitsBytes)
{
    struct Case {
        uint32 keycode;
        uint32 keysym;
        std::string layoutText;
        int32 key;
        char byte;
    } const cases[] = {
        {kXReturn, XK_Return, "\r", 71, B_ENTER},
        {kXKpEnter, XK_KP_Enter, "\r", 0x5b, B_ENTER},
        {kXBackSpace, XK_BackSpace, "\b", 0x1e, B_BACKSPACE},
        {23, XK_Tab, "\t", bkit::kKeyTab, B_TAB},
        {9, XK_Escape, "\x1b", bkit::kKeyEscape, B_ESCAPE},
        {113, XK_Left, "", bkit::kKeyLeft, B_LEFT_ARROW},
        {114, XK_Right, "", bkit::kKeyRight, B_RIGHT_ARROW},
        {110, XK_Home, "", bkit::kKeyHome, B_HOME},
        {115, XK_End, "", bkit::kKeyEnd, B_END},
        {119, XK_Delete, "\x7f", bkit::kKeyDelete, B_DELETE},
        {67, XK_F1, "", bkit::kKeyF1, B_FUNCTION_KEY},
        {87, XK_KP_1, "1", bkit::kKeyPad1, '1'},
        {87, XK_KP_End, "", bkit::kKeyPad1, B_END},
    };
    for (const Case& c : cases) {
        KeyboardTranslator keyboard;
        auto m = keyboard.Translate(Key(true, c.keycode, 0, 1, c.keysym, c.layoutText));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].what, B_KEY_DOWN) << "keysym " << c.keysym;
        EXPECT_EQ(m[0].GetInt32("key", -1), c.key) << "keysym " << c.keysym;
        EXPECT_EQ(std::string(m[0].GetString("bytes", "?")), std::string(1, c.byte))
            << "keysym " << c.keysym;
    }
}

TEST(KeyboardTranslator, ControlShortcutKeepsTheCharacter)
{
    KeyboardTranslator keyboard;
    keyboard.Translate(Key(true, kXControlL, 0, 1, XK_Control_L, ""));
    // The backend looks the text up without Control: "w", not the control character.
    auto w = keyboard.Translate(Key(true, kXw, ControlMask, 2, XK_w, "w"));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].GetInt32("key", -1), bkit::kKeyW);
    EXPECT_STREQ(w[0].GetString("bytes", "?"), "w");
    const auto mods = static_cast<uint32>(w[0].GetInt32("modifiers", 0));
    EXPECT_TRUE(mods & B_COMMAND_KEY);
    EXPECT_TRUE(mods & B_CONTROL_KEY);
}

TEST(KeyboardTranslator, ModifiersFollowTheServerMaskWhenKeysWereMissed)
{
    KeyboardTranslator keyboard;
    // Shift went down while another window had the keyboard: the mask shows it.
    auto a = keyboard.Translate(Key(true, kXa, ShiftMask, 1, XK_A, "A", "a"));
    EXPECT_TRUE(static_cast<uint32>(a[0].GetInt32("modifiers", 0)) & B_SHIFT_KEY);
    keyboard.Translate(Key(false, kXa, ShiftMask, 2, XK_A, "A", "a"));
    // ...and came up there: the next mask is clear, and so are the bits.
    auto b = keyboard.Translate(Key(true, 56, 0, 3, XK_b, "b"));
    EXPECT_EQ(b[0].GetInt32("modifiers", -1), 0);
}

TEST(KeyboardTranslator, KeyUpWithoutKeyDownAndUnmappedKeys)
{
    KeyboardTranslator keyboard;
    // The key went down before the window had the keyboard: the key-up still comes, with the
    // layout's text.
    auto up = keyboard.Translate(Key(false, kXa, 0, 1, XK_a, "a"));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].what, B_KEY_UP);
    EXPECT_STREQ(up[0].GetString("bytes", "?"), "a");

    // A key the kit has no code for.
    auto odd = keyboard.Translate(Key(true, 200, 0, 2, 0x1008ff13, ""));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].what, B_UNMAPPED_KEY_DOWN);
    auto oddUp = keyboard.Translate(Key(false, 200, 0, 3, 0x1008ff13, ""));
    EXPECT_EQ(oddUp[0].what, B_UNMAPPED_KEY_UP);
}

} // namespace
