/*
 * Sizes a menu bar when it joins a window and runs its popups. A click goes through MouseDown to
 * OpenItem, which sends a copy of the submenu's entries to the display backend under a fresh id.
 * The answer comes back later as a message, and MessageReceived uses the stored id and bar index
 * to find the chosen item and invoke it.
 */
#include <MenuBar.h>

#include <DisplayBackend.h>
#include <MenuItem.h>
#include <Message.h>
#include <Window.h>

#include <atomic>
#include <cctype>

namespace {

// Ids start at 1, so -1 can mean that no popup is open. The counter is shared by all bars and
// atomic, so no two calls get the same id.
std::atomic<int32> sNextPopupId{1};

// "Ctrl+W" for an item with the shortcut 'W'.
std::string ShortcutText(const BMenuItem* item)
{
    uint32 modifiers = 0;
    char key = item->Shortcut(&modifiers);
    if (key == 0) {
        return {};
    }
    std::string text = "Ctrl+";
    // Shift is the one extra modifier spelled out: 's' with B_SHIFT_KEY gives "Ctrl+Shift+S".
    if ((modifiers & B_SHIFT_KEY) != 0) {
        text += "Shift+";
    }
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    return text;
}

} // namespace

BMenuBar::BMenuBar(BRect frame, const char* name, uint32 resizingMode, menu_layout layout,
                   bool resizeToFit)
    : BMenu(name, layout), fResizeToFit(resizeToFit)
{
    // BMenu starts with an empty frame and its own resizing mode, so the arguments are applied
    // here.
    MoveTo(frame.LeftTop());
    ResizeTo(frame.Width(), frame.Height());
    SetResizingMode(resizingMode);
}

BMenuBar::~BMenuBar() = default;

void BMenuBar::AttachedToWindow()
{
    BMenu::AttachedToWindow();
    BWindow* window = Window();
    // The first bar attached becomes the key menu bar; a later one does not displace it.
    if (window->KeyMenuBar() == nullptr || window->KeyMenuBar() == this) {
        window->SetKeyMenuBar(this);
    }
    if (fResizeToFit) {
        float width = 0;
        float height = 0;
        GetPreferredSize(&width, &height);
        // A bar that follows both sides spans its parent; otherwise it fits its items.
        uint32 horizontal = ResizingMode() & 0x0f0f;
        // The mask keeps the left and right rules. The default mode 0x1214 becomes 0x0204, which
        // equals B_FOLLOW_LEFT_RIGHT, so in a parent 400 wide a bar at left 10 becomes 390 wide.
        if (horizontal == (B_FOLLOW_LEFT_RIGHT & 0x0f0f)) {
            BRect parent = Parent() != nullptr ? Parent()->Bounds() : window->Bounds();
            width = parent.Width() - Frame().left;
        }
        ResizeTo(width, height);
    }
}

void BMenuBar::DetachedFromWindow()
{
    BMenu::DetachedFromWindow();
    // Forgetting the popup makes an answer that arrives after detaching be ignored.
    fOpenIndex = -1;
    fPopupId = -1;
}

void BMenuBar::GetPreferredSize(float* width, float* height)
{
    BMenu::GetPreferredSize(width, height);
}

void BMenuBar::MouseDown(BPoint where)
{
    for (int32 i = 0; i < CountItems(); i++) {
        if (ItemFrame(i).Contains(where)) {
            OpenItem(i);
            return;
        }
    }
}

void BMenuBar::OpenItem(int32 index)
{
    BMenuItem* item = ItemAt(index);
    BWindow* window = Window();
    if (item == nullptr || window == nullptr || !item->IsEnabled()) {
        return;
    }
    BMenu* submenu = item->Submenu();
    if (submenu == nullptr) {
        item->Invoke();
        return;
    }
    std::vector<bkit::PopupItem> items;
    for (int32 i = 0; i < submenu->CountItems(); i++) {
        BMenuItem* entry = submenu->ItemAt(i);
        bkit::PopupItem popup;
        popup.label = entry->Label();
        popup.separator = entry->IsSeparator();
        popup.enabled = entry->IsEnabled() && !entry->IsSeparator();
        popup.shortcut = ShortcutText(entry);
        // Separators are sent too, so that an index in the popup is also the index in the submenu.
        items.push_back(std::move(popup));
    }
    // Set before the popup is shown, so its answer is recognised however soon it comes. Opening
    // another popup replaces the id, and an answer to the earlier one is dropped.
    fOpenIndex = index;
    fPopupId = sNextPopupId.fetch_add(1);
    BPoint where = ConvertToWindow(ItemFrame(index).LeftBottom());
    bkit::Display()->ShowPopup(window->DisplayId(), fPopupId, where, items);
}

void BMenuBar::MessageReceived(BMessage* message)
{
    if (message->what != bkit::kMsgPopupDone) {
        BMenu::MessageReceived(message);
        return;
    }
    // The second test is needed because a message without "popup" reads as -1, which equals
    // fPopupId while nothing is open.
    if (message->GetInt32("popup", -1) != fPopupId || fPopupId < 0) {
        return;
    }
    int32 chosen = message->GetInt32("index", -1);
    // Must be looked up before fOpenIndex is reset below.
    BMenuItem* opened = ItemAt(fOpenIndex);
    fPopupId = -1;
    fOpenIndex = -1;
    if (opened == nullptr || opened->Submenu() == nullptr) {
        return;
    }
    BMenuItem* item = opened->Submenu()->ItemAt(chosen);
    // Checked again because the menu may have changed while the popup was up. A missing or
    // negative index finds no item, so nothing is invoked.
    if (item != nullptr && !item->IsSeparator() && item->IsEnabled()) {
        item->Invoke();
    }
}
