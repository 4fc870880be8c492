/*
 * Codes and small types of the interface kit: key bytes and modifier bits, view resizing modes
 * and flags, window types and flags, and the enumerations of boxes, menus, alerts and labels.
 *
 * A resizing mode packs four rules, one a nibble: from the most significant, what the view's
 * top edge, left edge, bottom edge and right edge keep their distance to in the parent (top,
 * left, bottom, right or centre). B_FOLLOW_NONE behaves as B_FOLLOW_LEFT | B_FOLLOW_TOP.
 */
#pragma once

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// Bytes of the special keys, as a key message carries them in "bytes" and "byte".
enum : uint8 {
    B_BACKSPACE = 0x08,
    B_RETURN = 0x0a,
    B_ENTER = 0x0a,
    B_SPACE = 0x20,
    B_TAB = 0x09,
    B_ESCAPE = 0x1b,
    B_SUBSTITUTE = 0x1a,
    B_LEFT_ARROW = 0x1c,
    B_RIGHT_ARROW = 0x1d,
    B_UP_ARROW = 0x1e,
    B_DOWN_ARROW = 0x1f,
    B_INSERT = 0x05,
    B_DELETE = 0x7f,
    B_HOME = 0x01,
    B_END = 0x04,
    B_PAGE_UP = 0x0b,
    B_PAGE_DOWN = 0x0c,
    B_FUNCTION_KEY = 0x10,
};

// Modifier bits of the "modifiers" field. The command key is Control; Alt counts as command too.
enum : uint32 {
    B_SHIFT_KEY = 0x00000001,
    B_COMMAND_KEY = 0x00000002,
    B_CONTROL_KEY = 0x00000004,
    B_CAPS_LOCK = 0x00000008,
    B_SCROLL_LOCK = 0x00000010,
    B_NUM_LOCK = 0x00000020,
    B_OPTION_KEY = 0x00000040,
    B_MENU_KEY = 0x00000080,
    B_LEFT_SHIFT_KEY = 0x00000100,
    B_RIGHT_SHIFT_KEY = 0x00000200,
    B_LEFT_COMMAND_KEY = 0x00000400,
    B_RIGHT_COMMAND_KEY = 0x00000800,
    B_LEFT_CONTROL_KEY = 0x00001000,
    B_RIGHT_CONTROL_KEY = 0x00002000,
    B_LEFT_OPTION_KEY = 0x00004000,
    B_RIGHT_OPTION_KEY = 0x00008000,
};

// Mouse buttons of the "buttons" field.
enum : uint32 {
    B_PRIMARY_MOUSE_BUTTON = 0x01,
    B_SECONDARY_MOUSE_BUTTON = 0x02,
    B_TERTIARY_MOUSE_BUTTON = 0x04,
};

// Text from the desktop's input method (a dead key or a compose sequence completed), sent to
// the focus view after the physical key events that made it: "be:opcode" (int32,
// B_INPUT_METHOD_CHANGED), "be:string" (the text) and "be:confirmed" (bool, true). Key filters
// do not see it: the key-downs and key-ups themselves went their usual way, without text.
enum : uint32 {
    B_INPUT_METHOD_EVENT = 0x494d4556, // 'IMEV'
};
enum : int32 {
    B_INPUT_METHOD_CHANGED = 2,
};

// The transit argument of BView::MouseMoved.
enum : uint32 {
    B_ENTERED_VIEW = 0,
    B_INSIDE_VIEW = 1,
    B_EXITED_VIEW = 2,
    B_OUTSIDE_VIEW = 3,
};

// Resizing modes.
namespace bkit {
enum : uint32 {
    kFollowTopRule = 1,
    kFollowLeftRule = 2,
    kFollowBottomRule = 3,
    kFollowRightRule = 4,
    kFollowCenterRule = 5,
};
constexpr uint32 FollowRule(uint32 top, uint32 left, uint32 bottom, uint32 right)
{
    return (top << 12) | (left << 8) | (bottom << 4) | right;
}
} // namespace bkit

