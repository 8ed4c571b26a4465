// TIFF: files made by ImageMagick and libtiff's tools in every layout and compression decode as
// ImageMagick decodes them; our files decode identically there; the Orientation tag; broken
// files fail cleanly.
#include "codecs/tiff/TiffCodec.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

struct Sources {
  std::string ppm = TempPath("src.ppm"), pgm = TempPath("src.pgm"), pam = TempPath("src.pam"),
              ppm16 = TempPath("src16.ppm"), pam16 = TempPath("src16.pam"), base = TempPath("base.tif");
  Sources()
  {
    WriteNetpbm(ppm, MakePicture(70, 45, 3));
    WriteNetpbm(pgm, MakePicture(70, 45, 1));
    WriteNetpbm(pam, MakePicture(70, 45, 4));
    WriteNetpbm(ppm16, MakePicture(70, 45, 3, 65535));
    WriteNetpbm(pam16, MakePicture(70, 45, 4, 65535));
    EXPECT_EQ(RunTool({"convert", ppm, "-compress", "none", base}), 0);
  }
};

TEST(TiffCodecTest, ReadsWhatOtherToolsWrite)
{
  const Sources s;
  const std::string x = TempPath("x.tif");
  const struct {
    const char* name;
    std::vector<std::string> make;
    TIEPixelKind kind;
    bool alpha;
    int bound;  // rounding of 16-bit samples and of lossy compressions differs between decoders
  } cases[] = {
      {"none", {"tiffcp", s.base, x}, ie24RGB, false, 0},
      {"LZW predictor", {"tiffcp", "-c", "lzw:2", s.base, x}, ie24RGB, false, 0},
      {"Deflate", {"tiffcp", "-c", "zip", s.base, x}, ie24RGB, false, 0},
      {"PackBits", {"tiffcp", "-c", "packbits", s.base, x}, ie24RGB, false, 0},
      {"JPEG YCbCr", {"tiffcp", "-c", "jpeg", "-r", "16", s.base, x}, ie24RGB, false, 2},
      {"one row per strip", {"tiffcp", "-r", "1", "-c", "lzw", s.base, x}, ie24RGB, false, 0},
      {"tiles", {"tiffcp", "-t", "-w", "32", "-l", "16", "-c", "zip", s.base, x}, ie24RGB, false, 0},
      {"separate planes", {"tiffcp", "-p", "separate", "-r", "7", s.base, x}, ie24RGB, false, 0},
      {"separate tiles", {"tiffcp", "-p", "separate", "-t", "-w", "16", "-l", "16", s.base, x}, ie24RGB, false, 0},
      {"grey 8", {"convert", s.pgm, "-depth", "8", x}, ie8g, false, 0},
      {"grey 16", {"convert", s.pgm, "-depth", "16", x}, ie16g, false, 0},
      {"grey min-is-white", {"convert", s.pgm, "-define", "quantum:polarity=min-is-white", x}, ie8g, false, 0},
      {"grey 4-bit", {"convert", s.pgm, "-depth", "4", x}, ie8g, false, 0},
      {"bilevel G4", {"convert", s.pgm, "-threshold", "50%", "-monochrome", "-compress", "Group4", x}, ie1g, false, 0},
      {"bilevel G3", {"convert", s.pgm, "-threshold", "50%", "-monochrome", "-compress", "Fax", x}, ie1g, false, 0},
      {"bilevel none", {"convert", s.pgm, "-threshold", "50%", "-depth", "1", "-compress", "none", x}, ie1g, false, 0},
      {"palette 4-bit", {"convert", s.ppm, "-colors", "16", "-type", "Palette", x}, ie8p, false, 1},
      {"palette 8-bit", {"convert", s.ppm, "-colors", "200", "-type", "Palette", x}, ie8p, false, 1},
      {"RGB 16", {"convert", s.ppm16, x}, ieRGB48, false, 1},
      {"RGBA", {"convert", s.pam, "-depth", "8", x}, ie24RGB, true, 0},
      {"RGBA 16", {"convert", s.pam16, x}, ieRGB48, true, 1},
      {"RGBA associated", {"convert", s.pam, "-depth", "8", "-define", "tiff:alpha=associated", x}, ie24RGB, true, 1},
      {"CMYK LZW", {"convert", s.ppm, "-depth", "8", "-colorspace", "CMYK", "-compress", "lzw", x}, ieCMYK, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(x);
    ASSERT_EQ(RunTool(c.make), 0);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(x, image));
    EXPECT_EQ(image.PixelKind(), c.kind);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    ASSERT_EQ(image.Width(), 70);
    ASSERT_EQ(image.Height(), 45);
    if (c.kind == ieCMYK) {
      // The ink values as ImageMagick reads them.
      ASSERT_EQ(RunTool({"convert", x, "-depth", "8", "cmyk:" + TempPath("ink.raw")}), 0);
      EXPECT_EQ(Pixels(image), ReadFile(TempPath("ink.raw")));
      continue;
    }
    EXPECT_LE(MaxDiff(Rgba8(image), MagickRgba(x)), c.bound);
  }
}

