// The magic wand: flood fill of similar colour around a pixel and the trace of its outer outline.
#pragma once

#include <vector>

#include "IEMask.h"

class TIEBitmap;

// Outline vertices (on pixel corners) of the 4-connected patch around (x, y) whose every channel
// lies within tolerance of the seed pixel's; holes are not traced, so the polygon fill selects
// them too. maxFilter widens the patch by one pixel inside its bounding box. Empty when (x, y)
// is outside the picture.
std::vector<TPoint> TraceWandOutline(TIEBitmap& picture, int x, int y, int tolerance, bool maxFilter);
