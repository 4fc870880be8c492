/*
 * BWindow: a looper with a tree of views, shown through the display backend.
 *
 * The window's frame is its content area in screen coordinates. Show() creates the window on
 * the display the first time, starts the window's thread and registers the window with the
 * application; Quit() (or an agreeing QuitRequested() after the close box) deletes the window
 * with all its views.
 *
 * Input messages from the backend are routed before any view sees them: a key-down with the
 * command key (Control or Alt) that matches a menu item's shortcut invokes the item and goes no
 * further; Tab and Shift+Tab move the focus among navigable views; every other key goes to the
 * focus view as its target, so that the focus view's filters run on it first. Enter that the
 * focus view does not use presses the default button. Mouse messages go to the view under the
 * pointer; the view that took a mouse-down gets the moves and the mouse-up that follow.
 *
 * The first navigable text field takes the focus when the window is shown. Clicks on buttons and
 * check boxes leave the focus where it is. A text field that gets disabled gives up the focus
 * and takes it back when it is enabled again, unless another view took it meanwhile.
 *
 * After each message, if any view was invalidated, the window renders its tree into a new
 * display list and presents it, once.
 */
#pragma once

#include <InterfaceDefs.h>
#include <Looper.h>
#include <Rect.h>

#include <memory>

class BButton;
class BMenuBar;
class BMenuItem;
class BView;

namespace bkit {
struct WindowState;
struct WindowPrivate;
} // namespace bkit

class BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    // Deletes every view of the window.
    ~BWindow() override;

    // Closes the window and deletes it; see BLooper::Quit for the threads. Call it locked.
    void Quit() override;
    // Default: true.
    bool QuitRequested() override;
    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;

    // Shows the window, starting its thread the first time. Hide() takes it off the screen.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const;

    // Views. AddChild takes ownership of child; RemoveChild gives it back (false when child is
    // not a top view of this window). ChildAt and FindView return views the window keeps.
    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;
    // The deepest visible view under the point (window coordinates), or null; the window keeps
    // it.
    BView* FindView(BPoint point) const;
    // The view that gets the keys, or null; the window keeps owning it.
    BView* CurrentFocus() const;

    // The button that Enter presses, or null. The window does not own it.
    BButton* DefaultButton() const;
    void SetDefaultButton(BButton* button);
    // The menu bar whose items' shortcuts the window handles; the first one added by default.
    // The bar must be one of the window's views, which own it.
    BMenuBar* KeyMenuBar() const;
    void SetKeyMenuBar(BMenuBar* bar);

    // Geometry: the frame in screen coordinates, the bounds at (0, 0).
    BRect Frame() const;
    BRect Bounds() const;
    void MoveTo(BPoint where);
    void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
    void MoveBy(float dx, float dy);
    // Keeps the left-top; the top views follow their resizing modes.
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    BPoint ConvertToScreen(BPoint point) const;
    BRect ConvertToScreen(BRect rect) const;
    BPoint ConvertFromScreen(BPoint point) const;

    // The title is copied.
    void SetTitle(const char* title);
    const char* Title() const;
    window_type Type() const;
    uint32 Flags() const;
    uint32 Workspaces() const;

    // Brings the window forward with the keyboard (its open dialog, if any); any thread.
    void Activate(bool active = true);
    bool IsActive() const;

    // Renders at once if anything was invalidated. Call it locked.
    void UpdateIfNeeded();

    virtual void FrameMoved(BPoint newPosition);
    virtual void FrameResized(float newWidth, float newHeight);
    virtual void WindowActivated(bool active);

    // Kit-internal: the window's id on the display backend.
    int32 DisplayId() const;

protected:
    // A key the focus view did not use, or any key while no view has the focus. Default: Enter
    // presses the default button; true when the key was used.
    virtual bool HandleUnusedKey(BMessage* keyMessage);
    // Whether the window counts as modal on the display (alerts).
    void SetModal(bool modal);

private:
    friend class BView;
    friend struct bkit::WindowPrivate;
    std::unique_ptr<bkit::WindowState> fWinState;
};
