// JPEG 2000 files (JP2) and code streams (J2K, JPC, J2C), through OpenJPEG.
#pragma once

#include "Codec.h"

// Read grey, grey with alpha, RGB, RGBA, YCC and CMYK pictures of any precision up to 16 bits
// (1-bit grey as ie1g, 9..16 bits as ie16g or ieRGB48, palettes applied, subsampled components
// enlarged). Write losslessly (reversible 5/3 wavelet, one quality layer, tiles of 1024 × 1024)
// keeping 1-bit, 8-bit and 16-bit grey, RGB, 16-bit RGB and alpha; other kinds become RGB.
const TIECodec& Jp2Codec();
const TIECodec& J2kCodec();
