/*
 * Keeps a UTF-8 string with a selection given as two byte offsets, and turns keys, clicks and
 * input method events into edits of it. Input ends up in Insert, Delete or Select, which move
 * their offsets to character boundaries where needed. Edits finish in Changed, which scrolls,
 * redraws and then calls the TextChanged hook; Select scrolls and redraws without the hook. A
 * single line scrolls sideways by fScroll to keep the caret in sight, while a multi-line text is
 * wrapped afresh by WrapLines whenever it is drawn or counted.
 */
#include <TextView.h>

#include <Message.h>
#include <Window.h>
#include <bkit/KeyCodes.h>
#include <bkit/Metrics.h>

#include <algorithm>
#include <cstring>

namespace {

// Bytes of the form 10xxxxxx continue a character; an offset that points at one lies inside that
// character.
bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Whether the bytes are one or more whole, well-formed UTF-8 characters.
bool IsValidUtf8(const char* text, int32 length)
{
    // Zero length passes, so both callers rule it out beforehand.
    int32 i = 0;
    while (i < length) {
        auto c = static_cast<unsigned char>(text[i]);
        int32 extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xe0) == 0xc0 && c >= 0xc2) {
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
        } else if ((c & 0xf8) == 0xf0 && c <= 0xf4) {
            extra = 3;
        } else {
            return false;
        }
        // The last character is cut off: E2 82 needs two more bytes after E2, and 0 + 2 >= 2
        // rejects it before the loop below can read past the end.
        if (i + extra >= length) {
            return false;
        }
        for (int32 k = 1; k <= extra; k++) {
            if (!IsContinuation(text[i + k])) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

constexpr rgb_color kSelection = {180, 200, 240, 255};

} // namespace

BTextView::BTextView(BRect frame, const char* name, BRect textRect, uint32 resizingMode,
                     uint32 flags)
    : BView(frame, name, resizingMode, flags)
{
    SetViewColor(bkit::kFieldBackground);
    SetTextRect(textRect);
}

BTextView::~BTextView() = default;

void BTextView::SetTextRect(BRect rect)
{
    if (!rect.IsValid()) {
        rect = Bounds().InsetByCopy(2, 2);
    }
    fTextRect = rect;
    // The margin to the view's right edge is kept so that FrameResized can restore it: a view 138
    // wide with its text ending at 135 has a margin of 3, and at width 100 the text ends at 97.
    fRightInset = Bounds().Width() - rect.right;
    Invalidate();
}

void BTextView::FrameResized(float newWidth, float)
{
    fTextRect.right = std::max(fTextRect.left, newWidth - fRightInset);
    ScrollToCaret();
}

void BTextView::SetText(const char* text)
{
    SetText(text, text != nullptr ? static_cast<int32>(std::strlen(text)) : 0);
}

void BTextView::SetText(const char* text, int32 length)
{
    fText.clear();
    if (text != nullptr && length > 0) {
        fText.assign(text, static_cast<size_t>(length));
    }
    // The caret is an empty selection, so both offsets move together.
    fSelStart = fSelEnd = TextLength();
    Changed();
}

void BTextView::Insert(const char* text)
{
    if (text != nullptr) {
        Insert(text, static_cast<int32>(std::strlen(text)));
    }
}

void BTextView::Insert(const char* text, int32 length)
{
    if (text == nullptr || length <= 0) {
        return;
    }
    // The selection goes first, so the bytes it held count as free room under fMaxBytes.
    if (fSelEnd > fSelStart) {
        fText.erase(static_cast<size_t>(fSelStart), static_cast<size_t>(fSelEnd - fSelStart));
        fSelEnd = fSelStart;
    }
    if (fMaxBytes > 0) {
        int32 room = fMaxBytes - TextLength();
        if (room <= 0) {
            return;
        }
        if (length > room) {
            length = room;
            // Backs up until the cut falls between characters. With room for 3 bytes of "a€" (61
            // E2 82 AC), the bytes at 3 and 2 are continuations, so only "a" goes in. Reading
            // text[length] is in range because length is now below the caller's length.
            while (length > 0 && IsContinuation(text[length])) {
                length--;
            }
            if (length == 0) {
                return;
            }
        }
    }
    fText.insert(static_cast<size_t>(fSelStart), text, static_cast<size_t>(length));
    fSelStart += length;
    fSelEnd = fSelStart;
    Changed();
}

void BTextView::Delete(int32 start, int32 end)
{
    // Offsets out of range are clamped, and an empty or reversed range deletes nothing.
    start = std::clamp(start, 0, TextLength());
    end = std::clamp(end, 0, TextLength());
    if (end <= start) {
        return;
    }
    // In "aéb" (61 C3 A9 62), deleting [2, 3) starts inside é, so start steps back to 1 and the
    // whole character goes. The loop below does the same for an end inside a character, moving it
    // forward.
    while (start > 0 && IsContinuation(fText[static_cast<size_t>(start)])) {
        start--;
    }
    while (end < TextLength() && IsContinuation(fText[static_cast<size_t>(end)])) {
        end++;
    }
    fText.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    fSelStart = fSelEnd = start;
    Changed();
}

void BTextView::Delete()
{
    Delete(fSelStart, fSelEnd);
}

void BTextView::Select(int32 start, int32 end)
{
    start = std::clamp(start, 0, TextLength());
    // Clamping against start turns a reversed range into a caret at start.
    end = std::clamp(end, start, TextLength());
    // At the very end of the text there is no byte to look at, hence the second test.
    while (start > 0 && start < TextLength() && IsContinuation(fText[static_cast<size_t>(start)])) {
        start--;
    }
    while (end < TextLength() && IsContinuation(fText[static_cast<size_t>(end)])) {
        end++;
    }
    fSelStart = start;
    fSelEnd = end;
    ScrollToCaret();
    Invalidate();
}

void BTextView::GetSelection(int32* start, int32* end) const
{
    if (start != nullptr) {
        *start = fSelStart;
    }
    if (end != nullptr) {
        *end = fSelEnd;
    }
}

void BTextView::SelectAll()
{
    Select(0, TextLength());
}

void BTextView::MakeEditable(bool editable)
{
    if (editable == fEditable) {
        return;
    }
    // Set before the focus is given up, so code that runs on the focus change already sees the
    // view as read-only.
    fEditable = editable;
    if (!editable && IsFocus()) {
        MakeFocus(false);
    }
    Invalidate();
}

void BTextView::MakeFocus(bool focus)
{
    // Only taking the focus is refused; giving it up has to work for a read-only view, as
    // MakeEditable relies on it.
    if (focus && !fEditable) {
        return;
    }
    BView::MakeFocus(focus);
}

int32 BTextView::PreviousBoundary(int32 offset) const
{
    if (offset <= 0) {
        return 0;
    }
    // Steps back one byte, then on over continuation bytes to the character's first byte: from
    // offset 3 in "aé" it passes A9 at 2 and stops at 1.
    offset--;
    while (offset > 0 && IsContinuation(fText[static_cast<size_t>(offset)])) {
        offset--;
    }
    return offset;
}

int32 BTextView::NextBoundary(int32 offset) const
{
    if (offset >= TextLength()) {
        return TextLength();
    }
    offset++;
    while (offset < TextLength() && IsContinuation(fText[static_cast<size_t>(offset)])) {
        offset++;
    }
    return offset;
}

// Common end of the edits. The hook comes last, so an override sees the new text, caret and scroll
// position.
void BTextView::Changed()
{
    ScrollToCaret();
    Invalidate();
    TextChanged();
}

// Moves fScroll no further than needed to bring fSelEnd into the text rectangle. It depends on the
// text, the selection end and the rectangle's width, so it runs after a change to any of these.
void BTextView::ScrollToCaret()
{
    if (!fSingleLine) {
        fScroll = 0;
        return;
    }
    float caret = StringWidth(fText.c_str(), fSelEnd);
    float width = fTextRect.Width();
    // In a width of 100, a caret at 150 with no scroll gives fScroll = 50.
    if (caret - fScroll > width) {
        fScroll = caret - width;
    }
    if (caret - fScroll < 0) {
        fScroll = caret;
    }
    float total = StringWidth(fText.c_str());
    // Show as much text as fits when the end comes into view.
    if (total - fScroll < width) {
        fScroll = std::max(0.0f, total - width);
    }
}

void BTextView::KeyDown(const char* bytes, int32 numBytes)
{
    // The arguments carry no modifiers, so they are taken from the message the window is handling.
    // A direct call outside a key message counts as having none.
    uint32 modifiers = 0;
    if (Window() != nullptr) {
        if (BMessage* current = Window()->CurrentMessage();
            current != nullptr && current->what == B_KEY_DOWN) {
            modifiers = static_cast<uint32>(current->GetInt32("modifiers", 0));
        }
    }
    bool command = (modifiers & bkit::kCommandKeyModifiers) != 0;
    // Passed to the base class, which hands the key to the window, so shortcuts work while the
    // text has the focus.
    if (!fEditable || numBytes <= 0 || command) {
        BView::KeyDown(bytes, numBytes);
        return;
    }
    auto first = static_cast<unsigned char>(bytes[0]);
    if (numBytes == 1 && first < 0x20) {
        switch (first) {
        case B_BACKSPACE:
            // With a selection, Backspace and Delete remove just that and leave the neighbouring
            // character alone.
            if (fSelEnd > fSelStart) {
                Delete();
            } else if (fSelStart > 0) {
                Delete(PreviousBoundary(fSelStart), fSelStart);
            }
            return;
        case B_LEFT_ARROW:
            // An arrow key with a selection only collapses it to that side; the next press moves
            // the caret.
            if (fSelEnd > fSelStart) {
                Select(fSelStart, fSelStart);
            } else {
                Select(PreviousBoundary(fSelStart), PreviousBoundary(fSelStart));
            }
            return;
        case B_RIGHT_ARROW:
            if (fSelEnd > fSelStart) {
                Select(fSelEnd, fSelEnd);
            } else {
                Select(NextBoundary(fSelEnd), NextBoundary(fSelEnd));
            }
            return;
        case B_HOME:
            Select(0, 0);
            return;
        case B_END:
            Select(TextLength(), TextLength());
            return;
        case B_ENTER:
            // Leaves the switch for the base class call below, where Tab and other unhandled
            // control bytes also go.
            if (fSingleLine) {
                break;
            }
            Insert("\n", 1);
            return;
        case B_UP_ARROW:
        case B_DOWN_ARROW:
        case B_PAGE_UP:
        case B_PAGE_DOWN:
        case B_INSERT:
        case B_FUNCTION_KEY:
            // These keys are swallowed: they change nothing here and do not reach the window
            // either.
            return;
        default:
            break;
        }
        BView::KeyDown(bytes, numBytes);
        return;
    }
    // Delete's byte is not below 0x20, so the switch above never sees it; without this test it
    // would go in as text.
    if (numBytes == 1 && first == B_DELETE) {
        if (fSelEnd > fSelStart) {
            Delete();
        } else {
            Delete(fSelStart, NextBoundary(fSelStart));
        }
        return;
    }
    if (!IsValidUtf8(bytes, numBytes)) {
        return;
    }
    Insert(bytes, numBytes);
}

void BTextView::MessageReceived(BMessage* message)
{
    if (message->what != B_INPUT_METHOD_EVENT) {
        BView::MessageReceived(message);
        return;
    }
    const char* text = message->GetString("be:string", "");
    const auto length = static_cast<int32>(std::strlen(text));
    // Only confirmed text is inserted. Other input method events end here without being passed on,
    // and a read-only view ignores them all.
    if (fEditable && message->GetInt32("be:opcode", 0) == B_INPUT_METHOD_CHANGED &&
        message->GetBool("be:confirmed", false) && length > 0 && IsValidUtf8(text, length)) {
        Insert(text, length);
    }
}

int32 BTextView::OffsetAt(BPoint where) const
{
    // Undoes the shift that Draw applies, giving a distance from the start of the text.
    float x = where.x - fTextRect.left + fScroll;
    int32 offset = 0;
    while (offset < TextLength()) {
        int32 next = NextBoundary(offset);
        float left = StringWidth(fText.c_str(), offset);
        float right = StringWidth(fText.c_str(), next);
        // The nearer side of a character wins: for one from 20 to 30, x = 24 gives the offset
        // before it and x = 25 the one after. Past the end the result is the text length.
        if (x < (left + right) / 2) {
            break;
        }
        offset = next;
    }
    return offset;
}

void BTextView::MouseDown(BPoint where)
{
    if (!fEditable) {
        return;
    }
    if (!IsFocus()) {
        MakeFocus(true);
    }
    int32 offset = OffsetAt(where);
    Select(offset, offset);
}

int32 BTextView::CountLines() const
{
    if (fSingleLine) {
        return 1;
    }
    std::vector<std::pair<int32, int32>> lines;
    WrapLines(&lines);
    return static_cast<int32>(lines.size());
}

// Appends byte ranges without the newline or the space at which a line was broken.
void BTextView::WrapLines(std::vector<std::pair<int32, int32>>* lines) const
{
    float width = fTextRect.Width();
    int32 start = 0;
    int32 length = TextLength();
    // The test includes start == length, so empty text yields one empty line and "a\n" yields two,
    // the second empty.
    while (start <= length) {
        auto newline = fText.find('\n', static_cast<size_t>(start));
        int32 paragraphEnd = newline == std::string::npos ? length : static_cast<int32>(newline);
        // Break the paragraph at spaces so that each line fits, when it can.
        int32 lineStart = start;
        while (true) {
            int32 end = paragraphEnd;
            if (StringWidth(fText.c_str() + lineStart, end - lineStart) > width) {
                int32 lastSpace = -1;
                for (int32 i = lineStart; i < paragraphEnd; i++) {
                    if (fText[static_cast<size_t>(i)] == ' ') {
                        // A prefix only gets wider, so once one space is too far out, the later
                        // ones are too.
                        if (StringWidth(fText.c_str() + lineStart, i - lineStart) > width) {
                            break;
                        }
                        lastSpace = i;
                    }
                }
                // A space at lineStart itself does not count, as breaking there would give an
                // empty line. Where seven characters fit, "aaa bbb ccc" breaks at 7 and gives [0,
                // 7) and [8, 11).
                if (lastSpace > lineStart) {
                    end = lastSpace;
                }
            }
            lines->emplace_back(lineStart, end);
            if (end >= paragraphEnd) {
                break;
            }
            lineStart = end + 1;
        }
        if (newline == std::string::npos) {
            break;
        }
        start = paragraphEnd + 1;
    }
}

void BTextView::Draw(BRect)
{
    BFont font;
    GetFont(&font);
    float ascent = bkit::Ascent(font);
    float line = bkit::LineHeight(font);
    // Only a read-only single line is greyed; a read-only multi-line text keeps the normal colour.
    rgb_color text = fEditable || !fSingleLine ? B_CONTROL_TEXT_COLOR : B_DISABLED_TEXT_COLOR;
    if (fSingleLine) {
        float x = fTextRect.left - fScroll;
        // The highlight is drawn before the text, which would otherwise be covered by it.
        if (fSelEnd > fSelStart) {
            SetHighColor(kSelection);
            FillRect(BRect(x + StringWidth(fText.c_str(), fSelStart), fTextRect.top,
                           x + StringWidth(fText.c_str(), fSelEnd), fTextRect.top + line));
        }
        SetHighColor(text);
        DrawString(fText.c_str(), BPoint(x, fTextRect.top + ascent));
        if (IsFocus() && fEditable) {
            float caret = x + StringWidth(fText.c_str(), fSelEnd);
            SetHighColor(B_CONTROL_TEXT_COLOR);
            StrokeLine(BPoint(caret, fTextRect.top), BPoint(caret, fTextRect.top + line - 1));
        }
        return;
    }
    std::vector<std::pair<int32, int32>> lines;
    WrapLines(&lines);
    SetHighColor(text);
    // DrawString takes the baseline, so the first line lies one ascent below the top of the
    // rectangle.
    float y = fTextRect.top + ascent;
    for (const auto& [start, end] : lines) {
        DrawString(fText.c_str() + start, end - start, BPoint(fTextRect.left, y));
        y += line;
    }
}
