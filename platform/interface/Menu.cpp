/*
 * Keeps a tree of menus and items, and lays out, draws and searches it. Adding an item links it to
 * its menu and, if it opens a submenu, links that submenu back to this menu; removing it undoes
 * both links. Window lookup climbs these links, while the searches descend through the items'
 * submenus. Positions are not stored: drawing and hit testing both get them from ItemFrame, whose
 * arithmetic has to agree with GetPreferredSize.
 */
#include <Menu.h>

#include <MenuItem.h>
#include <Message.h>
#include <Window.h>
#include <bkit/KeyCodes.h>
#include <bkit/Metrics.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
constexpr float kItemPadding = 8;
constexpr rgb_color kMenuBackground = {232, 232, 232, 255};
constexpr rgb_color kMenuShadow = {152, 152, 152, 255};
} // namespace

// The frame starts out empty; whoever shows the menu as a view has to size it, as BMenuBar does.
BMenu::BMenu(const char* title, menu_layout layout)
    : BView(BRect(0, 0, 0, 0), title, B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW), fLayout(layout)
{
    SetViewColor(kMenuBackground);
}

BMenu::~BMenu()
{
    for (BMenuItem* item : fItems) {
        // Cleared first so that the item does not point to a half-destroyed menu while it is
        // deleted. Deleting the item also deletes its submenu, so the whole tree below goes with
        // it.
        item->fMenu = nullptr;
        delete item;
    }
    fItems.clear();
}

bool BMenu::AddItem(BMenuItem* item)
{
    return AddItem(item, CountItems());
}

bool BMenu::AddItem(BMenuItem* item, int32 index)
{
    // An index equal to the count is allowed and appends. An item that already has a menu is
    // refused, since two owners would delete it twice.
    if (item == nullptr || item->fMenu != nullptr || index < 0 || index > CountItems()) {
        return false;
    }
    fItems.insert(fItems.begin() + index, item);
    item->fMenu = this;
    if (item->fSubmenu != nullptr) {
        item->fSubmenu->fSupermenu = this;
    }
    ItemsChanged();
    return true;
}

bool BMenu::AddItem(BMenu* submenu)
{
    return AddItem(submenu, CountItems());
}

bool BMenu::AddItem(BMenu* submenu, int32 index)
{
    // A menu with a superitem already belongs to that item, so it cannot be wrapped in a second
    // one.
    if (submenu == nullptr || submenu->fSuperitem != nullptr) {
        return false;
    }
    auto* item = new BMenuItem(submenu);
    // The new item already owns submenu at this point. Both links must be cut before the delete,
    // or the item's destructor would delete a menu that the caller still holds.
    if (!AddItem(item, index)) {
        // The caller keeps the menu when it could not be added.
        item->fSubmenu = nullptr;
        submenu->fSuperitem = nullptr;
        delete item;
        return false;
    }
    return true;
}

bool BMenu::AddSeparatorItem()
{
    return AddItem(new BSeparatorItem());
}

BMenuItem* BMenu::RemoveItem(int32 index)
{
    if (index < 0 || index >= CountItems()) {
        return nullptr;
    }
    BMenuItem* item = fItems[static_cast<size_t>(index)];
    fItems.erase(fItems.begin() + index);
    // With fMenu cleared the item can be added to a menu again. Its submenu keeps its superitem,
    // because the item still owns it.
    item->fMenu = nullptr;
    if (item->fSubmenu != nullptr) {
        item->fSubmenu->fSupermenu = nullptr;
    }
    ItemsChanged();
    return item;
}

bool BMenu::RemoveItem(BMenuItem* item)
{
    int32 index = IndexOf(item);
    return index >= 0 && RemoveItem(index) != nullptr;
}

int32 BMenu::CountItems() const
{
    return static_cast<int32>(fItems.size());
}

BMenuItem* BMenu::ItemAt(int32 index) const
{
    if (index < 0 || index >= CountItems()) {
        return nullptr;
    }
    return fItems[static_cast<size_t>(index)];
}

int32 BMenu::IndexOf(BMenuItem* item) const
{
    auto at = std::find(fItems.begin(), fItems.end(), item);
    return at == fItems.end() ? -1 : static_cast<int32>(at - fItems.begin());
}

// Searches depth first: an item is compared before the contents of its submenu, and those before
// the next item.
BMenuItem* BMenu::FindItem(const char* label) const
{
    if (label == nullptr) {
        return nullptr;
    }
    for (BMenuItem* item : fItems) {
        if (std::strcmp(item->Label(), label) == 0) {
            return item;
        }
        if (item->Submenu() != nullptr) {
            if (BMenuItem* found = item->Submenu()->FindItem(label)) {
                return found;
            }
        }
    }
    return nullptr;
}

BMenuItem* BMenu::FindItem(uint32 command) const
{
    for (BMenuItem* item : fItems) {
        if (item->Message() != nullptr && item->Message()->what == command) {
            return item;
        }
        if (item->Submenu() != nullptr) {
            if (BMenuItem* found = item->Submenu()->FindItem(command)) {
                return found;
            }
        }
    }
    return nullptr;
}

