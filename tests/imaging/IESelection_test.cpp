// TIESelection: the tools' vertices, rasterising, moving, the selection stream and the stack.
#include "IESelection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

std::vector<uint8_t> Le(std::initializer_list<int32_t> ints)
{
  std::vector<uint8_t> out;
  for (int32_t v : ints)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return out;
}

void Append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  a.insert(a.end(), b.begin(), b.end());
}

int Selected(const TIESelection& s)
{
  int n = 0;
  for (int y = 0; y < s.Mask().Height(); ++y)
    for (int x = 0; x < s.Mask().Width(); ++x) n += s.Mask().GetPixel(x, y);
  return n;
}

}  // namespace

TEST(IESelectionStream, ClearedSelectionBytes)
{
  TIESelection s;
  s.SetPictureSize(3, 2);
  s.SelectRectangle(0, 0, 2, 2, false);
  s.ClearSelection();
  TIEMemoryStream out;
  s.WriteSelection(out);
  std::vector<uint8_t> want = Le({3, 2, 0, 0, 0, 0, 0});
  want.push_back(0);                                          // HasSelection
  Append(want, Le({0, 0, 1, 2147483647, 2147483647, 0, 0}));  // layer, depth, bounds
  want.push_back(0);                                          // full
  want.resize(want.size() + 8, 0);                            // 2 rows of 4 bytes
  EXPECT_EQ(out.Data(), want);
}

TEST(IESelectionStream, RectangleSelectionGoldenBytes)
{
  TIESelection s;
  s.SetPictureSize(10, 3);
  s.SelectRectangle(9, 2, 1, 0, false);  // corners in any order
  TIEMemoryStream out;
  s.WriteSelection(out);
  std::vector<uint8_t> want = Le({10, 3, 4, 1, 0, 9, 0, 9, 2, 1, 2, 1, 0, 9, 2});
  want.push_back(1);
  Append(want, Le({0, 0, 1, 1, 0, 8, 1}));
  want.push_back(0);
  // Rows bottom-up: row 2 (empty), row 1, row 0; pixels 1..8 set.
  const std::vector<uint8_t> rows = {0, 0, 0, 0, 0x7F, 0x80, 0, 0, 0x7F, 0x80, 0, 0};
  Append(want, rows);
  EXPECT_EQ(out.Data(), want);
}

TEST(IESelectionStream, RoundTripAndFittingToAnotherPicture)
{
  TIESelection a;
  a.SetPictureSize(20, 20);
  a.SelectRectangle(12, 14, 19, 20, false);  // x 12..18, y 14..19
  TIEMemoryStream stream;
  a.WriteSelection(stream);

  TIESelection same;
  same.SetPictureSize(20, 20);
  stream.Rewind();
  same.ReadSelection(stream);
  EXPECT_EQ(same.Points(), a.Points());
  EXPECT_EQ(same.PointBox(), a.PointBox());
  EXPECT_TRUE(same.HasSelection());
  EXPECT_EQ(Selected(same), 7 * 6);

  // A 15 × 15 picture: X2 = 18 > 15 moves left by 4, Y2 = 19 > 15 moves up by 5, then the mask
  // is cut to 15 × 15.
  TIESelection small;
  small.Options = iesoCutBorders;
  small.SetPictureSize(15, 15);
  stream.Rewind();
  small.ReadSelection(stream);
  EXPECT_EQ(small.Mask().Width(), 15);
  EXPECT_EQ(small.Mask().X1, 8);
  EXPECT_EQ(small.Mask().X2, 14);
  EXPECT_EQ(small.Mask().Y1, 9);
  EXPECT_EQ(small.Mask().Y2, 14);
  EXPECT_EQ(Selected(small), 7 * 6);
  EXPECT_EQ(small.Points()[0], (TPoint{8, 9}));
}

TEST(IESelectionStream, SelectionReachingTheNewWidthKeepsItsLastColumn)
{
  // Bounds X2 = 15 on a 15 × 15 picture: moved left by one, so no column is lost.
  TIESelection a;
  a.SetPictureSize(20, 20);
  a.SelectRectangle(13, 2, 16, 4, false);  // x 13..15
  TIEMemoryStream stream;
  a.WriteSelection(stream);
  TIESelection b;
  b.Options = iesoCutBorders;
  b.SetPictureSize(15, 15);
  stream.Rewind();
  b.ReadSelection(stream);
  EXPECT_EQ(Selected(b), 3 * 2);
  EXPECT_EQ(b.Mask().X2, 14);
}

