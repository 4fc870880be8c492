/*
 * Keeps the tree of views, their frames and their link to a window, and records drawing calls as
 * display operations. Adding a child to an attached view attaches the whole subtree in two passes,
 * and removing it detaches in two passes, with hooks run in each. Resizing a view moves or resizes
 * its children by their resizing modes, which recurses down the tree. Focus and redraw requests go
 * through WindowPrivate to the window; drawing calls go through AddOp into the list at
 * fDrawTarget.
 */
#include <View.h>

#include <Message.h>
#include <Window.h>
#include <bkit/WindowPrivate.h>

#include <algorithm>
#include <cstring>

using bkit::WindowPrivate;

namespace {

// How far an edge moves when the parent grows by delta, for one nibble of a resizing mode.
float EdgeShift(uint32 rule, uint32 farRule, float delta)
{
    if (rule == farRule) {
        return delta;
    }
    if (rule == bkit::kFollowCenterRule) {
        return delta / 2;
    }
    return 0;
}

rgb_color Opaque(rgb_color color)
{
    color.alpha = 255;
    return color;
}

} // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags)
{
}

// Deletes the children too. The detach hooks are not called on this path; call RemoveSelf first if
// they have to run.
BView::~BView()
{
    if (fParent != nullptr) {
        // Leaves the parent's list first, so the parent cannot reach or delete this view again.
        auto& siblings = fParent->fChildren;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        fParent->Invalidate();
        fParent = nullptr;
    }
    if (fWindow != nullptr) {
        WindowPrivate::ViewDetached(fWindow, this);
        // SetRoot does not add the root to the window as a handler, so there is nothing to remove
        // for it.
        if (!fIsRoot) {
            fWindow->RemoveHandler(this);
        }
    }
    std::vector<BView*> children;
    // The list is emptied and each child's fParent cleared before deletion, so the child's
    // destructor does not search or change the list being walked.
    children.swap(fChildren);
    for (BView* child : children) {
        child->fParent = nullptr;
        delete child;
    }
}

void BView::AttachedToWindow() {}
void BView::AllAttached() {}
void BView::DetachedFromWindow() {}
void BView::AllDetached() {}
void BView::Draw(BRect) {}

void BView::KeyDown(const char* bytes, int32 numBytes)
{
    if (fWindow != nullptr) {
        WindowPrivate::UnusedKey(fWindow, bytes, numBytes);
    }
}

void BView::KeyUp(const char*, int32) {}
void BView::MouseDown(BPoint) {}
void BView::MouseUp(BPoint) {}
void BView::MouseMoved(BPoint, uint32, const BMessage*) {}
void BView::FrameMoved(BPoint) {}
void BView::FrameResized(float, float) {}
void BView::WindowActivated(bool) {}

void BView::MakeFocus(bool focus)
{
    if (fWindow == nullptr) {
        return;
    }
    if (focus) {
        // Only the view that has the focus can clear it; for another view, MakeFocus(false) does
        // nothing.
        WindowPrivate::SetFocus(fWindow, this);
    } else if (IsFocus()) {
        WindowPrivate::SetFocus(fWindow, nullptr);
    }
}

void BView::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case B_KEY_DOWN:
    case B_KEY_UP: {
        const char* bytes = message->GetString("bytes", "");
        // The length runs to the first zero byte, so an empty string arrives as a length of 0,
        // which KeyDown overrides have to expect.
        auto length = static_cast<int32>(std::strlen(bytes));
        if (message->what == B_KEY_DOWN) {
            KeyDown(bytes, length);
        } else {
            KeyUp(bytes, length);
        }
        break;
    }
    case B_MOUSE_DOWN:
    case B_MOUSE_UP:
    case B_MOUSE_MOVED: {
        BPoint where;
        message->FindPoint("where", &where);
        where = ConvertFromWindow(where);
        if (message->what == B_MOUSE_DOWN) {
            MouseDown(where);
        } else if (message->what == B_MOUSE_UP) {
            MouseUp(where);
        } else {
            MouseMoved(where, static_cast<uint32>(message->GetInt32("be:transit", B_INSIDE_VIEW)),
                       nullptr);
        }
        break;
    }
    default:
        BHandler::MessageReceived(message);
    }
}

