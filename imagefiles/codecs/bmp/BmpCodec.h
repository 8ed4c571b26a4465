// Windows and OS/2 bitmaps, read and written directly.
#pragma once

#include "Codec.h"

// Reads OS/2 1.x and 2.x headers and BITMAPINFOHEADER up to V5, 1/4/8/16/24/32 bits per pixel,
// RLE4, RLE8, bit fields, top-down and bottom-up: black-and-white 1-bit pictures as ie1g, other
// palette pictures as ie8p, the rest as ie24RGB with an alpha mask into the alpha plane.
// Writes ie1g as 1-bit, ie8p and ie8g as 8-bit with a palette, everything else as 24-bit.
const TIECodec& BmpCodec();
