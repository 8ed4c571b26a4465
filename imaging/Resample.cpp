// Separable Lanczos-3 resampling with weights computed once per output column and row.
#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

double Sinc(double x)
{
  // sin(x)/x cannot be evaluated at 0, where its limit is 1.
  if (x == 0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) { return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0; }

struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Filter taps for every output position: centre of the output pixel mapped into the input.
std::vector<Taps> MakeTaps(int in, int out)
{
  std::vector<Taps> taps(static_cast<size_t>(out));
  const double scale = static_cast<double>(in) / out;
  // When reducing, the kernel is stretched by scale, so it reaches 3 × scale input pixels on each
  // side of the centre.
  const double support = scale > 1.0 ? 3.0 * scale : 3.0;  // widen the filter when reducing
  const double stretch = scale > 1.0 ? scale : 1.0;
  for (int o = 0; o < out; ++o) {
    // Example with in = 100 and out = 50: scale is 2, output 0 centres at 0.5, support is 6, so
    // taps run from input 0 (clipped from -6) to 7.
    const double centre = (o + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(in - 1, static_cast<int>(std::ceil(centre + support)));
    Taps& t = taps[static_cast<size_t>(o)];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double w = Lanczos3((i - centre) / stretch);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Normalising makes each set of weights sum to one, so a flat colour stays flat even where
    // taps were clipped at the border.
    if (sum != 0)
      for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return taps;
}

// Negative lobes can push sums below 0 or above 255, hence the clamp after rounding.
inline uint8_t Clamp255(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

void IEResampleLanczos3(TIEBitmap& src, TIEBitmap& dest, int width, int height)
{
  dest.Allocate(width, height, ie24RGB);
  const int sw = src.Width(), sh = src.Height();
  // dest is allocated before the checks, so an empty size or a source that is not ie24RGB still
  // leaves dest at the requested size, with no pixels written.
  if (width <= 0 || height <= 0 || sw <= 0 || sh <= 0 || src.PixelKind() != ie24RGB) return;
  const std::vector<Taps> xt = MakeTaps(sw, width), yt = MakeTaps(sh, height);
  // Horizontal pass into a float buffer of sh rows, then vertical pass into dest.
  std::vector<float> mid(static_cast<size_t>(sh) * width * 3);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = src.Row(y);
    float* m = mid.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const Taps& t = xt[static_cast<size_t>(x)];
      float b = 0, g = 0, r = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = s + 3 * (t.first + static_cast<int>(k));
        b += t.weights[k] * p[0];
        g += t.weights[k] * p[1];
        r += t.weights[k] * p[2];
      }
      m[3 * x] = b, m[3 * x + 1] = g, m[3 * x + 2] = r;
    }
  }
  for (int y = 0; y < height; ++y) {
    const Taps& t = yt[static_cast<size_t>(y)];
    uint8_t* d = dest.Row(y);
    // The vertical taps are the same for each channel, so the row is walked as width × 3
    // independent values.
    for (int x = 0; x < width * 3; ++x) {
      float v = 0;
      for (size_t k = 0; k < t.weights.size(); ++k)
        v += t.weights[k] * mid[(static_cast<size_t>(t.first) + k) * width * 3 + x];
      d[x] = Clamp255(v);
    }
  }
}
