/*
 * BView: a rectangle of a window that draws itself and takes input.
 *
 * A view's frame is in its parent's coordinates and its bounds in its own (left-top at 0, 0);
 * width is right - left. Views form a tree; the parent owns its children and deletes them with
 * itself. A view that is part of a window is one of the window's handlers, so messages reach it
 * in the window's thread and filters added to it run there.
 *
 * Adding a subtree to a window runs AttachedToWindow() on every view of it, parents before
 * children, then AllAttached() children first, so that a view's AllAttached sees all of its
 * descendants attached. Removing runs DetachedFromWindow() and AllDetached() the same way.
 *
 * Drawing is recorded, never painted: when a view is invalidated, the window renders its tree
 * into a display list after the current message, calling each view's Draw() with the drawing
 * calls below, which append operations in window coordinates tagged with the view's name.
 *
 * Input arrives as messages; MessageReceived() turns B_KEY_DOWN and B_KEY_UP into KeyDown() and
 * KeyUp() with the "bytes" field, and the mouse messages into MouseDown(), MouseUp() and
 * MouseMoved() with "where" converted to the view's coordinates. A filter that dispatches a key
 * message to a view therefore makes it handle the key exactly as the window would.
 */
#pragma once

#include <Font.h>
#include <GraphicsDefs.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Rect.h>

#include <string>
#include <vector>

class BMessage;
class BWindow;

namespace bkit {
struct DisplayList;
class ViewRenderer;
struct WindowPrivate;
} // namespace bkit

class BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    // Deletes the children. A view still in a tree is removed from it first.
    ~BView() override;

    // Hooks.
    virtual void AttachedToWindow();
    virtual void AllAttached();
    virtual void DetachedFromWindow();
    virtual void AllDetached();
    // Records the view's look with the drawing calls; updateRect is in the view's coordinates.
    virtual void Draw(BRect updateRect);
    // Default: a key the view does not use goes back to the window, which presses the default
    // button for Enter.
    virtual void KeyDown(const char* bytes, int32 numBytes);
    virtual void KeyUp(const char* bytes, int32 numBytes);
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    // dragMessage is always null here; the kit has no drag and drop.
    virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);
    virtual void FrameMoved(BPoint newPosition);
    virtual void FrameResized(float newWidth, float newHeight);
    virtual void WindowActivated(bool active);
    virtual void MakeFocus(bool focus = true);
    void MessageReceived(BMessage* message) override;

    // Tree. AddChild appends (or inserts before `before`) and takes ownership of child;
    // RemoveChild gives the ownership back and is false when child is not a child of this view.
    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    // Removes this view from its parent or window; the caller then owns it.
    bool RemoveSelf();
    int32 CountChildren() const;
    // Null when index is out of range. The view stays owned by this view.
    BView* ChildAt(int32 index) const;
    // The views next to this one under the same parent, or null; the parent owns them.
    BView* NextSibling() const;
    BView* PreviousSibling() const;
    // The parent view (which owns this one); null for a view added to a window directly or
    // not added at all.
    BView* Parent() const;
    // The window, or null while the view is not attached to one.
    BWindow* Window() const { return fWindow; }
    // The first view of this subtree (this view included) with the name, or null; the tree
    // keeps owning it.
    BView* FindView(const char* name) const;

    // Geometry.
    BRect Frame() const { return fFrame; }
    BRect Bounds() const;
    void MoveTo(BPoint where);
    void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
    void MoveBy(float dx, float dy);
    // The left-top corner stays; children follow their resizing modes.
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    // Default: the current size of the bounds.
    virtual void GetPreferredSize(float* width, float* height);
    virtual void ResizeToPreferred();

    BPoint ConvertToParent(BPoint point) const;
    BRect ConvertToParent(BRect rect) const;
    BPoint ConvertFromParent(BPoint point) const;
    BPoint ConvertToWindow(BPoint point) const;
    BRect ConvertToWindow(BRect rect) const;
    BPoint ConvertFromWindow(BPoint point) const;
    BRect ConvertFromWindow(BRect rect) const;
    // Through the window's frame; without a window, as ConvertToWindow.
    BPoint ConvertToScreen(BPoint point) const;
    BRect ConvertToScreen(BRect rect) const;
    BPoint ConvertFromScreen(BPoint point) const;

    uint32 ResizingMode() const { return fResizingMode; }
    void SetResizingMode(uint32 mode) { fResizingMode = mode; }
    uint32 Flags() const { return fFlags; }
    void SetFlags(uint32 flags);

    void Show();
    void Hide();
    bool IsHidden() const;

    bool IsFocus() const;

    // Asks for the view to be drawn again after the current message.
    void Invalidate();
    void Invalidate(BRect rect);

    // Appearance.
    void SetViewColor(rgb_color color);
    void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { SetViewColor({r, g, b, a}); }
    rgb_color ViewColor() const { return fViewColor; }
    void SetHighColor(rgb_color color) { fHighColor = color; }
    void SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { fHighColor = {r, g, b, a}; }
    rgb_color HighColor() const { return fHighColor; }
    void SetLowColor(rgb_color color) { fLowColor = color; }
    void SetLowColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { fLowColor = {r, g, b, a}; }
    rgb_color LowColor() const { return fLowColor; }
    // Copies the font; the caller keeps its own.
    void SetFont(const BFont* font);
    void GetFont(BFont* font) const;
    void GetFontHeight(font_height* height) const;
    float StringWidth(const char* string) const;
    float StringWidth(const char* string, int32 length) const;

    // Drawing, in the view's coordinates, in the high colour. Outside Draw() they do nothing.
    void FillRect(BRect rect);
    void StrokeRect(BRect rect);
    void StrokeLine(BPoint start, BPoint end);
    void FillEllipse(BRect rect);
    void StrokeEllipse(BRect rect);
    // point is the start of the baseline.
    void DrawString(const char* string, BPoint point);
    void DrawString(const char* string, int32 length, BPoint point);
    // A raised or lowered bevel on the rectangle's edges.
    void DrawBevel(BRect rect, bool raised);

private:
    friend class BWindow;
    friend class bkit::ViewRenderer;
    friend struct bkit::WindowPrivate;

    void AttachSubtree(BWindow* window);
    void RunAllAttached();
    void DetachSubtree();
    void RunAllDetached();
    void ParentResized(float dw, float dh);
    void AddOp(int kind, BRect rect, BPoint from, BPoint to, const char* text, int32 length);
    void SetRoot(BWindow* window);

    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    BView* fParent = nullptr;
    BWindow* fWindow = nullptr;
    std::vector<BView*> fChildren;
    bool fIsRoot = false;
    bool fHidden = false;
    rgb_color fViewColor{255, 255, 255, 255};
    rgb_color fHighColor{0, 0, 0, 255};
    rgb_color fLowColor{255, 255, 255, 255};
    BFont fFont;
    // Set by the renderer while Draw() runs: where operations go, and the view's window origin.
    bkit::DisplayList* fDrawTarget = nullptr;
    BPoint fDrawOrigin;
};
