// PNG through libpng: every colour type and bit depth, transparency into the alpha plane.
#pragma once

#include "Codec.h"

// Reads 1-bit grey as ie1g, 2..8-bit grey as ie8g, 16-bit grey as ie16g, palette pictures of
// every depth as ie8p, 8-bit colour as ie24RGB and 16-bit colour as ieRGB48; an alpha channel or
// a tRNS chunk becomes the alpha plane. Writes the matching PNG type, with alpha when the picture
// has an alpha plane that is not marked fully opaque.
const TIECodec& PngCodec();
