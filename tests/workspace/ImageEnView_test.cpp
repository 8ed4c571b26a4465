// The image view driven with the mouse: each tool builds its selection, the completed gesture
// raises the selection-change signal once, and display settings behave.
#include "ImageEnView.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// A 40 × 30 red picture shown at 500 % in a 200 × 150 view: picture pixel (x, y) covers client
// pixels 5x .. 5x + 4, so client 5x is the corner x.
class ViewTest : public testing::Test {
 protected:
  void SetUp() override
  {
    view.resize(200, 150);
    view.IEBitmap().Allocate(40, 30, ie24RGB);
    for (int y = 0; y < 30; ++y) {
      uint8_t* p = view.IEBitmap().Row(y);
      for (int x = 0; x < 40; ++x, p += 3) p[0] = 40, p[1] = 40, p[2] = 200;
    }
    // Auto-fit settles on 500 % because 200 / 40 and 150 / 30 are both 5.
    view.SetAutoFit(true);
    view.Update();
    view.show();
    // A fatal failure in SetUp skips the test body, so no test runs at another zoom.
    ASSERT_DOUBLE_EQ(view.Zoom(), 500.0);
  }
  // Maps a picture pixel to the client point of its top-left corner; at 500 % At(2, 3) is (10,
  // 15).
  QPoint At(int x, int y) const { return {view.BitmapToScreenX(x), view.BitmapToScreenY(y)}; }
  int Selected() const
  {
    int n = 0;
    const TIEMask& m = view.Selection().Mask();
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x) n += m.GetPixel(x, y);
    return n;
  }
  // The middle move gives the tool a point between press and release; the modifiers go with both
  // press and release, so Shift holds for the whole gesture.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {})
  {
    QTest::mousePress(view.viewport(), Qt::LeftButton, mods, from);
    QTest::mouseMove(view.viewport(), (from + to) / 2);
    QTest::mouseMove(view.viewport(), to);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, mods, to);
  }

  TImageEnView view;
};

}  // namespace

TEST_F(ViewTest, RectangleDragSelectsAndShiftExtends)
{
  view.SetMouseInteract(miSelect);
  QSignalSpy changed(&view, &TImageEnView::selectionChanged);
  // The end corner is not included: pixels 2..5 by 3..7, 4 × 5 = 20, with Y2 the last included
  // row, 7.
  Drag(At(2, 3), At(6, 8));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(view.Selection().HasSelection());
  EXPECT_EQ(Selected(), 4 * 5);
  EXPECT_EQ(view.Selection().Mask().X1, 2);
  EXPECT_EQ(view.Selection().Mask().Y2, 7);

  Drag(At(10, 10), At(12, 12), Qt::ShiftModifier);
  EXPECT_EQ(changed.count(), 2);
  // The Shift drag adds 10..11 by 10..11, 2 × 2 = 4 pixels, to the 20 already selected.
  EXPECT_EQ(Selected(), 20 + 4);

  // A click without dragging drops the selection, and that is a change too.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, At(20, 20));
  EXPECT_FALSE(view.Selection().HasSelection());
  EXPECT_EQ(changed.count(), 3);
  // Another click on nothing is no change.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, At(21, 20));
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(ViewTest, EllipsePolygonLassoAndWand)
{
  QSignalSpy changed(&view, &TImageEnView::selectionChanged);
  view.SetMouseInteract(miSelectCircle);
  Drag(At(20, 15), At(30, 20));
  EXPECT_EQ(changed.count(), 1);
  // The ellipse is stored as 50 outline points.
  EXPECT_EQ(view.Selection().Points().size(), 50u);
  EXPECT_GT(Selected(), 100);

  view.SetMouseInteract(miSelectPolygon);
  // Single clicks only add corners; the selection changes once the double-click closes the
  // polygon.
  for (QPoint p : {At(1, 1), At(9, 1), At(9, 6)}) QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(changed.count(), 1);  // not closed yet
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, At(1, 6));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(view.Selection().Points(), (std::vector<TPoint>{{1, 1}, {9, 1}, {9, 6}, {1, 6}}));
  // Corners (1, 1) to (9, 6) cover 8 × 5 = 40 pixels, the last row and column not included.
  EXPECT_EQ(Selected(), 8 * 5);

  view.SetMouseInteract(miSelectLasso);
  // (QTest takes the point (0, 0) for "the middle of the widget", so the lasso starts at 1, 1.)
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, At(1, 1));
  for (QPoint p : {At(4, 1), At(8, 1), At(8, 3), At(8, 6)}) QTest::mouseMove(view.viewport(), p);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, At(8, 6));
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(view.Selection().Points(), (std::vector<TPoint>{{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 6}}));
  EXPECT_EQ(Selected(), 7 + 6 + 4 + 3 + 1);  // right of the diagonal (1, 1)-(8, 6)

  // A uniform picture: the wand takes all of it.
  view.SetMouseInteract(miSelectMagicWand);
  // The 2-pixel offset lands inside pixel (3, 3) rather than on its corner.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, At(3, 3) + QPoint(2, 2));
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(Selected(), 40 * 30);
}

