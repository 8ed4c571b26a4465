// Shared set-up of the pane tests: a photo document watched by a photo view, an eye-region pane
// and a preview, with a photo of red eyes on grey.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include "PhotoDocument.h"
#include "frNavigate.h"
#include "frPreview.h"
#include "frView.h"

class FrameFixture : public testing::Test {
 protected:
  void SetUp() override
  {
    frame.resize(600, 500);
    navigation.resize(244, 300);
    preview.resize(244, 250);
    // A 1000 × 800 grey photo, larger than the view at 100 %, with a red disc at (200, 150).
    TIEBitmap& photo = doc.Photo();
    photo.Allocate(1000, 800, ie24RGB);
    for (int y = 0; y < 800; ++y) {
      uint8_t* p = photo.Row(y);
      for (int x = 0; x < 1000; ++x, p += 3) {
        const bool red = (x - 200) * (x - 200) + (y - 150) * (y - 150) <= 36;
        p[0] = red ? 40 : 128, p[1] = red ? 40 : 128, p[2] = red ? 200 : 128;
      }
    }
    doc.SetFileName("/photos/eyes.jpg");
    doc.PhotoEdited();
    frame.show();
    navigation.show();
    preview.show();
  }

  // Shows the photo at 100 % scrolled to its top-left corner.
  void AtHundredPercent()
  {
    frame.ZoomPresetClick(100);
    ASSERT_EQ(frame.View()->BitmapToScreenX(0), 0);
    ASSERT_EQ(frame.View()->BitmapToScreenY(0), 0);
  }

  QPoint NavAt(int x, int y) const
  {
    return {navigation.View()->BitmapToScreenX(x), navigation.View()->BitmapToScreenY(y)};
  }

  // Drags a rectangle in the eye-region pane between two region pixels.
  void SelectInRegion(int x1, int y1, int x2, int y2)
  {
    QTest::mousePress(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(x1, y1));
    QTest::mouseMove(navigation.View()->viewport(), NavAt((x1 + x2) / 2, (y1 + y2) / 2));
    QTest::mouseRelease(navigation.View()->viewport(), Qt::LeftButton, {}, NavAt(x2, y2));
  }

  PhotoDocument doc;
  TViewFrame frame{&doc};
  TNavigationFrame navigation{&doc};
  TPreviewFrame preview{&doc};
};
