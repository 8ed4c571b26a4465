// Dialog file-type lists, the save dialog's preselection and the default extension.
#include "DialogFilters.h"

#include <gtest/gtest.h>

#include "FormatTable.h"

namespace {

TEST(DialogFiltersTest, OpenDialogEntries)
{
  const auto f = IEOpenDialogFilters();
  const bool video = VideoFormat().Codec != nullptr;
  ASSERT_EQ(f.size(), (video ? 3u : 0u) + 2u + 18u);  // 18 readable formats
  const std::string common =
      "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd" +
      std::string(video ? ";*.avi;*.mpg;*.wmv" : "");
  EXPECT_EQ(f[0].Patterns, common);
  EXPECT_EQ(f[0].Caption, "Common Graphic Files (" + common + ")");
  EXPECT_EQ(f[1].Caption, "All Files (*.*)");
  EXPECT_EQ(f[1].Patterns, "*.*");
  EXPECT_EQ(f[2].Caption, "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)");
  EXPECT_EQ(f[4].Caption, "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)");
  EXPECT_EQ(f[4].Patterns, "*.jpg;*.jpeg;*.jpe;*.jif");
  EXPECT_EQ(f[8].Caption, "Windows Cursor (*.cur)");
  EXPECT_EQ(f[18].Caption,
            "Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)");
  if (video) {
    EXPECT_EQ(f[20].Caption, "Video for Windows (*.avi)");
    EXPECT_EQ(f[21].Caption, "Mpeg (*.mpeg;*.mpg)");
    EXPECT_EQ(f[22].Caption, "Windows Media Video (*.wmv)");
  }
  for (const auto& e : f) EXPECT_EQ(e.Caption.find("PostScript"), std::string::npos);
}

TEST(DialogFiltersTest, TranslatedCaptions)
{
  TIEOpenDialogTexts texts;
  texts.CommonGraphicFiles = "Gängige Grafikdateien";
  texts.AllFiles = "Alle Dateien";
  const auto f = IEOpenDialogFilters(texts);
  EXPECT_EQ(f[0].Caption.rfind("Gängige Grafikdateien (*.tif;", 0), 0u);
  EXPECT_EQ(f[1].Caption, "Alle Dateien (*.*)");
}

TEST(DialogFiltersTest, SaveDialogEntries)
{
  const auto f = IESaveDialogFilters();
  const char* expected[] = {"TIFF Bitmap",
                            "CompuServe Bitmap",
                            "JPEG Bitmap",
                            "PaintBrush",
                            "Windows Bitmap",
                            "Windows Icon",
                            "Portable Network Graphics",
                            "Targa Bitmap",
                            "Portable Pixmap, GrayMap, BitMap",
                            "Wireless Bitmap",
                            "JPEG2000",
                            "JPEG2000 Code Stream",
                            "PostScript Level 2",
                            "Adobe PDF",
                            "Multipage PCX",
                            "Photoshop PSD"};
  ASSERT_EQ(f.size(), 16u);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].Caption.rfind(std::string(expected[i]) + " (*.", 0), 0u);
  EXPECT_EQ(f[13].Caption, "Adobe PDF (*.pdf)");
  EXPECT_EQ(IEFilterText({f[1], f[2]}),
            "CompuServe Bitmap (*.gif)|*.gif|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif");
}

TEST(DialogFiltersTest, FilterIndexOf)
{
  const struct {
    const char* ext;
    int index;
  } cases[] = {
      {".png", 7}, {".jpeg", 3}, {".JPG", 3},  {".cr2", 1},  {".tif", 1},  {".tiff", 1}, {"", 1},
      {".pix", 8}, {".pbm", 9},  {".psd", 16}, {".dcx", 15}, {".eps", 13}, {".j2c", 12}, {".wmf", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterIndexOf(c.ext), c.index) << c.ext;
}

TEST(DialogFiltersTest, MainExtensionOfAType)
{
  EXPECT_EQ(IEFilterMainExt(IESaveDialogFilters()[6]), ".png");
  EXPECT_EQ(IEFilterMainExt(IESaveDialogFilters()[2]), ".jpg");
  EXPECT_EQ(IEFilterMainExt(IEOpenDialogFilters()[1]), "");
}

TEST(DialogFiltersTest, AddDefaultExt)
{
  EXPECT_EQ(AddDefaultExt("photo", ".jpg"), "photo.jpg");
  EXPECT_EQ(AddDefaultExt("photo", "jpg"), "photo.jpg");
  EXPECT_EQ(AddDefaultExt("photo", ""), "photo.");
  EXPECT_EQ(AddDefaultExt("x.png", ".jpg"), "x.png");
  EXPECT_EQ(AddDefaultExt("/home/a.b/eye", ".png"), "/home/a.b/eye.png");
  EXPECT_EQ(AddDefaultExt("C:\\a.b\\eye", ".png"), "C:\\a.b\\eye.png");
}

}  // namespace
