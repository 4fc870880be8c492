/*
 * BTextView: an editable text of its own, in UTF-8.
 *
 * Typed characters go in at the caret; Backspace and Delete remove the character before or
 * after it (or the selection); Left, Right, Home and End move it; a click places it. The caret
 * and the selection always lie on character boundaries. A single-line text view (as in a
 * BTextControl) does not use Enter or Tab, which then go back to the window. A text view that
 * is not editable takes no keys.
 */
#pragma once

#include <View.h>

#include <string>
#include <utility>
#include <vector>

class BTextView : public BView {
public:
    // textRect, in the view's coordinates, is where the text is laid out.
    BTextView(BRect frame, const char* name, BRect textRect, uint32 resizingMode, uint32 flags);
    ~BTextView() override;

    // Replaces the whole text (null: empty); the caret goes to the end. Copies the text.
    void SetText(const char* text);
    void SetText(const char* text, int32 length);
    // Never null; valid until the text changes.
    const char* Text() const { return fText.c_str(); }
    int32 TextLength() const { return static_cast<int32>(fText.size()); }

    // Inserts a copy of the text at the caret (replacing the selection); the caret ends after
    // it.
    void Insert(const char* text);
    void Insert(const char* text, int32 length);
    // Deletes the bytes [start, end), widened to character boundaries.
    void Delete(int32 start, int32 end);
    // Deletes the selection.
    void Delete();
    // Byte offsets; start == end is the caret.
    void Select(int32 start, int32 end);
    void GetSelection(int32* start, int32* end) const;
    void SelectAll();

    void MakeEditable(bool editable = true);
    bool IsEditable() const { return fEditable; }
    void SetSingleLine(bool singleLine) { fSingleLine = singleLine; }
    bool IsSingleLine() const { return fSingleLine; }
    // Zero: no limit.
    void SetMaxBytes(int32 max) { fMaxBytes = max; }

    // The number of lines the text takes (wrapped at the text rectangle's width when the view
    // is not single-line).
    int32 CountLines() const;

    void SetTextRect(BRect rect);
    BRect TextRect() const { return fTextRect; }

    void Draw(BRect updateRect) override;
    void KeyDown(const char* bytes, int32 numBytes) override;
    // Inserts the confirmed text of B_INPUT_METHOD_EVENT as typed text.
    void MessageReceived(BMessage* message) override;
    void MouseDown(BPoint where) override;
    void MakeFocus(bool focus = true) override;
    void FrameResized(float newWidth, float newHeight) override;

protected:
    // Called after every change of the text.
    virtual void TextChanged() {}

private:
    int32 OffsetAt(BPoint where) const;
    int32 PreviousBoundary(int32 offset) const;
    int32 NextBoundary(int32 offset) const;
    void ScrollToCaret();
    void Changed();
    // The lines of a multi-line text, wrapped at the text rectangle's width: [start, end).
    void WrapLines(std::vector<std::pair<int32, int32>>* lines) const;

    std::string fText;
    BRect fTextRect;
    float fRightInset = 0;
    int32 fSelStart = 0;
    int32 fSelEnd = 0;
    int32 fMaxBytes = 0;
    float fScroll = 0;
    bool fEditable = true;
    bool fSingleLine = false;
};
