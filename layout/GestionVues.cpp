/*
 * Builds controls and computes where views go, always from the frames they have at that moment.
 * New controls start with an empty frame, take their preferred size and are then moved by a
 * corner, so sizing has to come before placing. The list operations walk a BList of view pointers
 * and skip null items; Align carries a running point from one view to the next, while
 * ResizeToListMax measures the whole list before it changes anything. Nothing is kept between
 * calls: results live only in the views.
 */
#include "GestionVues.h"

#include <Button.h>
#include <CheckBox.h>
#include <InterfaceDefs.h>
#include <List.h>
#include <Message.h>
#include <TextControl.h>
#include <TextView.h>
#include <View.h>

#include <cstdio>
#include <memory>

namespace {

// Controls keep their size and their distance from the parent's left and top when the parent is
// resized.
constexpr uint32 kResizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP;
// B_NAVIGABLE lets the keyboard focus reach the control.
constexpr uint32 kFlags = B_WILL_DRAW | B_NAVIGABLE;

// BList stores untyped pointers, so the cast is unchecked: items must have been added as BView*.
// An index out of range gives null, which callers test for.
BView* ViewAt(const BList& views, int32 index)
{
    return static_cast<BView*>(views.ItemAt(index));
}

// Makes a button or a check box, which take the same label and message and differ only in
// what they send the message for.
template <class Control>
Control* MakeInvokingControl(GestionVues& layout, const char* name, const char* label, uint32 code,
                             BPoint point, corner where)
{
    // The message is held until the control has taken it, so a failed allocation of the
    // control does not leak it.
    auto message = std::make_unique<BMessage>(code);
    auto* control =
        new Control(BRect(0, 0, 0, 0), name, label, message.get(), kResizingMode, kFlags);
    (void)message.release();
    // Must precede the move: with the empty frame the width and height are 0, and every corner
    // would put the left-top on the point.
    control->ResizeToPreferred();
    layout.MoveViewCorner(*control, point, where);
    return control;
}

} // namespace

BButton* GestionVues::MakeButton(const char* name, const char* label, uint32 code, BPoint point,
                                 corner where)
{
    return MakeInvokingControl<BButton>(*this, name, label, code, point, where);
}

BCheckBox* GestionVues::MakeCheckBox(const char* name, const char* label, uint32 code, BPoint point,
                                     corner where)
{
    return MakeInvokingControl<BCheckBox>(*this, name, label, code, point, where);
}

BTextControl* GestionVues::MakeTextControl(const char* name, const char* label, const char* text,
                                           BPoint point, float width, corner where)
{
    auto* control =
        new BTextControl(BRect(0, 0, 0, 0), name, label, text, nullptr, kResizingMode, kFlags);
    LayoutTextControl(*control, point, width, where);
    return control;
}

void GestionVues::LayoutTextControl(BTextControl& control, BPoint point, float width, corner where)
{
    control.ResizeToPreferred();
    BRect bounds = control.Bounds();
    // Only the shortfall is added: a preferred width of 120 and a requested 200 give 80. The text
    // view grows by the same 80, not to 200, so the room beside it for the label is unchanged.
    float extra = width - (bounds.right - bounds.left);
    if (extra > 0) {
        control.ResizeBy(extra, 0);
        if (BTextView* textView = control.TextView()) {
            textView->ResizeBy(extra, 0);
        }
    }
    // Comes last because the right-hand corners depend on the final width.
    MoveViewCorner(control, point, where);
}

void GestionVues::MoveViewCorner(BView& view, BPoint point, corner where)
{
    BRect frame = view.Frame();
    // Plain edge differences, without the extra pixel a BRect covers, so the chosen edge lands
    // exactly on the point. A frame from (10, 10) to (60, 30) put by right_bottom on (200, 100)
    // has w 50 and h 20 and moves to (150, 80).
    float w = frame.right - frame.left;
    float h = frame.bottom - frame.top;

    // A value that names no corner puts the left-top on the point.
    BPoint leftTop = point;
    switch (where) {
    case left_top:
        break;
    case left_bottom:
        leftTop = BPoint(point.x, point.y - h);
        break;
    case right_top:
        leftTop = BPoint(point.x - w, point.y);
        break;
    case right_bottom:
        leftTop = BPoint(point.x - w, point.y - h);
        break;
    }
    view.MoveTo(leftTop);
}

