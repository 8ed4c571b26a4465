// TIEMask: layout, the half-open polygon fill, bounds, moving and the masked copy.
#include "IEMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IEBitmap.h"

namespace {

// The mask's rows as text, '#' for a set pixel.
std::vector<std::string> Rows(const TIEMask& m)
{
  // out[0] is picture row 0, so the text reads top to bottom.
  std::vector<std::string> out;
  for (int y = 0; y < m.Height(); ++y) {
    std::string r;
    for (int x = 0; x < m.Width(); ++x) r += m.GetPixel(x, y) ? '#' : '.';
    out.push_back(r);
  }
  return out;
}

TIEMask Filled(int w, int h, const std::vector<TPoint>& pts)
{
  TIEMask m;
  // The mask is 1 bit per pixel, and the polygons are filled with value 1.
  m.AllocateBits(w, h, 1);
  m.FillPolygons(1, pts);
  return m;
}

}  // namespace

TEST(IEMaskLayout, RowLengthAndBytes)
{
  TIEMask m;
  m.AllocateBits(25, 25, 1);
  // 25 bits round up to 4 bytes and 33 bits to 8. At depth 8, width 5 becomes 8 bytes.
  EXPECT_EQ(m.RowLen(), 4);
  m.AllocateBits(33, 2, 1);
  EXPECT_EQ(m.RowLen(), 8);
  m.AllocateBits(5, 3, 8);
  EXPECT_EQ(m.RowLen(), 8);
  EXPECT_TRUE(m.IsEmpty());
  // A fresh mask marks empty bounds with X1 at the largest int and X2 at 0.
  EXPECT_EQ(m.X1, 2147483647);
  EXPECT_EQ(m.X2, 0);
}

TEST(IEMaskLayout, RowsAreBottomUpMostSignificantBitFirst)
{
  TIEMask m;
  m.AllocateBits(10, 3, 1);
  m.FillSpan(1, 1, 1, 0);
  m.FillSpan(1, 9, 9, 0);
  // Width 10 gives rows of 2 bytes padded to 4. Row 0 is stored last, at offset 2 × 4. Pixel 1 is
  // bit 0x40 of the first byte, and pixel 9 is bit 0x40 of the second.
  EXPECT_EQ(m.Bits()[2 * 4], 0x40);  // top row is stored last
  EXPECT_EQ(m.Bits()[2 * 4 + 1], 0x40);
}

