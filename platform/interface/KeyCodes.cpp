/*
 * Translates between characters and the key codes of a US keyboard. Both directions share one
 * table, where a key's code is its row's first code plus the character's position in the row's
 * string. Space, Enter, Tab, Backspace and Escape lie outside the table and are handled by hand.
 */
#include <bkit/KeyCodes.h>

#include <cstring>

namespace bkit {

namespace {

// Both strings must keep the same length and order, because a position in either one names the
// same key.
struct KeyRow {
    int32 first;
    const char* plain;
    const char* shifted;
};

// The printable keys of a US keyboard, row by row, from the code of each row's first key.
constexpr KeyRow kRows[] = {
    {kKeyGrave, "`1234567890-=", "~!@#$%^&*()_+"},
    {kKeyQ, "qwertyuiop[]\\", "QWERTYUIOP{}|"},
    {kKeyA, "asdfghjkl;'", "ASDFGHJKL:\""},
    {kKeyZ, "zxcvbnm,./", "ZXCVBNM<>?"},
};

} // namespace

bool KeyForCharacter(char c, int32* key, bool* shift)
{
    int32 code = -1;
    bool shifted = false;
    switch (c) {
    case ' ':
        code = kKeySpace;
        break;
    case '\n':
        code = kKeyEnter;
        break;
    case '\t':
        code = kKeyTab;
        break;
    case '\b':
        code = kKeyBackspace;
        break;
    case 0x1b:
        code = kKeyEscape;
        break;
    default:
        // strchr also finds the terminating NUL, so without this check '\0' would get the code
        // just past the first row.
        if (c == '\0') {
            break;
        }
        for (const KeyRow& row : kRows) {
            if (const char* at = std::strchr(row.plain, c); at != nullptr) {
                code = row.first + static_cast<int32>(at - row.plain);
                break;
            }
            // '%' stands at position 5 here, as '5' does in the plain string, so both give
            // kKeyGrave + 5.
            if (const char* at = std::strchr(row.shifted, c); at != nullptr) {
                code = row.first + static_cast<int32>(at - row.shifted);
                shifted = true;
                break;
            }
        }
    }
    if (code < 0) {
        return false;
    }
    if (key != nullptr) {
        *key = code;
    }
    if (shift != nullptr) {
        *shift = shifted;
    }
    return true;
}

// Gives the unshifted character, and 0 for keys such as Enter and Tab.
char CharacterForKey(int32 key)
{
    for (const KeyRow& row : kRows) {
        int32 length = static_cast<int32>(std::strlen(row.plain));
        if (key >= row.first && key < row.first + length) {
            return row.plain[key - row.first];
        }
    }
    if (key == kKeySpace) {
        return ' ';
    }
    return 0;
}

bool IsEnterKey(int32 key, const char* bytes)
{
    if (key == kKeyEnter || key == kKeyPadEnter) {
        return true;
    }
    return bytes != nullptr && bytes[0] == '\n' && bytes[1] == '\0';
}

} // namespace bkit
