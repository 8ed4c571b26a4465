// The photo view pane: zoom controls, magnify controls, eye point and marker, apply and undo.
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>

#include "Codec.h"
#include "FrameFixture.h"
#include "TestUtil.h"

using ViewFrameTest = FrameFixture;

// FormatZoom shows at most two decimals and drops trailing zeros, so 100/3 gives 33.33 and 110
// gives no ".00". It never groups thousands (1600 stays "1600" in the US and German locales), and
// it takes the decimal separator from the default locale, so German gives "33,33".
TEST(FormatZoom, TwoDecimalsWithoutTrailingZerosOrGrouping)
{
  // QLocale::setDefault is process-wide, so the C locale is set first to make the expected strings
  // independent of the machine's locale.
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
  // Restores the C locale so later tests in the same process do not inherit German.
  QLocale::setDefault(QLocale::c());
}

TEST_F(ViewFrameTest, ZoomCommandsAndTheirControls)
{
  QLocale::setDefault(QLocale::c());
  // The spy records every adjustZoom emission from the zoom commands below.
  QSignalSpy adjusted(&frame, &TViewFrame::adjustZoom);
  frame.ZoomPresetClick(33);
  EXPECT_EQ(frame.miZoom->text(), "33 %");
  // The zoom track bar holds tenths of a percent, so 33 % reads 330 and a bar value of 1 means 0.1
  // %.
  EXPECT_EQ(frame.tbZoom->value(), 330);
  // Choosing a preset leaves fit mode, so the fit action is unchecked.
  EXPECT_FALSE(frame.miZoomFit->isChecked());

  frame.miZoomFitClick();
  EXPECT_EQ(frame.miZoom->text(), "Fit");
  // Both fit actions, the toolbar one and miZoomFit2, are checked together.
  EXPECT_TRUE(frame.miZoomFit->isChecked());
  EXPECT_TRUE(frame.miZoomFit2->isChecked());
  // In fit mode the bar follows the computed zoom to within one bar step of 0.1 %.
  EXPECT_NEAR(frame.tbZoom->value() / 10.0, frame.View()->Zoom(), 0.1);

  frame.ZoomPresetClick(25);
  for (int i = 0; i < 3; ++i) frame.miZoomOutClick();  // 15, 5, then -5 is ignored
  EXPECT_DOUBLE_EQ(frame.View()->Zoom(), 5);

  // 37.5 lies off the ten-step grid. Zooming in adds 10 to give 47.5 rather than snapping, and the
  // caption then shows one decimal.
  frame.View()->SetZoom(37.5);
  frame.miZoomInClick();
  EXPECT_EQ(frame.miZoom->text(), "47.5 %");
  // An explicit zoom step leaves auto-fit off.
  EXPECT_FALSE(frame.View()->AutoFit());

  frame.tbZoom->setValue(1);  // as the user moves it
  EXPECT_DOUBLE_EQ(frame.View()->Zoom(), 0.1);
  // Only a lower bound is checked against the commands run above.
  EXPECT_GE(adjusted.count(), 6);
}