TEST(IEMaskFill, OutlinesFromTheDocumentedCases)
{
  struct Case {
    const char* name;
    std::vector<TPoint> pts;
    int w, h;
    std::vector<std::string> rows;
  } cases[] = {
      {"rectangle on pixel corners", {{2, 2}, {5, 2}, {5, 5}, {2, 5}}, 7, 7,
       {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {"triangle", {{0, 0}, {7, 3}, {0, 6}}, 8, 7,
       {"........", "##......", "#####...", "#######.", "#####...", "##......", "........"}},
      {"self-intersecting", {{1, 1}, {6, 1}, {1, 6}, {6, 6}}, 8, 7,
       {"........", ".#####..", "..###...", "...#....", "........", "........", "........"}},
      // Halves round towards the edge's top end: x = 1.5 becomes 1, and 3 - 1.5 becomes 2.
      {"half towards the top end, going right", {{0, 0}, {3, 2}, {0, 2}}, 4, 3, {"....", "#...", "...."}},
      {"half towards the top end, going left", {{3, 0}, {3, 2}, {0, 2}}, 4, 3, {"....", "..#.", "...."}},
      {"two vertices", {{1, 1}, {4, 4}}, 5, 5, {".....", ".....", ".....", ".....", "....."}},
      {"two polygons", {{0, 0}, {2, 0}, {2, 1}, {0, 1}, SelectionBreak, {3, 1}, {4, 1}, {4, 2}, {3, 2}}, 5, 3,
       {"##...", "...#.", "....."}},
  };
  for (const auto& c : cases) {
    const TIEMask m = Filled(c.w, c.h, c.pts);
    EXPECT_EQ(Rows(m), c.rows) << c.name;
  }
}

TEST(IEMaskFill, BoundsFromVerticesAndRestoredWhenNothingIsFilled)
{
  TIEMask m = Filled(10, 10, {{2, 3}, {6, 3}, {6, 8}, {2, 8}});
  // Vertex coordinates 6 and 8 become inclusive bounds 5 and 7, matching the half-open fill.
  EXPECT_EQ(m.X1, 2);
  EXPECT_EQ(m.Y1, 3);
  EXPECT_EQ(m.X2, 5);
  EXPECT_EQ(m.Y2, 7);

  // A degenerate polygon changes neither bits nor bounds.
  m.FillPolygons(1, {{0, 0}, {9, 9}});
  EXPECT_EQ(m.X1, 2);
  EXPECT_EQ(m.X2, 5);
  TIEMask empty = Filled(10, 10, {{0, 0}, {9, 9}});
  EXPECT_TRUE(empty.IsEmpty());

  // Vertices outside the mask are cut to it.
  TIEMask big = Filled(4, 4, {{-5, -5}, {20, -5}, {20, 20}, {-5, 20}});
  EXPECT_EQ(big.X1, 0);
  EXPECT_EQ(big.Y1, 0);
  EXPECT_EQ(big.X2, 3);
  EXPECT_EQ(big.Y2, 3);
  EXPECT_TRUE(big.Full);
}

TEST(IEMaskFill, RowsAboveTheMaskLandOnItsTopRow)
{
  // A lasso dragged above the picture: rows -3..-1 are filled into row 0.
  const TIEMask m = Filled(8, 4, {{1, -3}, {3, -3}, {3, -2}, {5, -2}, {5, 0}, {1, 0}});
  // The filled columns of rows −3..−1 (1..2 and 1..4) are merged into row 0, giving columns 1..4.
  EXPECT_EQ(Rows(m), (std::vector<std::string>{".####...", "........", "........", "........"}));
}

TEST(IEMaskSpan, CutToColumnsAndRowsLimited)
{
  TIEMask m;
  m.AllocateBits(6, 3, 1);
  // The columns −4..1 are cut to 0..1, and row 7 is limited to 2, the bottom row. The true result
  // reports that something was written.
  EXPECT_TRUE(m.FillSpan(1, -4, 1, 7));  // lands on the bottom row
  // x1 > x2 writes nothing, and so does a span starting past the last column 5.
  EXPECT_FALSE(m.FillSpan(1, 4, 3, 0));
  EXPECT_FALSE(m.FillSpan(1, 6, 9, 0));
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"......", "......", "##...."}));
  m.FillSpan(1, 0, 5, 0);
  // Value 0 clears columns 2..3 again inside the earlier full row.
  m.FillSpan(0, 2, 3, 0);
  EXPECT_EQ(Rows(m)[0], "##..##");

  TIEMask bytes;
  bytes.AllocateBits(4, 1, 8);
  bytes.FillSpan(128, 1, 2, 0);
  // At depth 8, GetPixel returns the stored byte, and a column outside the mask reads 0.
  EXPECT_EQ(bytes.GetPixel(1, 0), 128);
  EXPECT_EQ(bytes.GetPixel(3, 0), 0);
  EXPECT_EQ(bytes.GetPixel(-1, 0), 0);
}

TEST(IEMaskBounds, FullAndRecompute)
{
  // The widths fall either side of the byte boundaries. Clearing only the last pixel of the last
  // row must drop Full after UpdateFull. The bounds stay the same, since other rows still reach
  // column w − 1 and row 2.
  for (int w : {7, 8, 9, 33}) {
    TIEMask m = Filled(w, 3, {{0, 0}, {w, 0}, {w, 3}, {0, 3}});
    EXPECT_TRUE(m.Full) << w;
    m.FillSpan(0, w - 1, w - 1, 2);
    m.UpdateFull();
    EXPECT_FALSE(m.Full) << w;
    m.RecomputeBounds();
    EXPECT_EQ(m.X1, 0);
    EXPECT_EQ(m.X2, w - 1);
    EXPECT_EQ(m.Y2, 2);
  }
  TIEMask m;
  m.AllocateBits(20, 5, 1);
  m.FillSpan(1, 9, 17, 3);
  m.FillSpan(1, 12, 12, 1);
  m.RecomputeBounds();
  EXPECT_EQ((std::vector<int>{m.X1, m.Y1, m.X2, m.Y2}), (std::vector<int>{9, 1, 17, 3}));
  m.ClearMask();
  m.RecomputeBounds();
  EXPECT_TRUE(m.IsEmpty());
}

