// The colour lens: HsvToBgr and the pixel routine on known colours, hue wrapping, progress.
#include "Colorize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The channels are kept in the memory order of an ie24RGB pixel, blue first. They are ints so that
// failures print numbers rather than characters.
struct Bgr {
  int b, g, r;
  friend bool operator==(const Bgr&, const Bgr&) = default;
};

// The lum default of 1.1 matches the factor used in the other tests.
Bgr Tint(Bgr in, int hue, int sat, double lum = 1.1)
{
  TIEBitmap b;
  b.Allocate(1, 1, ie24RGB);
  uint8_t* p = b.Row(0);
  p[0] = static_cast<uint8_t>(in.b), p[1] = static_cast<uint8_t>(in.g), p[2] = static_cast<uint8_t>(in.r);
  ColorizePixels(b, hue, sat, lum);
  return {b.Row(0)[0], b.Row(0)[1], b.Row(0)[2]};
}

// EXPECT_EQ prints a failing Bgr through this operator; it sits in the same namespace so lookup
// finds it.
std::ostream& operator<<(std::ostream& o, const Bgr& c) { return o << "(" << c.b << "," << c.g << "," << c.r << ")"; }

}  // namespace

// White has luminance (255×100)>>8 = 99, lifted by 1.1 to 108, yet its red comes out 255. Grey 128
// gives 50, then 55, and red 142.
TEST(Colorize, KnownColours)
{
  struct Case {
    Bgr in;
    int hue, sat;
    Bgr out;
  } cases[] = {
      {{0, 0, 0}, 0, 99, {0, 0, 0}},
      {{0, 0, 0}, 244, 15, {0, 0, 0}},
      {{255, 255, 255}, 0, 99, {0, 0, 255}},
      {{255, 255, 255}, 240, 60, {255, 100, 100}},
      {{128, 128, 128}, 0, 99, {0, 0, 142}},
      {{128, 128, 128}, 30, 20, {113, 129, 142}},
      {{128, 128, 128}, 360, 99, {0, 0, 142}},   // 360 behaves as 0
      {{255, 255, 255}, -120, 60, {255, 100, 100}},  // -120 as 240
      {{128, 128, 128}, 77, 0, {142, 142, 142}},  // no saturation: grey of level V
  };
  for (const auto& c : cases) EXPECT_EQ(Tint(c.in, c.hue, c.sat), c.out) << c.hue << "/" << c.sat;
}

// A hue of 990 must act as 270, that is 990 − 720.
TEST(Colorize, HueNormalisation)
{
  for (int v : {0, 40, 99})
    for (int s : {10, 99}) {
      uint8_t a[3], b[3], c[3], d[3];
      HsvToBgr(a, -90, s, v);
      HsvToBgr(b, 270, s, v);
      HsvToBgr(c, 360, s, v);
      HsvToBgr(d, 0, s, v);
      EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
      EXPECT_EQ(std::vector<uint8_t>(c, c + 3), std::vector<uint8_t>(d, d + 3));
      // Far outside the documented range the hue still lands in 0..359.
      HsvToBgr(a, 990, s, v);
      HsvToBgr(b, 270, s, v);
      EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
    }
}

TEST(Colorize, EqualsThePerPixelFormulaForEveryLuminance)
{
  // The routine's per-luminance table must equal computing each pixel directly.
  TIEBitmap b;
  // Blue = x, green = y and red = x^y cover every blue/green pair, and so every luminance level.
  b.Allocate(256, 256, ie24RGB);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = b.Row(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y);
    }
  ColorizePixels(b, 124, 25, 1.1);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      // The weights 21, 71 and 8 sum to 100, so after >>8 Y runs from 0 to 99.
      const unsigned Y = (unsigned(x ^ y) * 21 + unsigned(y) * 71 + unsigned(x) * 8) >> 8;
      uint8_t want[3];
      // The cast truncates: Y = 50 gives 55.
      HsvToBgr(want, 124, 25, static_cast<int>(1.1 * Y));
      ASSERT_EQ(std::vector<uint8_t>(b.Row(y) + 3 * x, b.Row(y) + 3 * x + 3), std::vector<uint8_t>(want, want + 3));
    }
}

TEST(Colorize, ProgressPerRow)
{
  TIEBitmap b;
  b.Allocate(2, 3, ie24RGB);
  std::vector<int> seen;
  // There is one report per row, 100×row/3 truncated, so the last value is 66, not 100.
  ColorizePixels(b, 10, 10, 1.1, [&](void*, int per) { seen.push_back(per); });
  EXPECT_EQ(seen, (std::vector<int>{0, 33, 66}));
}
