// The front: extension rules, the known-format test, and what happens without a codec.
#include "ImageFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ImageTestUtil.h"

namespace fs = std::filesystem;
using imgtest::TempPath;

namespace {

TEST(ImageFilesTest, ExtractFileExt)
{
  EXPECT_EQ(IEExtractFileExt("C:\\a.b\\photo.JPEG"), ".JPEG");
  EXPECT_EQ(IEExtractFileExt("C:\\a.b\\photo"), "");
  EXPECT_EQ(IEExtractFileExt("/home/a.b/photo"), "");
  EXPECT_EQ(IEExtractFileExt("/home/a/photo."), ".");
  EXPECT_EQ(IEExtractFileExt("C:photo"), "");
  EXPECT_EQ(IEExtractFileExt("archive.tar.gz"), ".gz");
  EXPECT_EQ(IEExtractFileExt(".hidden"), ".hidden");
}

TEST(ImageFilesTest, IsKnownFormat)
{
  const struct {
    const char* name;
    bool known;
  } cases[] = {
      {"C:\\a.b\\photo.JPEG", true},
      {"C:\\a.b\\photo", false},
      {"scan.eps", false},
      {"scan.cur", true},
      {"x.pdf", false},
      {"x.nef", true},
      {"x.SR2", true},
      {"clip.avi", false},
      {"x.mpg", false},
      {"x.", false},
      {"x.jp", false},
      {"x.tiff", true},
      {"/p/x.pxm", true},
      {"x.vst", true},
      {"x.JIF", true},
      {"x.psd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKnownFormat(c.name), c.known) << c.name;
}

TEST(ImageFilesTest, FormatOfFileTakesTheFirstRecordInTableOrder)
{
  ASSERT_NE(IEFormatOfFile("a.pix"), nullptr);
  EXPECT_EQ(IEFormatOfFile("a.pix")->Description, "Targa Bitmap");
  EXPECT_EQ(IEFormatOfFile("a.XIF")->Description, "TIFF Bitmap");
  EXPECT_EQ(IEFormatOfFile("a.j2c")->Description, "JPEG2000 Code Stream");
  EXPECT_EQ(IEFormatOfFile("a.eps")->Description, "PostScript Level 2");
  EXPECT_EQ(IEFormatOfFile("a.txt"), nullptr);
  EXPECT_EQ(IEFormatOfFile("a"), nullptr);
}

TEST(ImageFilesTest, NoReaderLoadsNothingAndRaisesNothing)
{
  TIEBitmap image;
  image.Allocate(3, 2, ie24RGB);
  imgtest::Pattern(image);
  const auto before = imgtest::Pixels(image);
  for (const char* name : {"clip.mpg", "clip.mpeg", "clip.wmv", "x.eps", "x.pdf", "x.txt", "noext"}) {
    EXPECT_FALSE(LoadFromFile(TempPath(name), image)) << name;
    EXPECT_EQ(imgtest::Pixels(image), before);
  }
}

TEST(ImageFilesTest, NoWriterWritesNothing)
{
  TIEBitmap image;
  image.Allocate(3, 2, ie24RGB);
  for (const char* name : {"x.cur", "x.wmf", "x.emf", "x.nef", "x.avi", "x.txt", "noext"}) {
    EXPECT_FALSE(SaveToFile(TempPath(name), image)) << name;
    EXPECT_FALSE(fs::exists(TempPath(name))) << name;
  }
}

}  // namespace
