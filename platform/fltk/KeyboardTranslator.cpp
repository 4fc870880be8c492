/*
 * Turns X11 key events into the kit's key messages. Each event gives at most one message: a change
 * of the modifier set, or the press or release of another key. Translate first brings the modifier
 * table in line with the event's mask, then works from tables indexed by keycode that remember
 * which keys are down, how often they repeated and what text they typed. ForgetHeldKeys empties
 * the first two of these, so a later press counts as new.
 */
#include <bkit/KeyboardTranslator.h>

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <bkit/KeyCodes.h>
#include <bkit/X11KeyMap.h>

#include <X11/X.h>
#include <X11/keysym.h>

namespace bkit {

namespace {

// The kit's byte of a key that types no ordinary character; 0 for the others.
uint8 SpecialByte(uint32 keysym)
{
    switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
        return B_ENTER;
    case XK_BackSpace:
        return B_BACKSPACE;
    case XK_Tab:
    case XK_KP_Tab:
    case XK_ISO_Left_Tab:
        return B_TAB;
    case XK_Escape:
        return B_ESCAPE;
    case XK_Left:
    case XK_KP_Left:
        return B_LEFT_ARROW;
    case XK_Right:
    case XK_KP_Right:
        return B_RIGHT_ARROW;
    case XK_Up:
    case XK_KP_Up:
        return B_UP_ARROW;
    case XK_Down:
    case XK_KP_Down:
        return B_DOWN_ARROW;
    case XK_Home:
    case XK_KP_Home:
        return B_HOME;
    case XK_End:
    case XK_KP_End:
        return B_END;
    case XK_Prior:
    case XK_KP_Prior:
        return B_PAGE_UP;
    case XK_Next:
    case XK_KP_Next:
        return B_PAGE_DOWN;
    case XK_Insert:
    case XK_KP_Insert:
        return B_INSERT;
    case XK_Delete:
    case XK_KP_Delete:
        return B_DELETE;
    case XK_Print:
    case XK_Scroll_Lock:
    case XK_Pause:
        return B_FUNCTION_KEY;
    default:
        // Function keys share one byte; a receiver can tell them apart by the message's key code.
        if (keysym >= XK_F1 && keysym <= XK_F12) {
            return B_FUNCTION_KEY;
        }
        return 0;
    }
}

struct ModifierKey {
    int32 key;
    uint32 bits;
};

// Control carries the command bit too, so a test for B_COMMAND_KEY passes with Control or Alt
// held; the left and right command bits come from Alt alone.
constexpr ModifierKey kModifierKeys[] = {
    {kKeyLeftShift, B_SHIFT_KEY | B_LEFT_SHIFT_KEY},
    {kKeyRightShift, B_SHIFT_KEY | B_RIGHT_SHIFT_KEY},
    {kKeyLeftControl, B_CONTROL_KEY | B_COMMAND_KEY | B_LEFT_CONTROL_KEY},
    {kKeyRightControl, B_CONTROL_KEY | B_COMMAND_KEY | B_RIGHT_CONTROL_KEY},
    {kKeyLeftAlt, B_COMMAND_KEY | B_LEFT_COMMAND_KEY},
    {kKeyRightAlt, B_COMMAND_KEY | B_RIGHT_COMMAND_KEY},
    {kKeyLeftWin, B_OPTION_KEY | B_LEFT_OPTION_KEY},
    {kKeyRightWin, B_OPTION_KEY | B_RIGHT_OPTION_KEY},
};

} // namespace

bool KeyboardTranslator::AnyHeld(int32 first, int32 second) const
{
    return fModifierDown[static_cast<size_t>(first)] || fModifierDown[static_cast<size_t>(second)];
}

uint32 KeyboardTranslator::Modifiers() const
{
    uint32 bits = 0;
    for (const ModifierKey& m : kModifierKeys) {
        // With both Shift keys held, releasing one clears its side bit, while B_SHIFT_KEY still
        // comes from the other.
        if (fModifierDown[static_cast<size_t>(m.key)]) {
            bits |= m.bits;
        }
    }
    if (fCapsLock) {
        bits |= B_CAPS_LOCK;
    }
    if (fNumLock) {
        bits |= B_NUM_LOCK;
    }
    return bits;
}