status_t BMenu::SetTargetForItems(BHandler* handler)
{
    status_t result = B_OK;
    for (BMenuItem* item : fItems) {
        if (item->Submenu() != nullptr || item->IsSeparator()) {
            continue;
        }
        // A failure does not stop the loop, so the remaining items still get the target; the last
        // failure is what is returned.
        if (status_t status = item->SetTarget(handler); status != B_OK) {
            result = status;
        }
    }
    return result;
}

BMenuItem* BMenu::FindShortcut(char shortcut, uint32 modifiers) const
{
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 0x7f can have.
    auto wanted = std::tolower(static_cast<unsigned char>(shortcut));
    for (BMenuItem* item : fItems) {
        if (item->Submenu() != nullptr) {
            if (BMenuItem* found = item->Submenu()->FindShortcut(shortcut, modifiers)) {
                return found;
            }
            // An item with a submenu is searched through only; a shortcut of its own is not
            // considered.
            continue;
        }
        uint32 extra = 0;
        char key = item->Shortcut(&extra);
        if (key == 0 || !item->IsEnabled()) {
            continue;
        }
        if (std::tolower(static_cast<unsigned char>(key)) != wanted) {
            continue;
        }
        // Extra modifiers the item asks for (Shift, say) must be held; the command key is the
        // one that brought us here.
        uint32 required = extra & ~bkit::kCommandKeyModifiers;
        // Keys held beyond the required ones do not prevent a match. An item that asks for
        // B_SHIFT_KEY needs Shift held, while one without extras has required 0 and matches either
        // way.
        if ((modifiers & required) == required) {
            return item;
        }
    }
    return nullptr;
}

// A submenu shown as a popup has no window of its own, so the search climbs until a menu in a
// window is found.
BWindow* BMenu::MenuWindow() const
{
    for (const BMenu* menu = this; menu != nullptr; menu = menu->fSupermenu) {
        if (menu->Window() != nullptr) {
            return menu->Window();
        }
    }
    return nullptr;
}

// Adds up the extents of the items before index; x runs across in a row and down in any other
// layout. In a row, text widths of 30 and 41.2 become 46 and 58 with padding, so the second item
// spans 46 to 104. An index out of range gives a default BRect.
BRect BMenu::ItemFrame(int32 index) const
{
    BFont font;
    GetFont(&font);
    float line = bkit::LineHeight(font);
    float x = 0;
    for (int32 i = 0; i < CountItems(); i++) {
        BMenuItem* item = fItems[static_cast<size_t>(i)];
        float width = std::ceil(font.StringWidth(item->Label())) + 2 * kItemPadding;
        if (fLayout == B_ITEMS_IN_ROW) {
            if (i == index) {
                return BRect(x, 0, x + width, Bounds().bottom);
            }
            x += width;
        } else {
            float height = item->IsSeparator() ? 6 : line + 6;
            if (i == index) {
                return BRect(0, x, Bounds().right, x + height);
            }
            x += height;
        }
    }
    return BRect();
}

// Only a redraw is needed for the items, as their frames are worked out anew each time. The view
// keeps its size.
void BMenu::ItemsChanged()
{
    Invalidate();
}

void BMenu::Draw(BRect)
{
    BFont font;
    GetFont(&font);
    BRect bounds = Bounds();
    SetHighColor(kMenuShadow);
    StrokeLine(bounds.LeftBottom(), bounds.RightBottom());
    float ascent = bkit::Ascent(font);
    float line = bkit::LineHeight(font);
    for (int32 i = 0; i < CountItems(); i++) {
        BMenuItem* item = fItems[static_cast<size_t>(i)];
        BRect frame = ItemFrame(i);
        if (item->IsSeparator()) {
            SetHighColor(kMenuShadow);
            // Rounded down so that the line sits on a whole coordinate.
            float y = std::floor((frame.top + frame.bottom) / 2);
            StrokeLine(BPoint(frame.left + 2, y), BPoint(frame.right - 2, y));
            continue;
        }
        SetHighColor(item->IsEnabled() ? B_CONTROL_TEXT_COLOR : B_DISABLED_TEXT_COLOR);
        // Centres the line of text and moves down to its baseline. With a frame 21 high, a line
        // height of 15 and an ascent of 12, the baseline is 3 + 12 = 15 below the top.
        float y = frame.top + std::floor((frame.Height() - line) / 2) + ascent;
        DrawString(item->Label(), BPoint(frame.left + kItemPadding, y));
    }
}

void BMenu::GetPreferredSize(float* width, float* height)
{
    BFont font;
    GetFont(&font);
    float line = bkit::LineHeight(font);
    float w = 0;
    float h = 0;
    for (BMenuItem* item : fItems) {
        float itemWidth = std::ceil(font.StringWidth(item->Label())) + 2 * kItemPadding;
        // Must match the heights in ItemFrame. In a column with a line height of 15, two items
        // around a separator need 21 + 6 + 21 = 48.
        float itemHeight = item->IsSeparator() ? 6 : line + 6;
        if (fLayout == B_ITEMS_IN_ROW) {
            w += itemWidth;
            h = std::max(h, line + 6);
        } else {
            w = std::max(w, itemWidth);
            h += itemHeight;
        }
    }
    // An empty row still gets the height of one line, so an empty bar does not collapse; an empty
    // column has size 0 by 0.
    if (fLayout == B_ITEMS_IN_ROW && fItems.empty()) {
        h = line + 6;
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
}
