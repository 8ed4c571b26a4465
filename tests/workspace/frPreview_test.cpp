// The preview pane: lenses start from the red-eye result and tint only the selection; a preview
// belongs to one region of one photo.
#include "FrameFixture.h"

using PreviewTest = FrameFixture;

TEST_F(PreviewTest, LensesStartFromTheRedEyeResult)
{
  TEffectRec gray{"Gray", 129, 7}, blue{"Blue", 244, 15}, none{"<None>", 0, 0};
  doc.SetLens(blue);  // before any correction: nothing
  EXPECT_FALSE(doc.HasPreview());

  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  SelectInRegion(4, 4, 20, 20);
  TIEBitmap& pv = preview.View()->IEBitmap();
  auto pixel = [&](int x, int y) {
    const uint8_t* p = pv.Row(y) + 3 * x;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const auto plainInside = pixel(12, 12), plainOutside = pixel(1, 1);

  doc.SetLens(gray);
  const auto grayInside = pixel(12, 12);
  EXPECT_NE(grayInside, plainInside);
  EXPECT_EQ(pixel(1, 1), plainOutside);

  doc.SetLens(none);
  EXPECT_EQ(pixel(12, 12), plainInside);

  doc.SetLens(blue);
  const auto blueOnce = pixel(12, 12);
  doc.SetLens(gray);
  doc.SetLens(blue);
  // Blue on the red-eye result, not on the grey one: the same as blue applied first.
  EXPECT_EQ(pixel(12, 12), blueOnce);
  EXPECT_NE(blueOnce, grayInside);
}
