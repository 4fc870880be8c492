#include <bkit/X11EventIntake.h>

#include <bkit/FltkBackend.h>
#include <bkit/FltkWindow.h>
#include <bkit/X11WindowHints.h>

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <Message.h>
#include <OS.h>

#include <FL/Fl.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bkit {

namespace {

// Presses of a button this close in time and space count as one multiple click.
constexpr bigtime_t kDoubleClickUs = 400000;
constexpr int kDoubleClickDistance = 4;

void AppendUtf8(std::string& out, uint32 cp)
{
    if (cp >= 0x110000) {
        return; // no character
    }
    char bytes[4];
    out.append(bytes, static_cast<size_t>(fl_utf8encode(cp, bytes)));
}

// The layout's keysym and UTF-8 text of a key event looked up with the given modifier mask.
void LookUp(const XKeyEvent& key, unsigned state, KeySym* keysym, std::string* text)
{
    XKeyEvent copy = key;
    copy.state = state;
    char buffer[32] = {};
    KeySym sym = NoSymbol;
    const int length = XLookupString(&copy, buffer, sizeof buffer - 1, &sym, nullptr);
    *keysym = sym;
    text->clear();
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) {
        AppendUtf8(*text, static_cast<uint32>(sym)); // Latin-1 keysyms are their code points
    } else if ((sym & 0xff000000) == 0x01000000) {
        AppendUtf8(*text, static_cast<uint32>(sym & 0x00ffffff));
    } else {
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            if (c < 0x80) {
                *text += static_cast<char>(c);
            }
        }
    }
}

// The kit's buttons of an X pointer state, with one button pressed or released on top.
uint32 KitButtons(unsigned state, unsigned changed, bool pressed)
{
    auto bit = [](unsigned xButton) -> uint32 {
        switch (xButton) {
        case Button1:
            return B_PRIMARY_MOUSE_BUTTON;
        case Button3:
            return B_SECONDARY_MOUSE_BUTTON;
        case Button2:
            return B_TERTIARY_MOUSE_BUTTON;
        default:
            return 0;
        }
    };
    uint32 buttons = 0;
    if (state & Button1Mask) {
        buttons |= bit(Button1);
    }
    if (state & Button2Mask) {
        buttons |= bit(Button2);
    }
    if (state & Button3Mask) {
        buttons |= bit(Button3);
    }
    if (pressed) {
        buttons |= bit(changed);
    } else {
        buttons &= ~bit(changed);
    }
    return buttons;
}

} // namespace

X11EventIntake::X11EventIntake(FltkBackend& backend) : fBackend(backend) {}

int X11EventIntake::Handle(const XEvent& event)
{
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        // An open popup menu takes the keyboard itself.
        if (Fl::grab() != nullptr) {
            return 0;
        }
        // The input method hands its text back as a press without a key.
        if (event.xkey.keycode == 0) {
            if (event.type == KeyPress) {
                InputMethodText(event);
            }
            return 1;
        }
        KeyEvent(event);
        return 1;
    case FocusIn:
    case FocusOut: {
        auto* window = dynamic_cast<FltkWindow*>(fl_find(event.xfocus.window));
        // A grab (a popup menu) moves no focus, and focus moving within the window is no
        // change of the window's.
        if (window == nullptr || event.xfocus.mode == NotifyGrab ||
            event.xfocus.mode == NotifyUngrab || event.xfocus.detail == NotifyInferior) {
            return 0;
        }
        const bool active = event.type == FocusIn;
        if (!active) {
            fKeyboard.ForgetHeldKeys();
        }
        if (window->Active() != active) {
            window->SetActive(active);
            BMessage message(B_WINDOW_ACTIVATED);
            message.AddInt64("when", system_time());
            message.AddBool("active", active);
            fBackend.Send(window->Target(), message);
        }
        return 0;
    }
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify: {
        // Taken here rather than from FLTK, which reports motion late (after a release that
        // followed it). FLTK still sees the events, for its own bookkeeping.
        if (Fl::grab() != nullptr) {
            return 0;
        }
        if (event.type != MotionNotify &&
            (event.xbutton.button < Button1 || event.xbutton.button > Button3)) {
            return 0; // wheels
        }
        auto* window = dynamic_cast<FltkWindow*>(fl_find(event.xany.window));
        if (window != nullptr) {
            PointerEvent(*window, event);
        }
        return 0;
    }
    case PropertyNotify: {
        // A window of fixed size stays out of full screen and maximised states.
        if (event.xproperty.atom != XInternAtom(fl_display, "_NET_WM_STATE", False)) {
            return 0;
        }
        auto* window = dynamic_cast<FltkWindow*>(fl_find(event.xproperty.window));
        if (window != nullptr && (window->Settings().flags & B_NOT_RESIZABLE) != 0) {
            X11WindowHints::KeepFixedSize(event.xproperty.window);
        }
        return 0;
    }
    default:
        return 0;
    }
}

