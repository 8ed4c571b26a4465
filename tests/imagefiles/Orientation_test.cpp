// The orientation transform: all eight tag values, every pixel kind, every storage, alpha too.
#include "Orientation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestUtil.h"

namespace {

// Where the tag value sends the stored pixel (x, y) of a w x h picture, by the tag's definition.
void Destination(int orientation, int w, int h, int x, int y, int& dx, int& dy)
{
  switch (orientation) {
    case 2:
      dx = w - 1 - x, dy = y;
      break;  // mirrored left-right
    case 3:
      dx = w - 1 - x, dy = h - 1 - y;
      break;  // turned 180 degrees
    case 4:
      dx = x, dy = h - 1 - y;
      break;  // mirrored top-bottom
    case 5:
      dx = y, dy = x;
      break;  // mirrored along the main diagonal
    case 6:
      dx = h - 1 - y, dy = x;
      break;  // turned 90 degrees clockwise
    case 7:
      dx = h - 1 - y, dy = w - 1 - x;
      break;  // mirrored along the other diagonal
    case 8:
      dx = y, dy = w - 1 - x;
      break;  // turned 90 degrees counter-clockwise
    default:
      dx = x, dy = y;
      break;
  }
}

// Pixel (x, y) as bytes (for ie1g one byte, 0 or 1).
std::vector<uint8_t> PixelAt(TIEBitmap& b, int x, int y)
{
  const uint8_t* r = b.Row(y);
  if (b.PixelKind() == ie1g) return {static_cast<uint8_t>((r[x >> 3] >> (7 - (x & 7))) & 1)};
  const int n = IEBytesPerPixel(b.PixelKind());
  return std::vector<uint8_t>(r + x * n, r + (x + 1) * n);
}

// Every pixel of the stored picture, in row order.
std::vector<std::vector<uint8_t>> AllPixels(TIEBitmap& b)
{
  std::vector<std::vector<uint8_t>> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(PixelAt(b, x, y));
  return out;
}

void ExpectTurned(const std::vector<std::vector<uint8_t>>& stored, int w, int h, TIEBitmap& out, int orientation)
{
  const bool swap = orientation >= 5 && orientation <= 8;
  ASSERT_EQ(out.Width(), swap ? h : w);
  ASSERT_EQ(out.Height(), swap ? w : h);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int dx, dy;
      Destination(orientation, w, h, x, y, dx, dy);
      if (PixelAt(out, dx, dy) != stored[static_cast<size_t>(y) * w + x] && ++bad < 4)
        ADD_FAILURE() << "stored (" << x << "," << y << ") not at (" << dx << "," << dy << ")";
    }
  EXPECT_EQ(bad, 0);
}

struct Case {
  TIEPixelKind kind;
  TIEStorage storage;
};

class OrientationTest : public testing::TestWithParam<Case> {};

TEST_P(OrientationTest, EveryTagValueInPlaceAndIntoAnotherBuffer)
{
  const Case c = GetParam();
  const int w = 13, h = 6;  // odd sizes catch off-by-one rows, columns and bit positions
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    TIEBitmap src;
    if (c.storage == ieInTempFile) src.SetFileThreshold(0);
    if (c.storage == ieInMemory) src.SetFileThreshold(INT64_MAX);
    if (c.storage == ieTBitmap) src.MoveToStorage(ieTBitmap);
    src.Allocate(w, h, c.kind);
    imgtest::Pattern(src, orientation);
    if (src.Palette())
      for (int i = 0; i < 768; ++i) src.Palette()[i] = static_cast<uint8_t>(i * 5);
    const auto stored = AllPixels(src);

    TIEBitmap into;
    if (c.storage == ieInTempFile) into.SetFileThreshold(0);
    IEOrientInto(src, into, orientation);
    ExpectTurned(stored, w, h, into, orientation);
    if (src.Palette()) {
      EXPECT_EQ(std::memcmp(into.Palette(), src.Palette(), 768), 0);
    }

    IEApplyOrientation(src, orientation);
    ExpectTurned(stored, w, h, src, orientation);
    EXPECT_EQ(src.PixelKind(), c.kind);
    EXPECT_EQ(src.Location(), c.storage);
  }
}

