// RedEyePixels. Whether a pixel is red depends on R only through t = R / d × w, which grows
// with R for fixed blue and green; a table of the largest non-red R per (blue, green) pair,
// built once from the very same double arithmetic, rejects the non-red pixels with one
// lookup. Red pixels take the plain formula, so the output equals it byte for byte.
#include "RedEye.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

inline double Weight(int b, int g)
{
  const double q = g <= 1 ? static_cast<double>(b) : static_cast<double>(b) / static_cast<double>(g);
  return std::max(0.5, std::min(1.5, std::sqrt(q)));
}

inline int Divisor(int b, int g)
{
  const int d = g + b;
  return d < 1 ? 1 : d;
}

inline uint8_t RoundByte(double v)
{
  return static_cast<uint8_t>(std::nearbyint(v));  // ties to even under the default rounding mode
}

// The correction of a pixel already known to be red, from its t.
inline void Correct(uint8_t* p, double t)
{
  double m = 1.775 - (0.75 * t + 0.25);
  if (m < 0) m = 0;
  const double s = m * m;
  p[2] = RoundByte(p[2] * s);
  p[0] = RoundByte(p[0] * (1 - (1 - s) / 2));
  p[1] = RoundByte(p[1] * (1 - (1 - s) / 4));
}

struct Tables {
  uint8_t maxPlainR[65536];  // index (b << 8) | g: the largest R with t <= 0.7
  double weight[65536];
};

const Tables& GetTables()
{
  static Tables* tables = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    tables = new Tables;
    for (int b = 0; b < 256; ++b)
      for (int g = 0; g < 256; ++g) {
        const double w = Weight(b, g);
        const double d = Divisor(b, g);
        // t(R) = R / d × w is non-decreasing in R: search the last R that is not red.
        int lo = 0, hi = 255;  // R = 0 gives t = 0, never red
        while (lo < hi) {
          const int mid = (lo + hi + 1) / 2;
          if (mid / d * w > 0.7)
            hi = mid - 1;
          else
            lo = mid;
        }
        tables->maxPlainR[(b << 8) | g] = static_cast<uint8_t>(lo);
        tables->weight[(b << 8) | g] = w;
      }
  });
  return *tables;
}

}  // namespace

void RedEyePixelPlain(uint8_t* p)
{
  const int B = p[0], G = p[1], R = p[2];
  double d = G + B;
  if (d < 1) d = 1;
  const double q = G <= 1 ? static_cast<double>(B) : static_cast<double>(B) / G;
  const double w = std::max(0.5, std::min(1.5, std::sqrt(q)));
  const double t = R / d * w;
  if (!(t > 0.7)) return;
  Correct(p, t);
}

void RedEyePixels(TIEBitmap& image, int x1, int y1, int x2, int y2, const TIEProgressEvent& onProgress, void* sender)
{
  x2 = std::min(x2, image.Width());
  y2 = std::min(y2, image.Height());
  if (y2 <= y1) return;
  const Tables& tab = GetTables();
  const double per = 100.0 / ((y2 - y1) - 0.5);
  for (int y = y1; y < y2; ++y) {
    uint8_t* p = image.Row(y) + static_cast<int64_t>(std::max(x1, 0)) * 3;
    // A one-pixel memory of the last red pixel makes flat red areas cheap.
    uint32_t lastIn = 0xFFFFFFFFu, lastOut = 0;
    for (int x = std::max(x1, 0); x < x2; ++x, p += 3) {
      const int bg = (p[0] << 8) | p[1];
      if (p[2] <= tab.maxPlainR[bg]) continue;
      const uint32_t in = static_cast<uint32_t>(bg) << 8 | p[2];
      if (in == lastIn) {
        p[0] = static_cast<uint8_t>(lastOut >> 16);
        p[1] = static_cast<uint8_t>(lastOut >> 8);
        p[2] = static_cast<uint8_t>(lastOut);
        continue;
      }
      const double t = p[2] / static_cast<double>(Divisor(p[0], p[1])) * tab.weight[bg];
      Correct(p, t);
      lastIn = in;
      lastOut = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    if (onProgress) onProgress(sender, static_cast<int>((y - y1 + 1) * per));
  }
}
