// GIF: files by ImageMagick, netpbm and Pillow decode as ImageMagick decodes them; our files
// decode identically in those tools; transparency; broken files fail cleanly.
#include "codecs/gif/GifCodec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

// Alpha 0 or 255 from the source's alpha, colours of transparent pixels ignored.
std::vector<uint8_t> Clear(std::vector<uint8_t> rgba)
{
  // Steps over RGBA quadruples, four bytes per pixel. A pixel with alpha 0 gets red, green and
  // blue set to 0, so decoders that leave different colours under transparency still compare
  // equal. Alpha is left as it is, and the size must be a multiple of four.
  for (size_t i = 0; i < rgba.size(); i += 4)
    if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
  return rgba;
}

// In each case an outside tool turns a 61 x 33 source into x.gif. Our decoder must then match
// ImageMagick's decoding of frame 0 exactly, once Clear has zeroed the transparent colours.
TEST(GifCodecTest, ReadsWhatOtherToolsWrite)
{
  // The four-channel pam feeds the transparent ImageMagick case, and the one-channel ppm2 is the
  // second frame of the animation case.
  const std::string ppm = TempPath("src.ppm"), pam = TempPath("src.pam"), ppm2 = TempPath("two.ppm");
  const std::string x = TempPath("x.gif");
  WriteNetpbm(ppm, MakePicture(61, 33, 3));
  WriteNetpbm(pam, MakePicture(61, 33, 4));
  WriteNetpbm(ppm2, MakePicture(61, 33, 1));
  const std::string py = PillowPython();
  const struct {
    const char* name;
    std::vector<std::string> make;
    bool alpha;
  } cases[] = {
      {"ImageMagick", {"convert", ppm, "-colors", "64", x}, false},
      {"ImageMagick interlaced", {"convert", ppm, "-colors", "200", "-interlace", "GIF", x}, false},
      {"ImageMagick transparent", {"convert", pam, "-channel", "A", "-threshold", "50%", "+channel", x}, true},
      {"ImageMagick animation", {"convert", "-delay", "10", ppm, ppm2, x}, false},
      {"Pillow",
       {py, "-c", "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])", ppm, x},
       false},
      {"netpbm", {"sh", "-c", "pnmquant 100 \"$0\" | pamtogif > \"$1\"", ppm, x}, false},
      {"netpbm transparent",
       {"sh", "-c", "pnmquant 20 \"$0\" | pamtogif -transparent=rgb:00/00/00 > \"$1\"", ppm, x},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing x first means a tool that fails without writing cannot leave the previous case's
    // file behind to be loaded.
    fs::remove(x);
    ASSERT_EQ(RunTool(c.make), 0);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(x, image));
    EXPECT_EQ(image.PixelKind(), ie8p);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    EXPECT_EQ(image.Width(), 61);
    // The "[0]" suffix makes ImageMagick read only the first frame, which is the frame the loader
    // must return for the two-frame animation.
    EXPECT_EQ(MaxDiff(Clear(Rgba8(image)), Clear(MagickRgba(x + "[0]"))), 0);
  }
}

// -page puts a 10 x 6 frame at offset (5, 7) on a 40 x 30 screen. The loaded picture must be the
// whole screen, with the frame's pixels at that offset; only the frame's area is compared.
TEST(GifCodecTest, FrameSitsOnItsScreen)
{
  const std::string ppm = TempPath("small.ppm"), x = TempPath("framed.gif");
  WriteNetpbm(ppm, MakePicture(10, 6, 3));
  ASSERT_EQ(RunTool({"convert", ppm, "-colors", "16", "-page", "40x30+5+7", x}), 0);
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(x, image));
  ASSERT_EQ(image.Width(), 40);
  ASSERT_EQ(image.Height(), 30);
  ASSERT_EQ(RunTool({"convert", x + "[0]", "+repage", "-depth", "8", "pam:" + TempPath("f.pam")}), 0);
  const std::vector<uint8_t> frame = Rgba8(ReadNetpbm(TempPath("f.pam"))), all = Rgba8(image);
  // Frame pixel (0, 0) is compared with screen pixel (5, 7), whose first byte is at ((7 * 40) + 5)
  // * 4 = 1140.
  for (int y = 0; y < 6; ++y)
    for (int x0 = 0; x0 < 10; ++x0)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(all[((y + 7) * 40 + x0 + 5) * 4 + c], frame[(y * 10 + x0) * 4 + c]) << x0 << "," << y;
}

