// Thumbnails: read upright whatever the file's row order, reduced but never enlarged.
#include "frThumbnails.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "TestUtil.h"

namespace {

// A picture red in its top half and blue in its bottom half, written by Qt as PNG and turned
// into other formats by ImageMagick (BMP stores its rows bottom-up).
std::string TwoHalves(const std::string& ext, int w, int h)
{
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  const std::string png = testutil::TempDir() + "/halves.png";
  img.save(QString::fromStdString(png));
  if (ext == "png") return png;
  const std::string out = testutil::TempDir() + "/halves." + ext;
  const std::string cmd = "convert '" + png + "' '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

}  // namespace

TEST(ReadThumbnail, UprightAndReducedToTheBox)
{
  for (const char* ext : {"png", "bmp", "pcx", "tif", "jpg"}) {
    for (auto [w, h] : {std::pair{40, 20}, {600, 300}}) {
      const std::string file = TwoHalves(ext, w, h);
      ASSERT_FALSE(file.empty()) << ext;
      const QImage t = ReadThumbnail(QString::fromStdString(file), QSize(122, 90));
      ASSERT_FALSE(t.isNull()) << ext;
      EXPECT_EQ(t.width(), w <= 122 ? w : 122) << ext;  // small pictures keep their size
      const QColor top(t.pixel(t.width() / 2, 1)), bottom(t.pixel(t.width() / 2, t.height() - 2));
      EXPECT_GT(top.red(), 200) << ext << " " << w;
      EXPECT_LT(top.blue(), 60) << ext << " " << w;
      EXPECT_GT(bottom.blue(), 200) << ext << " " << w;
      EXPECT_LT(bottom.red(), 60) << ext << " " << w;
    }
  }
}
