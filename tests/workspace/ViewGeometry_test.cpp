// The view arithmetic: fitted zoom, centring, scrolling and coordinate conversion.
#include "ViewGeometry.h"

#include <gtest/gtest.h>

TEST(ViewGeometry, FitZoomKeepsTheWholePictureInside)
{
  // The picture is 400 × 200 in 200 × 200: width-bound, so 50. At 100 × 400 it is height-bound,
  // also 50. 26 × 26 in 244 × 200 is height-bound at about 769, so fitting also enlarges. An empty
  // picture or client gives 100.
  struct Case {
    int pw, ph, cw, ch;
    double zoom;
  } cases[] = {{400, 200, 200, 200, 50}, {100, 400, 200, 200, 50}, {26, 26, 244, 200, 200.0 / 26 * 100},
               {0, 0, 100, 100, 100}, {10, 10, 0, 0, 100}};
  for (const auto& c : cases) {
    TViewGeometry g;
    g.PictureWidth = c.pw, g.PictureHeight = c.ph, g.ClientWidth = c.cw, g.ClientHeight = c.ch;
    EXPECT_DOUBLE_EQ(g.FitZoom(), c.zoom) << c.pw << "x" << c.ph;
  }
}

TEST(ViewGeometry, CentredPictureAndConversions)
{
  TViewGeometry g;
  // At zoom 200 the picture covers 200 × 100 screen pixels, centred at (300 − 200) / 2 = 50 and
  // (200 − 100) / 2 = 50.
  g.PictureWidth = 100, g.PictureHeight = 50, g.ClientWidth = 300, g.ClientHeight = 200, g.Zoom = 200;
  EXPECT_EQ(g.OffsetX(), 50);
  EXPECT_EQ(g.OffsetY(), 50);
  EXPECT_EQ(g.BitmapToScreenX(0), 50);
  EXPECT_EQ(g.BitmapToScreenX(100), 250);
  // (51 − 50) / 2 = 0.5 gives 0, and (53 − 50) / 2 = 1.5 gives 1.
  EXPECT_EQ(g.ScreenToBitmapX(51), 0);
  EXPECT_EQ(g.ScreenToBitmapX(53), 1);
  // Outside the picture, toward zero: -0.5 becomes 0, -1.5 becomes -1.
  EXPECT_EQ(g.ScreenToBitmapX(49), 0);
  EXPECT_EQ(g.ScreenToBitmapX(47), -1);
  // (260 − 50) / 2 = 105, past the picture's 50 rows.
  EXPECT_EQ(g.ScreenToBitmapY(260), 105);
}

TEST(ViewGeometry, ScrolledPicture)
{
  TViewGeometry g;
  g.PictureWidth = 1000, g.PictureHeight = 1000, g.ClientWidth = 200, g.ClientHeight = 100, g.Zoom = 50;
  g.ScrollX = 1000, g.ScrollY = -5;
  // At zoom 50 the picture is 500 wide, so ScrollX can reach at most 500 − 200 = 300. Negative
  // values clamp to 0.
  g.ClampScroll();
  EXPECT_EQ(g.ScrollX, 300);
  EXPECT_EQ(g.ScrollY, 0);
  EXPECT_EQ(g.OffsetX(), -300);
  EXPECT_EQ(g.BitmapToScreenX(600), 0);
  // (100 + 300) / 0.5 = 800.
  EXPECT_EQ(g.ScreenToBitmapX(100), 800);
}