INSTANTIATE_TEST_SUITE_P(KindsAndStorages, OrientationTest,
                         testing::Values(Case{ie1g, ieInMemory}, Case{ie8p, ieInMemory}, Case{ie8g, ieInMemory},
                                         Case{ie16g, ieInMemory}, Case{ie24RGB, ieInMemory}, Case{ieCMYK, ieInMemory},
                                         Case{ieRGB48, ieInMemory}, Case{ie1g, ieInTempFile},
                                         Case{ie24RGB, ieInTempFile}, Case{ieRGB48, ieInTempFile},
                                         Case{ie1g, ieTBitmap}, Case{ie24RGB, ieTBitmap}, Case{ie8p, ieTBitmap}),
                         [](const testing::TestParamInfo<Case>& i) {
                           return std::string(IEPixelKindName(i.param.kind)) + (i.param.storage == ieInMemory ? "Memory"
                                                                                : i.param.storage == ieInTempFile
                                                                                    ? "File"
                                                                                    : "Display");
                         });

TEST(OrientationTest, FourByThreeTurnedClockwiseAndAlongTheDiagonal)
{
  // Grey levels 10 * (row + 1) + column: the first stored row is 10, 11, 12, 13.
  TIEBitmap b;
  b.Allocate(4, 3, ie8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) b.Row(y)[x] = static_cast<uint8_t>(10 * (y + 1) + x);
  TIEBitmap cw;
  IEOrientInto(b, cw, 6);
  ASSERT_EQ(cw.Width(), 3);
  ASSERT_EQ(cw.Height(), 4);
  // Clockwise: the first stored row becomes the right column, top to bottom.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(cw.Row(y)[2], 10 + y);
  EXPECT_EQ(cw.Row(0)[0], 30);  // the bottom-left pixel comes to the top-left
  TIEBitmap diag;
  IEOrientInto(b, diag, 5);
  // Orientation 5: the first stored row becomes the left column, read from top to bottom.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(diag.Row(y)[0], 10 + y);
}

TEST(OrientationTest, AlphaPlaneTurnsWithThePicture)
{
  for (int orientation : {3, 6, 7}) {
    TIEBitmap b;
    b.Allocate(5, 3, ie24RGB);
    imgtest::Pattern(b);
    TIEBitmap* a = b.AlphaPlane();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) a->Row(y)[x] = static_cast<uint8_t>(y * 5 + x);
    a->SetFullyOpaque(false);
    IEApplyOrientation(b, orientation);
    ASSERT_TRUE(b.HasAlpha());
    TIEBitmap* t = b.AlphaPlane();
    EXPECT_FALSE(t->FullyOpaque());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        int dx, dy;
        Destination(orientation, 5, 3, x, y, dx, dy);
        EXPECT_EQ(t->Row(dy)[dx], y * 5 + x) << orientation;
      }
  }
}

TEST(OrientationTest, OutOfRangeValuesChangeNothing)
{
  TIEBitmap b;
  b.Allocate(4, 2, ie24RGB);
  imgtest::Pattern(b);
  const auto before = imgtest::Pixels(b);
  for (int v : {0, 1, 9, -3, 65535}) {
    IEApplyOrientation(b, v);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(imgtest::Pixels(b), before);
  }
}

TEST(OrientationTest, DisplayBufferRefusesAKindItCannotHold)
{
  TIEBitmap src;
  src.Allocate(3, 2, ieCMYK);
  TIEBitmap view;
  view.MoveToStorage(ieTBitmap);
  EXPECT_THROW(IEOrientInto(src, view, 6), EIEException);
}

}  // namespace
