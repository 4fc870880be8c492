/*
 * The private state of a window, and what views, controls and menus of the kit need from it:
 * focus bookkeeping, the default button, invalidation and rendering. Everything here runs with
 * the window locked.
 */
#pragma once

#include <InterfaceDefs.h>
#include <MessageFilter.h>
#include <OS.h>
#include <Rect.h>
#include <SupportDefs.h>

#include <atomic>
#include <string>

class BButton;
class BHandler;
class BMenuBar;
class BMessage;
class BMessageFilter;
class BView;
class BWindow;

namespace bkit {

class WindowInputRouter;

// Kit-internal messages a window sends itself.
enum : uint32 {
    // Render the view tree if anything was invalidated.
    kMsgRender = FourCC("_RND"),
    // A person answered a dialog: "owner" (int32, the display id of the window it lay over),
    // "when" (int64). The owner gives the keyboard back to its text field.
    kMsgDialogAnswered = FourCC("_DAN"),
};

struct WindowState {
    int32 id = -1;
    std::string title;
    BRect frame;
    window_type type = B_TITLED_WINDOW;
    uint32 flags = 0;
    uint32 workspace = 0;
    bool modal = false;
    // A dialog placed over the window it belongs to when it is first shown (alerts).
    bool placeOverOwner = false;
    // A dialog that a window manager may close when no window of the application lies behind
    // it (a question before the first window): ownerless says it was shown so.
    bool closableWithoutOwner = false;
    bool ownerless = false;
    // The display id of the window a dialog lies over, or -1.
    int32 ownerId = -1;
    // When the person last moved the focus by hand (Tab, a click in a text field).
    bigtime_t handFocusMove = 0;

    // The hidden top view, owned by the window; the window's views are its children.
    BView* root = nullptr;
    BView* focus = nullptr;
    // A text view that gave up the focus when it was disabled; it takes the focus back when it
    // is enabled again, unless another view took the focus meanwhile.
    BView* focusToRestore = nullptr;
    BButton* defaultButton = nullptr;
    BMenuBar* keyMenuBar = nullptr;
    // The window's common filter that routes its input; the window's filter list owns it.
    WindowInputRouter* router = nullptr;

    bool created = false; // known to the display backend
    bool hidden = true;
    bool started = false; // shown once: registered as a window, the looper's thread runs
    thread_id thread = -1;
    bool closed = false;
    bool active = false;

    bool dirty = true;
    std::atomic<bool> renderPosted{false};
    int32 dispatchDepth = 0;
};

struct WindowPrivate {
    static WindowState& State(const BWindow* window);

    // Marks the window for rendering after the current message (or soon, when called from
    // another thread or outside a message).
    static void Invalidate(BWindow* window);
    // Renders now if the window is on the display and something was invalidated.
    static void RenderIfDirty(BWindow* window);
    static void Render(BWindow* window);

    // The focus changes to view (null: no focus).
    static void SetFocus(BWindow* window, BView* view);
    // A view leaves the window: every reference to it is dropped.
    static void ViewDetached(BWindow* window, BView* view);
    // A key that the view did not use goes back to the window.
    static void UnusedKey(BWindow* window, const char* bytes, int32 numBytes);

    // Whether the view can take the focus from the keyboard (navigable, visible, enabled).
    static bool IsNavigable(const BView* view);
    // The first navigable text view of the window, or null.
    static BView* FirstTextField(BWindow* window);
    // The focus was lost to a disabled control: the first text field takes it, or, when none
    // can, the first text field takes it when it is enabled again.
    static void FocusBackToTextField(BWindow* window);
    // A dialog over the window was answered: the keyboard goes back to the first text field
    // (or to the disabled one when it is enabled again), unless the person has moved the focus
    // by hand since then.
    static void FocusAfterDialog(BWindow* window, bigtime_t answered);
    // Tells the window a dialog lay over that the person answered it (any thread).
    static void DialogAnswered(int32 ownerId);
};

// Counts nested dispatches of the window, and renders once the outermost one ends.
class DispatchScope {
public:
    explicit DispatchScope(BWindow* window) : fWindow(window)
    {
        WindowPrivate::State(window).dispatchDepth++;
    }
    ~DispatchScope()
    {
        WindowState& state = WindowPrivate::State(fWindow);
        if (--state.dispatchDepth == 0) {
            WindowPrivate::RenderIfDirty(fWindow);
        }
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    BWindow* fWindow;
};

} // namespace bkit
