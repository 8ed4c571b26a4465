// Netpbm: plain and raw files by netpbm and ImageMagick, odd and 16-bit maxvals, comments;
// our files read back identically in those tools; broken files fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

// Copies the characters without a terminating zero, so an empty string gives an empty file.
std::vector<uint8_t> Text(const std::string& s)
{
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Every script converts the same 29 × 13 PPM, then our reader must report the expected kind and
// match ImageMagick's decode.
TEST(PnmCodecTest, ReadsWhatOtherToolsWrite)
{
  const std::string ppm = TempPath("src.ppm"), pgm = TempPath("src.pgm"), x = TempPath("x.pnm");
  WriteNetpbm(ppm, MakePicture(29, 13, 3));
  WriteNetpbm(pgm, MakePicture(29, 13, 1));
  // Shared ending of each script, sending its output to the path given as $1.
  const std::string out = "> \"$1\"";
  const struct {
    const char* name;
    std::string script;  // shell command reading $0 and writing $1
    const char* ext;
    TIEPixelKind kind;
  } cases[] = {
      {"P6", "cat \"$0\" " + out, ".ppm", ie24RGB},
      {"P3", "pnmtoplainpnm \"$0\" " + out, ".ppm", ie24RGB},
      {"P5", "ppmtopgm \"$0\" " + out, ".pgm", ie8g},
      {"P2", "ppmtopgm \"$0\" | pnmtoplainpnm " + out, ".pgm", ie8g},
      {"P4", "ppmtopgm \"$0\" | pamditherbw | pamtopnm " + out, ".pbm", ie1g},
      {"P1", "ppmtopgm \"$0\" | pamditherbw | pamtopnm | pnmtoplainpnm " + out, ".pbm", ie1g},
      {"P6 16-bit", "pamdepth 65535 \"$0\" " + out, ".ppm", ieRGB48},
      {"P5 16-bit", "ppmtopgm \"$0\" | pamdepth 65535 " + out, ".pgm", ie16g},
      {"P6 maxval 1000", "pamdepth 1000 \"$0\" " + out, ".ppm", ieRGB48},
      {"P5 maxval 15", "ppmtopgm \"$0\" | pamdepth 15 " + out, ".pgm", ie8g},
      {"P3 maxval 7", "pamdepth 7 \"$0\" | pnmtoplainpnm " + out, ".pxm", ie24RGB},
      {"ImageMagick P3", "convert \"$0\" -compress none ppm:\"$1\"", ".ppm", ie24RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = x + c.ext;
    // Under sh -c, the arguments after the script become $0 (the source PPM) and $1 (the output
    // path).
    ASSERT_EQ(RunTool({"sh", "-c", c.script, ppm, path}), 0);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(path, image));
    // The kind follows maxval: 15 and 7 still give 8-bit kinds, while 1000 gives RGB48.
    EXPECT_EQ(image.PixelKind(), c.kind);
    ASSERT_EQ(image.Width(), 29);
    // ImageMagick scales odd maxvals as we do, within rounding.
    EXPECT_LE(MaxDiff(Rgba8(image), MagickRgba(path)), 1);
  }
}

TEST(PnmCodecTest, SixteenBitSamplesAndScaling)
{
  // Big-endian samples, a comment in the header, white space of every kind.
  const std::vector<uint8_t> p5 = {'P',  '5', '\n', '#', ' ', 'x', '\n', '2',  '\t', '1',  '\r',
                                   '\n', '6', '5',  '5', '3', '5', '\n', 0x12, 0x34, 0xFF, 0xFE};
  WriteFile(TempPath("a.pgm"), p5);
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(TempPath("a.pgm"), image));
  ASSERT_EQ(image.PixelKind(), ie16g);
  uint16_t v[2];
  // The big-endian bytes 0x12, 0x34 must land as the native value 0x1234.
  std::memcpy(v, image.Row(0), 4);
  EXPECT_EQ(v[0], 0x1234);
  EXPECT_EQ(v[1], 0xFFFE);
  // maxval 1000 scales to 65535; a sample over maxval counts as maxval.
  WriteFile(TempPath("b.pgm"), Text("P2 3 1 1000 0 500 1200"));
  ASSERT_TRUE(LoadFromFile(TempPath("b.pgm"), image));
  std::memcpy(v, image.Row(0) + 2, 4);
  // 500 of maxval 1000 scales to 500 * 65535 / 1000 = 32767.5, which rounds up to 32768; 1200 is
  // clamped to 1000 and gives 65535.
  EXPECT_EQ(v[0], 32768);
  EXPECT_EQ(v[1], 65535);
  // Plain PBM bits need no separators; 1 is black.
  WriteFile(TempPath("c.pbm"), Text("P1\n# c\n5 2\n10101\n0 1 0 1 0"));
  ASSERT_TRUE(LoadFromFile(TempPath("c.pbm"), image));
  ASSERT_EQ(image.PixelKind(), ie1g);
  // Stored bits are the inverse of PBM's: "10101" becomes 01010 plus padding, 0x50, and "0 1 0 1
  // 0" becomes 0xA8.
  EXPECT_EQ(Pixels(image), std::vector<uint8_t>({0x50, 0xA8}));
}

