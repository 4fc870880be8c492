/*
 * WindowInputRouter: the window's common filter, which routes input addressed to the window
 * itself before any handler's filters run.
 *
 * A key-down with the command key that matches a menu item's shortcut invokes the item; the
 * command key with Q, when no item takes it, asks the application to quit (an alert ignores it:
 * it waits for its answer); Tab and Shift+Tab move the focus among navigable views; every other
 * key goes to the focus view as its target, so that its filters run on it first. A character
 * typed while no text view has the focus (a button has it, or nothing) goes to the window's
 * first text field, which takes the focus (unless a disabled field waits for it): no typed key
 * is lost on a control that has no use for it. A key-up goes where its key-down went, even when
 * the focus moved meanwhile; a key-up whose key-down this window never saw (it went to an
 * alert, or came before the window had the keyboard) goes nowhere, as does one whose view has
 * left the window or no longer takes keys (a disabled field). Mouse messages go to the view
 * under the pointer; the view that took a mouse-down gets the moves and the mouse-up that
 * follow. Everything here runs in the window's thread with the window locked.
 */
#pragma once

#include <MessageFilter.h>
#include <SupportDefs.h>

#include <map>
#include <set>

class BHandler;
class BMessage;
class BView;
class BWindow;

namespace bkit {

class WindowInputRouter : public BMessageFilter {
public:
    // window is not owned; the router is one of its common filters and dies with it.
    explicit WindowInputRouter(BWindow* window);

    filter_result Filter(BMessage* message, BHandler** target) override;

    // A view leaves the window: the router forgets it.
    void ViewDetached(BView* view);

private:
    filter_result RouteKeyDown(BMessage* message, BHandler** target);
    filter_result RouteKeyUp(BMessage* message, BHandler** target);
    filter_result RouteMouse(BMessage* message, BHandler** target);

    BWindow* fWindow;
    // The view that took the last mouse-down; it gets the moves and the mouse-up.
    BView* fMouseView = nullptr;
    // Keys whose key-down the window used itself (shortcuts, Tab): their key-ups go nowhere.
    std::set<int32> fConsumedKeys;
    // Keys that are down: the handler their last key-down went to (a view, or the window), and
    // how many key-downs of the key, repeats aside, wait for their key-ups.
    struct KeyDown {
        BHandler* target = nullptr;
        int32 count = 0;
    };
    std::map<int32, KeyDown> fKeyTargets;
};

} // namespace bkit
