/*
 * Holds what a menu entry shows and sends, and owns the submenu it may open. BMenu sets and clears
 * the link to the containing menu, which an item uses to request a redraw and to find the window
 * that serves as its default target.
 */
#include <MenuItem.h>

#include <Menu.h>
#include <Message.h>
#include <Window.h>
#include <bkit/Trace.h>

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : BInvoker(message, nullptr, nullptr), fLabel(label != nullptr ? label : ""),
      fShortcut(shortcut), fModifiers(modifiers)
{
}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : BInvoker(message, nullptr, nullptr), fSubmenu(submenu)
{
    if (submenu != nullptr) {
        fLabel = submenu->Name();
        // Marks the submenu as taken; its supermenu is set later, when this item is added to a
        // menu.
        submenu->fSuperitem = this;
    }
}

BMenuItem::~BMenuItem()
{
    // Does not unlink the item from its menu, so take it out with RemoveItem before deleting it.
    delete fSubmenu;
}

void BMenuItem::SetLabel(const char* label)
{
    fLabel = label != nullptr ? label : "";
    if (fMenu != nullptr) {
        fMenu->ItemsChanged();
    }
}

void BMenuItem::SetShortcut(char shortcut, uint32 modifiers)
{
    fShortcut = shortcut;
    fModifiers = modifiers;
}

char BMenuItem::Shortcut(uint32* modifiers) const
{
    if (modifiers != nullptr) {
        *modifiers = fModifiers;
    }
    return fShortcut;
}

BWindow* BMenuItem::MenuWindow() const
{
    return fMenu != nullptr ? fMenu->MenuWindow() : nullptr;
}

status_t BMenuItem::Invoke(BMessage* message)
{
    // Refused before the trace is written, so the trace holds no choice of a disabled item.
    if (!fEnabled) {
        return B_NOT_ALLOWED;
    }
    bkit::TraceEvent("menu").Add("label", fLabel).Write();
    return InvokeOrPostTo(MenuWindow(), message);
}

BSeparatorItem::BSeparatorItem() : BMenuItem("", nullptr)
{
    // Being disabled makes Invoke return B_NOT_ALLOWED and keeps shortcut searches from matching
    // it.
    SetEnabled(false);
}

BSeparatorItem::~BSeparatorItem() = default;
