/*
 * BStringView: one line of text that the user cannot edit. Every text it is set to is written
 * to the kit's trace.
 */
#pragma once

#include <View.h>

#include <string>

class BStringView : public BView {
public:
    // text is copied; null is empty.
    BStringView(BRect frame, const char* name, const char* text,
                uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);
    ~BStringView() override;

    // Copies the text; null is empty.
    void SetText(const char* text);
    // Never null.
    const char* Text() const { return fText.c_str(); }

    void SetAlignment(alignment flag);
    alignment Alignment() const { return fAlignment; }

    void Draw(BRect updateRect) override;
    void GetPreferredSize(float* width, float* height) override;

private:
    std::string fText;
    alignment fAlignment = B_ALIGN_LEFT;
};
