/*
 * Implements windows as loopers whose whole state sits in one WindowState: a root view that holds
 * the view tree, the focus, the default button, and flags for how far the window has got. A change
 * to a view marks the window dirty, and the tree is later rendered as a whole into a display list
 * that goes to the display under the window's id. The first Show() creates the window on the
 * display, places it and starts its thread, in that order. Quit() and the destructor both close
 * it, and whichever comes first does the work.
 */
#include <Window.h>

#include <Button.h>
#include <Control.h>
#include <DisplayBackend.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Message.h>
#include <MessageFilter.h>
#include <Messenger.h>
#include <TextView.h>
#include <View.h>
#include <bkit/KeyCodes.h>
#include <bkit/KitThread.h>
#include <bkit/LooperPort.h>
#include <bkit/ReplyChannel.h>
#include <bkit/Trace.h>
#include <bkit/WindowInputRouter.h>
#include <bkit/WindowPlacement.h>
#include <bkit/WindowPrivate.h>
#include <bkit/WindowRegistry.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bkit {

namespace {

// Atomic because windows may be constructed in several threads. Ids start at 1, so -1 can stand
// for no window in owner and caller ids.
std::atomic<int32> sNextWindowId{1};

// Drops the alpha of a view colour, so backgrounds and fills cover what lies beneath them.
rgb_color Opaque(rgb_color color)
{
    color.alpha = 255;
    return color;
}

// The first text view that is navigable or, with evenDisabled, would be when enabled.
BView* FindTextField(BView* view, bool evenDisabled = false)
{
    // A hidden view ends the search for its whole subtree, so a field inside a hidden group is not
    // found.
    if (view->IsHidden()) {
        return nullptr;
    }
    if (dynamic_cast<BTextView*>(view) != nullptr &&
        (WindowPrivate::IsNavigable(view) ||
         (evenDisabled && (view->Flags() & B_NAVIGABLE) != 0))) {
        return view;
    }
    for (int32 i = 0; i < view->CountChildren(); i++) {
        if (BView* found = FindTextField(view->ChildAt(i), evenDisabled)) {
            return found;
        }
    }
    return nullptr;
}

BView* HitTest(BView* view, BPoint point)
{
    // point is in view's parent's coordinates (the window's for the top views).
    if (view->IsHidden() || !view->Frame().Contains(point)) {
        return nullptr;
    }
    BPoint local = view->ConvertFromParent(point);
    // Goes from the last child to the first because later children are drawn over earlier ones;
    // where two overlap, the one on top gets the point.
    for (int32 i = view->CountChildren() - 1; i >= 0; i--) {
        if (BView* found = HitTest(view->ChildAt(i), local)) {
            return found;
        }
    }
    return view;
}

// The names and screen frames of the window's controls, for the trace line of a shown window.
void CollectControls(BView* view, std::vector<std::string>& names, std::vector<BRect>& frames)
{
    // Both vectors grow together, so a name and its frame share an index. Hidden controls are
    // collected too.
    if (dynamic_cast<BControl*>(view) != nullptr && view->Name() != nullptr) {
        names.emplace_back(view->Name());
        frames.push_back(view->ConvertToScreen(view->Bounds()));
    }
    for (int32 i = 0; i < view->CountChildren(); i++) {
        CollectControls(view->ChildAt(i), names, frames);
    }
}

// Calls the function on a view before its children. The function must not add or remove views, as
// the walk goes by child index; data is handed through unchanged.
void ForEachView(BView* view, void (*function)(BView*, void*), void* data)
{
    function(view, data);
    for (int32 i = 0; i < view->CountChildren(); i++) {
        ForEachView(view->ChildAt(i), function, data);
    }
}

// Takes the window off the display and, once it has been shown, out of the registry of open
// windows; does nothing the second time. With trace, a shown window's closing is traced.
void CloseOnce(BWindow* window, WindowState& state, bool trace)
{
    if (state.closed) {
        return;
    }
    // Set first, so that a repeated call and the checks of the closed flag elsewhere see the
    // window as gone.
    state.closed = true;
    // A window that was constructed but never shown has neither flag set, so nothing is undone for
    // it.
    if (state.created) {
        if (trace) {
            TraceEvent("window-closed").Add("title", state.title).Write();
        }
        WindowPlacement::Removed(state.id);
        Display()->DestroyWindow(state.id);
    }
    if (state.started) {
        UnregisterWindow(window);
    }
}

// Depth first in child order. Unlike the search for a text field, it looks into hidden views as
// well.
BMenuBar* FindMenuBar(BView* view)
{
    if (auto* bar = dynamic_cast<BMenuBar*>(view)) {
        return bar;
    }
    for (int32 i = 0; i < view->CountChildren(); i++) {
        if (BMenuBar* bar = FindMenuBar(view->ChildAt(i))) {
            return bar;
        }
    }
    return nullptr;
}

} // namespace

