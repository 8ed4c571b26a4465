// The preview pane: lenses start from the red-eye result and tint only the selection; a preview
// belongs to one region of one photo.
#include "FrameFixture.h"
#include "TestUtil.h"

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

TEST_F(PreviewTest, APreviewBelongsToOneRegionOfOnePhoto)
{
  AtHundredPercent();
  TIEBitmap& photo = doc.Photo();
  auto red = [&](int x, int y) { return photo.Row(y)[3 * x + 2]; };
  frame.PlaceEyePoint(200, 150);
  SelectInRegion(4, 4, 20, 20);
  ASSERT_TRUE(preview.miApply->isEnabled());
  ASSERT_FALSE(preview.View()->IEBitmap().IsEmpty());

  // The eye point moves: the preview of the old place is gone and Apply writes nothing.
  QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_FALSE(doc.HasPreview());
  EXPECT_TRUE(preview.View()->IEBitmap().IsEmpty());
  EXPECT_FALSE(preview.miApply->isEnabled());
  const int before = red(400, 300);
  preview.miApply->trigger();
  EXPECT_EQ(red(400, 300), before);
  EXPECT_EQ(doc.UndoCount(), 0);

  // Another photo: the same.
  frame.PlaceEyePoint(200, 150);
  SelectInRegion(4, 4, 20, 20);
  ASSERT_TRUE(doc.HasPreview());
  doc.Load(QString::fromStdString(testutil::TestData("eyes/photos/sample_1.jpg")));
  EXPECT_FALSE(doc.HasPreview());
  EXPECT_FALSE(preview.miApply->isEnabled());
  EXPECT_TRUE(preview.View()->IEBitmap().IsEmpty());
}