TEST(IESelectionStream, BoundsThatDoNotFitTheBitsAreRecomputed)
{
  TIESelection a;
  a.SetPictureSize(10, 10);
  a.SelectRectangle(2, 2, 5, 5, false);
  TIEMemoryStream stream;
  a.WriteSelection(stream);
  // Bounds sit after the points, box, flag, layer and depth: 12 + 4 × 8 + 16 + 1 + 8 + 4.
  const size_t at = 12 + 4 * 8 + 16 + 1 + 8 + 4;
  const auto lie = Le({0, 0, 7999, 7999});
  std::copy(lie.begin(), lie.end(), stream.Data().begin() + static_cast<std::ptrdiff_t>(at));
  TIESelection b;
  b.SetPictureSize(10, 10);
  stream.Rewind();
  b.ReadSelection(stream);
  EXPECT_EQ((std::vector<int>{b.Mask().X1, b.Mask().Y1, b.Mask().X2, b.Mask().Y2}), (std::vector<int>{2, 2, 4, 4}));
}

TEST(IESelectionMove, ExtremeMovesSaturate)
{
  for (unsigned options : {0u, iesoCutBorders}) {
    TIESelection s;
    s.Options = options;
    s.SetPictureSize(10, 10);
    s.SelectPolygon({{2, 2}, {5, 2}, {5, 5}}, false);
    s.MoveSelection(INT32_MAX, INT32_MIN);
    s.MoveSelection(INT32_MIN, INT32_MAX);
    for (const TPoint& p : s.Points()) {
      EXPECT_GE(p.x, 0);
      EXPECT_LE(p.x, 10);
    }
  }
}

TEST(IESelectionStream, ShortStreamKeepsWhatItDoesNotReach)
{
  TIESelection a;
  a.SetPictureSize(8, 8);
  a.SelectRectangle(1, 1, 5, 5, false);
  TIEMemoryStream full;
  a.WriteSelection(full);

  TIESelection b;
  b.SetPictureSize(8, 8);
  b.SelectRectangle(0, 0, 2, 2, false);
  const auto before = b.Points();
  // Cut inside the point list: nothing after the count is taken.
  TIEMemoryStream cut;
  cut.Write(full.Data().data(), 12 + 8);
  cut.Rewind();
  b.ReadSelection(cut);
  EXPECT_EQ(b.Points(), before);
  EXPECT_EQ(Selected(b), 4);

  // Cut inside the bits: points, box and flag are read, the mask stays.
  TIEMemoryStream bits;
  bits.Write(full.Data().data(), full.Size() - 3);
  bits.Rewind();
  b.ReadSelection(bits);
  EXPECT_EQ(b.Points(), a.Points());
  EXPECT_EQ(Selected(b), 4);

  // A count larger than the stream never allocates for it.
  TIEMemoryStream lying;
  const auto head = Le({8, 8, 0x7FFFFFFF});
  lying.Write(head.data(), head.size());
  lying.Rewind();
  b.ReadSelection(lying);
  EXPECT_EQ(b.Points(), a.Points());
}

TEST(IESelectionStack, PushAndPop)
{
  TIESelection s;
  s.SetPictureSize(10, 10);
  s.PopSelection(true);  // empty stack: nothing
  EXPECT_FALSE(s.HasSelection());

  s.SelectRectangle(1, 1, 4, 4, false);
  s.PushSelection();
  s.ClearSelection();
  EXPECT_EQ(Selected(s), 0);
  s.PopSelection(false);
  EXPECT_EQ(Selected(s), 9);
  EXPECT_EQ(s.SavedCount(), 1u);
  s.ClearSelection();
  s.PopSelection(true);
  EXPECT_EQ(Selected(s), 9);
  EXPECT_EQ(s.SavedCount(), 0u);
}

TEST(IESelectionTools, RectangleLimitsSortsAndDropsEmptyGestures)
{
  TIESelection s;
  s.SetPictureSize(10, 8);
  s.SelectRectangle(12, -3, 4, 5, false);
  EXPECT_EQ(s.Points(), (std::vector<TPoint>{{4, 0}, {10, 0}, {10, 5}, {4, 5}}));
  EXPECT_EQ(Selected(s), 6 * 5);
  EXPECT_TRUE(s.IsPlainRectangle());

  // Shift adds a second rectangle after a break point.
  s.SelectRectangle(0, 6, 2, 8, true);
  EXPECT_EQ(s.Points().size(), 9u);
  EXPECT_EQ(s.Points()[4], SelectionBreak);
  EXPECT_EQ(Selected(s), 30 + 4);
  EXPECT_FALSE(s.IsPlainRectangle());

  // A click (no width) without Shift drops the selection.
  s.SelectRectangle(3, 3, 3, 7, false);
  EXPECT_FALSE(s.HasSelection());
  EXPECT_TRUE(s.Points().empty());
  EXPECT_TRUE(s.Mask().IsEmpty());
}

