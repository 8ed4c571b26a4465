// The photo view pane: zoom controls, magnify controls, eye point and marker, apply and undo.
#include "FrameFixture.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>

#include "Codec.h"
#include "TestUtil.h"

using ViewFrameTest = FrameFixture;

TEST(FormatZoom, TwoDecimalsWithoutTrailingZerosOrGrouping)
{
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(FormatZoom(100.0 / 3), "33.33 %");
  EXPECT_EQ(FormatZoom(110), "110 %");
  EXPECT_EQ(FormatZoom(47.5), "47.5 %");
  EXPECT_EQ(FormatZoom(0.1), "0.1 %");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(FormatZoom(1600), "1600 %");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatZoom(1600), "1600 %");
  EXPECT_EQ(FormatZoom(100.0 / 3), "33,33 %");
  QLocale::setDefault(QLocale::c());
}

TEST_F(ViewFrameTest, ZoomCommandsAndTheirControls)
{
  QLocale::setDefault(QLocale::c());
  QSignalSpy adjusted(&frame, &TViewFrame::adjustZoom);
  frame.ZoomPresetClick(33);
  EXPECT_EQ(frame.miZoom->text(), "33 %");
  EXPECT_EQ(frame.tbZoom->value(), 330);
  EXPECT_FALSE(frame.miZoomFit->isChecked());

  frame.miZoomFitClick();
  EXPECT_EQ(frame.miZoom->text(), "Fit");
  EXPECT_TRUE(frame.miZoomFit->isChecked());
  EXPECT_TRUE(frame.miZoomFit2->isChecked());
  EXPECT_NEAR(frame.tbZoom->value() / 10.0, frame.View()->Zoom(), 0.1);

  frame.ZoomPresetClick(25);
  for (int i = 0; i < 3; ++i) frame.miZoomOutClick();  // 15, 5, then -5 is ignored
  EXPECT_DOUBLE_EQ(frame.View()->Zoom(), 5);

  frame.View()->SetZoom(37.5);
  frame.miZoomInClick();
  EXPECT_EQ(frame.miZoom->text(), "47.5 %");
  EXPECT_FALSE(frame.View()->AutoFit());

  frame.tbZoom->setValue(1);  // as the user moves it
  EXPECT_DOUBLE_EQ(frame.View()->Zoom(), 0.1);
  EXPECT_GE(adjusted.count(), 6);
}