// Each case converts a 53 x 29 picture with the given channel count to one pixel kind and saves it
// as GIF. The file is then checked against ImageMagick, netpbm and the source itself.
TEST(GifCodecTest, WritesWhatOtherToolsRead)
{
  const struct {
    TIEPixelKind kind;
    int channels;
  } cases[] = {{ie8p, 3}, {ie1g, 1}, {ie8g, 1}, {ie24RGB, 3}, {ie24RGB, 4}, {ieRGB48, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << IEPixelKindName(c.kind) << " " << c.channels);
    TIEBitmap image;
    ToBitmap(MakePicture(53, 29, c.channels), image);
    image.ConvertTo(c.kind);
    const std::string path = TempPath("w.gif");
    ASSERT_TRUE(SaveToFile(path, image));
    TIEBitmap back;
    ASSERT_TRUE(LoadFromFile(path, back));
    // Whatever kind was saved, a GIF reads back as 8-bit palette.
    ASSERT_EQ(back.PixelKind(), ie8p);
    const std::vector<uint8_t> ours = Rgba8(back), magick = MagickRgba(path + "[0]");
    EXPECT_EQ(MaxDiff(Clear(ours), Clear(magick)), 0);
    ASSERT_EQ(RunTool({"sh", "-c", "giftopnm \"$0\" | ppmtoppm", path}, TempPath("n.ppm")), 0);
    // With four channels the largest difference must be exactly 255, which our transparent pixels
    // supply against netpbm's output; every other case must match exactly.
    EXPECT_EQ(MaxDiff(Rgba8(ReadNetpbm(TempPath("n.ppm"))), Clear(ours)), c.channels == 4 ? 255 : 0);
    // Lossless where 256 colours suffice; for quantised pictures about as close as ImageMagick's
    // and Pillow's undithered 256 colours (3.5 and 3.1 on this picture).
    const std::vector<uint8_t> src = Rgba8(image);
    // sum totals the absolute colour error over the source's opaque pixels. A source alpha below
    // 128 counts as transparent, and our alpha must then be exactly 0, and nonzero otherwise.
    double sum = 0;
    int alphaWrong = 0;
    for (size_t i = 0; i < src.size(); i += 4) {
      const bool clear = src[i + 3] < 128;
      if ((ours[i + 3] == 0) != clear) ++alphaWrong;
      if (!clear)
        for (int k = 0; k < 3; ++k) sum += std::abs(int(ours[i + k]) - int(src[i + k]));
    }
    EXPECT_EQ(alphaWrong, 0);
    // Kinds with at most 256 colours must survive exactly. The others must average under 3.6 per
    // channel, which for 53 x 29 means sum / 4611.
    if (c.kind == ie8p || c.kind == ie8g || c.kind == ie1g)
      EXPECT_EQ(sum, 0);
    else
      EXPECT_LT(sum / (src.size() / 4 * 3), 3.6);
  }
}

TEST(GifCodecTest, BrokenFilesFailCleanly)
{
  WriteNetpbm(TempPath("src.ppm"), MakePicture(61, 33, 3));
  // A plain file and an interlaced file are each cut at six points, from empty to four bytes short
  // of the end, and every cut must fail.
  for (const char* interlace : {"None", "GIF"}) {
    const std::string x = TempPath("whole.gif");
    ASSERT_EQ(RunTool({"convert", TempPath("src.ppm"), "-interlace", interlace, x}), 0);
    const std::vector<uint8_t> whole = ReadFile(x);
    ExpectCutsFail(whole, ".gif", {0, 5, 13, 400, whole.size() / 2, whole.size() - 4});
  }
  WriteFile(TempPath("junk.gif"), {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3});
  EXPECT_NE(LoadError(TempPath("junk.gif")), "");
  fs::copy_file(testutil::TestData("orientation/photos/Landscape_3.jpg"), TempPath("j.gif"),
                fs::copy_options::overwrite_existing);
  // A JPEG under a GIF name is read by its content; the GIF reader itself refuses it.
  EXPECT_EQ(LoadError(TempPath("j.gif")), "");
  TIEBitmap image;
  // Calling the GIF codec directly skips the choice of reader by content, so the JPEG is refused
  // with EImageFileError.
  EXPECT_THROW(GifCodec().Read(TempPath("j.gif"), image, {}), EImageFileError);
}

// A GIF with a screen and one frame of the given sizes and a tiny amount of image data.
std::vector<uint8_t> TinyGif(int sw, int sh, int fw, int fh)
{
  // Sizes are stored low byte first, so 65000 becomes 0xE8, 0xFD.
  std::vector<uint8_t> g = {
      'G', 'I', 'F', '8', '9', 'a', uint8_t(sw), uint8_t(sw >> 8), uint8_t(sh), uint8_t(sh >> 8), 0x80, 0,
      0,   0,   0,   0,   255, 255, 255};
  const std::vector<uint8_t> desc = {
      ',', 0, 0, 0, 0, uint8_t(fw), uint8_t(fw >> 8), uint8_t(fh), uint8_t(fh >> 8), 0, 2, 2, 0x4C, 0x01, 0, ';'};
  g.insert(g.end(), desc.begin(), desc.end());
  return g;
}

// A huge screen around a 1 x 1 frame loads as the frame alone. A 20000 x 20000 frame with a few
// bytes of data is refused as truncated rather than taking memory for 400 million pixels.
TEST(GifCodecTest, StatedSizeIsCheckedBeforeAllocating)
{
  const std::string path = TempPath("big.gif");
  // A screen that dwarfs its frame costs memory the file never paid for: the frame alone is
  // the picture then.
  WriteFile(path, TinyGif(65000, 65000, 1, 1));
  EXPECT_EQ(LoadError(path), "");
  TIEBitmap frameOnly;
  ASSERT_TRUE(LoadFromFile(path, frameOnly));
  EXPECT_EQ(frameOnly.Width(), 1);
  EXPECT_EQ(frameOnly.Height(), 1);
  WriteFile(path, TinyGif(20000, 20000, 20000, 20000));
  EXPECT_NE(LoadError(path).find("truncated"), std::string::npos);
  WriteFile(path, TinyGif(2, 2, 2, 2));
  EXPECT_NE(LoadError(path), "");  // two pixels promised, the data ends first
}

}  // namespace
