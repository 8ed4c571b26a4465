// Shared set-up of the pane tests: a photo view, an eye-region pane and a preview wired as the
// main window wires them, with a photo of red eyes on grey.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include "MagnifyCtl.h"
#include "frNavigate.h"
#include "frPreview.h"
#include "frView.h"

class FrameFixture : public testing::Test {
 protected:
  void SetUp() override
  {
    MagnifyControl.Magnify = 25;
    frame.resize(600, 500);
    navigation.resize(244, 300);
    preview.resize(244, 250);
    frame.SetNavigationFrame(&navigation);
    navigation.PreviewTarget = &preview;
    // A 1000 × 800 grey photo, larger than the view at 100 %, with a red disc at (200, 150).
    TIEBitmap& photo = frame.View()->IEBitmap();
    photo.Allocate(1000, 800, ie24RGB);
    for (int y = 0; y < 800; ++y) {
      uint8_t* p = photo.Row(y);
      for (int x = 0; x < 1000; ++x, p += 3) {
        const bool red = (x - 200) * (x - 200) + (y - 150) * (y - 150) <= 36;
        p[0] = red ? 40 : 128, p[1] = red ? 40 : 128, p[2] = red ? 200 : 128;
      }
    }
    frame.FileName = "/photos/eyes.jpg";
    frame.View()->Update();
    frame.show();
    navigation.show();
    preview.show();
  }
  void TearDown() override { MagnifyControl.Magnify = 25; }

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

  TViewFrame frame;
  TNavigationFrame navigation;
  TPreviewFrame preview;
};