// Renders a view tree into a display list.
class ViewRenderer {
public:
    // parentOrigin is the parent's left-top in window coordinates and clip the part of the parent
    // that shows. A child at (10, 10, 50, 30) in a parent at (100, 20) gets the frame (110, 30,
    // 150, 50); with a clip of (0, 0, 130, 100) its visible part is (110, 30, 130, 50).
    static void DrawTree(BView* view, DisplayList* list, BPoint parentOrigin, BRect clip)
    {
        if (view->fHidden) {
            return;
        }
        BRect frame = view->fIsRoot ? view->Bounds()
                                    : view->fFrame.OffsetByCopy(parentOrigin.x, parentOrigin.y);
        BRect visible = frame & clip;
        // Returning before the push keeps clip pushes and pops paired. The children are skipped
        // too, since they could show only inside this view.
        if (!visible.IsValid()) {
            return;
        }
        std::string name = view->Name();
        // The root is neither listed nor filled here: its colour becomes the background of the
        // list.
        if (!view->fIsRoot) {
            list->views.push_back({name, frame});
        }
        DisplayOp push;
        push.kind = DisplayOp::Kind::kPushClip;
        push.rect = visible;
        push.view = name;
        list->ops.push_back(push);
        if (!view->fIsRoot && !(view->fViewColor == B_TRANSPARENT_COLOR)) {
            DisplayOp fill;
            fill.kind = DisplayOp::Kind::kFillRect;
            // The full frame is filled, not just the visible part; the clip pushed above cuts it.
            fill.rect = frame;
            fill.color = Opaque(view->fViewColor);
            fill.view = name;
            list->ops.push_back(fill);
        }
        if ((view->fFlags & B_WILL_DRAW) != 0) {
            // The drawing calls append to this list, and they do nothing while the target is null,
            // so it is set just for the length of Draw().
            view->fDrawTarget = list;
            view->fDrawOrigin = frame.LeftTop();
            // Draw() may change the colours freely; putting them back makes the next rendering
            // start from the same ones.
            rgb_color high = view->fHighColor;
            rgb_color low = view->fLowColor;
            view->Draw(view->Bounds());
            view->fHighColor = high;
            view->fLowColor = low;
            view->fDrawTarget = nullptr;
        }
        // Children come after the view's own drawing and before its pop, so they lie on top of it
        // and stay within its clip.
        for (size_t i = 0; i < view->fChildren.size(); i++) {
            DrawTree(view->fChildren[i], list, frame.LeftTop(), visible);
        }
        DisplayOp pop;
        pop.kind = DisplayOp::Kind::kPopClip;
        pop.view = name;
        list->ops.push_back(pop);
    }
};

WindowState& WindowPrivate::State(const BWindow* window)
{
    return *window->fWinState;
}

// Marks the window for rendering and sees to it that a rendering comes, from whichever thread the
// call is made.
void WindowPrivate::Invalidate(BWindow* window)
{
    WindowState& state = State(window);
    state.dirty = true;
    // Before the first Show() the dirty flag is all that is needed, since Show() renders the
    // window itself.
    if (!state.created || state.closed) {
        return;
    }
    // The window renders after the current message, so many invalidations in one message cost a
    // single rendering and no extra message.
    if (window->IsLooperThread() && state.dispatchDepth > 0) {
        return;
    }
    // The exchange lets only the first caller post; further invalidations share the render message
    // that is already waiting.
    if (!state.renderPosted.exchange(true)) {
        window->PostMessage(kMsgRender);
    }
}

void WindowPrivate::RenderIfDirty(BWindow* window)
{
    WindowState& state = State(window);
    if (state.dirty && state.created && !state.closed) {
        Render(window);
    }
}

