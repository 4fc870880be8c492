/*
 * BMenuItem: one entry of a menu. An item has a label, a message that it sends when chosen, an
 * optional shortcut character that the window's command key (Control or Alt) chooses it with,
 * or a submenu instead of a message. Until SetTarget() is called, its target is the window of
 * its menu.
 */
#pragma once

#include <Invoker.h>
#include <SupportDefs.h>

#include <string>

class BMenu;
class BWindow;

class BMenuItem : public BInvoker {
public:
    // Takes ownership of message. The label is copied.
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    // An item that opens a submenu; takes ownership of both (message may be null).
    explicit BMenuItem(BMenu* submenu, BMessage* message = nullptr);
    ~BMenuItem() override;

    virtual void SetLabel(const char* label);
    // Never null.
    const char* Label() const { return fLabel.c_str(); }
    virtual void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }
    virtual void SetMarked(bool marked) { fMarked = marked; }
    bool IsMarked() const { return fMarked; }
    // The shortcut character (0: none) and, through modifiers, the extra modifier keys.
    virtual void SetShortcut(char shortcut, uint32 modifiers);
    char Shortcut(uint32* modifiers = nullptr) const;

    // The submenu, owned by this item; null for a plain item.
    BMenu* Submenu() const { return fSubmenu; }
    // The menu this item is in, or null.
    BMenu* Menu() const { return fMenu; }

    // Sends a copy of message (default: the item's own) to the target, or to the menu's window
    // while no target was set, and writes the choice to the kit's trace.
    status_t Invoke(BMessage* message = nullptr) override;

    virtual bool IsSeparator() const { return false; }

private:
    friend class BMenu;

    BWindow* MenuWindow() const;

    std::string fLabel;
    BMenu* fSubmenu = nullptr;
    BMenu* fMenu = nullptr;
    char fShortcut = 0;
    uint32 fModifiers = 0;
    bool fEnabled = true;
    bool fMarked = false;
};

// A line between groups of items; never chosen.
class BSeparatorItem : public BMenuItem {
public:
    BSeparatorItem();
    ~BSeparatorItem() override;
    bool IsSeparator() const override { return true; }
};
