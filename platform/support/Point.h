/*
 * BPoint: a point in floating-point view coordinates.
 */
#pragma once

#include <SupportDefs.h>

class BRect;

class BPoint {
public:
    float x = 0;
    float y = 0;

    constexpr BPoint() = default;
    constexpr BPoint(float px, float py) : x(px), y(py) {}

    void Set(float px, float py)
    {
        x = px;
        y = py;
    }
    // Moves the point inside the rectangle, if it lies outside.
    void ConstrainTo(const BRect& rect);
    // Writes "BPoint(x:…, y:…)" and a line break to standard output.
    void PrintToStream() const;

    constexpr BPoint operator+(const BPoint& o) const { return {x + o.x, y + o.y}; }
    constexpr BPoint operator-(const BPoint& o) const { return {x - o.x, y - o.y}; }
    BPoint& operator+=(const BPoint& o)
    {
        x += o.x;
        y += o.y;
        return *this;
    }
    BPoint& operator-=(const BPoint& o)
    {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    constexpr bool operator==(const BPoint& o) const { return x == o.x && y == o.y; }
};

inline constexpr BPoint B_ORIGIN(0, 0);
