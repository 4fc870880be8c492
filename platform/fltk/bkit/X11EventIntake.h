/*
 * X11EventIntake: the FLTK backend's intake of X events, in the display thread.
 *
 * Key events are taken from the X connection before FLTK sees them, stamped at once (see
 * EventStamp), translated by KeyboardTranslator and sent to the top modal window, or else to the
 * window they came to. Pointer events are taken from the connection too, their positions turned
 * into the kit's units (the backend's DesktopScale), counted into multiple clicks, and then left
 * to FLTK for its bookkeeping; while a modal window is shown, the pointer in the other windows
 * is ignored. Focus changes become activation messages.
 *
 * Text goes through the X input method, with an input context per window: a key press the
 * method takes (a dead key, a step of a compose sequence) still goes out as the key's key-down,
 * with no text, so every physical key-down and key-up reaches the kit with its positional code;
 * the text the method then hands back goes out as B_INPUT_METHOD_EVENT. Without an input
 * method (a locale X does not support) keys give the layout's text directly.
 *
 * Display thread only.
 */
#pragma once

#include <bkit/EventStamp.h>
#include <bkit/KeyboardTranslator.h>

#include <SupportDefs.h>

#include <map>

union _XEvent;
struct _XIM;
struct _XIC;

namespace bkit {

class FltkBackend;
class FltkWindow;

class X11EventIntake {
public:
    // backend is not owned and outlives the intake.
    explicit X11EventIntake(FltkBackend& backend);

    // Handles one X event before FLTK sees it: 1 when FLTK must not see it.
    int Handle(const _XEvent& event);
    // A window is about to leave the display: its input context goes.
    void WindowGone(unsigned long xid);
    // Before the display thread ends: every input context and the input method go.
    void Close();
    // Opens the input method, once, right after the display: before any key comes, so that it
    // is never opened while the keyboard's layout changes under it.
    void OpenInputMethod();

private:
    void KeyEvent(const _XEvent& event);
    // The text the input method hands back, as a key event without a key.
    void InputMethodText(const _XEvent& event);
    // The input context of the window, made on first use; null without an input method.
    _XIC* ContextFor(unsigned long xid);
    void PointerEvent(FltkWindow& window, const _XEvent& event);

    FltkBackend& fBackend;
    EventStamp fStamp;
    KeyboardTranslator fKeyboard;
    struct {
        int32 window = -1;
        unsigned button = 0;
        bigtime_t when = 0;
        int x = 0;
        int y = 0;
        int32 clicks = 0;
    } fLastClick;

    bool fTriedInputMethod = false;
    _XIM* fInputMethod = nullptr;
    std::map<unsigned long, _XIC*> fContexts;
};

} // namespace bkit
