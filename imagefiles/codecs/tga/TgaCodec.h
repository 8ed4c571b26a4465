// Truevision TGA pictures.
#pragma once

#include "Codec.h"

// Reads colour-mapped, true-colour (15/16/24/32-bit) and grey pictures, uncompressed or RLE,
// with either origin; writes RLE, bottom-up: colour-mapped for palette pictures, grey for grey
// ones, else 24-bit, and 32-bit for every picture with alpha.
const TIECodec& TgaCodec();
