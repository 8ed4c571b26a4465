// BMP: files by ImageMagick, netpbm and Pillow in every header, depth and compression decode as
// those tools decode them; our files decode identically there; broken files fail cleanly.
#include "codecs/bmp/BmpCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

// Pillow's decoding as RGBA bytes.
std::vector<uint8_t> PillowRgba(const std::string& path)
{
  EXPECT_EQ(RunTool({PillowPython(), "-c",
                     "import sys\nfrom PIL import Image\n"
                     "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                     path, TempPath("pil.raw")}),
            0);
  return ReadFile(TempPath("pil.raw"));
}

// A 24-bit BITMAPINFOHEADER file turned top-down: rows reversed, height negative.
std::vector<uint8_t> TopDown(std::vector<uint8_t> bmp)
{
  const uint32_t offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (bmp[13] << 24);
  const int32_t w = bmp[18] | (bmp[19] << 8), h = bmp[22] | (bmp[23] << 8);
  const size_t row = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> pixels(bmp.begin() + offset, bmp.begin() + offset + row * h);
  for (int y = 0; y < h; ++y) std::copy_n(pixels.begin() + (h - 1 - y) * row, row, bmp.begin() + offset + y * row);
  const int32_t neg = -h;
  std::memcpy(&bmp[22], &neg, 4);
  return bmp;
}

TEST(BmpCodecTest, ReadsWhatOtherToolsWrite)
{
  const std::string ppm = TempPath("src.ppm"), pgm = TempPath("src.pgm"), pam = TempPath("src.pam");
  const std::string x = TempPath("x.bmp");
  WriteNetpbm(ppm, MakePicture(37, 21, 3));
  WriteNetpbm(pgm, MakePicture(37, 21, 1));
  WriteNetpbm(pam, MakePicture(37, 21, 4));
  const struct {
    const char* name;
    std::vector<std::string> make;
    TIEPixelKind kind;
    bool alpha;
    int bound = 0;        // 4- and 5-bit channels widen to 8 bits with a rounding that differs by tool
    bool source = false;  // compared with the source picture: Pillow cannot read the file and
                          // ImageMagick widens 4-bit channels without filling the low bits
  } cases[] = {
      {"V3 24-bit", {"convert", ppm, "bmp3:" + x}, ie24RGB, false},
      {"V5 24-bit", {"convert", ppm, "bmp:" + x}, ie24RGB, false},
      {"OS/2 1.x", {"convert", ppm, "bmp2:" + x}, ie24RGB, false},
      {"OS/2 1.x palette", {"sh", "-c", "pnmquant 50 \"$0\" | ppmtobmp -os2 > \"$1\"", ppm, x}, ie8p, false},
      {"8-bit palette", {"convert", ppm, "-colors", "200", "-type", "Palette", "bmp3:" + x}, ie8p, false},
      {"4-bit palette", {"sh", "-c", "pnmquant 16 \"$0\" | ppmtobmp -bpp 4 > \"$1\"", ppm, x}, ie8p, false},
      {"RLE8", {"convert", ppm, "-colors", "100", "-type", "Palette", "-compress", "RLE", "bmp3:" + x}, ie8p, false},
      {"1-bit", {"convert", pgm, "-monochrome", "bmp3:" + x}, ie1g, false},
      {"1-bit coloured", {"sh", "-c", "pnmquant 2 \"$0\" | ppmtobmp -bpp 1 > \"$1\"", ppm, x}, ie8p, false},
      {"8-bit grey",
       {PillowPython(), "-c", "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])", pgm, x},
       ie8g,
       false},
      {"RGB565", {"convert", ppm, "-define", "bmp:subtype=RGB565", x}, ie24RGB, false, 1},
      {"RGB555", {"convert", ppm, "-define", "bmp:subtype=RGB555", x}, ie24RGB, false, 1},
      {"32-bit alpha", {"convert", pam, x}, ie24RGB, true},
      {"ARGB4444", {"convert", pam, "-define", "bmp:subtype=ARGB4444", x}, ie24RGB, true, 17, true},
      {"Pillow 24-bit",
       {PillowPython(), "-c", "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])", ppm, x},
       ie24RGB,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(x);
    ASSERT_EQ(RunTool(c.make), 0);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(x, image));
    EXPECT_EQ(image.PixelKind(), c.kind);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    ASSERT_EQ(image.Width(), 37);
    ASSERT_EQ(image.Height(), 21);
    if (c.source) {
      TIEBitmap src;
      ToBitmap(ReadNetpbm(pam), src);
      EXPECT_LE(MaxDiff(Rgba8(image), Rgba8(src)), c.bound);
    } else {
      EXPECT_LE(MaxDiff(Rgba8(image), PillowRgba(x)), c.bound);
    }
  }

  // Top-down rows.
  ASSERT_EQ(RunTool({"convert", ppm, "bmp3:" + x}), 0);
  TIEBitmap bottomUp, topDown;
  ASSERT_TRUE(LoadFromFile(x, bottomUp));
  WriteFile(TempPath("td.bmp"), TopDown(ReadFile(x)));
  ASSERT_TRUE(LoadFromFile(TempPath("td.bmp"), topDown));
  EXPECT_EQ(Pixels(topDown), Pixels(bottomUp));
  EXPECT_EQ(MaxDiff(Rgba8(topDown), MagickRgba(TempPath("td.bmp"))), 0);

  // An OS/2 2.x header: the BITMAPINFOHEADER fields followed by 24 more bytes.
  ASSERT_EQ(RunTool({"convert", ppm, "-colors", "40", "-type", "Palette", "bmp3:" + x}), 0);
  std::vector<uint8_t> b = ReadFile(x);
  TIEBitmap v3, os2;
  ASSERT_TRUE(LoadFromFile(x, v3));
  b.insert(b.begin() + 14 + 40, 24, 0);
  b[14] = 64;
  uint32_t offset;
  std::memcpy(&offset, &b[10], 4);
  offset += 24;  // the pixels move on
  std::memcpy(&b[10], &offset, 4);
  WriteFile(TempPath("os2.bmp"), b);
  ASSERT_TRUE(LoadFromFile(TempPath("os2.bmp"), os2));
  EXPECT_EQ(os2.PixelKind(), ie8p);
  EXPECT_EQ(Rgba8(os2), Rgba8(v3));
  EXPECT_EQ(MaxDiff(Rgba8(os2), PillowRgba(TempPath("os2.bmp"))), 0);
}

// A BMP with a BITMAPINFOHEADER, a 16-entry palette (entry i = grey 16 i) and the given
// RLE data.
std::vector<uint8_t> RleFile(int bpp, int w, int h, const std::vector<uint8_t>& data)
{
  std::vector<uint8_t> b = {'B', 'M'};
  auto u16 = [&](int v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const int colours = 1 << bpp;
  const uint32_t offset = 14 + 40 + 4 * colours;
  u32(offset + static_cast<uint32_t>(data.size())), u32(0), u32(offset);
  u32(40), u32(w), u32(h), u16(1), u16(bpp), u32(bpp == 8 ? 1 : 2), u32(static_cast<uint32_t>(data.size()));
  u32(0), u32(0), u32(colours), u32(0);
  for (int i = 0; i < colours; ++i) u32(static_cast<uint32_t>((i * 16 % 256) * 0x010101));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(BmpCodecTest, RunLengthEncodings)
{
  // RLE8, 6 x 3, bottom row first: a run, a literal run, end of line; a move right and down;
  // end of bitmap (and two bytes of padding, without which ImageMagick fails). Skipped pixels
  // keep index 0.
  const std::vector<uint8_t> rle8 = {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1, 0, 0};
  WriteFile(TempPath("r8.bmp"), RleFile(8, 6, 3, rle8));
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(TempPath("r8.bmp"), image));
  ASSERT_EQ(image.PixelKind(), ie8p);
  const std::vector<uint8_t> expected8 = {0, 0, 9, 9, 0, 0,   // top row: after the move
                                          0, 0, 0, 0, 0, 0,   // middle row: skipped
                                          5, 5, 5, 1, 2, 3};  // bottom row
  EXPECT_EQ(Pixels(image), expected8);
  // ImageMagick, not Pillow: Pillow 9 drops the pixels after a move and the last of an odd
  // literal run of RLE4.
  EXPECT_EQ(MaxDiff(Rgba8(image), MagickRgba(TempPath("r8.bmp"))), 0);

  // RLE4, 5 x 2: a run of alternating nibbles, a literal run of 3 (padded), end of line, end.
  const std::vector<uint8_t> rle4 = {2, 0x12, 0, 3, 0x34, 0x50, 0, 0, 5, 0xAB, 0, 1};
  WriteFile(TempPath("r4.bmp"), RleFile(4, 5, 2, rle4));
  ASSERT_TRUE(LoadFromFile(TempPath("r4.bmp"), image));
  const std::vector<uint8_t> expected4 = {10, 11, 10, 11, 10, 1, 2, 3, 4, 5};
  EXPECT_EQ(Pixels(image), expected4);
  EXPECT_EQ(MaxDiff(Rgba8(image), MagickRgba(TempPath("r4.bmp"))), 0);
}

TEST(BmpCodecTest, WritesWhatOtherToolsRead)
{
  const struct {
    TIEPixelKind kind;
    int channels;
    int bpp;
  } cases[] = {{ie1g, 1, 1},     {ie8p, 3, 8},     {ie8g, 1, 8},   {ie24RGB, 3, 24},
               {ie24RGB, 4, 24}, {ieRGB48, 3, 24}, {ieCMYK, 3, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << IEPixelKindName(c.kind) << " " << c.channels);
    TIEBitmap image;
    ToBitmap(MakePicture(43, 17, c.channels), image);
    image.ConvertTo(c.kind);
    image.RemoveAlpha();  // BMP keeps no alpha
    const std::string path = TempPath("w.bmp");
    ASSERT_TRUE(SaveToFile(path, image));
    const std::vector<uint8_t> b = ReadFile(path);
    ASSERT_GT(b.size(), 30u);
    EXPECT_EQ(b[28], c.bpp);
    TIEBitmap back;
    ASSERT_TRUE(LoadFromFile(path, back));
    if (c.kind == ie1g || c.kind == ie8p || c.kind == ie8g || c.kind == ie24RGB) {
      EXPECT_EQ(back.PixelKind(), c.kind);
      EXPECT_EQ(Pixels(back), Pixels(image));
    }
    const std::vector<uint8_t> expected = c.kind == ieRGB48 || c.kind == ieCMYK ? Rgba8(back) : Rgba8(image);
    EXPECT_EQ(MaxDiff(MagickRgba(path), expected), 0);
    EXPECT_EQ(MaxDiff(PillowRgba(path), expected), 0);
    ASSERT_EQ(RunTool({"sh", "-c", "bmptopnm \"$0\" | ppmtoppm", path}, TempPath("n.ppm")), 0);
    EXPECT_EQ(MaxDiff(Rgba8(ReadNetpbm(TempPath("n.ppm"))), expected), 0);
  }
  // .dib and .rle are Windows bitmaps too.
  TIEBitmap image;
  ToBitmap(MakePicture(8, 8, 3), image);
  for (const char* name : {"a.dib", "a.RLE"}) {
    ASSERT_TRUE(SaveToFile(TempPath(name), image));
    EXPECT_EQ(ReadFile(TempPath(name))[0], 'B');
  }
}

TEST(BmpCodecTest, BrokenFilesFailCleanly)
{
  WriteNetpbm(TempPath("src.ppm"), MakePicture(37, 21, 3));
  for (const std::vector<std::string>& opts : std::vector<std::vector<std::string>>{
           {"bmp3:"}, {"-colors", "100", "-type", "Palette", "-compress", "RLE", "bmp3:"}, {"bmp2:"}}) {
    std::vector<std::string> make = {"convert", TempPath("src.ppm")};
    make.insert(make.end(), opts.begin(), opts.end() - 1);
    make.push_back(opts.back() + TempPath("whole.bmp"));
    ASSERT_EQ(RunTool(make), 0);
    const std::vector<uint8_t> whole = ReadFile(TempPath("whole.bmp"));
    ExpectCutsFail(whole, ".bmp", {0, 2, 20, 60, whole.size() / 2, whole.size() - 8});
  }
  WriteFile(TempPath("junk.bmp"), {'B', 'M', 1, 2, 3});
  EXPECT_NE(LoadError(TempPath("junk.bmp")), "");
  fs::copy_file(testutil::TestData("orientation/photos/Landscape_3.jpg"), TempPath("j.bmp"),
                fs::copy_options::overwrite_existing);
  // A JPEG under a BMP name is read by its content; the BMP reader itself refuses it.
  EXPECT_EQ(LoadError(TempPath("j.bmp")), "");
  TIEBitmap image;
  EXPECT_THROW(BmpCodec().Read(TempPath("j.bmp"), image, {}), EImageFileError);
}

TEST(BmpCodecTest, StatedSizeIsCheckedBeforeAllocating)
{
  WriteNetpbm(TempPath("src.ppm"), MakePicture(16, 16, 3));
  ASSERT_EQ(RunTool({"convert", TempPath("src.ppm"), "bmp3:" + TempPath("s.bmp")}), 0);
  std::vector<uint8_t> b = ReadFile(TempPath("s.bmp"));
  auto setSize = [&](int32_t w, int32_t h) {
    std::memcpy(&b[18], &w, 4);
    std::memcpy(&b[22], &h, 4);
    WriteFile(TempPath("big.bmp"), b);
    return LoadError(TempPath("big.bmp"));
  };
  EXPECT_NE(setSize(60000, 60000).find("too large"), std::string::npos);
  EXPECT_NE(setSize(60000, -60000).find("too large"), std::string::npos);
  EXPECT_NE(setSize(2000, 2000).find("truncated"), std::string::npos);
  EXPECT_NE(setSize(-16, 16), "");
  EXPECT_NE(setSize(16, INT32_MIN), "");
  // The last row's padding may be missing.
  ASSERT_EQ(RunTool({"convert", TempPath("src.ppm"), "-crop", "15x16+0+0", "bmp3:" + TempPath("odd.bmp")}), 0);
  b = ReadFile(TempPath("odd.bmp"));
  b.resize(b.size() - 3);  // 15 pixels: 45 bytes of pixels and 3 of padding in the last row
  WriteFile(TempPath("odd.bmp"), b);
  TIEBitmap image;
  EXPECT_TRUE(LoadFromFile(TempPath("odd.bmp"), image));
}

}  // namespace