TEST(TiffCodecTest, OrientationTagTurnsThePicture)
{
  const Sources s;
  const std::string x = TempPath("o.tif");
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    fs::copy_file(s.base, x, fs::copy_options::overwrite_existing);
    ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(o), x}), 0);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(x, image));
    EXPECT_EQ(image.Width(), o >= 5 ? 45 : 70);
    // ImageMagick's auto-orient turns the picture the same way.
    ASSERT_EQ(RunTool({"convert", x, "-auto-orient", "-depth", "8", "pam:" + TempPath("ref.pam")}), 0);
    EXPECT_EQ(MaxDiff(Rgba8(image), Rgba8(ReadNetpbm(TempPath("ref.pam")))), 0);
  }
}

// Field values of tiffinfo's report.
std::string TiffInfo(const std::string& path)
{
  EXPECT_EQ(RunTool({"tiffinfo", path}, TempPath("info.txt")), 0);
  const auto b = ReadFile(TempPath("info.txt"));
  return std::string(b.begin(), b.end());
}

TEST(TiffCodecTest, ThroughLibtiffRgbaInterface)
{
  // Uncompressed YCbCr (from Pillow) takes libtiff's RGBA interface. ImageMagick 6 decodes these
  // files wrongly, so the plain RGB file of the same picture is the reference: Pillow's YCbCr
  // loses up to 2 levels.
  const Sources s;
  const std::string ycc = TempPath("ycc.tif"), x = TempPath("o.tif");
  ASSERT_EQ(RunTool({PillowPython(), "-c",
                     "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('YCbCr').save(sys.argv[2])",
                     s.ppm, ycc}),
            0);
  ASSERT_NE(TiffInfo(ycc).find("YCbCr"), std::string::npos);
  // The interface must not turn the picture itself: every tag value gives what it gives for the
  // plain RGB file.
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    TIEBitmap viaRgba, plain;
    fs::copy_file(ycc, x, fs::copy_options::overwrite_existing);
    ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(o), x}), 0);
    ASSERT_TRUE(LoadFromFile(x, viaRgba));
    EXPECT_EQ(viaRgba.PixelKind(), ie24RGB);
    fs::copy_file(s.base, x, fs::copy_options::overwrite_existing);
    ASSERT_EQ(RunTool({"tiffset", "-s", "274", std::to_string(o), x}), 0);
    ASSERT_TRUE(LoadFromFile(x, plain));
    EXPECT_LE(MaxDiff(Rgba8(viaRgba), Rgba8(plain)), 2);
  }
}

