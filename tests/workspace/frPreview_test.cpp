// The preview pane: lenses start from the red-eye result and tint only the selection.
#include "FrameFixture.h"

using PreviewTest = FrameFixture;

TEST_F(PreviewTest, LensesStartFromTheRedEyeResult)
{
  TEffectRec gray{"Gray", 129, 7}, blue{"Blue", 244, 15}, none{"<None>", 0, 0};
  preview.ApplyLens(blue);  // before any correction: nothing
  EXPECT_FALSE(preview.Corrected());

  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  QTest::mousePress(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(4, 4));
  QTest::mouseMove(navigation.View()->viewport(), NavAt(10, 10));
  QTest::mouseRelease(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(20, 20));
  TIEBitmap& pv = preview.View()->IEBitmap();
  auto pixel = [&](int x, int y) {
    const uint8_t* p = pv.Row(y) + 3 * x;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const auto plainInside = pixel(12, 12), plainOutside = pixel(1, 1);

  preview.ApplyLens(gray);
  const auto grayInside = pixel(12, 12);
  EXPECT_NE(grayInside, plainInside);
  EXPECT_EQ(pixel(1, 1), plainOutside);

  preview.ApplyLens(none);
  EXPECT_EQ(pixel(12, 12), plainInside);

  preview.ApplyLens(blue);
  const auto blueOnce = pixel(12, 12);
  preview.ApplyLens(gray);
  preview.ApplyLens(blue);
  // Blue on the red-eye result, not on the grey one: the same as blue applied first.
  EXPECT_EQ(pixel(12, 12), blueOnce);
  EXPECT_NE(blueOnce, grayInside);
  EXPECT_EQ(preview.View()->Selection().SavedCount(), 1u);
}