void X11EventIntake::KeyEvent(const XEvent& event)
{
    const bigtime_t receipt = system_time();
    const XKeyEvent& key = event.xkey;
    X11KeyEvent in;
    in.press = event.type == KeyPress;
    in.keycode = key.keycode;
    in.state = key.state;
    in.when = fStamp.Stamp(receipt, static_cast<uint32>(key.time));
    KeySym keysym = NoSymbol;
    LookUp(key, key.state & ~ControlMask, &keysym, &in.text);
    in.keysym = static_cast<uint32>(keysym);
    KeySym rawSym = NoSymbol;
    LookUp(key, 0, &rawSym, &in.rawText);
    // A press the input method takes makes no text of its own; the method hands the text back
    // later, when its sequence is complete.
    if (in.press && ContextFor(key.window) != nullptr &&
        XFilterEvent(const_cast<XEvent*>(&event), None) == True) {
        in.text.clear();
    }

    std::vector<BMessage> messages = fKeyboard.Translate(in);

    // Keys go to the top modal window, if one is shown; else to the window they came to.
    FltkWindow* target = fBackend.TopModal();
    if (target == nullptr) {
        target = dynamic_cast<FltkWindow*>(fl_find(key.window));
    }
    if (target == nullptr) {
        return;
    }
    for (BMessage& message : messages) {
        fBackend.Send(target->Target(), message);
    }
}

void X11EventIntake::PointerEvent(FltkWindow& window, const XEvent& event)
{
    if (fBackend.Blocked(window)) {
        // A click outside a modal window brings the modal window back to the top.
        if (event.type == ButtonPress) {
            fBackend.TopModal()->show();
        }
        return;
    }
    const bigtime_t receipt = system_time();
    uint32 what = B_MOUSE_MOVED;
    uint32 buttons = 0;
    uint32 serverMs = 0;
    const DesktopScale& scale = fBackend.Scale();
    // The unit under the pointer, in the window's units.
    auto units = [&](int x, int y) {
        return BPoint(static_cast<float>(scale.Unit(x)), static_cast<float>(scale.Unit(y)));
    };
    BPoint where;
    int32 clicks = 0;
    if (event.type == MotionNotify) {
        const XMotionEvent& motion = event.xmotion;
        serverMs = static_cast<uint32>(motion.time);
        where = units(motion.x, motion.y);
        buttons = KitButtons(motion.state, 0, false);
        fKeyboard.SyncModifiers(motion.state);
    } else {
        const XButtonEvent& button = event.xbutton;
        const bool press = event.type == ButtonPress;
        what = press ? B_MOUSE_DOWN : B_MOUSE_UP;
        serverMs = static_cast<uint32>(button.time);
        where = units(button.x, button.y);
        // The state is the one before the event: the button itself is added or taken away.
        buttons = KitButtons(button.state, button.button, press);
        fKeyboard.SyncModifiers(button.state);
        if (press) {
            // A press of the same button soon after the last one, near it, counts on.
            const int near = scale.Pixel(kDoubleClickDistance);
            const bool again = fLastClick.window == window.Id() &&
                               fLastClick.button == button.button &&
                               receipt - fLastClick.when < kDoubleClickUs &&
                               std::abs(button.x_root - fLastClick.x) <= near &&
                               std::abs(button.y_root - fLastClick.y) <= near;
            fLastClick.clicks = again ? fLastClick.clicks + 1 : 1;
            fLastClick.window = window.Id();
            fLastClick.button = button.button;
            fLastClick.when = receipt;
            fLastClick.x = button.x_root;
            fLastClick.y = button.y_root;
            clicks = fLastClick.clicks;
        }
    }
    BMessage message(what);
    message.AddInt64("when", fStamp.Stamp(receipt, serverMs));
    message.AddPoint("where", where);
    message.AddInt32("buttons", static_cast<int32>(buttons));
    message.AddInt32("modifiers", static_cast<int32>(fKeyboard.Modifiers()));
    if (what == B_MOUSE_DOWN) {
        message.AddInt32("clicks", clicks);
    }
    fBackend.Send(window.Target(), message);
}

