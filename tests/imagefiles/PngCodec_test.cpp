// PNG: the whole PngSuite decodes to the independent references; our files decode identically
// in ImageMagick and netpbm and carry the PNG type of the pixel kind; broken files fail cleanly.
#include "codecs/png/PngCodec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

const std::string kSuite = "formats/png/pngsuite/";

// Drops the alpha bytes of an RGBA array.
std::vector<uint8_t> WithoutAlpha(std::vector<uint8_t> rgba)
{
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

TEST(PngCodecTest, PngSuiteMatchesTheReferences)
{
  int checked = 0;
  for (const auto& e : fs::directory_iterator(testutil::TestData(kSuite))) {
    const std::string name = e.path().filename().string();
    const std::string refBase = testutil::TestData("formats/ref/png__pngsuite__" + name);
    const bool pam = fs::exists(refBase + ".pam");
    if (!pam && !fs::exists(refBase + ".ppm")) continue;
    SCOPED_TRACE(name);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(e.path().string(), image));
    const TNetpbm ref = ReadNetpbm(refBase + (pam ? ".pam" : ".ppm"));
    ASSERT_EQ(image.Width(), ref.width);
    ASSERT_EQ(image.Height(), ref.height);
    std::vector<uint8_t> ours = Rgba8(image);
    if (!pam) ours = WithoutAlpha(ours);
    // 16-bit samples are compared by their high byte; the references may round instead.
    const int bound = name.find("16") != std::string::npos ? 1 : 0;
    EXPECT_LE(MaxDiff(ours, Rgba8(ref)), bound);
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

TEST(PngCodecTest, PixelKindFollowsThePngType)
{
  const struct {
    const char* file;
    TIEPixelKind kind;
    bool alpha;
  } cases[] = {
      {"basn0g01.png", ie1g, false},    {"basn0g02.png", ie8g, false},   {"basn0g04.png", ie8g, false},
      {"basn0g08.png", ie8g, false},    {"basn0g16.png", ie16g, false},  {"basn2c08.png", ie24RGB, false},
      {"basn2c16.png", ieRGB48, false}, {"basn3p01.png", ie8p, false},   {"basn3p02.png", ie8p, false},
      {"basn3p04.png", ie8p, false},    {"basn3p08.png", ie8p, false},   {"basn4a08.png", ie8g, true},
      {"basn4a16.png", ie16g, true},    {"basn6a08.png", ie24RGB, true}, {"basn6a16.png", ieRGB48, true},
      {"tbbn0g04.png", ie8g, true},     {"tbrn2c08.png", ie24RGB, true}, {"tbbn3p08.png", ie8p, true},
      {"basi6a16.png", ieRGB48, true},  {"tbwn0g16.png", ie16g, true},   {"s01i3p01.png", ie8p, false},
  };
  for (const auto& c : cases) {
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(testutil::TestData(kSuite + c.file), image)) << c.file;
    EXPECT_EQ(image.PixelKind(), c.kind) << c.file;
    EXPECT_EQ(image.HasAlpha(), c.alpha) << c.file;
  }
}

TEST(PngCodecTest, BrokenFilesFailCleanly)
{
  for (const auto& e : fs::directory_iterator(testutil::TestData("malformed/pngsuite"))) {
    const std::string msg = LoadError(e.path().string());
    EXPECT_EQ(msg.rfind(e.path().string() + ": ", 0), 0u) << e.path().filename() << " gave \"" << msg << "\"";
  }
  // Cut at several places, including inside the header and the image data.
  const std::vector<uint8_t> whole = ReadFile(testutil::TestData(kSuite + "basi6a08.png"));
  ExpectCutsFail(whole, ".png", {0, 7, 20, 40, whole.size() / 2, whole.size() - 20});
  // A JPEG named .png is read by its content; the PNG reader itself refuses it.
  fs::copy_file(testutil::TestData("orientation/photos/Landscape_3.jpg"), TempPath("x.png"),
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(LoadError(TempPath("x.png")), "");
  TIEBitmap image;
  EXPECT_THROW(PngCodec().Read(TempPath("x.png"), image, {}), EImageFileError);
}

TEST(PngCodecTest, StatedSizeIsCheckedBeforeAllocating)
{
  // A valid IHDR (with its CRC recomputed by Pillow) for 60000 x 60000, and one for a picture
  // the file is far too small to hold.
  const std::string py =
      "import sys, zlib, struct\n"
      "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
      "ihdr = struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)\n"
      "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
      "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', "
      "zlib.compress(b'\\0' * 100)) + chunk(b'IEND', b''))\n";
  const std::string path = TempPath("big.png");
  ASSERT_EQ(RunTool({PillowPython(), "-c", py, path, "60000", "60000"}), 0);
  EXPECT_NE(LoadError(path).find("too large"), std::string::npos);
  ASSERT_EQ(RunTool({PillowPython(), "-c", py, path, "20000", "20000"}), 0);
  EXPECT_NE(LoadError(path).find("truncated"), std::string::npos);
}

// Bit depth and colour type from the IHDR of a PNG file.
std::pair<int, int> PngType(const std::string& path)
{
  const std::vector<uint8_t> b = ReadFile(path);
  return b.size() > 26 ? std::make_pair(int(b[24]), int(b[25])) : std::make_pair(-1, -1);
}

TEST(PngCodecTest, WritesEveryKindLosslessly)
{
  const struct {
    TIEPixelKind kind;
    bool alpha;
    int depth, colorType;
  } cases[] = {
      {ie1g, false, 1, 0},    {ie8p, false, 8, 3},     {ie8g, false, 8, 0},   {ie16g, false, 16, 0},
      {ie24RGB, false, 8, 2}, {ieRGB48, false, 16, 2}, {ie8g, true, 8, 4},    {ie16g, true, 16, 4},
      {ie24RGB, true, 8, 6},  {ieRGB48, true, 16, 6},  {ieCMYK, false, 8, 2}, {ie8p, true, 8, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << IEPixelKindName(c.kind) << (c.alpha ? " with alpha" : ""));
    const bool wide = c.kind == ie16g || c.kind == ieRGB48;
    TIEBitmap image;
    ToBitmap(MakePicture(37, 23, (c.kind == ie8g || c.kind == ie16g ? 1 : 3) + (c.alpha ? 1 : 0), wide ? 65535 : 255),
             image);
    image.ConvertTo(c.kind);
    const std::string path = TempPath("w.png");
    ASSERT_TRUE(SaveToFile(path, image));
    EXPECT_EQ(PngType(path), std::make_pair(c.depth, c.colorType));

    // ImageMagick's decoding, at the file's own depth.
    const std::string ref = TempPath("ref.pam");
    ASSERT_EQ(RunTool({"convert", path, "-depth", wide ? "16" : "8", "pam:" + ref}), 0);
    const TNetpbm got = ReadNetpbm(ref);
    EXPECT_EQ(MaxDiff(Rgba8(got), Rgba8(image)), 0);
    if (wide) {
      // Every 16-bit sample survives, not only the high byte.
      TIEBitmap back;
      ASSERT_TRUE(LoadFromFile(path, back));
      EXPECT_EQ(Pixels(back), Pixels(image));
      EXPECT_EQ(got.maxval, 65535);
      const std::vector<uint8_t> px = Pixels(image);
      const int step = c.kind == ie16g ? 1 : 3;
      for (size_t i = 0; i < 10; ++i) {
        const uint16_t v = static_cast<uint16_t>(px[2 * i] | (px[2 * i + 1] << 8));
        const size_t pixel = i / step, channel = i % step;
        EXPECT_EQ(got.samples[pixel * got.channels + channel], v);
      }
    }
  }
}

TEST(PngCodecTest, NetpbmToolsAgree)
{
  const TNetpbm pic = MakePicture(41, 19, 3);
  WriteNetpbm(TempPath("src.ppm"), pic);
  ASSERT_EQ(RunTool({"pnmtopng", TempPath("src.ppm")}, TempPath("n.png")), 0);
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(TempPath("n.png"), image));
  EXPECT_EQ(MaxDiff(Rgba8(image), Rgba8(pic)), 0);
  ASSERT_TRUE(SaveToFile(TempPath("ours.png"), image));
  ASSERT_EQ(RunTool({"pngtopam", TempPath("ours.png")}, TempPath("back.ppm")), 0);
  EXPECT_EQ(MaxDiff(Rgba8(ReadNetpbm(TempPath("back.ppm"))), Rgba8(pic)), 0);
}

TEST(PngCodecTest, InterlacedFilesInTemporaryFileStorage)
{
  // A picture kept in a temporary file is decoded row by row through all seven passes.
  TIEBitmap image;
  image.SetFileThreshold(0);
  ASSERT_TRUE(LoadFromFile(testutil::TestData(kSuite + "basi6a08.png"), image));
  EXPECT_EQ(image.Location(), ieInTempFile);
  const TNetpbm ref = ReadNetpbm(testutil::TestData("formats/ref/png__pngsuite__basi6a08.png.pam"));
  EXPECT_EQ(MaxDiff(Rgba8(image), Rgba8(ref)), 0);
}

}  // namespace
