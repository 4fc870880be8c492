/*
 * GestionVues: creates controls at their preferred size and places them by a named corner on a
 * point, lines up lists of views, and sizes views after one another or around their children.
 *
 * Every position is computed from the views' current frames, in the parent's coordinates, so
 * the layout follows whatever preferred sizes the controls report; no control gets a fixed
 * frame. The class keeps no state: callers make a local instance for the length of a layout.
 */
#pragma once

#include <Point.h>
#include <SupportDefs.h>

class BButton;
class BCheckBox;
class BList;
class BTextControl;
class BView;

// The corner of a view's frame that is put on a given point.
enum corner : int32 { left_top = 0, left_bottom = 1, right_top = 2, right_bottom = 3 };

// How Align lines up the views after the first one, which never moves: in a column downward
// (left, right, vcenter) or in a row rightward (top, bottom, hcenter), sharing the first view's
// edge or centre line.
enum align_side : int32 {
    align_left = 0,
    align_top = 1,
    align_right = 2,
    align_bottom = 3,
    align_hcenter = 4,
    align_vcenter = 5
};

// Dimensions, as a set of bits.
enum rect_dim : int32 { dim_width = 1, dim_height = 2 };

class GestionVues {
public:
    // Each Make operation returns a new, unattached control at its preferred size with the
    // given corner on point; the control owns its message (one carrying code, no fields) and
    // the caller owns the control.
    BButton* MakeButton(const char* name, const char* label, uint32 code, BPoint point,
                        corner where);
    BCheckBox* MakeCheckBox(const char* name, const char* label, uint32 code, BPoint point,
                            corner where);
    // text may be null. The control is at least width wide; it sends no message.
    BTextControl* MakeTextControl(const char* name, const char* label, const char* text,
                                  BPoint point, float width, corner where);

    // Sizes the control to its preferred size, widens it and its text view to width when that
    // is larger (never narrows it), and puts its corner on point.
    void LayoutTextControl(BTextControl& control, BPoint point, float width, corner where);
    // Moves the view, without resizing it, so that its corner lies on point: one MoveTo.
    void MoveViewCorner(BView& view, BPoint point, corner where);

    // Moves the views of the list after the first one (items are BView*, owned by the caller;
    // null items are skipped and take no step), each spacing further than the previous one
    // along the arrangement of side. Does nothing for fewer than two items, a null first item
    // or a side outside the enumeration.
    void Align(BList& views, align_side side, float spacing);
    // Gives every non-null view of the list the largest width (dim_width) and/or height
    // (dim_height) found in the list; each view keeps its left-top. The corner has no effect.
    void ResizeToListMax(BList& views, rect_dim dimensions, corner where);
    // Sizes the view to its children's largest right and bottom edges plus margin; its
    // left-top stays.
    void ResizeAroundChildren(BView& view, BPoint margin);
};
