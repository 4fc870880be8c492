/*
 * BMenuBar: the row of menus at the top of a window. With resizeToFit it takes the height of
 * its font and the width of its window when attached. A click on one of its menus opens it as a
 * popup; the window handles the shortcuts of all its items.
 */
#pragma once

#include <Menu.h>

class BMenuBar : public BMenu {
public:
    BMenuBar(BRect frame, const char* name,
             uint32 resizingMode = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
             menu_layout layout = B_ITEMS_IN_ROW, bool resizeToFit = true);
    ~BMenuBar() override;

    void AttachedToWindow() override;
    void DetachedFromWindow() override;
    void MouseDown(BPoint where) override;
    void MessageReceived(BMessage* message) override;
    void GetPreferredSize(float* width, float* height) override;

    // Opens the item's submenu as a popup below it; a plain item in the bar is invoked.
    void OpenItem(int32 index);

private:
    bool fResizeToFit;
    int32 fPopupId = -1;
    int32 fOpenIndex = -1;
};
