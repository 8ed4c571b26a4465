// Pixel-kind conversions between the kinds of TIEBitmap, through 16-bit RGB.
#pragma once

#include <cstdint>

#include "IEBitmap.h"

// Converts width pixels of one row. srcPalette is needed for ie8p sources; an ie8p
// destination maps each colour to the nearest entry of dstPalette.
void IEConvertRow(const uint8_t* src, TIEPixelKind srcKind, const uint8_t* srcPalette, uint8_t* dst,
                  TIEPixelKind dstKind, const uint8_t* dstPalette, int width);

// Converts the rows of src into dst, which already has the same size and its new kind; an ie8p
// destination first gets a palette for the picture (exact for at most 256 colours, else by
// median cut).
void IEConvertBitmap(TIEBitmap& src, TIEBitmap& dst);
