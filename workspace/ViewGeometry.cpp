// The arithmetic of an image view.
#include "ViewGeometry.h"

#include <algorithm>
#include <cmath>

// A zero or negative size on either side, picture or client area, returns 100 rather than dividing
// by zero or giving a meaningless ratio.
double TViewGeometry::FitZoom() const
{
  if (PictureWidth <= 0 || PictureHeight <= 0 || ClientWidth <= 0 || ClientHeight <= 0) return 100.0;
  // The smaller ratio wins so both sides fit: a 1000×500 picture in a 400×400 client gives
  // min(0.4, 0.8)·100 = 40.
  return std::min(static_cast<double>(ClientWidth) / PictureWidth, static_cast<double>(ClientHeight) / PictureHeight) *
         100.0;
}

int TViewGeometry::DisplayWidth() const
{
  // Truncation drops any fraction of a pixel: 333 pixels at 50% give 166.
  return static_cast<int>(std::trunc(PictureWidth * Zoom / 100.0));
}
int TViewGeometry::DisplayHeight() const
{
  return static_cast<int>(std::trunc(PictureHeight * Zoom / 100.0));
}
int TViewGeometry::MaxScrollX() const
{
  return std::max(0, DisplayWidth() - ClientWidth);
}
int TViewGeometry::MaxScrollY() const
{
  return std::max(0, DisplayHeight() - ClientHeight);
}

void TViewGeometry::ClampScroll()
{
  ScrollX = std::clamp(ScrollX, 0, MaxScrollX());
  ScrollY = std::clamp(ScrollY, 0, MaxScrollY());
}

int TViewGeometry::OffsetX() const
{
  const int dw = DisplayWidth();
  // Integer halving puts an odd spare pixel on the right: a 200-pixel picture in a 401-pixel
  // client starts at 100.
  return dw < ClientWidth ? (ClientWidth - dw) / 2 : -ScrollX;
}

int TViewGeometry::OffsetY() const
{
  const int dh = DisplayHeight();
  return dh < ClientHeight ? (ClientHeight - dh) / 2 : -ScrollY;
}

int TViewGeometry::BitmapToScreenX(int x) const
{
  return OffsetX() + static_cast<int>(std::trunc(x * Zoom / 100.0));
}

int TViewGeometry::BitmapToScreenY(int y) const
{
  return OffsetY() + static_cast<int>(std::trunc(y * Zoom / 100.0));
}

int TViewGeometry::ScreenToBitmapX(int x) const
{
  // The inverse of BitmapToScreenX, dividing by Zoom, which must therefore not be zero.
  return static_cast<int>(std::trunc((x - OffsetX()) * 100.0 / Zoom));
}

int TViewGeometry::ScreenToBitmapY(int y) const
{
  return static_cast<int>(std::trunc((y - OffsetY()) * 100.0 / Zoom));
}

int WholeNotches(int& rest, int delta)
{
  constexpr int kNotch = 120;
  if ((delta < 0) != (rest < 0)) rest = 0;
  rest += delta;
  // Division truncates toward zero, so a backward turn keeps its sign in rest: rest 0 and delta
  // -200 give -1 notch and rest -80.
  const int notches = rest / kNotch;
  rest -= notches * kNotch;
  return notches;
}