// Renders the whole tree whether or not it is dirty. The caller makes sure that the window exists
// on the display.
void WindowPrivate::Render(BWindow* window)
{
    WindowState& state = State(window);
    auto list = std::make_shared<DisplayList>();
    list->background = Opaque(state.root->ViewColor());
    ViewRenderer::DrawTree(state.root, list.get(), BPoint(0, 0), state.root->Bounds());
    // Cleared after the drawing, so an invalidation made inside a Draw() hook does not lead to
    // rendering over and over.
    state.dirty = false;
    Display()->Present(state.id, std::move(list));
}

void WindowPrivate::SetFocus(BWindow* window, BView* view)
{
    WindowState& state = State(window);
    BView* old = state.focus;
    // Any view that takes the focus cancels the pending return to a remembered field, even if it
    // had the focus already. Taking the focus away (null) leaves the remembered field in place.
    if (view != nullptr) {
        state.focusToRestore = nullptr;
    }
    if (old == view) {
        return;
    }
    state.focus = view;
    if (old != nullptr) {
        old->Invalidate();
    }
    if (view != nullptr) {
        view->Invalidate();
    }
}

// Clears every pointer the state and the router may hold to the view, as the view can be deleted
// once it is detached. A new WindowState field that points to a view needs its own check here.
void WindowPrivate::ViewDetached(BWindow* window, BView* view)
{
    WindowState& state = State(window);
    if (state.focus == view) {
        state.focus = nullptr;
    }
    if (state.focusToRestore == view) {
        state.focusToRestore = nullptr;
    }
    if (state.router != nullptr) {
        state.router->ViewDetached(view);
    }
    if (static_cast<BView*>(state.defaultButton) == view) {
        state.defaultButton = nullptr;
    }
    if (static_cast<BView*>(state.keyMenuBar) == view) {
        state.keyMenuBar = nullptr;
    }
    state.dirty = true;
}

// Takes a key that a view had no use for. While a key message is being handled, that message is
// passed on whole, with its "key" field; for a direct call, a message with just the bytes is made,
// and the key then reads as 0.
void WindowPrivate::UnusedKey(BWindow* window, const char* bytes, int32 numBytes)
{
    BMessage* current = window->CurrentMessage();
    if (current != nullptr && current->what == B_KEY_DOWN) {
        window->HandleUnusedKey(current);
        return;
    }
    BMessage key(B_KEY_DOWN);
    key.AddString("bytes", std::string(bytes != nullptr ? bytes : "",
                                       static_cast<size_t>(bytes != nullptr ? numBytes : 0)));
    window->HandleUnusedKey(&key);
}

// A view can take the focus when it has the flag, is visible and is in a window; a control must
// also be enabled and a text view editable.
bool WindowPrivate::IsNavigable(const BView* view)
{
    if ((view->Flags() & B_NAVIGABLE) == 0 || view->IsHidden() || view->Window() == nullptr) {
        return false;
    }
    if (auto* control = dynamic_cast<const BControl*>(view); control && !control->IsEnabled()) {
        return false;
    }
    if (auto* text = dynamic_cast<const BTextView*>(view); text && !text->IsEditable()) {
        return false;
    }
    return true;
}

BView* WindowPrivate::FirstTextField(BWindow* window)
{
    return FindTextField(State(window).root);
}

void WindowPrivate::FocusBackToTextField(BWindow* window)
{
    WindowState& state = State(window);
    if (state.focus != nullptr) {
        return;
    }
    if (BView* field = FirstTextField(window)) {
        field->MakeFocus(true);
    } else {
        // No field can take the focus now, so the first one that merely has the flag is
        // remembered, or null if there is none.
        state.focusToRestore = FindTextField(state.root, true);
    }
}

// Puts the focus in the first usable text field once a dialog of this window has been answered. A
// focus move later than the answer wins: with answered at 5000, a handFocusMove of 6000 leaves the
// focus alone, while 4000 lets it go to the field.
void WindowPrivate::FocusAfterDialog(BWindow* window, bigtime_t answered)
{
    WindowState& state = State(window);
    if (state.handFocusMove > answered) {
        return;
    }
    if (BView* field = FirstTextField(window)) {
        field->MakeFocus(true);
    } else if (BView* disabled = FindTextField(state.root, true)) {
        // The old focus is dropped first and the field remembered last, so nothing that runs
        // during the focus change can overwrite it.
        if (state.focus != nullptr) {
            state.focus->MakeFocus(false);
        }
        state.focusToRestore = disabled;
    }
}