void KeyboardTranslator::SyncModifiers(uint32 xState)
{
    // A modifier released while another window had the keyboard leaves its mask clear here;
    // one pressed there shows in the mask although this window never saw it go down.
    auto sync = [this](bool on, int32 left, int32 right) {
        if (!on) {
            fModifierDown[static_cast<size_t>(left)] = false;
            fModifierDown[static_cast<size_t>(right)] = false;
        } else if (!AnyHeld(left, right)) {
            // The mask does not tell the sides apart, so the left key stands for an unknown one.
            fModifierDown[static_cast<size_t>(left)] = true;
        }
    };
    sync((xState & ShiftMask) != 0, kKeyLeftShift, kKeyRightShift);
    sync((xState & ControlMask) != 0, kKeyLeftControl, kKeyRightControl);
    sync((xState & Mod1Mask) != 0, kKeyLeftAlt, kKeyRightAlt);
    sync((xState & Mod4Mask) != 0, kKeyLeftWin, kKeyRightWin);
    fCapsLock = (xState & LockMask) != 0;
    fNumLock = (xState & Mod2Mask) != 0;
}

void KeyboardTranslator::ForgetHeldKeys()
{
    // fText and fRawChar may keep old values, as they are read only while the slot is down.
    fDown.fill(false);
    fRepeats.fill(0);
}

std::vector<BMessage> KeyboardTranslator::Translate(const X11KeyEvent& event)
{
    std::vector<BMessage> out;
    const int32 key = KitKeyForX11Keycode(event.keycode);

    if (IsModifierKey(key)) {
        // Caps Lock's mask changes on its own press or release; the toggle is counted here at
        // the press, so the mask before its release is stale and is not taken.
        const bool capsRelease = key == kKeyCapsLock && !event.press;
        const bool caps = fCapsLock;
        SyncModifiers(event.state);
        if (capsRelease) {
            fCapsLock = caps;
        }
        // X reports the mask from before the event, so this is the set without the key's own
        // change. Left Shift pressed alone, with no locks on: old is 0, now holds B_SHIFT_KEY and
        // B_LEFT_SHIFT_KEY.
        const uint32 old = Modifiers();
        if (key == kKeyCapsLock) {
            if (event.press) {
                // Pressed while on: the sync gave true, this makes it false, and the release then
                // keeps false.
                fCapsLock = !fCapsLock;
            }
        } else {
            fModifierDown[static_cast<size_t>(key)] = event.press;
        }
        const uint32 now = Modifiers();
        // A held modifier that repeats changes nothing and yields an empty result.
        if (now != old) {
            BMessage& m = out.emplace_back(B_MODIFIERS_CHANGED);
            m.AddInt64("when", event.when);
            m.AddInt32("modifiers", static_cast<int32>(now));
            m.AddInt32("be:old_modifiers", static_cast<int32>(old));
        }
        return out;
    }

    SyncModifiers(event.state);
    const size_t slot = event.keycode & 0xff;
    std::string bytes;
    int32 rawChar = 0;
    // A release whose press is unknown, as after ForgetHeldKeys, has to make do with its own text.
    if (event.press || !fDown[slot]) {
        const uint8 special = SpecialByte(event.keysym);
        if (special != 0) {
            bytes.assign(1, static_cast<char>(special));
            rawChar = special;
        } else {
            bytes = event.text;
            // Only the first UTF-8 byte is kept: bytes C3 A9 give 195.
            rawChar = event.rawText.empty() ? 0 : static_cast<uint8>(event.rawText[0]);
        }
    }

    int32 repeat = 0;
    if (event.press) {
        if (fDown[slot]) {
            // A press of a slot already down is a repeat: the first press counts 0, the next ones
            // 1, 2 and so on.
            repeat = ++fRepeats[slot];
        } else {
            fDown[slot] = true;
            fRepeats[slot] = 0;
        }
        fText[slot] = bytes;
        fRawChar[slot] = rawChar;
    } else if (fDown[slot]) {
        // The text on release is not reliable: the key-down's text goes with its key-up.
        bytes = fText[slot];
        rawChar = fRawChar[slot];
        fDown[slot] = false;
        fRepeats[slot] = 0;
    }

    uint32 what = 0;
    // A key without a kit code is still reported, under the unmapped kinds.
    if (key != 0) {
        what = event.press ? B_KEY_DOWN : B_KEY_UP;
    } else {
        what = event.press ? B_UNMAPPED_KEY_DOWN : B_UNMAPPED_KEY_UP;
    }
    BMessage& m = out.emplace_back(what);
    m.AddInt64("when", event.when);
    m.AddInt32("key", key);
    m.AddInt32("modifiers", static_cast<int32>(Modifiers()));
    m.AddString("bytes", bytes);
    m.AddInt8("byte", static_cast<int8>(bytes.empty() ? 0 : bytes[0]));
    m.AddInt32("raw_char", rawChar);
    if (repeat > 0) {
        m.AddInt32("be:key_repeat", repeat);
    }
    return out;
}

} // namespace bkit
