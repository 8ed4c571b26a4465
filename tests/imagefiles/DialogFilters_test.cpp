// Dialog file-type lists, the save dialog's preselection and the default extension.
#include "DialogFilters.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FormatTable.h"
#include "ImageFiles.h"

namespace {

// The patterns of a ";"-separated upper-case extension list, as the table holds it.
std::vector<std::string> PatternsOf(const std::string& extensions)
{
  // The table's list "JPG;JPEG" becomes "*.jpg" and "*.jpeg", in the same order.
  std::vector<std::string> out;
  std::stringstream list(extensions);
  for (std::string ext; std::getline(list, ext, ';');) {
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back("*." + ext);
  }
  return out;
}

std::vector<std::string> Split(const std::string& patterns)
{
  std::vector<std::string> out;
  std::stringstream list(patterns);
  for (std::string item; std::getline(list, item, ';');) out.push_back(item);
  return out;
}

std::string Joined(const std::vector<std::string>& items)
{
  std::string out;
  // Separators go only between items: {"a", "b"} gives "a;b", and an empty list gives "".
  for (const std::string& item : items) out += (out.empty() ? "" : ";") + item;
  return out;
}

// Expectations come from the table: one entry per row this program reads, in table order.
TEST(DialogFiltersTest, OpenDialogEntries)
{
  // The first entry lists all common types and the second is All Files. After these come one entry
  // per readable row, in table order.
  const auto f = IEOpenDialogFilters();
  std::vector<std::string> common;
  std::vector<TIEDialogFilter> rows;
  for (const TIEFormatRecord& rec : FormatTable()) {
    if (!rec.CanRead || !IEInstalledCodec(rec)) continue;
    // The common entry takes only the first pattern of each row.
    common.push_back(PatternsOf(rec.Extensions)[0]);
    rows.push_back(
        {rec.Description + " (" + Joined(PatternsOf(rec.Extensions)) + ")", Joined(PatternsOf(rec.Extensions))});
  }
  // The AVI entry and its pattern exist only when a video codec is installed.
  const bool video = VideoFormat().Codec != nullptr;
  if (video) {
    common.push_back("*.avi");
    rows.push_back({"Video for Windows (*.avi)", "*.avi"});
  }
  // The 2 accounts for the common and All Files entries ahead of the per-format rows.
  ASSERT_EQ(f.size(), 2 + rows.size());
  EXPECT_EQ(f[0].Patterns, Joined(common));
  EXPECT_EQ(f[0].Caption, "Common Graphic Files (" + Joined(common) + ")");
  EXPECT_EQ(f[1].Caption, "All Files (*.*)");
  EXPECT_EQ(f[1].Patterns, "*.*");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(f[i + 2].Caption, rows[i].Caption);
    EXPECT_EQ(f[i + 2].Patterns, rows[i].Patterns);
  }
  // The table's own rows, spelled out once, and what the metafile part adds.
  EXPECT_EQ(f[4].Caption, "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)");
#ifndef IRIS_QT_FREE_ONLY
  // The metafile patterns are expected only when IRIS_QT_FREE_ONLY is not defined.
  EXPECT_NE(f[0].Patterns.find("*.wmf;*.emf"), std::string::npos);
#endif
}

// Nothing is offered that is refused: every pattern of both dialogs has a reader or a writer.
TEST(DialogFiltersTest, EveryOfferedExtensionIsServed)
{
  for (const TIEDialogFilter& entry : IEOpenDialogFilters())
    for (const std::string& pattern : Split(entry.Patterns))
      if (pattern != "*.*") {
        // substr(1) drops the "*", so "*.png" is checked as the file name "x.png".
        EXPECT_TRUE(IEHasReader("x" + pattern.substr(1))) << pattern;
      }
  for (const TIEDialogFilter& entry : IESaveDialogFilters())
    for (const std::string& pattern : Split(entry.Patterns))
      EXPECT_TRUE(IEHasWriter("x" + pattern.substr(1))) << pattern;
  // These video extensions must never be offered in the open dialog.
  for (const char* refused : {"*.mpg", "*.mpeg", "*.wmv"})
    for (const TIEDialogFilter& entry : IEOpenDialogFilters())
      EXPECT_EQ(entry.Patterns.find(refused), std::string::npos) << refused;
}

TEST(DialogFiltersTest, TranslatedCaptions)
{
  TIEOpenDialogTexts texts;
  texts.CommonGraphicFiles = "Gängige Grafikdateien";
  texts.AllFiles = "Alle Dateien";
  const auto f = IEOpenDialogFilters(texts);
  // The common list starts with "*.tif", and the translated text replaces only the caption's
  // leading words.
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
  // Sixteen writable types, in the order of expected.
  ASSERT_EQ(f.size(), 16u);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].Caption.rfind(std::string(expected[i]) + " (*.", 0), 0u);
  EXPECT_EQ(f[13].Caption, "Adobe PDF (*.pdf)");
  // IEFilterText joins caption and patterns with "|", and entries with "|" as well.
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
  // Indices are 1-based into the save list: ".png" gives 7, matching entry 6 above, Portable
  // Network Graphics. The empty, unknown and read-only extensions ".cr2" and ".wmf" fall back to
  // 1, TIFF.
  for (const auto& c : cases) EXPECT_EQ(FilterIndexOf(c.ext), c.index) << c.ext;
}

TEST(DialogFiltersTest, MainExtensionOfAType)
{
  EXPECT_EQ(IEFilterMainExt(IESaveDialogFilters()[6]), ".png");
  EXPECT_EQ(IEFilterMainExt(IESaveDialogFilters()[2]), ".jpg");
  // The All Files entry has no extension of its own, so the result is empty.
  EXPECT_EQ(IEFilterMainExt(IEOpenDialogFilters()[1]), "");
}

TEST(DialogFiltersTest, AddDefaultExt)
{
  EXPECT_EQ(AddDefaultExt("photo", ".jpg"), "photo.jpg");
  EXPECT_EQ(AddDefaultExt("photo", "jpg"), "photo.jpg");
  // An empty default still appends the dot.
  EXPECT_EQ(AddDefaultExt("photo", ""), "photo.");
  // A name that already has an extension is returned unchanged.
  EXPECT_EQ(AddDefaultExt("x.png", ".jpg"), "x.png");
  // A dot in a folder name is not an extension, with either path separator.
  EXPECT_EQ(AddDefaultExt("/home/a.b/eye", ".png"), "/home/a.b/eye.png");
  EXPECT_EQ(AddDefaultExt("C:\\a.b\\eye", ".png"), "C:\\a.b\\eye.png");
}

}  // namespace