// Tells the owner of an answered dialog by posting to every open window, each of which compares
// the id with its own. This way no pointer to the owner is needed, and an owner that has closed
// meanwhile is simply not found.
void WindowPrivate::DialogAnswered(int32 ownerId)
{
    if (ownerId < 0) {
        return;
    }
    // Taken here and not on arrival, so that a focus move made while the message waits counts as
    // later than the answer.
    const bigtime_t when = system_time();
    for (const std::shared_ptr<LooperPort>& port : WindowPorts()) {
        auto message = std::make_unique<BMessage>(kMsgDialogAnswered);
        message->AddInt32("owner", ownerId);
        message->AddInt64("when", when);
        MessagePrivate::SetTarget(*message, port->LooperToken(), false);
        port->Post(std::move(message));
    }
}

} // namespace bkit

using bkit::WindowPrivate;
using bkit::WindowState;

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : BLooper(title), fWinState(std::make_unique<WindowState>())
{
    WindowState& state = *fWinState;
    state.id = bkit::sNextWindowId.fetch_add(1);
    state.title = title != nullptr ? title : "";
    state.frame = frame;
    state.type = type;
    state.flags = flags;
    state.workspace = workspace;
    // Bounds() reads state.frame, so the frame has to be stored before the root is made.
    state.root = new BView(Bounds(), "", B_FOLLOW_ALL_SIDES, 0);
    state.root->SetRoot(this);
    state.root->SetViewColor(B_PANEL_BACKGROUND_COLOR);
    state.router = new bkit::WindowInputRouter(this);
    AddCommonFilter(state.router);
}

BWindow::~BWindow()
{
    WindowState& state = *fWinState;
    bkit::CloseOnce(this, state, false);
    BView* root = state.root;
    // Two passes over the top views: DetachedFromWindow() has run throughout the tree before the
    // first AllDetached(). Both need the views and the state still whole, so they come before the
    // delete.
    for (int32 i = 0; i < root->CountChildren(); i++) {
        root->ChildAt(i)->DetachSubtree();
    }
    for (int32 i = 0; i < root->CountChildren(); i++) {
        root->ChildAt(i)->RunAllDetached();
    }
    // Cleared first, so that the state does not lead to a root that is being destroyed.
    state.root = nullptr;
    delete root;
}

// The window leaves the display before the looper ends, since BLooper::Quit() deletes the object.
// The destructor then finds it closed and does not close it again.
void BWindow::Quit()
{
    bkit::CloseOnce(this, *fWinState, true);
    BLooper::Quit();
}

bool BWindow::QuitRequested()
{
    return true;
}

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
    // Has to enclose the whole dispatch: Invalidate() posts no render message while dispatchDepth
    // is above 0.
    bkit::DispatchScope scope(this);
    BLooper::DispatchMessage(message, handler);
}

void BWindow::MessageReceived(BMessage* message)
{
    WindowState& state = *fWinState;
    switch (message->what) {
    case bkit::kMsgRender:
        // Reset before rendering; if it stayed set, no later invalidation could post a render
        // message.
        state.renderPosted = false;
        WindowPrivate::RenderIfDirty(this);
        break;
    case bkit::kMsgSync:
        // Messages are handled in order, so the reply tells the sender that those queued before
        // this one are done.
        message->SendReply(bkit::kMsgSync);
        break;
    case bkit::kMsgDialogAnswered:
        // Every window gets this message. The default of -1 matches none, because ids start at 1.
        if (message->GetInt32("owner", -1) == state.id) {
            WindowPrivate::FocusAfterDialog(this, message->GetInt64("when", 0));
        }
        break;
    case bkit::kMsgPopupDone:
        // Reaches each menu bar of the tree, however deep. The lambda captures nothing, as
        // ForEachView takes a plain function pointer, so the message travels as data.
        bkit::ForEachView(
            state.root,
            [](BView* view, void* data) {
                if (auto* bar = dynamic_cast<BMenuBar*>(view)) {
                    bar->MessageReceived(static_cast<BMessage*>(data));
                }
            },
            message);
        break;
    case B_KEY_DOWN:
        HandleUnusedKey(message);
        break;
    // Input that ends up at the window itself is dropped here and not passed on to BLooper.
    case B_KEY_UP:
    case B_MOUSE_DOWN:
    case B_MOUSE_UP:
    case B_MOUSE_MOVED:
    case B_MODIFIERS_CHANGED:
        break;
    case B_WINDOW_ACTIVATED: {
        bool active = message->GetBool("active", true);
        // Stored before the hooks run, so that IsActive() already gives the new value inside them.
        state.active = active;
        WindowActivated(active);
        bkit::ForEachView(
            state.root,
            [](BView* view, void* data) {
                if (!view->fIsRoot) {
                    view->WindowActivated(*static_cast<bool*>(data));
                }
            },
            &active);
        break;
    }
    default:
        BLooper::MessageReceived(message);
    }
}