enum : uint32 {
    B_FOLLOW_NONE = 0,
    B_FOLLOW_LEFT = bkit::FollowRule(0, bkit::kFollowLeftRule, 0, bkit::kFollowLeftRule),
    B_FOLLOW_RIGHT = bkit::FollowRule(0, bkit::kFollowRightRule, 0, bkit::kFollowRightRule),
    B_FOLLOW_LEFT_RIGHT = bkit::FollowRule(0, bkit::kFollowLeftRule, 0, bkit::kFollowRightRule),
    B_FOLLOW_H_CENTER = bkit::FollowRule(0, bkit::kFollowCenterRule, 0, bkit::kFollowCenterRule),
    B_FOLLOW_TOP = bkit::FollowRule(bkit::kFollowTopRule, 0, bkit::kFollowTopRule, 0),
    B_FOLLOW_BOTTOM = bkit::FollowRule(bkit::kFollowBottomRule, 0, bkit::kFollowBottomRule, 0),
    B_FOLLOW_TOP_BOTTOM = bkit::FollowRule(bkit::kFollowTopRule, 0, bkit::kFollowBottomRule, 0),
    B_FOLLOW_V_CENTER = bkit::FollowRule(bkit::kFollowCenterRule, 0, bkit::kFollowCenterRule, 0),
    B_FOLLOW_ALL_SIDES = B_FOLLOW_TOP_BOTTOM | B_FOLLOW_LEFT_RIGHT,
    B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES,
};
static_assert((B_FOLLOW_LEFT | B_FOLLOW_TOP) == 4626);
static_assert((B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP) == 4628);

// View flags.
enum : uint32 {
    B_FULL_UPDATE_ON_RESIZE = 0x80000000,
    B_WILL_DRAW = 0x20000000,
    B_PULSE_NEEDED = 0x10000000,
    B_NAVIGABLE_JUMP = 0x08000000,
    B_FRAME_EVENTS = 0x04000000,
    B_NAVIGABLE = 0x02000000,
    B_SUBPIXEL_PRECISE = 0x01000000,
};
static_assert((B_WILL_DRAW | B_NAVIGABLE) == 0x22000000);

enum window_type {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
};

// Window flags.
enum : uint32 {
    B_NOT_MOVABLE = 0x00000001,
    B_NOT_ZOOMABLE = 0x00000002,
    B_NOT_MINIMIZABLE = 0x00000004,
    B_NOT_H_RESIZABLE = 0x00000008,
    B_NOT_V_RESIZABLE = 0x00000010,
    B_NOT_CLOSABLE = 0x00000020,
    B_NOT_RESIZABLE = 0x00000040,
    B_AVOID_FOCUS = 0x00002000,
    B_ASYNCHRONOUS_CONTROLS = 0x00080000,
    B_QUIT_ON_WINDOW_CLOSE = 0x00100000,
};
static_assert((B_NOT_RESIZABLE | B_NOT_ZOOMABLE) == 66);

enum : uint32 {
    B_CURRENT_WORKSPACE = 0,
    B_ALL_WORKSPACES = 0xffffffff,
};

enum border_style { B_PLAIN_BORDER, B_FANCY_BORDER, B_NO_BORDER };

enum menu_layout { B_ITEMS_IN_ROW, B_ITEMS_IN_COLUMN, B_ITEMS_IN_MATRIX };

enum alert_type { B_EMPTY_ALERT = 0, B_INFO_ALERT, B_IDEA_ALERT, B_WARNING_ALERT, B_STOP_ALERT };

enum button_width { B_WIDTH_AS_USUAL, B_WIDTH_FROM_WIDEST, B_WIDTH_FROM_LABEL };

enum alignment { B_ALIGN_LEFT, B_ALIGN_RIGHT, B_ALIGN_CENTER };

// A view colour that lets the parent show through: the view fills no background.
inline constexpr rgb_color B_TRANSPARENT_COLOR = {0x01, 0x02, 0x03, 0x00};

// The kit's standard colours.
inline constexpr rgb_color B_PANEL_BACKGROUND_COLOR = {216, 216, 216, 255};
inline constexpr rgb_color B_DOCUMENT_BACKGROUND_COLOR = {255, 255, 255, 255};
inline constexpr rgb_color B_CONTROL_TEXT_COLOR = {0, 0, 0, 255};
inline constexpr rgb_color B_DISABLED_TEXT_COLOR = {140, 140, 140, 255};
inline constexpr rgb_color B_KEYBOARD_NAVIGATION_COLOR = {0, 0, 229, 255};