// Tree.

void BView::AddChild(BView* child, BView* before)
{
    // A view has at most one parent: a child that is still in a tree is refused without notice and
    // has to be removed there first.
    if (child == nullptr || child == this || child->fParent != nullptr || child->fIsRoot) {
        return;
    }
    // If before is not among the children, the search gives the end and the child is appended.
    auto at = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(before != nullptr ? at : fChildren.end(), child);
    // Set before attaching, because AttachSubtree picks the next handler through Parent().
    child->fParent = this;
    if (fWindow != nullptr) {
        child->AttachSubtree(fWindow);
        child->RunAllAttached();
    }
    Invalidate();
}

bool BView::RemoveChild(BView* child)
{
    if (child == nullptr || child->fParent != this) {
        return false;
    }
    // Detaching comes before the child leaves the list, so its hooks still find their parent. The
    // child is not deleted; it is the caller's to delete or add again.
    if (child->fWindow != nullptr) {
        child->DetachSubtree();
        child->RunAllDetached();
    }
    fChildren.erase(std::remove(fChildren.begin(), fChildren.end(), child), fChildren.end());
    child->fParent = nullptr;
    Invalidate();
    return true;
}

bool BView::RemoveSelf()
{
    return fParent != nullptr && fParent->RemoveChild(this);
}

int32 BView::CountChildren() const
{
    return static_cast<int32>(fChildren.size());
}

BView* BView::ChildAt(int32 index) const
{
    if (index < 0 || index >= CountChildren()) {
        return nullptr;
    }
    return fChildren[static_cast<size_t>(index)];
}

BView* BView::NextSibling() const
{
    if (fParent == nullptr) {
        return nullptr;
    }
    // Uses fParent rather than Parent(), so siblings directly below the root are found as well.
    const auto& siblings = fParent->fChildren;
    auto at = std::find(siblings.begin(), siblings.end(), this);
    if (at == siblings.end() || at + 1 == siblings.end()) {
        return nullptr;
    }
    return *(at + 1);
}

BView* BView::PreviousSibling() const
{
    if (fParent == nullptr) {
        return nullptr;
    }
    const auto& siblings = fParent->fChildren;
    auto at = std::find(siblings.begin(), siblings.end(), this);
    if (at == siblings.end() || at == siblings.begin()) {
        return nullptr;
    }
    return *(at - 1);
}

BView* BView::Parent() const
{
    // The root is kept from callers: a view directly below it reports no parent.
    if (fParent == nullptr || fParent->fIsRoot) {
        return nullptr;
    }
    return fParent;
}

BView* BView::FindView(const char* name) const
{
    if (name == nullptr) {
        return nullptr;
    }
    // Searches this view first and then each child's subtree in order, so the first match in that
    // order wins. The root is never a result.
    if (!fIsRoot && std::strcmp(Name(), name) == 0) {
        return const_cast<BView*>(this);
    }
    for (BView* child : fChildren) {
        if (BView* found = child->FindView(name)) {
            return found;
        }
    }
    return nullptr;
}

void BView::AttachSubtree(BWindow* window)
{
    // A child added by an AttachedToWindow hook was already attached by AddChild; this stops the
    // loop below from attaching it a second time.
    if (fWindow == window) {
        return;
    }
    fWindow = window;
    window->AddHandler(this);
    // Messages a view does not handle go up through its parents; views directly below the root go
    // straight to the window.
    SetNextHandler(Parent() != nullptr ? static_cast<BHandler*>(Parent()) : window);
    AttachedToWindow();
    // A hook may add children, which then attach themselves; index, not iterators.
    for (size_t i = 0; i < fChildren.size(); i++) {
        fChildren[i]->AttachSubtree(window);
    }
}

