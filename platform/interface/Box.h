/*
 * BBox: a frame around other views, with a plain line, a fancy (engraved) line or no border,
 * and an optional label in the top edge.
 */
#pragma once

#include <View.h>

#include <string>

class BBox : public BView {
public:
    BBox(BRect frame, const char* name = nullptr,
         uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
         uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP,
         border_style border = B_FANCY_BORDER);
    ~BBox() override;

    void SetBorder(border_style border);
    border_style Border() const { return fBorder; }
    // Copies the label; null removes it.
    void SetLabel(const char* label);
    // Null when the box has no label.
    const char* Label() const;

    void Draw(BRect updateRect) override;

private:
    border_style fBorder;
    std::string fLabel;
    bool fHasLabel = false;
};
