/*
 * BMenu: a list of items, laid out in a row (a menu bar) or a column. A menu owns its items and
 * deletes them with itself. A menu in a column is shown as a popup through the display backend
 * when its item in a menu bar is clicked; the item chosen there is invoked.
 */
#pragma once

#include <InterfaceDefs.h>
#include <MenuItem.h>
#include <View.h>

#include <vector>

class BMenuItem;

class BMenu : public BView {
public:
    // The title is copied; it is the menu's name and the label of the item that opens it.
    explicit BMenu(const char* title, menu_layout layout = B_ITEMS_IN_COLUMN);
    ~BMenu() override;

    // Each AddItem takes ownership of what it is given when it adds it; when it is false (a
    // null item, one already in a menu, an index out of range) the caller keeps it.
    bool AddItem(BMenuItem* item);
    bool AddItem(BMenuItem* item, int32 index);
    // Adds an item that opens submenu.
    bool AddItem(BMenu* submenu);
    bool AddItem(BMenu* submenu, int32 index);
    bool AddSeparatorItem();
    // Gives the ownership of the removed item back to the caller; null when there is none.
    BMenuItem* RemoveItem(int32 index);
    bool RemoveItem(BMenuItem* item);

    int32 CountItems() const;
    // Null when index is out of range; the item stays owned by the menu.
    BMenuItem* ItemAt(int32 index) const;
    int32 IndexOf(BMenuItem* item) const;
    // The first item with the label, or with the message code, in this menu or its submenus.
    BMenuItem* FindItem(const char* label) const;
    BMenuItem* FindItem(uint32 command) const;
    // Sets the target of every item (not of submenus' items).
    status_t SetTargetForItems(BHandler* handler);

    menu_layout Layout() const { return fLayout; }
    // The menu that holds this one through an item, and that item; null at the top.
    BMenu* Supermenu() const { return fSuperitem != nullptr ? fSupermenu : nullptr; }
    BMenuItem* Superitem() const { return fSuperitem; }

    // The item whose shortcut matches the character (case-insensitive) in this menu or its
    // submenus; null when none. Disabled items do not match.
    BMenuItem* FindShortcut(char shortcut, uint32 modifiers) const;

    void Draw(BRect updateRect) override;
    void GetPreferredSize(float* width, float* height) override;

    // The window this menu belongs to: its own, or that of its supermenu.
    BWindow* MenuWindow() const;

protected:
    // Where each item lies in a row layout, in the view's coordinates.
    BRect ItemFrame(int32 index) const;
    void ItemsChanged();

private:
    friend class BMenuItem;

    std::vector<BMenuItem*> fItems;
    menu_layout fLayout;
    BMenu* fSupermenu = nullptr;
    BMenuItem* fSuperitem = nullptr;
};
