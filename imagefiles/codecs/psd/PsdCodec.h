// Adobe Photoshop documents (PSD, and PSB for reading).
#pragma once

#include "Codec.h"

// Reads the merged composite: bitmap, grey, duotone, indexed, RGB, CMYK and Lab; 1, 8, 16 and
// 32 bits; raw or RLE; the first extra channel (or the indexed transparency) as alpha. Writes a
// flattened 8-bit RGB document, RLE-compressed, with alpha when the picture has it (then also as
// one transparent layer, which is how Photoshop keeps transparency).
const TIECodec& PsdCodec();
