// TIFF through libtiff: strips and tiles, contiguous and separate planes, the usual compressions
// including CCITT G3/G4 fax, and the Orientation tag.
#pragma once

#include "Codec.h"

// Reads the first page: bilevel as ie1g, palette as ie8p, grey 2..8-bit as ie8g, 16-bit as ie16g,
// 32-bit float as ie32f, RGB as ie24RGB or ieRGB48, CMYK as ieCMYK, an alpha sample into the alpha
// plane, anything else libtiff can turn into RGBA as ie24RGB; returns the Orientation tag.
// Writes the matching TIFF type: bilevel with CCITT G4, everything else with LZW.
const TIECodec& TiffCodec();
