// Windows icons (ICO) and cursors (CUR).
#pragma once

#include "Codec.h"

// Reads the best image of the file (the largest, then the deepest), BMP- or PNG-encoded, with
// the AND mask or the alpha channel in the alpha plane. Writes one image: 1-bit and palette
// pictures as such, the rest as 32-bit with alpha; a picture larger than 256 × 256 is shrunk to
// fit, keeping its proportions.
const TIECodec& IcoCodec();
// Reads cursors the same way; has no writer.
const TIECodec& CurCodec();
