/*
 * Decides which handler gets each message addressed to the window, or to no handler, before any
 * view sees it. Filter sorts by message kind: key-downs, key-ups and mouse messages have a routing
 * method each, while input-method events go straight to the focus view. The key-down path leaves a
 * record for the key-up path, either in fConsumedKeys when the window used the key itself or in
 * fKeyTargets when a handler got it. fMouseView links a mouse-down to its later messages in the
 * same way. These records are raw pointers, so ViewDetached must run before a leaving view is
 * deleted.
 */
#include <bkit/WindowInputRouter.h>

#include <Alert.h>
#include <AppDefs.h>
#include <Application.h>
#include <Control.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Message.h>
#include <TextView.h>
#include <View.h>
#include <Window.h>
#include <bkit/KeyCodes.h>
#include <bkit/WindowPrivate.h>

#include <cctype>
#include <map>
#include <vector>

namespace bkit {

namespace {

bool HasCommandKey(uint32 modifiers)
{
    return (modifiers & kCommandKeyModifiers) != 0;
}

// A key that types text: a printable character (Space aside, which presses a button or ticks a
// box) or Backspace, without the command key.
bool TypesText(const char* bytes, uint32 modifiers)
{
    // Unsigned, so that the lead byte of a UTF-8 character (0x80 and above) passes the range test
    // below instead of turning negative.
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (HasCommandKey(modifiers) || first == 0 || first == ' ') {
        return false;
    }
    // Backspace is named apart because it lies below 0x20, the range that shuts out Tab, Enter and
    // Escape; 0x7f is the delete character.
    return first == B_BACKSPACE || (first >= 0x20 && first != 0x7f);
}

bool IsTabKey(int32 key, const char* bytes)
{
    // Either sign is enough, the key code or a lone tab byte. The second byte is read only after
    // the first matched, so an empty string is not read past its end.
    return key == kKeyTab || (bytes[0] == B_TAB && bytes[1] == '\0');
}

// Appends views depth first, a parent before its children and siblings in child order; this is the
// order in which Tab visits them. A hidden view takes its whole subtree out.
void CollectNavigable(BView* view, std::vector<BView*>& out)
{
    if (view->IsHidden()) {
        return;
    }
    if (WindowPrivate::IsNavigable(view)) {
        out.push_back(view);
    }
    for (int32 i = 0; i < view->CountChildren(); i++) {
        CollectNavigable(view->ChildAt(i), out);
    }
}

// Whether keys may reach the view: no disabled control or read-only text view gets them.
bool TakesKeys(const BView* view)
{
    // Asked for key-ups only: a view may have been disabled or made read-only since its key-down.
    // Views that are neither controls nor text views pass both tests.
    if (auto* control = dynamic_cast<const BControl*>(view); control && !control->IsEnabled()) {
        return false;
    }
    if (auto* text = dynamic_cast<const BTextView*>(view); text && !text->IsEditable()) {
        return false;
    }
    return true;
}

} // namespace

WindowInputRouter::WindowInputRouter(BWindow* window)
    : BMessageFilter(B_ANY_DELIVERY, B_ANY_SOURCE), fWindow(window)
{
}

filter_result WindowInputRouter::Filter(BMessage* message, BHandler** target)
{
    // A message already aimed at a particular view keeps its target.
    if (*target != nullptr && *target != fWindow) {
        return B_DISPATCH_MESSAGE;
    }
    switch (message->what) {
    case B_KEY_DOWN:
        return RouteKeyDown(message, target);
    case B_KEY_UP:
        return RouteKeyUp(message, target);
    case B_INPUT_METHOD_EVENT:
        if (BView* focus = WindowPrivate::State(fWindow).focus) {
            *target = focus;
        }
        return B_DISPATCH_MESSAGE;
    case B_MOUSE_DOWN:
    case B_MOUSE_UP:
    case B_MOUSE_MOVED:
        return RouteMouse(message, target);
    default:
        return B_DISPATCH_MESSAGE;
    }
}

void WindowInputRouter::ViewDetached(BView* view)
{
    if (fMouseView == view) {
        fMouseView = nullptr;
    }
    // Without its entry, a key still held down finds no target at key-up and is dropped, rather
    // than sent to a deleted view.
    std::erase_if(fKeyTargets, [view](const auto& entry) { return entry.second.target == view; });
}

filter_result WindowInputRouter::RouteKeyDown(BMessage* message, BHandler** target)
{
    WindowState& state = WindowPrivate::State(fWindow);
    DispatchScope scope(fWindow);
    int32 key = message->GetInt32("key", 0);
    auto modifiers = static_cast<uint32>(message->GetInt32("modifiers", 0));
    const char* bytes = message->GetString("bytes", "");
    if (HasCommandKey(modifiers)) {
        BMenuBar* bar = fWindow->KeyMenuBar();
        char character = CharacterForKey(key);
        // Falls back on the typed byte when the key code gives no character. With Control held
        // that byte may be a control code, which is turned back into its letter: 0x11 gives 17 +
        // 97 - 1 = 113, 'q'.
        if (character == 0 && bytes[0] != '\0') {
            auto first = static_cast<unsigned char>(bytes[0]);
            character =
                first < 0x20 ? static_cast<char>(first + 'a' - 1) : static_cast<char>(first);
        }
        BMenuItem* item =
            bar != nullptr && character != 0 ? bar->FindShortcut(character, modifiers) : nullptr;
        if (item != nullptr) {
            // Marks the key before Invoke() runs, and drops any older target, so that the key-up
            // is swallowed and no view sees half a keystroke.
            fConsumedKeys.insert(key);
            fKeyTargets.erase(key);
            item->Invoke();
            return B_SKIP_MESSAGE;
        }
        // The command key with Q quits the application from any of its windows but an
        // alert, which waits for its answer.
        if (std::tolower(static_cast<unsigned char>(character)) == 'q' && be_app != nullptr &&
            dynamic_cast<BAlert*>(fWindow) == nullptr) {
            fConsumedKeys.insert(key);
            fKeyTargets.erase(key);
            be_app->PostMessage(B_QUIT_REQUESTED);
            return B_SKIP_MESSAGE;
        }
    }
    // Tab is used up even when no view is navigable. With the command key held it is no focus move
    // and goes on to the focus view.
    if (IsTabKey(key, bytes) && !HasCommandKey(modifiers)) {
        fConsumedKeys.insert(key);
        fKeyTargets.erase(key);
        std::vector<BView*> views;
        CollectNavigable(state.root, views);
        if (!views.empty()) {
            auto count = static_cast<int32>(views.size());
            // Stays -1 when the focus is nowhere or on a view outside the list.
            int32 index = -1;
            for (int32 i = 0; i < count; i++) {
                if (views[static_cast<size_t>(i)] == state.focus) {
                    index = i;
                }
            }
            bool backward = (modifiers & B_SHIFT_KEY) != 0;
            // Wraps at both ends. With three views, forward from 2 gives 0 and from -1 gives 0;
            // backward from 0 or -1 gives 2.
            int32 next = backward ? (index <= 0 ? count - 1 : index - 1) : (index + 1) % count;
            views[static_cast<size_t>(next)]->MakeFocus(true);
            // Stamped for Tab here and for a click in RouteMouse, but not when a typed character
            // moves the focus below.
            state.handFocusMove = system_time();
        }
        return B_SKIP_MESSAGE;
    }
    // A character typed while no text view has the focus (a button or a check box has it, or
    // nothing does) is not lost: it goes to the window's text field, which takes the focus. A
    // disabled field that waits for the focus takes no keys, and none go past it to another.
    if (TypesText(bytes, modifiers) && dynamic_cast<BTextView*>(state.focus) == nullptr &&
        state.focusToRestore == nullptr) {
        if (BView* field = WindowPrivate::FirstTextField(fWindow)) {
            field->MakeFocus(true);
        }
    }
    // The loop runs the focus view's filters and dispatches, as for any handler.
    if (state.focus != nullptr) {
        *target = state.focus;
    }
    // Creates the entry with a count of 0 on the first key-down. The target is overwritten by each
    // later one, repeats included, so the key-up follows the latest.
    KeyDown& down = fKeyTargets[key];
    down.target = state.focus != nullptr ? static_cast<BHandler*>(state.focus) : fWindow;
    // A repeat has no key-up of its own and is not counted, unless it is the first key-down seen
    // here. One press with five repeats counts 1; two presses without a key-up between them count
    // 2.
    if (down.count == 0 || message->GetInt32("be:key_repeat", 0) == 0) {
        down.count++;
    }
    return B_DISPATCH_MESSAGE;
}

filter_result WindowInputRouter::RouteKeyUp(BMessage* message, BHandler** target)
{
    int32 key = message->GetInt32("key", 0);
    // Checked first, so a key the window used is dropped whatever fKeyTargets holds.
    if (fConsumedKeys.erase(key) > 0) {
        return B_SKIP_MESSAGE;
    }
    auto down = fKeyTargets.find(key);
    if (down == fKeyTargets.end()) {
        return B_SKIP_MESSAGE;
    }
    // Copied out because the erase below invalidates the iterator. The entry stays while further
    // key-ups are due.
    BHandler* handler = down->second.target;
    if (--down->second.count <= 0) {
        fKeyTargets.erase(down);
    }
    if (handler == fWindow) {
        return B_DISPATCH_MESSAGE;
    }
    // The cast holds because RouteKeyDown stores either the window, handled above, or the focus
    // view.
    auto* view = static_cast<BView*>(handler);
    if (!TakesKeys(view)) {
        return B_SKIP_MESSAGE;
    }
    *target = view;
    return B_DISPATCH_MESSAGE;
}

filter_result WindowInputRouter::RouteMouse(BMessage* message, BHandler** target)
{
    BPoint where;
    message->FindPoint("where", &where);
    BView* view = nullptr;
    // A mouse-down always looks for the view afresh. If it hit none, fMouseView is null and the
    // moves that follow go to whatever lies under the pointer.
    if (message->what != B_MOUSE_DOWN && fMouseView != nullptr) {
        view = fMouseView;
    } else {
        view = fWindow->FindView(where);
    }
    if (message->what == B_MOUSE_DOWN) {
        fMouseView = view;
    } else if (message->what == B_MOUSE_UP) {
        // Cleared only after the view was chosen above, so the mouse-up itself still reaches it.
        fMouseView = nullptr;
    }
    if (view == nullptr) {
        return B_DISPATCH_MESSAGE;
    }
    if (message->what == B_MOUSE_DOWN && dynamic_cast<BTextView*>(view) != nullptr &&
        WindowPrivate::IsNavigable(view)) {
        view->MakeFocus(true);
        WindowPrivate::State(fWindow).handFocusMove = system_time();
    }
    if (message->what == B_MOUSE_MOVED) {
        // Tested against the receiving view, not the one under the pointer: a view that holds the
        // mouse learns here that the pointer has left it.
        bool inside = view->Bounds().Contains(view->ConvertFromWindow(where));
        // Adding to an existing name would append a second value, and readers would still find the
        // old one first.
        message->RemoveName("be:transit");
        message->AddInt32("be:transit",
                          static_cast<int32>(inside ? B_INSIDE_VIEW : B_OUTSIDE_VIEW));
    }
    *target = view;
    return B_DISPATCH_MESSAGE;
}

} // namespace bkit
