// The eye-region pane: tools, regions and the hand-over to the preview.
#include <QSignalSpy>

#include "FrameFixture.h"

using NavigationTest = FrameFixture;

// Rectangle selection is the default and emits no toolChange at construction. Each of the three
// triggers below emits once.
TEST_F(NavigationTest, ToolsSetInteractionCursorAndRaiseToolChange)
{
  QSignalSpy changed(&navigation, &TNavigationFrame::toolChange);
  EXPECT_TRUE(navigation.bnSelectRect->isChecked());
  EXPECT_EQ(navigation.View()->MouseInteract(), miSelect);
  EXPECT_EQ(changed.count(), 0);

  navigation.bnSelectLasso->trigger();
  EXPECT_EQ(navigation.View()->MouseInteract(), miSelectLasso);
  navigation.bnMagicWand->trigger();
  EXPECT_EQ(navigation.View()->MouseInteract(), miSelectMagicWand);
  EXPECT_EQ(navigation.View()->viewport()->cursor().shape(), Qt::UpArrowCursor);
  // The tools are exclusive: checking the wand unchecks the lasso.
  EXPECT_FALSE(navigation.bnSelectLasso->isChecked());
  navigation.bnSelectCircle->trigger();
  EXPECT_EQ(navigation.View()->MouseInteract(), miSelectCircle);
  EXPECT_EQ(navigation.View()->viewport()->cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(NavigationTest, RegionAgainstTheRightEdgeReachesOnePastThePhoto)
{
  AtHundredPercent();
  frame.ZoomPresetClick(25);  // the whole photo fits: 250 × 200 shown, centred
  // A point far beyond the photo clamps the region to the far edges. For the 1000 × 800 photo,
  // Right and Bottom end up one past the last column 999 and row 799.
  frame.PlaceEyePoint(10000, 10000);
  EXPECT_EQ(doc.Region().Right, 1000);
  EXPECT_EQ(doc.Region().Bottom, 800);
}

TEST_F(NavigationTest, RectangleAroundThePupilCorrectsOnlyInsideAndApplyWritesIt)
{
  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  const TEyeRegion r = doc.Region();
  // The region runs 12 pixels before and 13 after the point, 26 × 26 inclusive.
  ASSERT_EQ(r, (TEyeRegion{188, 138, 213, 163}));
  // Select the pupil's left half: columns 188 + 6 .. 188 + 12 (photo 194 .. 200).
  SelectInRegion(6, 6, 13, 19);
  ASSERT_TRUE(doc.HasPreview());
  TIEBitmap& pv = preview.View()->IEBitmap();
  // Inside: red pixel (photo 198, 150) corrected; outside: red pixel (photo 202, 150) not.
  EXPECT_EQ(pv.Row(12)[3 * 10 + 2], 0);
  EXPECT_EQ(pv.Row(12)[3 * 14 + 2], 200);

  doc.Apply();
  TIEBitmap& photo = frame.View()->IEBitmap();
  EXPECT_EQ(photo.Row(150)[3 * 198 + 2], 0);
  EXPECT_EQ(photo.Row(150)[3 * 202 + 2], 200);
  // A pixel far from the region keeps its grey 128.
  EXPECT_EQ(photo.Row(10)[3 * 10 + 2], 128);
  // Apply re-cut the region, which dropped the selection.
  EXPECT_FALSE(navigation.View()->Selection().HasSelection());
}

TEST_F(NavigationTest, WandTakesThePupilAndDeselectClearsThePreview)
{
  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  navigation.bnMagicWand->trigger();
  QTest::mouseClick(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(12, 12) + QPoint(2, 2));
  ASSERT_TRUE(doc.HasPreview());
  EXPECT_EQ(preview.View()->IEBitmap().Row(12)[3 * 12 + 2], 0);
  // The wand took the pupil only: grey around it stays.
  EXPECT_EQ(preview.View()->IEBitmap().Row(0)[2], 128);
  EXPECT_TRUE(preview.miApply->isEnabled());
  // The no-selection tool drops the selection, empties the preview and disables Apply.
  navigation.bnNoSelection->trigger();
  EXPECT_FALSE(navigation.View()->Selection().HasSelection());
  EXPECT_FALSE(doc.HasPreview());
  EXPECT_TRUE(preview.View()->IEBitmap().IsEmpty());
  EXPECT_FALSE(preview.miApply->isEnabled());
}

TEST_F(NavigationTest, FarEdgeBeyondThePhotoRepeatsItsLastColumnAndRow)
{
  // The photo's last column and row are marked in blue.
  TIEBitmap& photo = frame.View()->IEBitmap();
  for (int y = 0; y < 800; ++y) {
    uint8_t* p = photo.Row(y);
    // Byte 0 is blue. It is set in column 999 of every row, and in every column of row 799.
    p[3 * 999] = 250;
    if (y == 799)
      for (int x = 0; x < 1000; ++x) p[3 * x] = 250;
  }
  // Update makes the view show the edited bitmap.
  frame.View()->Update();
  frame.ZoomPresetClick(25);
  frame.PlaceEyePoint(300, 250);  // an inner region first: its pixels must not linger
  frame.PlaceEyePoint(10000, 10000);
  const TEyeRegion r = doc.Region();
  ASSERT_EQ(r.Right, 1000);
  ASSERT_EQ(r.Bottom, 800);
  TIEBitmap& pic = navigation.View()->IEBitmap();
  // The region is inclusive, so w = Right − Left + 1. With Right at 1000 it holds one column past
  // the photo, which must repeat column 999.
  const int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  ASSERT_EQ(pic.Width(), w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = pic.Row(y);
    // Column w − 1 lies past the photo and w − 2 is column 999, so both are blue. Column w − 3
    // stays grey except in the last two rows, which are row 799 and its repeat.
    EXPECT_EQ(p[3 * (w - 1)], 250) << "row " << y;
    EXPECT_EQ(p[3 * (w - 2)], 250) << "row " << y;
    if (y < h - 2) {
      EXPECT_EQ(p[3 * (w - 3)], 128) << "row " << y;
    }
    if (y == h - 1) {
      // The row past the photo repeats row 799, so every pixel in it is blue.
      for (int x = 0; x < w; ++x) EXPECT_EQ(p[3 * x], 250) << "column " << x;
    }
  }
}