// Second pass, children first: when AllAttached runs, the subtree below this view is already
// attached.
void BView::RunAllAttached()
{
    for (size_t i = 0; i < fChildren.size(); i++) {
        fChildren[i]->RunAllAttached();
    }
    AllAttached();
}

// First pass, parents first. It only runs hooks; the window link stays until RunAllDetached, so
// the hooks can still use it.
void BView::DetachSubtree()
{
    DetachedFromWindow();
    for (size_t i = 0; i < fChildren.size(); i++) {
        fChildren[i]->DetachSubtree();
    }
}

void BView::RunAllDetached()
{
    for (size_t i = 0; i < fChildren.size(); i++) {
        fChildren[i]->RunAllDetached();
    }
    // The hook runs while this view still has its window, though its children have already lost
    // theirs.
    AllDetached();
    if (fWindow != nullptr) {
        // The window is told before the link is cut, so it can let go of the view.
        WindowPrivate::ViewDetached(fWindow, this);
        fWindow->RemoveHandler(this);
        SetNextHandler(nullptr);
        fWindow = nullptr;
    }
}

void BView::SetRoot(BWindow* window)
{
    fIsRoot = true;
    fWindow = window;
}

// Geometry.

BRect BView::Bounds() const
{
    // Always starts at (0, 0), so right and bottom equal the width and height.
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::MoveTo(BPoint where)
{
    // An unchanged position neither redraws nor calls FrameMoved.
    if (where == fFrame.LeftTop()) {
        return;
    }
    fFrame.OffsetTo(where);
    if (fParent != nullptr) {
        fParent->Invalidate();
    }
    FrameMoved(where);
}

void BView::MoveBy(float dx, float dy)
{
    MoveTo(BPoint(fFrame.left + dx, fFrame.top + dy));
}

void BView::ResizeTo(float width, float height)
{
    float dw = width - fFrame.Width();
    float dh = height - fFrame.Height();
    // This early return also ends layout recursion: a child whose size does not change passes
    // nothing on.
    if (dw == 0 && dh == 0) {
        return;
    }
    fFrame.right = fFrame.left + width;
    fFrame.bottom = fFrame.top + height;
    // The frame already has its new size here, so hooks see the new Bounds(), and the children are
    // adjusted before this view's own FrameResized. An index is used because a child's hook may
    // add to the list.
    for (size_t i = 0; i < fChildren.size(); i++) {
        fChildren[i]->ParentResized(dw, dh);
    }
    Invalidate();
    FrameResized(width, height);
}

void BView::ResizeBy(float dw, float dh)
{
    ResizeTo(fFrame.Width() + dw, fFrame.Height() + dh);
}

void BView::ParentResized(float dw, float dh)
{
    uint32 mode = fResizingMode;
    if (mode == B_FOLLOW_NONE) {
        mode = B_FOLLOW_LEFT | B_FOLLOW_TOP;
    }
    // The mode holds four rules of four bits each, from the top: top, left, bottom, right. With dw
    // = 20, a view that follows left and right keeps its left edge and moves its right one by 20,
    // so it widens by 20; a centred one moves both edges by 10 and keeps its width.
    uint32 topRule = (mode >> 12) & 0xf;
    uint32 leftRule = (mode >> 8) & 0xf;
    uint32 bottomRule = (mode >> 4) & 0xf;
    uint32 rightRule = mode & 0xf;
    BRect frame = fFrame;
    frame.left += EdgeShift(leftRule, bkit::kFollowRightRule, dw);
    frame.right += EdgeShift(rightRule, bkit::kFollowRightRule, dw);
    frame.top += EdgeShift(topRule, bkit::kFollowBottomRule, dh);
    frame.bottom += EdgeShift(bottomRule, bkit::kFollowBottomRule, dh);
    // Moving goes through MoveTo and sizing through ResizeTo, so FrameMoved and FrameResized are
    // called only for what changed.
    if (!(frame.LeftTop() == fFrame.LeftTop())) {
        MoveTo(frame.LeftTop());
    }
    ResizeTo(frame.Width(), frame.Height());
}

void BView::GetPreferredSize(float* width, float* height)
{
    if (width != nullptr) {
        *width = fFrame.Width();
    }
    if (height != nullptr) {
        *height = fFrame.Height();
    }
}

void BView::ResizeToPreferred()
{
    float width = 0;
    float height = 0;
    // The default preferred size is the current one, so without an override this changes nothing.
    GetPreferredSize(&width, &height);
    ResizeTo(width, height);
}

BPoint BView::ConvertToParent(BPoint point) const
{
    return point + fFrame.LeftTop();
}

BRect BView::ConvertToParent(BRect rect) const
{
    return rect.OffsetByCopy(fFrame.left, fFrame.top);
}

BPoint BView::ConvertFromParent(BPoint point) const
{
    return point - fFrame.LeftTop();
}

BPoint BView::ConvertToWindow(BPoint point) const
{
    // Adds up the frame offsets below the root: in a view at (10, 5) whose parent is at (100, 50),
    // the point (1, 1) becomes (111, 56). In a view without a window the sum ends at the top of
    // its own tree.
    for (const BView* view = this; view != nullptr && !view->fIsRoot; view = view->fParent) {
        point = view->ConvertToParent(point);
    }
    return point;
}

BRect BView::ConvertToWindow(BRect rect) const
{
    BPoint offset = ConvertToWindow(BPoint(0, 0));
    return rect.OffsetByCopy(offset.x, offset.y);
}

BPoint BView::ConvertFromWindow(BPoint point) const
{
    // Conversions only shift, never scale, so the way back is to subtract the converted origin.
    // The other conversions from window and screen rest on this too.
    return point - ConvertToWindow(BPoint(0, 0));
}

BRect BView::ConvertFromWindow(BRect rect) const
{
    BPoint offset = ConvertToWindow(BPoint(0, 0));
    return rect.OffsetByCopy(-offset.x, -offset.y);
}

BPoint BView::ConvertToScreen(BPoint point) const
{
    point = ConvertToWindow(point);
    // Without a window the result stays as ConvertToWindow gave it.
    if (fWindow != nullptr) {
        point = fWindow->ConvertToScreen(point);
    }
    return point;
}

BRect BView::ConvertToScreen(BRect rect) const
{
    BPoint offset = ConvertToScreen(BPoint(0, 0));
    return rect.OffsetByCopy(offset.x, offset.y);
}

BPoint BView::ConvertFromScreen(BPoint point) const
{
    return point - ConvertToScreen(BPoint(0, 0));
}

void BView::SetFlags(uint32 flags)
{
    fFlags = flags;
    Invalidate();
}

void BView::Show()
{
    if (!fHidden) {
        return;
    }
    // Clears only this view's own flag; IsHidden stays true while an ancestor is hidden.
    fHidden = false;
    Invalidate();
}

void BView::Hide()
{
    if (fHidden) {
        return;
    }
    fHidden = true;
    if (fWindow != nullptr && IsFocus()) {
        // Virtual, so an override such as BTextView's runs here as well.
        MakeFocus(false);
    }
    Invalidate();
}

bool BView::IsHidden() const
{
    for (const BView* view = this; view != nullptr; view = view->fParent) {
        if (view->fHidden) {
            return true;
        }
    }
    return false;
}

bool BView::IsFocus() const
{
    return fWindow != nullptr && WindowPrivate::State(fWindow).focus == this;
}

void BView::Invalidate()
{
    if (fWindow != nullptr) {
        WindowPrivate::Invalidate(fWindow);
    }
}

// The rectangle is ignored; the request is the same as for the whole view.
void BView::Invalidate(BRect)
{
    Invalidate();
}

// Appearance.

void BView::SetViewColor(rgb_color color)
{
    fViewColor = color;
    Invalidate();
}

void BView::SetFont(const BFont* font)
{
    if (font == nullptr) {
        return;
    }
    fFont = *font;
    Invalidate();
}

void BView::GetFont(BFont* font) const
{
    if (font != nullptr) {
        *font = fFont;
    }
}

void BView::GetFontHeight(font_height* height) const
{
    fFont.GetHeight(height);
}

float BView::StringWidth(const char* string) const
{
    return fFont.StringWidth(string);
}

float BView::StringWidth(const char* string, int32 length) const
{
    return fFont.StringWidth(string, length);
}

// Drawing.

void BView::AddOp(int kind, BRect rect, BPoint from, BPoint to, const char* text, int32 length)
{
    // Drawing outside a pass that set fDrawTarget is dropped silently.
    if (fDrawTarget == nullptr) {
        return;
    }
    bkit::DisplayOp op;
    op.kind = static_cast<bkit::DisplayOp::Kind>(kind);
    // Colour, font and name are stored with each operation, so a later SetHighColor or SetFont
    // does not alter what was already drawn. Alpha is always 255.
    op.color = Opaque(fHighColor);
    // fDrawOrigin shifts the view's coordinates into those of the list, so callers draw as if the
    // view began at (0, 0).
    op.rect = rect.OffsetByCopy(fDrawOrigin.x, fDrawOrigin.y);
    op.from = from + fDrawOrigin;
    op.to = to + fDrawOrigin;
    if (text != nullptr) {
        // length has to be the number of readable bytes at text; no terminator is looked for.
        op.text.assign(text, static_cast<size_t>(length));
    }
    op.font = fFont.Settings();
    op.view = Name();
    fDrawTarget->ops.push_back(std::move(op));
}

namespace {
constexpr int Kind(bkit::DisplayOp::Kind kind)
{
    return static_cast<int>(kind);
}
} // namespace

void BView::FillRect(BRect rect)
{
    AddOp(Kind(bkit::DisplayOp::Kind::kFillRect), rect, {}, {}, nullptr, 0);
}

void BView::StrokeRect(BRect rect)
{
    AddOp(Kind(bkit::DisplayOp::Kind::kStrokeRect), rect, {}, {}, nullptr, 0);
}

void BView::StrokeLine(BPoint start, BPoint end)
{
    AddOp(Kind(bkit::DisplayOp::Kind::kStrokeLine), BRect(start, end), start, end, nullptr, 0);
}

void BView::FillEllipse(BRect rect)
{
    AddOp(Kind(bkit::DisplayOp::Kind::kFillEllipse), rect, {}, {}, nullptr, 0);
}

void BView::StrokeEllipse(BRect rect)
{
    AddOp(Kind(bkit::DisplayOp::Kind::kStrokeEllipse), rect, {}, {}, nullptr, 0);
}

void BView::DrawString(const char* string, BPoint point)
{
    if (string == nullptr) {
        return;
    }
    DrawString(string, static_cast<int32>(std::strlen(string)), point);
}

void BView::DrawString(const char* string, int32 length, BPoint point)
{
    if (string == nullptr || length <= 0) {
        return;
    }
    AddOp(Kind(bkit::DisplayOp::Kind::kDrawString), BRect(point, point), point, point, string,
          length);
}

void BView::DrawBevel(BRect rect, bool raised)
{
    // Checked here as well as in AddOp, since the line after the call needs the operation just
    // added to be last in the list.
    if (fDrawTarget == nullptr) {
        return;
    }
    AddOp(Kind(bkit::DisplayOp::Kind::kBevel), rect, {}, {}, nullptr, 0);
    fDrawTarget->ops.back().raised = raised;
}
