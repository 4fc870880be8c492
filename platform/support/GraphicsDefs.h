/*
 * Colours.
 */
#pragma once

#include <SupportDefs.h>

/* Holds a colour as four 8-bit channels, compared with alpha included, and builds one with alpha
   255 unless told otherwise. */
struct rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;

    constexpr bool operator==(const rgb_color& o) const
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
};

constexpr rgb_color make_color(uint8 r, uint8 g, uint8 b, uint8 a = 255)
{
    return rgb_color{r, g, b, a};
}