TEST(TiffCodecTest, WritesEveryKindLosslessly)
{
  const struct {
    TIEPixelKind kind;
    bool alpha;
    const char* expect;  // in tiffinfo's report
  } cases[] = {
      {ie1g, false, "CCITT Group 4"},    {ie8p, false, "palette"},         {ie8g, false, "min-is-black"},
      {ie16g, false, "Bits/Sample: 16"}, {ie24RGB, false, "LZW"},          {ieRGB48, false, "Bits/Sample: 16"},
      {ieCMYK, false, "separated"},      {ie24RGB, true, "unassoc-alpha"}, {ie8g, true, "unassoc-alpha"},
      {ieRGB48, true, "unassoc-alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << IEPixelKindName(c.kind) << (c.alpha ? " with alpha" : ""));
    const bool wide = c.kind == ie16g || c.kind == ieRGB48;
    TIEBitmap image;
    ToBitmap(MakePicture(45, 31, (c.kind == ie8g || c.kind == ie16g ? 1 : 3) + (c.alpha ? 1 : 0), wide ? 65535 : 255),
             image);
    image.ConvertTo(c.kind);
    const std::string path = TempPath("w.tif");
    ASSERT_TRUE(SaveToFile(path, image));
    EXPECT_NE(TiffInfo(path).find(c.expect), std::string::npos);
    TIEBitmap back;
    ASSERT_TRUE(LoadFromFile(path, back));
    EXPECT_EQ(back.PixelKind(), c.kind);
    EXPECT_EQ(Pixels(back), Pixels(image));
    if (c.kind == ieCMYK) {
      ASSERT_EQ(RunTool({"convert", path, "-depth", "8", "cmyk:" + TempPath("ink.raw")}), 0);
      EXPECT_EQ(Pixels(image), ReadFile(TempPath("ink.raw")));
    } else {
      // ImageMagick rounds 16-bit samples to 8 bits where Rgba8 takes the high byte.
      EXPECT_LE(MaxDiff(MagickRgba(path), Rgba8(image)), wide ? 1 : 0);
    }
  }
  // Pillow reads the common colour file too.
  TIEBitmap image;
  ToBitmap(MakePicture(45, 31, 3), image);
  ASSERT_TRUE(SaveToFile(TempPath("p.tif"), image));
  EXPECT_EQ(RunTool({PillowPython(), "-c",
                     "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nim.load()\n"
                     "open(sys.argv[2],'wb').write(im.convert('RGB').tobytes())",
                     TempPath("p.tif"), TempPath("p.raw")}),
            0);
  std::vector<uint8_t> rgb;
  const auto rgba = Rgba8(image);
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  EXPECT_EQ(ReadFile(TempPath("p.raw")), rgb);
}

TEST(TiffCodecTest, FaxExtensionsAreTiff)
{
  TIEBitmap image;
  ToBitmap(MakePicture(40, 20, 1), image);
  image.ConvertTo(ie1g);
  for (const char* name : {"a.fax", "a.g3n", "a.G3F", "a.xif", "a.tiff"}) {
    ASSERT_TRUE(SaveToFile(TempPath(name), image)) << name;
    EXPECT_NE(TiffInfo(TempPath(name)).find("CCITT Group 4"), std::string::npos) << name;
    TIEBitmap back;
    ASSERT_TRUE(LoadFromFile(TempPath(name), back));
    EXPECT_EQ(Pixels(back), Pixels(image));
  }
}

TEST(TiffCodecTest, BrokenFilesFailCleanly)
{
  const Sources s;
  const std::string x = TempPath("whole.tif");
  const std::vector<std::vector<std::string>> makers = {
      {"tiffcp", "-c", "none", s.base, x},
      {"tiffcp", "-c", "lzw", s.base, x},
      {"tiffcp", "-c", "jpeg", "-r", "16", s.base, x},
      {"tiffcp", "-c", "zip", "-t", "-w", "16", "-l", "16", s.base, x},
      {"convert", s.pgm, "-threshold", "50%", "-monochrome", "-compress", "Group4", x},
  };
  for (const auto& make : makers) {
    SCOPED_TRACE(make[2]);
    fs::remove(x);
    ASSERT_EQ(RunTool(make), 0);
    // The pixels come first in these files, so these cuts lose picture data.
    const std::vector<uint8_t> whole = ReadFile(x);
    ExpectCutsFail(whole, ".tif", {0, 3, 8, whole.size() / 3, whole.size() / 2});
  }
  // A PNG named .tif is read by its content; the TIFF reader itself refuses it.
  ASSERT_EQ(RunTool({"convert", s.ppm, TempPath("p.png")}), 0);
  fs::copy_file(TempPath("p.png"), TempPath("p.tif"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(LoadError(TempPath("p.tif")), "");
  TIEBitmap image;
  EXPECT_THROW(TiffCodec().Read(TempPath("p.tif"), image, {}), EImageFileError);
}

TEST(TiffCodecTest, StatedSizeIsCheckedBeforeAllocating)
{
  const Sources s;
  const std::string x = TempPath("big.tif");
  for (const auto& [w, h, what] :
       {std::tuple{"60000", "60000", "too large"}, std::tuple{"20000", "20000", "truncated"}}) {
    fs::copy_file(s.base, x, fs::copy_options::overwrite_existing);
    ASSERT_EQ(RunTool({"tiffset", "-s", "256", w, x}), 0);
    ASSERT_EQ(RunTool({"tiffset", "-s", "257", h, x}), 0);
    EXPECT_NE(LoadError(x).find(what), std::string::npos) << w;
  }
  // Tiles of 65520 x 65520 pixels for a small picture are refused before their buffer is made.
  ASSERT_EQ(RunTool({"tiffcp", "-t", "-w", "16", "-l", "16", s.base, x}), 0);
  ASSERT_EQ(RunTool({"tiffset", "-s", "322", "65520", x}), 0);
  ASSERT_EQ(RunTool({"tiffset", "-s", "323", "65520", x}), 0);
  EXPECT_NE(LoadError(x).find("bad tile size"), std::string::npos);
}

}  // namespace

// Separate planes in one strip each: the reader holds the picture once, not again in a strip
// and a band of raw samples. A child process reads the file; its peak memory is measured.
TEST(TiffCodecTest, SeparatePlanesInOneStripAreNotBufferedWhole)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the reader's";
#else
  const std::string path = testutil::TestData("crashers/tiff/separate-planes-one-strip.tif");
  auto peakKiB = [&](bool read) {
    const pid_t child = ::fork();
    if (child == 0) {
      TIEBitmap image;
      if (read) {
        try {
          LoadFromFile(path, image);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(image.Width() == 3000 && image.Height() == 3000 ? 0 : 3);
      }
      image.Allocate(3000, 3000, ie24RGB);
      for (int y = 0; y < 3000; ++y) std::memset(image.Row(y), 1, 9000);
      ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return usage.ru_maxrss;
  };
  const long picture = peakKiB(false);  // the picture alone, filled
  const long reading = peakKiB(true);
  // Before, a strip of one plane (9 MB) and a band of the whole picture (27 MB) came on top.
  EXPECT_LT(reading, picture + 8 * 1024) << "reading took " << reading << " KiB, the picture alone " << picture;
#endif
}
