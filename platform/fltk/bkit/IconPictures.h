/*
 * The program's icon at the sizes a window manager shows, made at build time (bkit_icon_embed)
 * from the pictures the package installs (packaging/icons), so the window's icon is the menu's.
 */
#pragma once

#include <span>

namespace bkit {

struct IconPicture {
    int size;                  // size x size pixels
    const unsigned char* rgba; // row by row, 4 bytes a pixel; static
};

// Every picture, smallest first.
std::span<const IconPicture> IconPictures();

} // namespace bkit