TEST(IESelectionTools, EllipseVertices)
{
  struct Case {
    double cx, cy, rx, ry;
    size_t n;
  } cases[] = {{20, 20, 5, 5, 50}, {50, 50, 10, 12, 62}, {50, 50, 30, 9, 56}};
  for (const auto& c : cases) {
    TIESelection s;
    s.SetPictureSize(100, 100);
    s.SelectEllipse(c.cx, c.cy, c.rx, c.ry, false);
    ASSERT_EQ(s.Points().size(), c.n);
    for (size_t h = 0; h < c.n; ++h) {
      const double a = 2 * std::numbers::pi * h / c.n;
      EXPECT_EQ(s.Points()[h].x, std::nearbyint(c.cx + c.rx * std::cos(a)));
      EXPECT_EQ(s.Points()[h].y, std::nearbyint(c.cy + c.ry * std::sin(a)));
    }
  }
  // Vertices are limited to the picture.
  TIESelection s;
  s.SetPictureSize(10, 10);
  s.SelectEllipse(0, 0, 8, 8, false);
  for (const TPoint& p : s.Points()) {
    EXPECT_GE(p.x, 0);
    EXPECT_GE(p.y, 0);
  }
  EXPECT_TRUE(s.HasSelection());
}

TEST(IESelectionTools, PolygonLimitedLassoNotAndPointBox)
{
  TIESelection s;
  s.SetPictureSize(10, 10);
  s.SelectPolygon({{-4, 2}, {8, 2}, {8, 15}}, false);
  EXPECT_EQ(s.Points(), (std::vector<TPoint>{{0, 2}, {8, 2}, {8, 10}}));
  EXPECT_EQ(s.PointBox(), (TIESelection::TBox{0, 2, 8, 10}));

  s.SelectLasso({{-4, 2}, {8, 2}, {8, 15}}, false);
  EXPECT_EQ(s.Points(), (std::vector<TPoint>{{-4, 2}, {8, 2}, {8, 15}}));
  EXPECT_EQ(s.PointBox(), (TIESelection::TBox{-4, 2, 8, 15}));

  // Break points do not count in the box.
  s.SelectLasso({{3, 3}, {5, 3}, {5, 5}}, true);
  EXPECT_EQ(s.PointBox(), (TIESelection::TBox{-4, 2, 8, 15}));
}

TEST(IESelectionMove, CutBordersOrStopAtTheEdge)
{
  for (bool cut : {false, true}) {
    TIESelection s;
    s.Options = cut ? iesoCutBorders : 0u;
    s.SetPictureSize(10, 10);
    s.SelectPolygon({{6, 1}, {9, 1}, {9, 4}, {6, 4}}, false);
    s.MoveSelection(3, 0);
    if (cut) {
      EXPECT_EQ(Selected(s), 1 * 3) << "cut";
      EXPECT_EQ(s.Points()[0], (TPoint{9, 1}));
      EXPECT_EQ(s.Points()[1], (TPoint{10, 1}));
    } else {
      EXPECT_EQ(Selected(s), 3 * 3) << "stopped";
      EXPECT_EQ(s.Mask().X2, 9);
      EXPECT_EQ(s.Points()[0], (TPoint{7, 1}));
    }
  }
  // A plain rectangle is moved by rasterising it again.
  TIESelection r;
  r.Options = iesoCutBorders;
  r.SetPictureSize(10, 10);
  r.SelectRectangle(1, 1, 4, 4, false);
  r.MoveSelection(-2, 2);
  EXPECT_EQ(r.Points()[0], (TPoint{0, 3}));
  EXPECT_EQ(Selected(r), 2 * 3);
}

// A band's selection holds the band's rows of the mask, with bounds of its own; rows past the
// picture select nothing, and a band without selected pixels has no selection.
TEST(IESelectionTest, TakeRowsKeepsTheBandsPartOfTheMask)
{
  TIESelection whole;
  whole.SetPictureSize(40, 30);
  whole.SelectEllipse(20, 15, 8, 6, false);
  TIESelection band;
  band.TakeRows(whole, 12, 25);
  EXPECT_EQ(band.PictureWidth(), 40);
  EXPECT_EQ(band.PictureHeight(), 25);
  ASSERT_TRUE(band.HasSelection());
  EXPECT_TRUE(band.Points().empty());
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(band.Mask().GetPixel(x, y), y + 12 < 30 ? whole.Mask().GetPixel(x, y + 12) : 0) << x << "," << y;
  EXPECT_EQ(band.Mask().Y1, 0);
  EXPECT_EQ(band.Mask().Y2, whole.Mask().Y2 - 12);
  EXPECT_EQ(band.Mask().X1, whole.Mask().X1);
  band.TakeRows(whole, 0, 5);
  EXPECT_FALSE(band.HasSelection());
}
