// RedEyePixels: lowers the red of every pixel whose red clearly dominates its green and blue.
#pragma once

#include "IEBitmap.h"
#include "IEEvents.h"

// Corrects the pixels of rows y1..y2-1 and columns x1..x2-1 of an ie24RGB picture in place;
// x2 and y2 are cut to the picture. Reports progress after each row. Cannot fail.
void RedEyePixels(TIEBitmap& image, int x1, int y1, int x2, int y2, const TIEProgressEvent& onProgress = {},
                  void* sender = nullptr);

// The same correction for one pixel, written as the plain formula: the reference that
// RedEyePixels must match byte for byte.
void RedEyePixelPlain(uint8_t* bgr);
