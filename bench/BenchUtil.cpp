// Pictures for the benchmarks.
#include "BenchUtil.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
// One xorshift step with shifts 13, 17 and 5: the state is advanced in place and returned, so the
// next call continues the sequence; a state of zero would stay zero, and both seeds here are
// nonzero.
uint32_t Next(uint32_t& s)
{
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
}  // namespace

void FillPhotoLike(TIEBitmap& b)
{
  // A fixed seed, so every call draws the same noise and every run gets the same picture.
  uint32_t seed = 12345;
  const int w = b.Width(), h = b.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      // base stays within 0.15 to 0.85, so red before noise runs from 33 to 187 (220 × 0.15 and
      // 220 × 0.85).
      const double base = 0.5 + 0.35 * std::sin(6.0 * u + 2.0 * v) * std::cos(4.0 * v);
      // The remainder by 17 is 0 to 16, so the noise n runs from -8 to 8.
      const int n = static_cast<int>(Next(seed) % 17) - 8;
      int r = static_cast<int>(220 * base) + n, g = static_cast<int>(170 * base) + n, bl = static_cast<int>(140 * base) + n;
      // Small red spots, as eyes in a portrait.
      const int cx = x % 400 - 200, cy = y % 400 - 200;
      // cx and cy are measured from the centre of each 400 × 400 tile, so one spot of radius under
      // 10 px (100 = 10²) sits 200 px into every tile.
      if (cx * cx + cy * cy < 100) r = 200, g = 40, bl = 50;
      // Bytes go blue, green, red in that order, each clamped to 0 to 255.
      p[0] = static_cast<uint8_t>(bl < 0 ? 0 : bl > 255 ? 255 : bl);
      p[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
      p[2] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
}

void FillAllRed(TIEBitmap& b)
{
  uint32_t seed = 777;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < b.Width(); ++x, p += 3) {
      const uint32_t r = Next(seed);
      p[0] = static_cast<uint8_t>(r % 60);
      p[1] = static_cast<uint8_t>((r >> 8) % 60);
      // Blue and green take two bytes of one draw, each 0 to 59; red is 150 plus 0 to 105, so 150
      // to 255.
      p[2] = static_cast<uint8_t>(150 + (r >> 16) % 106);
    }
  }
}

std::string BenchTempPath(const std::string& name)
{
  const char* dir = std::getenv("TMPDIR");
  // TMPDIR is used only when set and not empty; the process id keeps parallel runs apart, and the
  // same name twice in one process gives the same path.
  return std::string(dir && *dir ? dir : "/tmp") + "/iris-bench-" + std::to_string(::getpid()) + "-" + name;
}