TEST(IEMaskMove, TranslateWithAndWithoutCut)
{
  TIEMask m = Filled(6, 4, {{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  // The square spans columns 1..2 of a 6-wide mask, so without cutting, the move stops at 3. The
  // return value reports the move actually made.
  TPoint moved = m.TranslateMask(5, 0, false);  // stops at the right edge
  EXPECT_EQ(moved.x, 3);
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"......", "....##", "....##", "......"}));
  EXPECT_EQ(m.X1, 4);
  EXPECT_EQ(m.X2, 5);

  // With cutting, column 5 moves to 6 and row 1 moves to −1, and both are dropped. Only the pixel
  // from (4, 2) survives, at (5, 0).
  moved = m.TranslateMask(1, -2, true);  // cut: what leaves the mask is dropped
  EXPECT_EQ(moved.x, 1);
  EXPECT_EQ(Rows(m), (std::vector<std::string>{".....#", "......", "......", "......"}));
  EXPECT_EQ(m.X1, 5);
  EXPECT_EQ(m.Y2, 0);
}

TEST(IEMaskCopy, ThroughMaskPerKindAndDepth)
{
  TIEMask m = Filled(4, 3, {{1, 1}, {3, 1}, {3, 3}, {1, 3}});  // x 1..2, y 1..2
  m.FillSpan(0, 2, 2, 2);                                        // not (2, 2)

  for (TIEPixelKind k : {ie24RGB, ie8g, ie8p, ie16g, ie1g}) {
    TIEBitmap pic, cut;
    pic.Allocate(4, 3, k);
    pic.Fill(0);
    cut.Allocate(2, 2, k);
    cut.Fill(255);
    // The 2 × 2 cut is placed at the mask's bounds, columns 1..2 and rows 1..2. Only pixels set in
    // the mask receive 255.
    m.CopyThroughMask(pic, cut, false, true);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool want = m.GetPixel(x, y);
        const uint8_t* r = pic.Row(y);
        const bool got = k == ie1g ? (r[0] & (0x80 >> x)) : r[x * IEBytesPerPixel(k)] != 0;
        EXPECT_EQ(got, want) << IEPixelKindName(k) << " " << x << "," << y;
      }
  }

  TIEBitmap rgb, grey;
  rgb.Allocate(4, 3, ie24RGB);
  grey.Allocate(2, 2, ie8g);
  rgb.Fill(7);
  grey.Fill(200);
  m.CopyThroughMask(rgb, grey, false, true);
  EXPECT_EQ(rgb.Row(1)[3], 7);  // different kinds: nothing
}

TEST(IEMaskCopy, EightBitMaskBlendsWithFloor)
{
  TIEMask m;
  m.AllocateBits(3, 1, 8);
  m.FillSpan(255, 0, 0, 0);
  m.FillSpan(128, 1, 1, 0);
  m.FillSpan(0, 2, 2, 0);
  m.RecomputeBounds();
  TIEBitmap dst, src;
  dst.Allocate(3, 1, ie8g);
  src.Allocate(3, 1, ie8g);
  dst.Fill(255);
  src.Fill(0);
  // The result is dst + floor((src − dst) × m / 256). With dst 0, src 255 and m 255: floor(65025 /
  // 256) = 254. With m 128: floor(32640 / 256) = 127.
  m.CopyThroughMask(dst, src, false, false);
  // 255 + floor(-255 × 255 / 256) = 0; 255 + floor(-255 × 128 / 256) = 127; m = 0 keeps 255.
  EXPECT_EQ(dst.Row(0)[0], 0);
  EXPECT_EQ(dst.Row(0)[1], 127);
  EXPECT_EQ(dst.Row(0)[2], 255);
  src.Fill(255);
  dst.Fill(0);
  m.CopyThroughMask(dst, src, false, false);
  EXPECT_EQ(dst.Row(0)[0], 254);
  EXPECT_EQ(dst.Row(0)[1], 127);
}

TEST(IEMaskCopy, EmptyBoundsCopyNothing)
{
  TIEMask m;
  m.AllocateBits(2, 2, 1);
  TIEBitmap a, b;
  a.Allocate(2, 2, ie8g);
  b.Allocate(2, 2, ie8g);
  a.Fill(1);
  b.Fill(2);
  // A freshly allocated mask has empty bounds, so a is left untouched.
  m.CopyThroughMask(a, b, false, false);
  EXPECT_EQ(a.Row(0)[0], 1);
}