TEST(PnmCodecTest, WritesByPixelKind)
{
  const struct {
    TIEPixelKind kind;
    int channels, maxval;
    const char* magic;
  } cases[] = {{ie1g, 1, 255, "P4\n"},    {ie8g, 1, 255, "P5\n"},      {ie16g, 1, 65535, "P5\n"},
               {ie24RGB, 3, 255, "P6\n"}, {ieRGB48, 3, 65535, "P6\n"}, {ie8p, 3, 255, "P6\n"},
               {ieCMYK, 3, 255, "P6\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(IEPixelKindName(c.kind));
    TIEBitmap image;
    ToBitmap(MakePicture(27, 11, c.channels, c.maxval), image);
    image.ConvertTo(c.kind);
    const std::string path = TempPath("w.ppm");
    ASSERT_TRUE(SaveToFile(path, image));
    const std::vector<uint8_t> b = ReadFile(path);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 3), c.magic);
    TIEBitmap back;
    ASSERT_TRUE(LoadFromFile(path, back));
    // ie8p and CMYK are written as plain RGB, so only their RGBA rendering is compared, not the
    // raw bytes.
    if (c.kind != ie8p && c.kind != ieCMYK) {
      EXPECT_EQ(Pixels(back), Pixels(image));
    }
    EXPECT_EQ(MaxDiff(Rgba8(back), Rgba8(image)), 0);
    // netpbm's own reading, at full depth.
    ASSERT_EQ(RunTool({"sh", "-c", "pamtopam < \"$0\"", path}, TempPath("n.pam")), 0);
    const TNetpbm n = ReadNetpbm(TempPath("n.pam"));
    // PBM has no maxval field, so netpbm reports 1 for ie1g.
    EXPECT_EQ(n.maxval, c.kind == ie1g ? 1 : c.maxval);
    EXPECT_EQ(MaxDiff(Rgba8(n), Rgba8(image)), 0);
    // ImageMagick rounds 16-bit samples to 8 bits where Rgba8 takes the high byte.
    EXPECT_LE(MaxDiff(MagickRgba(path), Rgba8(image)), c.maxval > 255 ? 1 : 0);
  }
}

TEST(PnmCodecTest, BrokenFilesFailCleanly)
{
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty.ppm", ""},
      {"magic.ppm", "P9 1 1 255 a"},
      {"notnetpbm.ppm", "GIF89a"},
      {"short.ppm", "P6 2 2 255\nabcdefghij"},
      {"noheadend.ppm", "P6 2 2"},
      {"maxval0.pgm", "P5 1 1 0\nx"},
      {"maxvalbig.pgm", "P5 1 1 65536\nxx"},
      {"noseparator.pgm", "P5 1 1 255#c\nx"},
      {"plainshort.pgm", "P2 2 2 255 1 2 3"},
      {"plainbad.pgm", "P2 2 1 255 1 x"},
      {"pbmbad.pbm", "P1 2 1 12"},
      {"negative.ppm", "P6 -2 2 255\n"},
      {"huge.ppm", "P6 60000 60000 255\nxyz"},
      {"stated.ppm", "P6 2000 2000 255\nxyz"},
      {"overflow.ppm", "P6 99999999999 1 255\nxyz"},
  };
  for (const auto& c : cases) {
    WriteFile(TempPath(c.name), Text(c.content));
    // rfind with position 0 matches only at the start, so the message must begin with the path and
    // ": ".
    EXPECT_EQ(LoadError(TempPath(c.name)).rfind(TempPath(c.name) + ": ", 0), 0u) << c.name;
  }
  // 60000 × 60000 × 3 is 10.8e9 bytes, refused as too large; 2000 × 2000 × 3 is 12,000,000 bytes,
  // but only 3 follow, so it is reported as truncated.
  EXPECT_NE(LoadError(TempPath("huge.ppm")).find("too large"), std::string::npos);
  EXPECT_NE(LoadError(TempPath("stated.ppm")).find("truncated"), std::string::npos);
}

}  // namespace