TEST_F(ViewFrameTest, MagnifyControls)
{
  frame.seMagnify->setValue(500);
  EXPECT_EQ(MagnifyControl.Magnify, 500);
  EXPECT_EQ(frame.tbMagnify->value(), 200);
  MagnifyControl.Magnify = 6;
  frame.UpdateMagnifyControls();
  EXPECT_TRUE(frame.miMagnifyOut->isEnabled());
  frame.miMagnifyOutClick();
  EXPECT_EQ(MagnifyControl.Magnify, 1);
  EXPECT_FALSE(frame.miMagnifyOut->isEnabled());
  frame.miMagnifyInClick();
  EXPECT_EQ(MagnifyControl.Magnify, 6);

  // The wheel over the eye-region pane also changes the square; toward the user grows it.
  QWheelEvent down(QPointF(5, 5), QPointF(5, 5), {}, QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(navigation.View()->viewport(), &down);
  EXPECT_EQ(MagnifyControl.Magnify, 11);
}

TEST_F(ViewFrameTest, EyePointStaysOnThePhotoAndMovesWithKeys)
{
  AtHundredPercent();
  QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, QPoint(3, 2));
  EXPECT_EQ(frame.EyePoint, QPoint(13, 13));  // h = 13 with Magnify 25
  EXPECT_EQ(navigation.Region(), (TEyeRegion{1, 1, 26, 26}));

  QTest::mouseClick(frame.View()->viewport(), Qt::RightButton, Qt::ShiftModifier, QPoint(100, 80));
  EXPECT_EQ(frame.EyePoint, QPoint(100, 80));
  EXPECT_EQ(navigation.Region(), (TEyeRegion{88, 68, 113, 93}));
  EXPECT_EQ(navigation.View()->IEBitmap().Width(), 26);

  frame.View()->setFocus();
  QTest::keyClick(frame.View(), Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(frame.EyePoint, QPoint(105, 80));
  QTest::keyClick(frame.View(), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(frame.EyePoint, QPoint(110, 80));
  QTest::keyClick(frame.View(), Qt::Key_Up);
  EXPECT_EQ(frame.EyePoint, QPoint(110, 79));

  // Magnify 0: a single pixel.
  MagnifyControl.Magnify = 0;
  frame.UpdateEyeRegion();
  EXPECT_EQ(navigation.View()->IEBitmap().Width(), 1);
}

TEST_F(ViewFrameTest, FittedPhotoKeepsTheSquareInsideWhenClickedBeside)
{
  // The photo is fitted and centred; a click on the background beside it.
  frame.miZoomFitClick();
  const int left = frame.View()->BitmapToScreenX(0);
  QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, QPoint(left > 5 ? 2 : 300, 2));
  const int h = 13;
  EXPECT_GE(frame.EyePoint.x(), frame.View()->BitmapToScreenX(0) + h);
  EXPECT_GE(frame.EyePoint.y(), frame.View()->BitmapToScreenY(0) + h);
}

TEST_F(ViewFrameTest, MarkerSizePenAndNoMarkerWithoutPhoto)
{
  AtHundredPercent();
  frame.PlaceEyePoint(100, 100);
  struct Case {
    int magnify, pen, first, last;  // the marker's red columns along its top edge
  } cases[] = {{25, 2, 88, 111}, {10, 1, 95, 104}, {11, 2, 95, 104}};
  for (const auto& c : cases) {
    MagnifyControl.Magnify = c.magnify;
    const QImage shot = frame.View()->viewport()->grab().toImage();
    const int top = 100 - c.magnify / 2;
    int first = -1, last = -1;
    for (int x = 60; x < 140; ++x)
      if (shot.pixelColor(x, top) == QColor(255, 0, 0)) {
        if (first < 0) first = x;
        last = x;
      }
    EXPECT_EQ(first, c.first) << c.magnify;
    EXPECT_EQ(last, c.last) << c.magnify;
    // Across the left edge at the marker's middle row: as many red pixels as the pen is wide.
    int red = 0;
    for (int x = 60; x < 100; ++x) red += shot.pixelColor(x, 100) == QColor(255, 0, 0);
    EXPECT_EQ(red, c.pen) << c.magnify;
  }
  MagnifyControl.Magnify = 1;  // d = 0: no extent, no marker
  QImage dot = frame.View()->viewport()->grab().toImage();
  EXPECT_NE(dot.pixelColor(100, 100), QColor(255, 0, 0));
  frame.FileName.clear();
  QImage shot = frame.View()->viewport()->grab().toImage();
  EXPECT_NE(shot.pixelColor(95, 100), QColor(255, 0, 0));
}

TEST_F(ViewFrameTest, ScrollBarsFollowTheZoom)
{
  frame.ZoomPresetClick(1600);
  QApplication::processEvents();
  EXPECT_TRUE(frame.View()->horizontalScrollBar()->isVisible());
  EXPECT_GT(frame.View()->horizontalScrollBar()->maximum(), 10000);
  frame.miZoomFitClick();
  QApplication::processEvents();
  EXPECT_FALSE(frame.View()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(frame.View()->verticalScrollBar()->isVisible());
}

TEST_F(ViewFrameTest, TinyZoomKeepsTheRegionWithinThePhoto)
{
  frame.tbZoom->setValue(1);  // 0.1 %
  MagnifyControl.Magnify = 100;
  frame.PlaceEyePoint(10, 10);
  const TEyeRegion r = navigation.Region();
  EXPECT_LE(r.Right, 1000);
  EXPECT_LE(r.Bottom, 800);
  EXPECT_LE(navigation.View()->IEBitmap().Width(), 1001);
}

TEST_F(ViewFrameTest, SavingWhereNoWriterServesIsAnError)
{
  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  frame.ApplyCorrection(*preview.View(), navigation.Region());
  ASSERT_EQ(frame.View()->Proc().UndoCount(), 1);
  const std::string before = frame.FileName;
  EXPECT_THROW(frame.SavePhoto(testutil::TempDir() + "/photo.wmf"), EImageFileError);
  EXPECT_EQ(frame.FileName, before);
  EXPECT_EQ(frame.View()->Proc().UndoCount(), 1);
}

TEST_F(ViewFrameTest, TwentyOneAppliesAndUndos)
{
  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  TIEBitmap& photo = frame.View()->IEBitmap();
  auto stamp = [&](uint8_t v) {
    TIEBitmap& pv = preview.View()->IEBitmap();
    pv.Allocate(26, 26, ie24RGB);
    pv.Fill(v);
  };
  for (int i = 1; i <= 21; ++i) {
    stamp(static_cast<uint8_t>(i));
    frame.ApplyCorrection(*preview.View(), navigation.Region());
    EXPECT_EQ(photo.Row(150)[3 * 200], i);
  }
  EXPECT_EQ(frame.View()->Proc().UndoCount(), 20);
  for (int i = 0; i < 21; ++i) frame.UndoCorrection();
  EXPECT_EQ(photo.Row(150)[3 * 200], 1);  // as after the first Apply: the loaded photo is gone
  EXPECT_EQ(frame.View()->Proc().UndoCount(), 0);
}
