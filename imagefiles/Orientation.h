// Turning a decoded picture upright by the orientation tag of TIFF (tag 274) and EXIF.
#pragma once

#include "IEBitmap.h"

// True for the tag values that swap width and height (5, 6, 7, 8).
inline bool IEOrientationSwapsSides(int orientation)
{
  return orientation >= 5 && orientation <= 8;
}

// Writes src into dst mirrored and turned so that it shows upright for the tag value
// orientation: 1 as stored, 2 mirrored left-right, 3 turned 180 degrees, 4 mirrored top-bottom,
// 5 mirrored along the top-left to bottom-right diagonal, 6 turned 90 degrees clockwise, 7
// mirrored along the top-right to bottom-left diagonal, 8 turned 90 degrees counter-clockwise;
// other values copy src unchanged. dst gets src's kind, palette and alpha plane (turned the same
// way); src and dst must be different buffers. Throws EIEException when dst cannot hold src's
// kind, and what TIEBitmap throws when storage runs out.
void IEOrientInto(TIEBitmap& src, TIEBitmap& dst, int orientation);

// Turns image upright in place for the tag value orientation (as IEOrientInto); the values
// 2, 3 and 4 need no second picture. Throws what TIEBitmap throws when storage runs out.
void IEApplyOrientation(TIEBitmap& image, int orientation);
