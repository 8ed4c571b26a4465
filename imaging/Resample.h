// Picture resampling for display: Lanczos-3 filtering of 24-bit pictures.
#pragma once

#include "IEBitmap.h"

enum TResampleFilter : int { rfNone = 0, rfLanczos3 = 1 };

// Resamples an ie24RGB picture to width × height into dest (which becomes ie24RGB) with a
// separable Lanczos-3 filter; enlarging and reducing both work. Throws std::bad_alloc.
void IEResampleLanczos3(TIEBitmap& src, TIEBitmap& dest, int width, int height);
