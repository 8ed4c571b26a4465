// Wireless Bitmap (WBMP), type 0: one bit per pixel, 1 = white.
#pragma once

#include "Codec.h"

// Reads type 0 pictures (extension headers skipped) as ie1g; writes ie1g, other kinds
// thresholded at half brightness.
const TIECodec& WbmpCodec();
