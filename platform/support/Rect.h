/*
 * BRect: a rectangle by its four edges, in floating-point coordinates. Width is right - left
 * and height is bottom - top; a rectangle whose right is below its left is invalid.
 */
#pragma once

#include <Point.h>

class BRect {
public:
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;

    constexpr BRect() = default;
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y)
    {
    }

    void Set(float l, float t, float r, float b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }

    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
    constexpr BPoint LeftTop() const { return {left, top}; }
    constexpr BPoint RightBottom() const { return {right, bottom}; }
    constexpr BPoint LeftBottom() const { return {left, bottom}; }
    constexpr BPoint RightTop() const { return {right, top}; }

    BRect& InsetBy(float dx, float dy);
    BRect& InsetBy(BPoint d) { return InsetBy(d.x, d.y); }
    BRect& OffsetBy(float dx, float dy);
    BRect& OffsetBy(BPoint d) { return OffsetBy(d.x, d.y); }
    BRect& OffsetTo(float x, float y);
    BRect& OffsetTo(BPoint p) { return OffsetTo(p.x, p.y); }
    BRect InsetByCopy(float dx, float dy) const;
    BRect OffsetByCopy(float dx, float dy) const;
    BRect OffsetToCopy(float x, float y) const;

    // Edges included.
    bool Contains(BPoint p) const;
    bool Contains(const BRect& r) const;
    bool Intersects(const BRect& r) const;
    BRect operator&(const BRect& r) const; // intersection
    BRect operator|(const BRect& r) const; // union
    bool operator==(const BRect& r) const;
    bool operator!=(const BRect& r) const { return !(*this == r); }

    // Writes "BRect(l:…, t:…, r:…, b:…)" and a line break to standard output.
    void PrintToStream() const;
};
