/*
 * From X hardware keycodes to the kit's positional key codes.
 *
 * An X server on Linux numbers keys by the kernel's evdev codes plus 8, whatever the keyboard
 * layout, so a key keeps its code under any layout and with any modifier held.
 */
#pragma once

#include <SupportDefs.h>

namespace bkit {

// The kit's key code of an X keycode, or 0 for a key the kit has no code for.
int32 KitKeyForX11Keycode(uint32 x11Keycode);

// The modifier keys: Shift, Control, Alt and the Windows keys, left and right, and Caps Lock.
// They send B_MODIFIERS_CHANGED instead of key messages.
bool IsModifierKey(int32 kitKey);

} // namespace bkit
