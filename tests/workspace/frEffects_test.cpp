// The colour-lens list: its presets, and clicks in it tinting the preview of the main window.
#include "frEffects.h"

#include <gtest/gtest.h>

#include <QTest>

#include "ExplorerBar.h"
#include "MainForm.h"
#include "PhotoDocument.h"
#include "QtWait.h"
#include "TestUtil.h"
#include "dmHelp2.h"
#include "frNavigate.h"
#include "frPreview.h"
#include "frView.h"

TEST(EffectsFrame, PresetsUnderTheRoot)
{
  PhotoDocument doc;
  // A document alone is enough to build the frame.
  TEffectsFrame frame(&doc);
  QTreeWidget* tree = frame.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "Color lens");
  EXPECT_TRUE(root->font(0).bold());
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(frame.EffectOf(root), nullptr);
  // EffectOf gives no preset for the root or for a null item.
  EXPECT_EQ(frame.EffectOf(nullptr), nullptr);
  // Name, Hue and Saturation of each preset in tree order.
  const std::tuple<const char*, int, int> presets[] = {
      {"<None>", 0, 0}, {"Gray", 129, 7}, {"Blue", 244, 15}, {"Green", 124, 25}, {"Brown", 40, 50}};
  ASSERT_EQ(root->childCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const auto [name, hue, sat] = presets[i];
    EXPECT_EQ(root->child(i)->text(0), name);
    const TEffectRec* e = frame.EffectOf(root->child(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, name);
    EXPECT_EQ(e->Hue, hue);
    EXPECT_EQ(e->Saturation, sat);
  }
}

TEST(EffectsFrame, ClicksTintThePreview)
{
  TDataModuleHelp help;
  TMainForm w(&help);
  w.resize(1200, 900);
  // The effects bar must be shown so the tree items have visible rectangles to click.
  w.ebgEffects->show();
  w.show();
  QTreeWidget* tree = w.EffectsFrame->Tree();
  QTreeWidgetItem* root = tree->topLevelItem(0);
  // Scrolling first brings the item's centre into the viewport, so the click lands on it.
  auto click = [&](QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  };
  click(root->child(2));  // before any correction: nothing
  EXPECT_FALSE(w.Document->HasPreview());

  w.OpenPhoto(QString::fromStdString(testutil::TestData("eyes/photos/sample_1.jpg")));
  // Waits until the photo is there and no work is pending.
  ASSERT_EVENTUALLY(w.Document->HasPhoto() && !w.Document->IsBusy());
  TImageEnView* photo = w.ViewFrame->View();
  // The eye point at photo pixel (249, 91) cuts the region that the navigation view shows.
  w.ViewFrame->PlaceEyePoint(photo->BitmapToScreenX(249), photo->BitmapToScreenY(91));
  TImageEnView* nav = w.NavigationFrame->View();
  auto navAt = [&](int x, int y) { return QPoint(nav->BitmapToScreenX(x), nav->BitmapToScreenY(y)); };
  // Dragging from (5, 5) to (18, 18) in region pixels selects a rectangle, which makes the
  // preview.
  QTest::mousePress(nav->viewport(), Qt::LeftButton, {}, navAt(5, 5));
  QTest::mouseMove(nav->viewport(), navAt(10, 10));
  QTest::mouseRelease(nav->viewport(), Qt::LeftButton, {}, navAt(18, 18));
  ASSERT_TRUE(w.Document->HasPreview());
  TIEBitmap& pv = w.PreviewFrame->View()->IEBitmap();
  auto pixels = [&](int x, int y) {
    // 3 bytes per pixel, in blue, green, red order.
    const uint8_t* p = pv.Row(y) + 3 * x;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // (12, 12) lies inside the selection and (1, 1) outside it.
  const auto plainIn = pixels(12, 12), plainOut = pixels(1, 1);

  click(root->child(2));  // Blue
  const auto blue = pixels(12, 12);
  EXPECT_NE(blue, plainIn);
  EXPECT_GT(blue[0], blue[2]);  // bytes blue, green, red: a blue tint
  // Pixels outside the selection keep their colour.
  EXPECT_EQ(pixels(1, 1), plainOut);
  click(root->child(2));  // the focused preset again: the same result
  EXPECT_EQ(pixels(12, 12), blue);
  // Clicking the root leaves the current lens in place.
  click(root);  // the root carries no lens
  EXPECT_EQ(pixels(12, 12), blue);
  click(root->child(0));  // <None>
  EXPECT_EQ(pixels(12, 12), plainIn);
}