// Presses the default button for Enter and returns whether the key was used. Without a default
// button, or with a disabled one, the key stays unused.
bool BWindow::HandleUnusedKey(BMessage* keyMessage)
{
    int32 key = keyMessage->GetInt32("key", 0);
    const char* bytes = keyMessage->GetString("bytes", "");
    BButton* button = fWinState->defaultButton;
    if (bkit::IsEnterKey(key, bytes) && button != nullptr && button->IsEnabled()) {
        button->Press();
        return true;
    }
    return false;
}

// The first call creates the window, renders it and starts its thread; later calls only render and
// show it again. A closed window stays closed.
void BWindow::Show()
{
    Lock();
    WindowState& state = *fWinState;
    if (state.closed) {
        Unlock();
        return;
    }
    // Held until the window is on the display, so that windows reach it in the order placed.
    std::unique_lock<std::recursive_mutex> placement;
    if (!state.created) {
        placement = bkit::WindowPlacement::Lock();
        // The window whose thread makes this call, or -1 when that is no window's thread or is
        // this window's own.
        int32 callerId = -1;
        if (auto* caller = dynamic_cast<BWindow*>(BLooper::LooperForThread());
            caller != nullptr && caller != this) {
            callerId = caller->DisplayId();
        }
        bkit::WindowSettings settings;
        settings.title = state.title;
        settings.type = static_cast<uint32>(state.type);
        settings.flags = state.flags;
        settings.modal = state.modal;
        if (state.modal) {
            // A dialog belongs to the window that opens it, or else to the newest window.
            std::optional<bkit::WindowPlacement::Entry> owner =
                bkit::WindowPlacement::OwnerOfDialog(callerId);
            // With an owner of id 3 the parent is 3. With no owner and a call from outside any
            // window's thread it is -1, and the dialog counts as ownerless.
            settings.parent = owner ? owner->id : callerId;
            state.ownerless = settings.parent < 0;
            state.ownerId = settings.parent;
            if (state.ownerless && state.closableWithoutOwner) {
                // Only the copy sent to the display loses the flag; Flags() still returns what the
                // constructor was given.
                settings.flags &= ~static_cast<uint32>(B_NOT_CLOSABLE);
            }
            settings.displayTitle = bkit::WindowPlacement::DialogTitle(owner, state.title);
            if (state.placeOverOwner) {
                BRect frame = bkit::WindowPlacement::DialogFrame(
                    state.frame, owner, bkit::WindowPlacement::CountDialogs(),
                    bkit::Display()->ScreenFrame());
                // As the window is not yet created, this changes only the stored frame and calls
                // FrameMoved(). It must come before the frame is copied into the settings.
                MoveTo(frame.LeftTop());
            }
        }
        settings.frame = state.frame;
        bkit::Display()->CreateWindow(state.id, settings, BMessenger(this));
        bkit::WindowPlacement::Add({state.id, state.frame, state.title, state.modal});
        state.created = true;
        state.dirty = true;
        // A focus set before the first Show() is kept.
        if (state.focus == nullptr) {
            if (BView* field = WindowPrivate::FirstTextField(this)) {
                field->MakeFocus(true);
            }
        }
    }
    // While the application quits at once, a window still runs (so that it quits with the
    // others) but never comes on the screen.
    const bool onScreen = state.modal || !bkit::QuittingAtOnce();
    // Read before the flag changes, so that the trace line is written just when a hidden window
    // appears, not for each Show().
    bool wasHidden = state.hidden;
    if (onScreen) {
        state.hidden = false;
        // Rendered before it is shown, so the window comes up with its contents.
        WindowPrivate::Render(this);
        bkit::Display()->ShowWindow(state.id, true);
    }
    if (placement.owns_lock()) {
        placement.unlock();
    }
    if (wasHidden && onScreen) {
        std::vector<std::string> controls;
        std::vector<BRect> controlFrames;
        if (bkit::TraceEnabled()) {
            bkit::CollectControls(state.root, controls, controlFrames);
        }
        bkit::TraceEvent("window-shown")
            .Add("title", state.title)
            .Add("frame", state.frame)
            .Add("controls", controls)
            .Add("control_frames", controlFrames)
            .Write();
    }
    if (!state.started) {
        // Keeps later calls from running the looper again, and tells CloseOnce() that there is a
        // registration to remove.
        state.started = true;
        bkit::RegisterWindow(this, state.modal);
        // The new thread waits for the lock, so the window cannot quit before Show() is done.
        state.thread = Run();
    }
    Unlock();
}