TEST_F(ViewFrameTest, MagnifyControls)
{
  // The spin box takes 500 and passes it to the document, while the track bar stops at 200.
  frame.seMagnify->setValue(500);
  EXPECT_EQ(doc.Magnify(), 500);
  EXPECT_EQ(frame.tbMagnify->value(), 200);
  // The document is changed directly, so the test refreshes the controls' enabled states itself.
  doc.SetMagnify(6);
  frame.UpdateMagnifyControls();
  EXPECT_TRUE(frame.miMagnifyOut->isEnabled());
  // Magnify out steps by 5, from 6 to 1. At 1 the out action is disabled.
  frame.miMagnifyOutClick();
  EXPECT_EQ(doc.Magnify(), 1);
  EXPECT_FALSE(frame.miMagnifyOut->isEnabled());
  frame.miMagnifyInClick();
  EXPECT_EQ(doc.Magnify(), 6);

  // The wheel over the eye-region pane also changes the square; toward the user grows it.
  QWheelEvent down(QPointF(5, 5), QPointF(5, 5), {}, QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
  // One notch toward the user (delta -120) with Ctrl over the eye-region pane adds 5, from 6 to
  // 11.
  QApplication::sendEvent(navigation.View()->viewport(), &down);
  EXPECT_EQ(doc.Magnify(), 11);
}

TEST_F(ViewFrameTest, EyePointStaysOnThePhotoAndMovesWithKeys)
{
  // At this zoom screen and photo pixels map one to one, and the region numbers below depend on
  // that.
  AtHundredPercent();
  // A click at (3, 2) is pushed inward so that the square fits on the photo. Left is 13 - 25/2 = 1
  // and Right is Left + 25 = 26.
  QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, QPoint(3, 2));
  EXPECT_EQ(frame.EyePoint(), QPoint(13, 13));  // h = 13 with Magnify 25
  EXPECT_EQ(doc.Region(), (TEyeRegion{1, 1, 26, 26}));

  // A Shift+right click places the point too. Left is 100 - 12 = 88 and Right is 88 + 25 = 113.
  QTest::mouseClick(frame.View()->viewport(), Qt::RightButton, Qt::ShiftModifier, QPoint(100, 80));
  EXPECT_EQ(frame.EyePoint(), QPoint(100, 80));
  EXPECT_EQ(doc.Region(), (TEyeRegion{88, 68, 113, 93}));
  // The pane's bitmap spans the region inclusively: 113 - 88 + 1 = 26.
  EXPECT_EQ(navigation.View()->IEBitmap().Width(), 26);

  // The click gave the view the keyboard focus: the arrow keys move the point.
  frame.activateWindow();
  // Key events reach the focus widget only once the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, QPoint(100, 80));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, frame.View());
  // Ctrl+Right moves 5 pixels (100 to 105) and so does Ctrl+Shift+Right (105 to 110). A plain Up
  // moves 1.
  QTest::keyClick(focus, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(frame.EyePoint(), QPoint(105, 80));
  QTest::keyClick(focus, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(frame.EyePoint(), QPoint(110, 80));
  QTest::keyClick(focus, Qt::Key_Up);
  EXPECT_EQ(frame.EyePoint(), QPoint(110, 79));

  // Magnify 0: a single pixel.
  doc.SetMagnify(0);
  // After the document changes directly, UpdateEyeRegion recomputes the region. With Magnify 0,
  // Right equals Left and the pane is one pixel wide.
  frame.UpdateEyeRegion();
  EXPECT_EQ(navigation.View()->IEBitmap().Width(), 1);
}

TEST_F(ViewFrameTest, FittedPhotoKeepsTheSquareInsideWhenClickedBeside)
{
  // The photo is fitted and centred; a click on the background beside it.
  frame.miZoomFitClick();
  // The screen x of photo column 0. When the fitted photo is inset by more than 5 pixels the click
  // lands on the background at x = 2, otherwise it lands at x = 300.
  const int left = frame.View()->BitmapToScreenX(0);
  QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, QPoint(left > 5 ? 2 : 300, 2));
  // The half-size for the default Magnify of 25, the same inset as the clamp at 100 %.
  const int h = 13;
  // The eye point must lie at least h screen pixels inside the photo's left and top edges.
  EXPECT_GE(frame.EyePoint().x(), frame.View()->BitmapToScreenX(0) + h);
  EXPECT_GE(frame.EyePoint().y(), frame.View()->BitmapToScreenY(0) + h);
}

TEST_F(ViewFrameTest, MarkerSizePenAndNoMarkerWithoutPhoto)
{
  AtHundredPercent();
  // At 100 % the marker is centred on screen pixel (100, 100).
  frame.PlaceEyePoint(100, 100);
  struct Case {
    int magnify, pen, first, last;  // the marker's red columns along its top edge
  } cases[] = {{25, 2, 88, 111}, {10, 1, 95, 104}, {11, 2, 95, 104}};
  for (const auto& c : cases) {
    doc.SetMagnify(c.magnify);
    const QImage shot = frame.View()->viewport()->grab().toImage();
    // The top edge row uses integer division: 25 gives 88, and 10 or 11 gives 95.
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
    // Only columns left of the centre are scanned, so the count covers the left edge alone.
    for (int x = 60; x < 100; ++x) red += shot.pixelColor(x, 100) == QColor(255, 0, 0);
    EXPECT_EQ(red, c.pen) << c.magnify;
  }
  doc.SetMagnify(1);  // d = 0: no extent, no marker
  QImage dot = frame.View()->viewport()->grab().toImage();
  EXPECT_NE(dot.pixelColor(100, 100), QColor(255, 0, 0));
  // With no file name there is no photo, and no red is drawn where the marker was.
  doc.SetFileName({});
  QImage shot = frame.View()->viewport()->grab().toImage();
  EXPECT_NE(shot.pixelColor(95, 100), QColor(255, 0, 0));
}

TEST_F(ViewFrameTest, ScrollBarsFollowTheZoom)
{
  frame.ZoomPresetClick(1600);
  // The event loop has to run before the scroll bars' visibility reflects the new zoom.
  QApplication::processEvents();
  EXPECT_TRUE(frame.View()->horizontalScrollBar()->isVisible());
  // At 1600 % the scroll range exceeds 10000 screen pixels.
  EXPECT_GT(frame.View()->horizontalScrollBar()->maximum(), 10000);
  frame.miZoomFitClick();
  QApplication::processEvents();
  // A fitted photo needs neither scroll bar.
  EXPECT_FALSE(frame.View()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(frame.View()->verticalScrollBar()->isVisible());
}

TEST_F(ViewFrameTest, TinyZoomKeepsTheRegionWithinThePhoto)
{
  frame.tbZoom->setValue(1);  // 0.1 %
  // At 0.1 % a 100-pixel square covers far more photo pixels than exist, so the region must be
  // clamped to the photo's bounds.
  doc.SetMagnify(100);
  frame.PlaceEyePoint(10, 10);
  const TEyeRegion r = doc.Region();
  EXPECT_LE(r.Right, 1000);
  EXPECT_LE(r.Bottom, 800);
  // The inclusive width is Right - Left + 1, at most 1000 + 1.
  EXPECT_LE(navigation.View()->IEBitmap().Width(), 1001);
}

TEST_F(ViewFrameTest, SavingWhereNoWriterServesIsAnError)
{
  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  // SelectInRegion selects an area inside the eye region. Apply writes it to the photo and records
  // one undo step.
  SelectInRegion(4, 4, 20, 20);
  doc.Apply();
  ASSERT_EQ(doc.UndoCount(), 1);
  const QString before = doc.FileName();
  // Save throws EImageFileError for this extension.
  EXPECT_THROW(doc.Save(QString::fromStdString(testutil::TempDir() + "/photo.wmf")), EImageFileError);
  // A failed save keeps the file name, the undo history and the modified flag as they were.
  EXPECT_EQ(doc.FileName(), before);
  EXPECT_EQ(doc.UndoCount(), 1);
  EXPECT_TRUE(doc.IsModified());
}

TEST_F(ViewFrameTest, TwentyOneAppliesAndUndos)
{
  AtHundredPercent();
  frame.PlaceEyePoint(200, 150);
  // The view shows the document's photo bitmap itself, so every Apply is visible through this
  // reference.
  TIEBitmap& photo = frame.View()->IEBitmap();
  ASSERT_EQ(&photo, &doc.Photo());
  for (int i = 1; i <= 21; ++i) {
    SelectInRegion(2, 2, 22, 22);
    ASSERT_TRUE(doc.HasPreview());
    // Each round fills the preview with its own byte value so the round can be recognised in the
    // photo.
    doc.Preview().Fill(static_cast<uint8_t>(i));
    doc.Apply();
    // With three bytes per pixel, byte 3 * 200 is the first channel of pixel 200 in row 150.
    EXPECT_EQ(photo.Row(150)[3 * 200], i);
  }
  // History holds 20 steps, so the 21st Apply dropped the oldest.
  EXPECT_EQ(doc.UndoCount(), 20);
  // Twenty-one undos: the last one finds nothing left to undo.
  for (int i = 0; i < 21; ++i) doc.Undo();
  EXPECT_EQ(photo.Row(150)[3 * 200], 1);  // as after the first Apply: the loaded photo is gone
  EXPECT_EQ(doc.UndoCount(), 0);
  // Redo walks forward again over the same twenty steps.
  for (int i = 0; i < 21; ++i) doc.Redo();
  EXPECT_EQ(photo.Row(150)[3 * 200], 21);
  EXPECT_EQ(doc.RedoCount(), 0);
}

TEST_F(ViewFrameTest, ToolBarItemsInOrder)
{
  auto* bar = frame.findChild<QToolBar*>("TBToolbar1");
  ASSERT_NE(bar, nullptr);
  QStringList items;
  for (QAction* a : bar->actions()) {
    // Each toolbar entry becomes a token: "|" for a separator, "label text" for a label, and the
    // object name for a non-button widget or for the drop-down button that has no default action.
    // Any other entry gives its action's object name and text.
    if (a->isSeparator())
      items << "|";
    else if (QWidget* w = bar->widgetForAction(a); auto* l = qobject_cast<QLabel*>(w))
      items << "label " + l->text();
    else if (w && !qobject_cast<QToolButton*>(w))
      items << w->objectName();
    else if (auto* b = qobject_cast<QToolButton*>(w); b && b->defaultAction() == nullptr)
      items << b->objectName();  // the drop-down, whose caption follows the zoom
    else
      items << a->objectName() + " " + a->text();
  }
  EXPECT_EQ(items.join(", ").toStdString(),
            "miZoomIn Zoom in, miZoomOut Zoom out, miZoomFit Zoom to fit, |, label Zoom (%), tbZoom, miZoom, |, "
            "miMagnifyIn Magnify in, miMagnifyOut Magnify out, label Magnify, tbMagnify, seMagnify");
  QStringList zoomItems;
  // The preset menu lists Fit followed by the zoom percentages in ascending order.
  for (QAction* a : frame.miZoom->menu()->actions()) zoomItems << a->text();
  EXPECT_EQ(zoomItems.join(" ").toStdString(), "Fit 25 33 50 100 200 300 400 600 1600");
}

TEST_F(ViewFrameTest, WheelStepsOncePerNotchAlsoInParts)
{
  // Sends a wheel event with a vertical delta to the photo view. Every event must be accepted,
  // even a partial notch that changes nothing.
  auto turn = [&](int delta, Qt::KeyboardModifiers mods = {}) {
    QWheelEvent e(QPointF(50, 50), QPointF(50, 50), {}, QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame.View()->viewport(), &e);
    EXPECT_TRUE(e.isAccepted());
  };
  // A full notch with no modifier adds 1: 25 becomes 26.
  turn(-120);
  EXPECT_EQ(doc.Magnify(), 26);
  // Seven parts add up to -105, short of -120, so Magnify stays at 26.
  for (int i = 0; i < 7; ++i) turn(-15);  // a touchpad swipe short of a notch
  EXPECT_EQ(doc.Magnify(), 26);
  // The eighth part completes -120 and steps once, from 26 to 27.
  turn(-15);
  EXPECT_EQ(doc.Magnify(), 27);
  // Half a notch is held.
  turn(-60);
  turn(120, Qt::ShiftModifier);  // turning back drops the part turned the other way
  // With Shift the step is 5: 27 - 5 = 22, and the spin box follows the document.
  EXPECT_EQ(doc.Magnify(), 22);
  EXPECT_EQ(frame.seMagnify->value(), 22);
}

TEST_F(ViewFrameTest, ScrollingKeepsTheMarkerOnThePhotoAndThePaneItsSelection)
{
  // At 400 % the photo is wider than the view, so the horizontal scroll bar appears.
  frame.ZoomPresetClick(400);
  QApplication::processEvents();
  frame.PlaceEyePoint(200, 150);
  // The photo pixel under the eye point before scrolling.
  const QPoint onPhoto(frame.View()->ScreenToBitmapX(200), frame.View()->ScreenToBitmapY(150));
  const TEyeRegion region = doc.Region();
  // A drag in the eye-region pane makes a selection that scrolling must keep.
  QTest::mousePress(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(2, 2));
  QTest::mouseMove(navigation.View()->viewport(), NavAt(4, 4));
  QTest::mouseRelease(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(5, 5));
  ASSERT_TRUE(navigation.View()->Selection().HasSelection());

  // A click on the bar's track pages to the right, as the user does.
  QScrollBar* bar = frame.View()->horizontalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // The click on the track near its right end pages the view to the right.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 30, bar->height() / 2));
  ASSERT_GT(bar->value(), 0);
  // The eye point's screen x moves left by the scroll amount, so it stays on the same photo pixel.
  // The region and the selection stay unchanged.
  EXPECT_EQ(frame.EyePoint(), QPoint(200 - bar->value(), 150));
  EXPECT_EQ(QPoint(frame.View()->ScreenToBitmapX(frame.EyePoint().x()), frame.View()->ScreenToBitmapY(150)), onPhoto);
  EXPECT_EQ(doc.Region(), region);
  EXPECT_TRUE(navigation.View()->Selection().HasSelection());
}

TEST_F(ViewFrameTest, ResizingAFittedPhotoFollowsTheNewZoom)
{
  QLocale::setDefault(QLocale::c());
  frame.miZoomFitClick();
  TImageEnView* view = frame.View();
  frame.PlaceEyePoint(view->BitmapToScreenX(200), view->BitmapToScreenY(150));
  // The spy is attached after fitting and placing, so it counts only the emission caused by the
  // resize.
  QSignalSpy adjusted(&frame, &TViewFrame::adjustZoom);
  const double before = view->Zoom();
  // A larger frame gives the fitted photo a larger zoom.
  frame.resize(900, 760);
  QApplication::processEvents();
  ASSERT_GT(view->Zoom(), before);
  EXPECT_EQ(adjusted.count(), 1);
  EXPECT_NEAR(frame.tbZoom->value() / 10.0, view->Zoom(), 0.1);
  // The marker stays on the same photo spot, and the pane shows what lies under it now.
  EXPECT_NEAR(view->ScreenToBitmapX(frame.EyePoint().x()), 200, 2);
  EXPECT_NEAR(view->ScreenToBitmapY(frame.EyePoint().y()), 150, 2);
  // The region is recomputed from the marker's new screen square: Left maps x - d and Right maps x
  // - d + m.
  const int d = doc.Magnify() / 2, m = doc.Magnify();
  EXPECT_EQ(doc.Region(), (TEyeRegion{view->ScreenToBitmapX(frame.EyePoint().x() - d),
                                      view->ScreenToBitmapY(frame.EyePoint().y() - d),
                                      view->ScreenToBitmapX(frame.EyePoint().x() - d + m),
                                      view->ScreenToBitmapY(frame.EyePoint().y() - d + m)}));
}

TEST_F(ViewFrameTest, TinyAndEmptyPhotosAtExtremeZoomsKeepTheRegionOnThePhoto)
{
  struct Case {
    int width, height;
  } cases[] = {{0, 0}, {1, 1}, {3, 1000}};
  for (const Case& c : cases) {
    // A zero width gets no pixel format and an empty file name, so the document has no photo.
    doc.Photo().Allocate(c.width, c.height, c.width ? ie24RGB : ieNone);
    doc.SetFileName(c.width ? "/photos/tiny.png" : "");
    // The bitmap was replaced directly, so the document is told that the photo changed.
    doc.PhotoEdited();
    for (int magnify : {0, 25, 1000})
      for (int position : {1, 1000, 20000}) {
        doc.SetMagnify(magnify);
        // The bar positions 1, 1000 and 20000 stand for 0.1 %, 100 % and 2000 %.
        frame.tbZoom->setValue(position);
        // The clicks fall at the corner, inside the view, and far outside to the left and below.
        for (QPoint at : {QPoint(0, 0), QPoint(599, 450), QPoint(-40, 9000)}) {
          QTest::mouseClick(frame.View()->viewport(), Qt::LeftButton, {}, at);
          const TEyeRegion r = doc.Region();
          const std::string where =
              std::to_string(c.width) + " " + std::to_string(magnify) + " " + std::to_string(position);
          // For the empty photo every bound must be 0.
          EXPECT_TRUE(r.Left >= 0 && r.Left <= r.Right && r.Right <= c.width) << where;
          EXPECT_TRUE(r.Top >= 0 && r.Top <= r.Bottom && r.Bottom <= c.height) << where;
          // The pane's bitmap width must match the region's inclusive width in each case.
          EXPECT_EQ(navigation.View()->IEBitmap().Width(), r.Right - r.Left + 1) << where;
          // Grabbing forces a paint, so drawing with each of these regions is exercised.
          frame.View()->viewport()->grab();
        }
      }
  }
}
