// Netpbm PBM, PGM and PPM, plain and raw, read and written directly.
#pragma once

#include "Codec.h"

// Reads P1..P6: bitmaps as ie1g, grey maps as ie8g (maxval up to 255) or ie16g, pixmaps as
// ie24RGB or ieRGB48, samples scaled to the full range of the kind. Writes by pixel kind: ie1g
// as P4, grey kinds as P5 and everything else as P6, 16-bit kinds with maxval 65535.
const TIECodec& PnmCodec();