void X11EventIntake::InputMethodText(const XEvent& event)
{
    XIC context = ContextFor(event.xkey.window);
    if (context == nullptr) {
        return;
    }
    char buffer[64];
    KeySym keysym = NoSymbol;
    Status status = 0;
    XKeyEvent key = event.xkey;
    int length = Xutf8LookupString(context, &key, buffer, sizeof buffer - 1, &keysym, &status);
    std::string text;
    if (status == XBufferOverflow) {
        std::vector<char> big(static_cast<size_t>(length) + 1);
        length = Xutf8LookupString(context, &key, big.data(), length, &keysym, &status);
        text.assign(big.data(), static_cast<size_t>(std::max(length, 0)));
    } else if (status == XLookupChars || status == XLookupBoth) {
        text.assign(buffer, static_cast<size_t>(std::max(length, 0)));
    }
    if (text.empty()) {
        return;
    }
    FltkWindow* target = fBackend.TopModal();
    if (target == nullptr) {
        target = dynamic_cast<FltkWindow*>(fl_find(key.window));
    }
    if (target == nullptr) {
        return;
    }
    BMessage message(B_INPUT_METHOD_EVENT);
    message.AddInt64("when", fStamp.Stamp(system_time(), static_cast<uint32>(key.time)));
    message.AddInt32("be:opcode", B_INPUT_METHOD_CHANGED);
    message.AddString("be:string", text);
    message.AddBool("be:confirmed", true);
    fBackend.Send(target->Target(), message);
}

void X11EventIntake::OpenInputMethod()
{
    if (fTriedInputMethod) {
        return;
    }
    fTriedInputMethod = true;
    // The input method follows the character set the program's main chose (setlocale is
    // process-wide and must not change while other threads run: it is never called here).
    if (XSupportsLocale() && XSetLocaleModifiers("") != nullptr) {
        fInputMethod = XOpenIM(fl_display, nullptr, nullptr, nullptr);
    }
}

XIC X11EventIntake::ContextFor(unsigned long xid)
{
    OpenInputMethod();
    if (fInputMethod == nullptr || fl_find(xid) == nullptr) {
        return nullptr;
    }
    if (const auto it = fContexts.find(xid); it != fContexts.end()) {
        return it->second;
    }
    XIC context = XCreateIC(fInputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                            XNClientWindow, xid, XNFocusWindow, xid, nullptr);
    if (context != nullptr) {
        XSetICFocus(context);
    }
    fContexts[xid] = context;
    return context;
}

void X11EventIntake::WindowGone(unsigned long xid)
{
    const auto it = fContexts.find(xid);
    if (it == fContexts.end()) {
        return;
    }
    if (it->second != nullptr) {
        XDestroyIC(it->second);
    }
    fContexts.erase(it);
}

void X11EventIntake::Close()
{
    for (const auto& entry : fContexts) {
        if (entry.second != nullptr) {
            XDestroyIC(entry.second);
        }
    }
    fContexts.clear();
    if (fInputMethod != nullptr) {
        XCloseIM(fInputMethod);
    }
    fInputMethod = nullptr;
}

} // namespace bkit