// Hiding is a flag and not a count: one Show() undoes any number of Hide() calls.
void BWindow::Hide()
{
    Lock();
    WindowState& state = *fWinState;
    if (!state.hidden) {
        state.hidden = true;
        if (state.created && !state.closed) {
            bkit::Display()->ShowWindow(state.id, false);
        }
    }
    Unlock();
}

bool BWindow::IsHidden() const
{
    return fWinState->hidden;
}

// Top views are children of the root, which owns them from here on and deletes them with the
// window.
void BWindow::AddChild(BView* child, BView* before)
{
    fWinState->root->AddChild(child, before);
}

bool BWindow::RemoveChild(BView* child)
{
    return fWinState->root->RemoveChild(child);
}

int32 BWindow::CountChildren() const
{
    return fWinState->root->CountChildren();
}

BView* BWindow::ChildAt(int32 index) const
{
    return fWinState->root->ChildAt(index);
}

BView* BWindow::FindView(const char* name) const
{
    return fWinState->root->FindView(name);
}

// Takes window coordinates and returns the deepest visible view there. The root is not a
// candidate, so a point on the bare background gives null.
BView* BWindow::FindView(BPoint point) const
{
    BView* root = fWinState->root;
    for (int32 i = root->CountChildren() - 1; i >= 0; i--) {
        if (BView* found = bkit::HitTest(root->ChildAt(i), point)) {
            return found;
        }
    }
    return nullptr;
}

BView* BWindow::CurrentFocus() const
{
    return fWinState->focus;
}

BButton* BWindow::DefaultButton() const
{
    return fWinState->defaultButton;
}

// The window does not own the button. Both the old and the new one are invalidated, as either may
// look different now.
void BWindow::SetDefaultButton(BButton* button)
{
    WindowState& state = *fWinState;
    BButton* old = state.defaultButton;
    if (old == button) {
        return;
    }
    state.defaultButton = button;
    if (old != nullptr) {
        old->Invalidate();
    }
    if (button != nullptr) {
        button->Invalidate();
    }
}

// A bar set explicitly wins; otherwise the first one in the tree is used. When the set bar is
// detached, the search takes over again.
BMenuBar* BWindow::KeyMenuBar() const
{
    if (fWinState->keyMenuBar != nullptr) {
        return fWinState->keyMenuBar;
    }
    return bkit::FindMenuBar(fWinState->root);
}

void BWindow::SetKeyMenuBar(BMenuBar* bar)
{
    fWinState->keyMenuBar = bar;
}

BRect BWindow::Frame() const
{
    return fWinState->frame;
}

// The same size with left-top at 0, 0: a frame of (100, 50, 400, 250) gives (0, 0, 300, 200).
BRect BWindow::Bounds() const
{
    const BRect& frame = fWinState->frame;
    return BRect(0, 0, frame.Width(), frame.Height());
}