void GestionVues::Align(BList& views, align_side side, float spacing)
{
    // Compared as an integer to turn away values outside the enumeration, so both switches below
    // find a case and P is set before it is used.
    const int32 sideValue = static_cast<int32>(side);
    if (views.CountItems() < 2 || sideValue < align_left || sideValue > align_vcenter) {
        return;
    }
    BView* first = ViewAt(views, 0);
    if (first == nullptr) {
        return;
    }

    BRect F = first->Frame();
    BPoint P;
    // P holds the shared edge or centre line in one coordinate and the first view's left or top in
    // the other, which the loop then advances.
    switch (side) {
    case align_left:
    case align_top:
        P = BPoint(F.left, F.top);
        break;
    case align_right:
        P = BPoint(F.right, F.top);
        break;
    case align_bottom:
        P = BPoint(F.left, F.bottom);
        break;
    case align_hcenter:
        P = BPoint(F.left, (F.top + F.bottom) * 0.5f);
        break;
    case align_vcenter:
        P = BPoint((F.left + F.right) * 0.5f, F.top);
        std::printf("Aligning along vcenter\nInitial position: ");
        P.PrintToStream();
        break;
    }

    // Spacing runs from one left or top edge to the next, not between facing edges: views 20 high
    // with a spacing of 30 leave gaps of 10, and a spacing below 20 makes them overlap.
    for (int32 index = 1; index < views.CountItems(); index++) {
        BView* view = ViewAt(views, index);
        if (view == nullptr) {
            continue;
        }
        BRect frame = view->Frame();
        float w = frame.right - frame.left;
        float h = frame.bottom - frame.top;
        switch (side) {
        case align_left:
            P.y += spacing;
            view->MoveTo(P.x, P.y);
            break;
        case align_top:
            P.x += spacing;
            view->MoveTo(P.x, P.y);
            break;
        case align_right:
            P.y += spacing;
            view->MoveTo(P.x - w, P.y);
            break;
        case align_bottom:
            P.x += spacing;
            view->MoveTo(P.x, P.y - h);
            break;
        case align_hcenter:
            P.x += spacing;
            // Half the height is taken off so the middle lies on the line: with P.y at 60, a view
            // 20 high gets its top at 50.
            view->MoveTo(P.x, P.y - h * 0.5f);
            break;
        case align_vcenter:
            P.y += spacing;
            view->MoveTo(P.x - w * 0.5f, P.y);
            break;
        }
    }
}

void GestionVues::ResizeToListMax(BList& views, rect_dim dimensions, corner /*where*/)
{
    // The maxima need a full pass of their own, since the views resized first must already get the
    // largest size.
    float maxW = 0;
    float maxH = 0;
    for (int32 index = 0; index < views.CountItems(); index++) {
        BView* view = ViewAt(views, index);
        if (view == nullptr) {
            continue;
        }
        BRect frame = view->Frame();
        float w = frame.right - frame.left;
        float h = frame.bottom - frame.top;
        if (w > maxW) {
            maxW = w;
        }
        if (h > maxH) {
            maxH = h;
        }
    }

    for (int32 index = 0; index < views.CountItems(); index++) {
        BView* view = ViewAt(views, index);
        if (view == nullptr) {
            continue;
        }
        BRect frame = view->Frame();
        // A dimension not asked for keeps the view's own value. With dim_width alone, views of 50
        // by 20 and 80 by 15 become 80 by 20 and 80 by 15.
        float w = (dimensions & dim_width) != 0 ? maxW : frame.right - frame.left;
        float h = (dimensions & dim_height) != 0 ? maxH : frame.bottom - frame.top;
        view->ResizeTo(w, h);
    }
}

void GestionVues::ResizeAroundChildren(BView& view, BPoint margin)
{
    // Starting from 0 means children lying wholly at negative coordinates add nothing, and a view
    // without children shrinks to the margin.
    float maxRight = 0;
    float maxBottom = 0;
    for (int32 index = 0; index < view.CountChildren(); index++) {
        BView* child = view.ChildAt(index);
        if (child == nullptr) {
            continue;
        }
        BRect frame = child->Frame();
        if (frame.right > maxRight) {
            maxRight = frame.right;
        }
        if (frame.bottom > maxBottom) {
            maxBottom = frame.bottom;
        }
    }
    // Children's edges are in this view's own coordinates, so they serve directly as its size:
    // right edges of 80 and 120 with a margin of 10 give a width of 130.
    view.ResizeTo(maxRight + margin.x, maxBottom + margin.y);
}
