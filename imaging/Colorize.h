// The colour lens: repaints pixels with one hue and saturation, keeping a brightness derived
// from each pixel's luminance.
#pragma once

#include <cstdint>

#include "IEBitmap.h"
#include "IEEvents.h"

// Luminance weights in percent (sum 100), set once at start-up.
extern int GrayWeightRed;
extern int GrayWeightGreen;
extern int GrayWeightBlue;

// Writes the blue, green, red bytes of hue (degrees), saturation and value (0..99 each), in
// integer arithmetic; hues outside -360..719 are brought into 0..359 first.
void HsvToBgr(uint8_t* pixel, int hue, int saturation, int value);

// Colorizes every pixel of an ie24RGB picture, reporting progress after each row.
void ColorizePixels(TIEBitmap& image, int hue, int saturation, double luminosity,
                    const TIEProgressEvent& onProgress = {}, void* sender = nullptr);