void BWindow::MoveTo(BPoint where)
{
    WindowState& state = *fWinState;
    if (where == state.frame.LeftTop()) {
        return;
    }
    state.frame.OffsetTo(where);
    // Before the window is created only the stored frame changes, and Show() passes that on.
    // Afterwards the display and the placement list must both learn of each change.
    if (state.created && !state.closed) {
        bkit::Display()->SetWindowFrame(state.id, state.frame);
        bkit::WindowPlacement::Moved(state.id, state.frame);
    }
    // Called directly in the caller's thread, and also for a window that has not been shown.
    FrameMoved(where);
}

void BWindow::MoveBy(float dx, float dy)
{
    MoveTo(BPoint(fWinState->frame.left + dx, fWinState->frame.top + dy));
}

// Width is right - left, so 0 is the smallest size allowed and a left of 100 with width 300 gives
// a right of 400. Resizing the root makes the views follow by their resizing modes. An unchanged
// size does nothing and calls no hook.
void BWindow::ResizeTo(float width, float height)
{
    WindowState& state = *fWinState;
    if (width < 0) {
        width = 0;
    }
    if (height < 0) {
        height = 0;
    }
    if (width == state.frame.Width() && height == state.frame.Height()) {
        return;
    }
    state.frame.right = state.frame.left + width;
    state.frame.bottom = state.frame.top + height;
    state.root->ResizeTo(width, height);
    if (state.created && !state.closed) {
        bkit::Display()->SetWindowFrame(state.id, state.frame);
        bkit::WindowPlacement::Moved(state.id, state.frame);
    }
    WindowPrivate::Invalidate(this);
    FrameResized(width, height);
}

// Shrinking too far ends at 0: a width of 100 with dw -150 asks for -50, which ResizeTo() raises
// to 0.
void BWindow::ResizeBy(float dw, float dh)
{
    ResizeTo(fWinState->frame.Width() + dw, fWinState->frame.Height() + dh);
}

// Adds the frame's left-top: (10, 5) in a window at (100, 50) is (110, 55) on the screen.
BPoint BWindow::ConvertToScreen(BPoint point) const
{
    return point + fWinState->frame.LeftTop();
}

BRect BWindow::ConvertToScreen(BRect rect) const
{
    return rect.OffsetByCopy(fWinState->frame.left, fWinState->frame.top);
}

BPoint BWindow::ConvertFromScreen(BPoint point) const
{
    return point - fWinState->frame.LeftTop();
}

void BWindow::SetTitle(const char* title)
{
    WindowState& state = *fWinState;
    state.title = title != nullptr ? title : "";
    // The looper's name follows the title, as it does in the constructor. A null title counts as
    // empty.
    SetName(state.title.c_str());
    if (state.created && !state.closed) {
        bkit::Display()->SetWindowTitle(state.id, state.title);
        bkit::WindowPlacement::Retitled(state.id, state.title);
    }
}

const char* BWindow::Title() const
{
    return fWinState->title.c_str();
}

window_type BWindow::Type() const
{
    return fWinState->type;
}

uint32 BWindow::Flags() const
{
    return fWinState->flags;
}

uint32 BWindow::Workspaces() const
{
    return fWinState->workspace;
}

void BWindow::Activate(bool active)
{
    // Only the id, which never changes, is read: any thread may call this. The display ignores
    // a window it does not show.
    if (active) {
        bkit::Display()->ActivateWindow(fWinState->id);
    }
}

// Follows the B_WINDOW_ACTIVATED message, so it does not change at the moment Activate() is
// called.
bool BWindow::IsActive() const
{
    return fWinState->active;
}

// Renders at once, without waiting for the current message to end. This clears the dirty flag, so
// nothing is rendered a second time unless something changes again.
void BWindow::UpdateIfNeeded()
{
    BKIT_ASSERT_CONTRACT(IsLocked(), "BWindow::UpdateIfNeeded() is called with the window locked");
    WindowPrivate::RenderIfDirty(this);
}

void BWindow::FrameMoved(BPoint) {}
void BWindow::FrameResized(float, float) {}
void BWindow::WindowActivated(bool) {}

int32 BWindow::DisplayId() const
{
    return fWinState->id;
}

// Call this before the first Show(), which is where the owner, the placement and the registration
// of a dialog are settled.
void BWindow::SetModal(bool modal)
{
    fWinState->modal = modal;
}