TEST_F(ViewTest, MovingASelectionStopsAtTheEdgeOrIsCut)
{
  view.SetMouseInteract(miSelect);
  view.SetSelectionOptions(iesoMoveable | iesoCutBorders);
  Drag(At(30, 10), At(36, 14));
  // The spy starts after the first drag so only the move is counted.
  QSignalSpy changed(&view, &TImageEnView::selectionChanged);
  // The selection sits on 30..35 by 10..13; 8 pixels right would put it at 38..43, past the last
  // column 39, so iesoCutBorders cuts it to 38..39: 2 × 4 = 8 pixels.
  Drag(At(32, 12) + QPoint(2, 2), At(40, 12) + QPoint(2, 2));  // 8 pixels right
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(view.Selection().Mask().X1, 38);
  EXPECT_EQ(view.Selection().Mask().X2, 39);
  EXPECT_EQ(Selected(), 2 * 4);
}

TEST_F(ViewTest, ClearSelectionAndToolChangesRaiseNothing)
{
  view.SetMouseInteract(miSelect);
  Drag(At(2, 2), At(6, 6));
  QSignalSpy changed(&view, &TImageEnView::selectionChanged);
  // Switching tools keeps the selection and raises no change.
  view.SetMouseInteract(miSelectLasso);
  EXPECT_TRUE(view.Selection().HasSelection());
  view.ClearSelection();
  EXPECT_FALSE(view.Selection().HasSelection());
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(ViewTest, ZoomFitAndCoordinates)
{
  EXPECT_TRUE(view.AutoFit());
  view.SetAutoFit(false);
  view.SetZoom(100);
  EXPECT_DOUBLE_EQ(view.Zoom(), 100);
  // Zero and negative zooms are ignored, leaving 100 %.
  view.SetZoom(0);
  view.SetZoom(-5);
  EXPECT_DOUBLE_EQ(view.Zoom(), 100);
  // At 100 % the 40-pixel picture is centred with 80 on its left, so client 85 below is picture
  // column 5.
  EXPECT_EQ(view.BitmapToScreenX(0), 80);  // centred: (200 − 40) / 2
  EXPECT_EQ(view.ScreenToBitmapX(85), 5);
  view.Fit();
  EXPECT_DOUBLE_EQ(view.Zoom(), 500);
  // Fit sets the fitting zoom once without turning auto-fit back on.
  EXPECT_FALSE(view.AutoFit());
}

TEST_F(ViewTest, KeysAndWheelGoToTheSignalsFirst)
{
  int keys = 0;
  QObject::connect(&view, &TImageEnView::viewKeyDown, [&](QKeyEvent* e) {
    ++keys;
    // Only Left is accepted, yet both keys reach the handler: the signal is raised before the
    // view's own handling.
    if (e->key() == Qt::Key_Left) e->accept();
  });
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_Left);
  QTest::keyClick(&view, Qt::Key_A);
  EXPECT_EQ(keys, 2);

  view.SetWheelAction(iewaNone);
  view.SetAutoFit(false);
  const double zoom = view.Zoom();
  // 120 is one wheel notch up; with iewaNone it must leave the zoom alone.
  QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &wheel);
  EXPECT_DOUBLE_EQ(view.Zoom(), zoom);
}

TEST_F(ViewTest, ProcessingRefreshesAndRaisesImageChanged)
{
  QSignalSpy changed(&view, &TImageEnView::imageChanged);
  QSignalSpy finished(&view, &TImageEnView::finishWork);
  view.Proc().RemoveRedEyes();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(finished.count(), 1);
  // On this all-red picture byte 2 of each pixel, which held 200, becomes 0.
  EXPECT_EQ(view.IEBitmap().Row(0)[2], 0);
  EXPECT_EQ(view.Proc().UndoCount(), 1);
}
