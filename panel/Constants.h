/*
 * The control panel's interface constants: the texts its controls and the main window show,
 * the Close shortcut, the background colour, the key codes the recorder treats specially, and
 * the message codes of the panel's controls, its key messages and its count update.
 */
#pragma once

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// First line of every internal-error alert.
inline constexpr const char* STR_IERROR = "Internal Error:\n";

// Internal-error messages, one for each part that may be missing.
inline constexpr const char* STR_NO_LABEL_CTRL = "Couldn't find the label edit field.";
inline constexpr const char* STR_NO_HIDE_USER_CHECK =
    "Couldn't find the hide user menus check box.";
inline constexpr const char* STR_NO_LARGE_ICON_CHECK =
    "Couldn't find the large test icons check box.";
inline constexpr const char* STR_NO_ADDMENU_BUTTON = "Couldn't find the add menu button.";
inline constexpr const char* STR_NO_ADDITEM_BUTTON = "Couldn't find the add menu item button.";
inline constexpr const char* STR_NO_DELETE_BUTTON = "Couldn't find the delete button.";
inline constexpr const char* STR_NO_FULL_MENU_BAR = "Couldn't find the window's menu bar.";
inline constexpr const char* STR_NO_MENU_VIEW = "Couldn't find the window's menu view";
inline constexpr const char* STR_NO_STATUS_VIEW = "Couldn't find the window's status view";

// The panel's own user errors.
// An entry in which a held key repeated: the repeats are not key presses of the typist.
inline constexpr const char* STR_KEY_REPEATED =
    "[ERROR] Holding a key down repeated it. Type the word again, pressing each key once.";
// A test the server took whose verdict did not come.
inline constexpr const char* STR_NO_VERDICT =
    "[ERROR] The server sent no verdict for this entry. Type your word again, press Add Entry, "
    "then Execute to test it.";

// Labels of the panel's controls.
inline constexpr const char* STR_LABEL_CTRL = "Typing :";
inline constexpr const char* STR_HIDE_USER_MENUS = "Test this entry";
inline constexpr const char* STR_LARGE_TEST_ICONS = "Impostors";
inline constexpr const char* STR_ADD_MENU = "Add Entry";
inline constexpr const char* STR_ADD_ITEM = "Execute";
inline constexpr const char* STR_DELETE_MENU = "Clear Entry";

// The main window's menu and status line.
inline constexpr const char* STR_MNU_FILE = "Window";
inline constexpr const char* STR_MNU_FILE_ABOUT = "About...";
inline constexpr const char* STR_MNU_FILE_CLOSE = "Close";
inline constexpr const char* STR_STATUS_DEFAULT = "";

// Shortcut of the Close item, used with the command key.
inline constexpr char CMD_FILE_CLOSE = 'W';

// View colour of the control panel and of the status line.
inline constexpr rgb_color BKG_GREY = {216, 216, 216, 0};

// Key codes that are never recorded: Enter and the keypad's Enter.
inline constexpr int32 KEY_ENTER = 71;
inline constexpr int32 KEY_KEYPAD_ENTER = 0x5b;

// Messages of the panel's controls; none carries a field.
inline constexpr uint32 MSG_ADD_PATTERN = FourCC("kVAP");
inline constexpr uint32 MSG_LAUNCH_PROCESS = FourCC("kLPR");
inline constexpr uint32 MSG_CLEAR_PATTERN = FourCC("kCLE");
inline constexpr uint32 MSG_TEST_PATTERN = FourCC("kTHO");
inline constexpr uint32 MSG_RECORD_IMPOSTOR = FourCC("kNOT");

// Key messages sent by the typing field's filters: "key" (int32) and "quand" (int64).
inline constexpr uint32 MSG_KEY_PRESSED = FourCC("kAPP");
inline constexpr uint32 MSG_KEY_RELEASED = FourCC("kREL");
// Sent by the key-down filter, in place of MSG_KEY_PRESSED, for a key-down that a held key
// repeated: "key" (int32) and "quand" (int64), in a message of its own each time.
inline constexpr uint32 MSG_KEY_REPEATED = FourCC("kRPT");

// Pattern counts posted to the window: "Scheme" (int32) and "Impostors" (int32).
inline constexpr uint32 MSG_UPDATE_STATUS = FourCC("kBAR");
