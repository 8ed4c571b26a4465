// The colour lens. For one call the result depends only on the pixel's luminance Y, so the
// routine computes the bytes once per Y and then only looks them up.
#include "Colorize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int GrayWeightRed = 21;
int GrayWeightGreen = 71;
int GrayWeightBlue = 8;

void HsvToBgr(uint8_t* pixel, int H, int S, int V)
{
  if (H < 0)
    H += 360;
  else if (H > 359)
    H -= 360;
  if (H < 0 || H > 360) H = ((H % 360) + 360) % 360;  // far outside: no single step is enough
  if (H == 360) H = 0;
  S = std::clamp(S, 0, 99);
  V = std::clamp(V, 0, 99);
  int r, g, b;
  if (S == 0) {
    r = g = b = V;
  } else {
    const int f = H % 60, sector = H / 60;
    const int p = V - (V * S) / 99;
    const int q = V - (V * S * f) / 5940;
    const int t = V - (V * S * (60 - f)) / 5940;
    switch (sector) {
      case 0: r = V, g = t, b = p; break;
      case 1: r = q, g = V, b = p; break;
      case 2: r = p, g = V, b = t; break;
      case 3: r = p, g = q, b = V; break;
      case 4: r = t, g = p, b = V; break;
      default: r = V, g = p, b = q; break;
    }
  }
  pixel[2] = static_cast<uint8_t>(std::nearbyint(r / 99.0 * 255));
  pixel[1] = static_cast<uint8_t>(std::nearbyint(g / 99.0 * 255));
  pixel[0] = static_cast<uint8_t>(std::nearbyint(b / 99.0 * 255));
}

void ColorizePixels(TIEBitmap& image, int hue, int saturation, double luminosity, const TIEProgressEvent& onProgress,
                    void* sender)
{
  const int w = image.Width(), h = image.Height();
  if (w <= 0 || h <= 0) return;
  const unsigned wr = static_cast<unsigned>(GrayWeightRed), wg = static_cast<unsigned>(GrayWeightGreen),
                 wb = static_cast<unsigned>(GrayWeightBlue);
  // The weights sum to 100, so Y stays below 256; the table covers every Y.
  uint8_t table[256][3];
  for (unsigned y = 0; y < 256; ++y) {
    const double v = luminosity * static_cast<double>(y);
    const int vi = static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
    HsvToBgr(table[y], hue, saturation, vi);
  }
  const double per = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = image.Row(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const unsigned Y = (p[2] * wr + p[1] * wg + p[0] * wb) >> 8;
      if (Y < 256) {
        std::memcpy(p, table[Y], 3);
      } else {
        const double v = luminosity * static_cast<double>(Y);
        HsvToBgr(p, hue, saturation, static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9)));
      }
    }
    if (onProgress) onProgress(sender, static_cast<int>(y * per));
  }
}
