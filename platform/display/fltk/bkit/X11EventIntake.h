/*
 * X11EventIntake: the FLTK backend's intake of X events, in the display thread.
 *
 * Key events are taken from the X connection before FLTK sees them, stamped at once (see
 * EventStamp), translated by KeyboardTranslator and sent to the top modal window, or else to the
 * window they came to. Pointer events are taken from the connection too, counted into multiple
 * clicks, and then left to FLTK for its bookkeeping; while a modal window is shown, the pointer
 * in the other windows is ignored. Focus changes become activation messages.
 *
 * Display thread only.
 */
#pragma once

#include <bkit/EventStamp.h>
#include <bkit/KeyboardTranslator.h>

#include <SupportDefs.h>

union _XEvent;

namespace bkit {

class FltkBackend;
class FltkWindow;

class X11EventIntake {
public:
    // backend is not owned and outlives the intake.
    explicit X11EventIntake(FltkBackend& backend);

    // Handles one X event before FLTK sees it: 1 when FLTK must not see it.
    int Handle(const _XEvent& event);

private:
    void KeyEvent(const _XEvent& event);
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
};

} // namespace bkit
