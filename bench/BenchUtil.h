// Pictures for the benchmarks.
#pragma once

#include "IEBitmap.h"

// Photo-like content: smooth skin and sky tones with fine noise, a few red spots.
void FillPhotoLike(TIEBitmap& b);
// Every pixel clearly red, with varying values.
void FillAllRed(TIEBitmap& b);
