// The QImage-backed display bitmap: formats per kind, rows shared with the buffer, palette.
#include "QImageDisplayBitmap.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstring>

namespace {

class QImageDisplay : public testing::Test {
 protected:
  // The factory is installed once for the whole suite and reset to an empty one afterwards, so
  // other suites don't get QImage display bitmaps.
  static void SetUpTestSuite() { InstallQImageDisplayBitmaps(); }
  static void TearDownTestSuite() { IESetDisplayBitmapFactory({}); }
};

// The cast only holds while this suite's factory is installed.
const QImage& ImageOf(TIEBitmap& b)
{
  return static_cast<QImageDisplayBitmap*>(b.DisplayBitmap())->Image();
}

}  // namespace

TEST_F(QImageDisplay, FormatPerKindAndRowsWithoutCopy)
{
  struct Case {
    TIEPixelKind kind;
    QImage::Format format;
  } cases[] = {
      {ie24RGB, QImage::Format_BGR888},
      {ie8g, QImage::Format_Grayscale8},
      {ie16g, QImage::Format_Grayscale8},
      {ie8p, QImage::Format_Indexed8},
      {ie1g, QImage::Format_Mono},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.MoveToStorage(ieTBitmap);
    b.Allocate(13, 5, c.kind);
    const QImage& img = ImageOf(b);
    EXPECT_EQ(img.format(), c.format) << IEPixelKindName(c.kind);
    EXPECT_EQ(img.width(), 13);
    EXPECT_EQ(img.height(), 5);
    EXPECT_EQ(img.bytesPerLine(), b.RowLen());
    // Equal row lengths and identical scan line addresses show the QImage wraps the bitmap's own
    // rows instead of a copy.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(b.Row(y), img.constScanLine(y));
  }
}

TEST_F(QImageDisplay, PixelsReadAsQtSeesThem)
{
  TIEBitmap b;
  b.Allocate(3, 2, ie24RGB);
  uint8_t* p = b.Row(1);
  // Bytes are stored blue first, so Qt reads this pixel as qRgb(30, 20, 10).
  p[0] = 10, p[1] = 20, p[2] = 30;  // blue, green, red
  b.MoveToStorage(ieTBitmap);
  EXPECT_EQ(ImageOf(b).pixel(0, 1), qRgb(30, 20, 10));

  TIEBitmap mono;
  mono.Allocate(9, 1, ie1g);
  // In Format_Mono the most significant bit is the leftmost pixel, and a set bit reads as white.
  mono.Row(0)[0] = 0x80;  // pixel 0 white
  mono.MoveToStorage(ieTBitmap);
  EXPECT_EQ(ImageOf(mono).pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(ImageOf(mono).pixel(1, 0), qRgb(0, 0, 0));

  TIEBitmap pal;
  pal.Allocate(2, 1, ie8p);
  pal.Row(0)[1] = 7;
  // Entry 7 starts at byte 7 * 3 = 21, in reversed byte order like the pixels, hence qRgb(3, 2,
  // 1).
  pal.Palette()[21] = 1, pal.Palette()[22] = 2, pal.Palette()[23] = 3;
  pal.MoveToStorage(ieTBitmap);
  EXPECT_EQ(ImageOf(pal).pixel(1, 0), qRgb(3, 2, 1));
  pal.Palette()[23] = 200;
  // The QImage keeps its own colour table, which takes the edit only after this call.
  pal.PaletteChanged();
  EXPECT_EQ(ImageOf(pal).pixel(1, 0), qRgb(200, 2, 1));
}

TEST_F(QImageDisplay, LentBitmapIsUsedAndNotFreed)
{
  QImageDisplayBitmap lent;
  {
    TIEBitmap b;
    b.Allocate(4, 4, ie8g);
    b.Fill(99);
    // The lent object is declared outside this scope, so it outlives the bitmap and is resized by
    // the reallocation below.
    b.LendDisplayBitmap(&lent);
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.DisplayBitmap(), &lent);
    EXPECT_EQ(lent.Image().pixel(3, 3), qRgb(99, 99, 99));
    b.Allocate(8, 2, ie24RGB);
    EXPECT_EQ(lent.Image().width(), 8);
  }
  EXPECT_EQ(lent.Image().width(), 8);  // still alive after the buffer died
}

