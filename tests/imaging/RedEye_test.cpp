// RedEyePixels: the formula on known colours, every colour against the plain formula,
// the rectangle and the progress percentages.
#include "RedEye.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The field order matches a 24-bit pixel's bytes, so copying three bytes moves a whole pixel
// between this struct and a row.
struct Bgr {
  uint8_t b, g, r;
};

Bgr Correct1(Bgr in)
{
  TIEBitmap b;
  b.Allocate(1, 1, ie24RGB);
  std::memcpy(b.Row(0), &in, 3);
  // The rectangle runs x1, y1, x2, y2 with exclusive ends, so (0, 0, 1, 1) covers the single
  // pixel.
  RedEyePixels(b, 0, 0, 1, 1);
  Bgr out;
  std::memcpy(&out, b.Row(0), 3);
  return out;
}

}  // namespace

TEST(RedEyePixels, KnownColours)
{
  struct Case {
    Bgr in, out;
  } cases[] = {
      {{0, 0, 200}, {0, 0, 0}},          // pure red: d = 1, w = 0.5, s = 0
      {{40, 40, 200}, {20, 30, 0}},      // t = 2.5
      {{3, 6, 200}, {2, 4, 0}},          // 1.5 -> 2, 4.5 -> 4: ties to even
      {{100, 100, 139}, {100, 100, 139}},  // t = 0.695
      {{100, 100, 141}, {100, 100, 140}},  // t = 0.705
      {{0, 0, 0}, {0, 0, 0}},
      {{255, 255, 255}, {255, 255, 255}},
      {{10, 200, 200}, {10, 200, 200}},  // greenish: w = 0.5
  };
  for (const auto& c : cases) {
    const Bgr o = Correct1(c.in);
    EXPECT_EQ(o.b, c.out.b) << int(c.in.b) << "," << int(c.in.g) << "," << int(c.in.r);
    EXPECT_EQ(o.g, c.out.g) << int(c.in.b) << "," << int(c.in.g) << "," << int(c.in.r);
    EXPECT_EQ(o.r, c.out.r) << int(c.in.b) << "," << int(c.in.g) << "," << int(c.in.r);
  }
}

TEST(RedEyePixels, ExactlyPointSevenIsNotRed)
{
  // B = G = 100 gives w = 1 and d = 200; R = 140 gives t = 0.7 exactly as a double.
  const Bgr o = Correct1({100, 100, 140});
  EXPECT_EQ(o.r, 140);
  EXPECT_EQ(o.g, 100);
}

TEST(RedEyePixels, EveryColourMatchesThePlainFormula)
{
  TIEBitmap b;
  // INT64_MAX keeps this picture of about 48 MiB in memory.
  b.SetFileThreshold(INT64_MAX);
  b.Allocate(4096, 4096, ie24RGB);
  for (int y = 0; y < 4096; ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < 4096; ++x, p += 3) {
      // 4096 × 4096 is 2^24 pixels, so c takes every 24-bit colour exactly once: its high byte is
      // B, its middle byte G and its low byte R.
      const uint32_t c = static_cast<uint32_t>(y) * 4096 + x;
      p[0] = c >> 16;
      p[1] = (c >> 8) & 0xFF;
      p[2] = c & 0xFF;
    }
  }
  RedEyePixels(b, 0, 0, 4096, 4096);
  int64_t mismatches = 0;
  for (int y = 0; y < 4096; ++y) {
    const uint8_t* p = b.Row(y);
    for (int x = 0; x < 4096; ++x, p += 3) {
      const uint32_t c = static_cast<uint32_t>(y) * 4096 + x;
      uint8_t want[3] = {uint8_t(c >> 16), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
      RedEyePixelPlain(want);
      // Every mismatch is counted, but only the first four are reported, to keep the output short.
      if (std::memcmp(p, want, 3) != 0 && ++mismatches < 5)
        ADD_FAILURE() << "colour B=" << (c >> 16) << " G=" << ((c >> 8) & 0xFF) << " R=" << (c & 0xFF);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RedEyePixels, RunningTwiceCorrectsOnlyWhatIsStillRed)
{
  // The first pass turns R = 141 into 140 (see KnownColours), which the second pass then leaves
  // alone.
  const Bgr once = Correct1({100, 100, 141});
  const Bgr twice = Correct1(once);
  EXPECT_EQ(twice.r, 140);  // t = 0.7 now: left alone
  const Bgr strong = Correct1({100, 100, 145});  // t = 0.725: still red after one pass
  const Bgr strong2 = Correct1(strong);
  EXPECT_LT(strong2.r, strong.r);
}

TEST(RedEyePixels, OnlyTheRectangleChangesAndItIsCutToThePicture)
{
  for (bool inFile : {false, true}) {
    TIEBitmap b;
    b.SetFileThreshold(inFile ? 0 : INT64_MAX);
    b.Allocate(6, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        uint8_t* p = b.Row(y) + 3 * x;
        p[0] = 40, p[1] = 40, p[2] = 200;
      }
    // x2 = 100 lies past the 6-pixel width and is cut; y2 = 3 is exclusive, so only rows 1 and 2
    // change.
    RedEyePixels(b, 2, 1, 100, 3);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const uint8_t* p = b.Row(y) + 3 * x;
        const bool inside = x >= 2 && y >= 1 && y < 3;
        EXPECT_EQ(p[2], inside ? 0 : 200) << x << "," << y << (inFile ? " file" : " memory");
        // Inside the rectangle the blue byte goes from 40 to 20, as in the known-colour case.
        EXPECT_EQ(p[0], inside ? 20 : 40);
      }
  }
}

TEST(RedEyePixels, ProgressPerRow)
{
  struct Case {
    int y1, y2, x1, x2;
    std::vector<int> expected;
  } cases[] = {
      {0, 1, 0, 4, {200}},
      {0, 10, 0, 4, {10, 21, 31, 42, 52, 63, 73, 84, 94, 105}},
      {2, 4, 0, 4, {66, 133}},
      {3, 3, 0, 4, {}},   // no rows: no progress at all
      {0, 2, 4, 4, {66, 133}},  // no columns: rows still reported
      {-2, 1, 0, 4, {120}},  // rows above the picture are not visited but count in the percentage
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.Allocate(4, 10, ie24RGB);
    std::vector<int> seen;
    void* sender = nullptr;
    int tag = 0;
    RedEyePixels(b, c.x1, c.y1, c.x2, c.y2, [&](void* s, int per) {
      sender = s;
      seen.push_back(per);
    }, &tag);
    EXPECT_EQ(seen, c.expected) << c.y1 << ".." << c.y2;
    if (!seen.empty()) {
      // The last argument is handed back as the sender of each progress call.
      EXPECT_EQ(sender, &tag);
    }
  }
}
