// JPEG: pictures made by cjpeg, ImageMagick and Pillow decode as djpeg and Pillow decode them;
// our files decode in those tools; EXIF orientation and thumbnail; broken files fail cleanly.
#include "codecs/jpeg/JpegCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

// The 10 x 10 block means of an RGBA picture as RGB bytes (how the orientation references are made).
std::vector<uint8_t> Reduce10(const std::vector<uint8_t>& rgba, int w, int h)
{
  std::vector<uint8_t> out;
  for (int by = 0; by < h / 10; ++by)
    for (int bx = 0; bx < w / 10; ++bx)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int y = 0; y < 10; ++y)
          for (int x = 0; x < 10; ++x) sum += rgba[((static_cast<size_t>(by) * 10 + y) * w + bx * 10 + x) * 4 + c];
        out.push_back(static_cast<uint8_t>((sum + 50) / 100));
      }
  return out;
}

std::vector<uint8_t> Rgb(const std::vector<uint8_t>& rgba)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

TEST(JpegCodecTest, ExifPhotosOpenUpright)
{
  for (int n : {0, 3, 5, 6, 8}) {
    SCOPED_TRACE(n);
    const std::string name = "Landscape_" + std::to_string(n) + ".jpg";
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(testutil::TestData("orientation/photos/" + name), image));
    ASSERT_EQ(image.PixelKind(), ie24RGB);
    ASSERT_EQ(image.Width(), 1800);
    ASSERT_EQ(image.Height(), 1200);
    const TNetpbm ref = ReadNetpbm(testutil::TestData("orientation/ref/photos__" + name + ".ppm"));
    EXPECT_LE(MaxDiff(Reduce10(Rgba8(image), 1800, 1200), Rgb(Rgba8(ref))), 2);
  }
}

TEST(JpegCodecTest, WithoutTurningThePictureStaysAsStored)
{
  TIEBitmap image;
  TIEReadOptions options;
  options.AutoRotate = false;
  ASSERT_TRUE(LoadFromFile(testutil::TestData("orientation/photos/Landscape_6.jpg"), image, options));
  EXPECT_EQ(image.Width(), 1200);
  EXPECT_EQ(image.Height(), 1800);
}

struct ForeignCase {
  const char* name;
  int channels;                   // of the source picture
  std::vector<std::string> make;  // makes x.jpg from src.pnm
  TIEPixelKind kind;
};

// Decodes x.jpg with an independent decoder into raw bytes of our kind's layout.
std::vector<uint8_t> ReferenceDecode(const std::string& jpg, TIEPixelKind kind)
{
  const std::string out = TempPath("ref.raw");
  if (kind == ieCMYK) {
    // Pillow reports CMYK with 0 = no ink, as ieCMYK keeps it.
    EXPECT_EQ(RunTool({PillowPython(), "-c",
                       "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nassert im.mode=='CMYK'\n"
                       "open(sys.argv[2],'wb').write(im.tobytes())",
                       jpg, out}),
              0);
    return ReadFile(out);
  }
  EXPECT_EQ(RunTool({"djpeg", "-pnm", "-outfile", out, jpg}), 0);
  const TNetpbm p = ReadNetpbm(out);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < p.samples.size(); i += p.channels)
    for (int c = p.channels - 1; c >= 0; --c) bytes.push_back(static_cast<uint8_t>(p.samples[i + c]));  // BGR
  return bytes;
}

TEST(JpegCodecTest, ReadsWhatOtherToolsWrite)
{
  const std::string src3 = TempPath("src.ppm"), src1 = TempPath("src.pgm"), jpg = TempPath("x.jpg");
  WriteNetpbm(src3, MakePicture(77, 45, 3));
  WriteNetpbm(src1, MakePicture(77, 45, 1));
  const std::string py = PillowPython();
  const ForeignCase cases[] = {
      {"cjpeg baseline", 3, {"cjpeg", "-quality", "90", "-outfile", jpg, src3}, ie24RGB},
      {"cjpeg progressive", 3, {"cjpeg", "-progressive", "-outfile", jpg, src3}, ie24RGB},
      {"cjpeg arithmetic", 3, {"cjpeg", "-arithmetic", "-outfile", jpg, src3}, ie24RGB},
      {"cjpeg restarts 4:4:4", 3, {"cjpeg", "-restart", "1", "-sample", "1x1", "-outfile", jpg, src3}, ie24RGB},
      {"cjpeg grey", 1, {"cjpeg", "-grayscale", "-outfile", jpg, src1}, ie8g},
      {"cjpeg RGB", 3, {"cjpeg", "-rgb", "-outfile", jpg, src3}, ie24RGB},
      {"ImageMagick 4:2:2", 3, {"convert", src3, "-sampling-factor", "2x1", "-quality", "85", jpg}, ie24RGB},
      {"ImageMagick CMYK", 3, {"convert", src3, "-colorspace", "CMYK", jpg}, ieCMYK},
      {"Pillow CMYK",
       3,
       {py, "-c", "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('CMYK').save(sys.argv[2])", src3,
        jpg},
       ieCMYK},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(jpg);
    ASSERT_EQ(RunTool(c.make), 0);
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(jpg, image));
    EXPECT_EQ(image.PixelKind(), c.kind);
    EXPECT_EQ(image.Width(), 77);
    EXPECT_EQ(image.Height(), 45);
    EXPECT_EQ(MaxDiff(Pixels(image), ReferenceDecode(jpg, c.kind)), 0);
  }
}

// Decodes a JPEG with djpeg.
TNetpbm Djpeg(const std::string& jpg)
{
  const std::string dec = TempPath("dec.pnm");
  EXPECT_EQ(RunTool({"djpeg", "-pnm", "-outfile", dec, jpg}), 0);
  return ReadNetpbm(dec);
}

TEST(JpegCodecTest, WritesWhatOtherToolsRead)
{
  const TNetpbm pic = MakePicture(64, 48, 3);
  const std::string jpg = TempPath("out.jpg"), ppm = TempPath("src.ppm");
  WriteNetpbm(ppm, pic);
  TIEBitmap rgb;
  ToBitmap(pic, rgb);
  struct Case {
    TIEPixelKind kind;
    bool grey;
  } cases[] = {{ie24RGB, false}, {ie8g, true}, {ie8p, false}, {ie1g, true}, {ie16g, true}, {ieRGB48, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(IEPixelKindName(c.kind));
    TIEBitmap image;
    image.CopyFrom(rgb);
    image.ConvertTo(c.kind);
    const std::vector<uint8_t> expected = Rgba8(image);
    ASSERT_TRUE(SaveToFile(jpg, image));
    const TNetpbm got = Djpeg(jpg);
    EXPECT_EQ(got.channels, c.grey ? 1 : 3);
    ASSERT_EQ(RunTool({"identify", "-format", "%Q", jpg}, TempPath("q.txt")), 0);
    const auto q = ReadFile(TempPath("q.txt"));
    EXPECT_EQ(std::string(q.begin(), q.end()), "80");
    if (c.kind == ie24RGB || c.kind == ie8g) {
      // The same pixels as cjpeg's file at quality 80.
      const std::string in = c.kind == ie8g ? TempPath("grey.pgm") : ppm;
      if (c.kind == ie8g) {
        TNetpbm g = pic;
        g.channels = 1;
        g.samples.clear();
        for (const uint8_t v : Pixels(image)) g.samples.push_back(v);
        WriteNetpbm(in, g);
      }
      ASSERT_EQ(RunTool({"cjpeg", "-quality", "80", "-outfile", TempPath("cj.jpg"), in}), 0);
      EXPECT_EQ(MaxDiff(Rgba8(got), Rgba8(Djpeg(TempPath("cj.jpg")))), 0);
    } else {
      const std::vector<uint8_t> g = Rgba8(got);
      ASSERT_EQ(g.size(), expected.size());
      double sum = 0;
      for (size_t i = 0; i < g.size(); ++i) sum += std::abs(int(g[i]) - int(expected[i]));
      EXPECT_LT(sum / g.size(), c.kind == ie1g ? 12.0 : 5.0);
    }
  }
}

TEST(JpegCodecTest, CmykRoundTripKeepsInkAndPillowAgrees)
{
  TIEBitmap image;
  image.Allocate(40, 24, ieCMYK);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = image.Row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x * 6), p[1] = static_cast<uint8_t>(y * 10), p[2] = 40,
      p[3] = static_cast<uint8_t>(x * 3);
    }
  const std::string jpg = TempPath("cmyk.jpg");
  ASSERT_TRUE(SaveToFile(jpg, image));
  TIEBitmap back;
  ASSERT_TRUE(LoadFromFile(jpg, back));
  ASSERT_EQ(back.PixelKind(), ieCMYK);
  EXPECT_LE(MaxDiff(Pixels(back), Pixels(image)), 12);
  EXPECT_EQ(MaxDiff(Pixels(back), ReferenceDecode(jpg, ieCMYK)), 0);
}

// A JPEG file with an EXIF block (orientation, optionally a thumbnail) put after its SOI marker.
std::vector<uint8_t> WithExif(const std::vector<uint8_t>& jpeg, int orientation, const std::vector<uint8_t>& thumb)
{
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](int v) { t.push_back(v & 0xFF), t.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u16(1);  // IFD0: Orientation
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
  u32(thumb.empty() ? 0 : 26);
  if (!thumb.empty()) {  // IFD1 at 26: where the thumbnail is
    u16(2);
    u16(0x0201), u16(4), u32(1), u32(56);
    u16(0x0202), u16(4), u32(1), u32(static_cast<uint32_t>(thumb.size()));
    u32(0);
    t.insert(t.end(), thumb.begin(), thumb.end());
  }
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), t.begin(), t.end());
  app1[2] = static_cast<uint8_t>((app1.size() - 2) >> 8), app1[3] = static_cast<uint8_t>(app1.size() - 2);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A grey JPEG (quality 100) of w x h whose pixel (x, y) is far from every other.
std::vector<uint8_t> GreyJpeg(int w, int h, int step)
{
  TNetpbm p;
  p.width = w, p.height = h, p.channels = 1, p.maxval = 255;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.samples.push_back(static_cast<uint16_t>((y * w + x) * step));
  WriteNetpbm(TempPath("g.pgm"), p);
  EXPECT_EQ(RunTool({"cjpeg", "-quality", "100", "-grayscale", "-outfile", TempPath("g.jpg"), TempPath("g.pgm")}), 0);
  return ReadFile(TempPath("g.jpg"));
}

TEST(JpegCodecTest, EveryExifOrientationOfAFourByThreePicture)
{
  const std::vector<uint8_t> base = GreyJpeg(4, 3, 20);  // stored pixel (x, y) has grey 20 * (4y + x)
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string path = TempPath("o.jpg");
    WriteFile(path, WithExif(base, o, {}));
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(path, image));
    const bool swap = o >= 5;
    ASSERT_EQ(image.Width(), swap ? 3 : 4);
    ASSERT_EQ(image.Height(), swap ? 4 : 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        // Where the tag sends stored (x, y).
        const int dx[9] = {0, x, 3 - x, 3 - x, x, y, 2 - y, 2 - y, y};
        const int dy[9] = {0, y, y, 2 - y, 2 - y, x, x, 3 - x, 3 - x};
        EXPECT_NEAR(image.Row(dy[o])[dx[o]], 20 * (4 * y + x), 3) << x << "," << y;
      }
  }
}

TEST(JpegCodecTest, EmbeddedThumbnailWhenAsked)
{
  const std::vector<uint8_t> thumb = GreyJpeg(8, 6, 5);
  const std::vector<uint8_t> full = GreyJpeg(40, 30, 0);
  const std::string path = TempPath("t.jpg");
  WriteFile(path, WithExif(full, 6, thumb));
  TIEReadOptions options;
  options.UseThumbnail = true;
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(path, image, options));
  EXPECT_EQ(image.Width(), 6);  // the thumbnail, turned like the picture
  EXPECT_EQ(image.Height(), 8);
  ASSERT_TRUE(LoadFromFile(path, image));
  EXPECT_EQ(image.Width(), 30);
  EXPECT_EQ(image.Height(), 40);

  // A thumbnail that does not decode gives the full picture.
  WriteFile(path, WithExif(full, 1, std::vector<uint8_t>(50, 0xAB)));
  ASSERT_TRUE(LoadFromFile(path, image, options));
  EXPECT_EQ(image.Width(), 40);
  // No thumbnail: the full picture.
  WriteFile(path, WithExif(full, 1, {}));
  ASSERT_TRUE(LoadFromFile(path, image, options));
  EXPECT_EQ(image.Width(), 40);
}

// Reduced reading gives exactly what djpeg's own scaling gives, the largest reduction that keeps
// both sides at least the asked size, turned upright like the full picture.
TEST(JpegCodecTest, ReducedReadingMatchesTheDecodersScaling)
{
  const std::string src = TempPath("src.ppm"), jpg = TempPath("x.jpg"), ref = TempPath("ref.ppm");
  WriteNetpbm(src, MakePicture(1000, 500, 3));
  ASSERT_EQ(RunTool({"cjpeg", "-quality", "90", "-outfile", jpg, src}), 0);
  const struct {
    int reduceTo;
    const char* scale;  // djpeg's, or nullptr for the full picture
    int w, h;
  } cases[] = {
      {0, nullptr, 1000, 500}, {100, "1/4", 250, 125},  {63, "1/8", 125, 63},
      {64, "1/4", 250, 125},   {300, "1/1", 1000, 500}, {600, nullptr, 1000, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reduceTo);
    TIEReadOptions options;
    options.ReduceTo = c.reduceTo;
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(jpg, image, options));
    ASSERT_EQ(image.Width(), c.w);
    ASSERT_EQ(image.Height(), c.h);
    std::vector<std::string> djpeg = {"djpeg", "-pnm", "-outfile", ref};
    if (c.scale) djpeg.insert(djpeg.begin() + 1, {"-scale", c.scale});
    djpeg.push_back(jpg);
    ASSERT_EQ(RunTool(djpeg), 0);
    const TNetpbm p = ReadNetpbm(ref);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < p.samples.size(); i += 3)
      for (int ch = 2; ch >= 0; --ch) bytes.push_back(static_cast<uint8_t>(p.samples[i + ch]));
    EXPECT_EQ(MaxDiff(Pixels(image), bytes), 0);
  }

  // Turned by its orientation tag after reducing.
  WriteFile(jpg, WithExif(ReadFile(jpg), 6, {}));
  TIEReadOptions options;
  options.ReduceTo = 100;
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(jpg, image, options));
  EXPECT_EQ(image.Width(), 125);
  EXPECT_EQ(image.Height(), 250);
}

// At an eighth the reader takes the blocks' DC values alone for sequential Huffman files (grey,
// 4:4:4, RGB, 4:2:2, restart markers or not): the same as djpeg's own 1/8 decoding, as are the
// files left to libjpeg. 4:2:0 chroma comes close to it where the eighth is at least twice the
// size asked for (the test picture's chroma changes across every block, the worst case); a
// smaller one is libjpeg's (see ReducedReadingMatchesTheDecodersScaling).
struct TEighthCase {
  const char* name;
  int w, h, channels;
  std::vector<std::string> cjpeg;  // options
  // 0: byte for byte; else the largest mean difference per sample (4:2:0 chroma shaded by a
  // triangle filter instead of the decoder's reduced transform of its first AC terms).
  double meanDifference = 0;
};

class JpegEighthTest : public testing::TestWithParam<TEighthCase> {};

// djpeg's 1/8 decode of a Netpbm reference, in our byte order (BGR for colour).
std::vector<uint8_t> ReferenceBytes(const TNetpbm& p)
{
  std::vector<uint8_t> bytes;
  if (p.channels == 1) {
    for (int v : p.samples) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
  }
  for (size_t i = 0; i < p.samples.size(); i += 3)
    for (int ch = 2; ch >= 0; --ch) bytes.push_back(static_cast<uint8_t>(p.samples[i + ch]));
  return bytes;
}

TEST_P(JpegEighthTest, MatchesTheDecodersEighth)
{
  const TEighthCase& c = GetParam();
  const std::string src = TempPath("src.pnm"), jpg = TempPath("x.jpg"), ref = TempPath("ref.pnm");
  // Smooth with noise on top: enough AC codes for every code length, colours near the gamut's edge.
  TNetpbm pic = MakePicture(c.w, c.h, c.channels);
  uint32_t seed = 99;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      for (int ch = 0; ch < c.channels; ++ch) {
        seed = seed * 1664525u + 1013904223u;
        const int smooth = 128 + static_cast<int>(120 * std::sin(0.013 * (x + 2 * ch * y) + 0.021 * y + ch));
        pic.samples[(static_cast<size_t>(y) * c.w + x) * c.channels + ch] =
            static_cast<uint16_t>(std::clamp(smooth + static_cast<int>(seed >> 28) - 8, 0, 255));
      }
  WriteNetpbm(src, pic);
  std::vector<std::string> cjpeg = {"cjpeg"};
  cjpeg.insert(cjpeg.end(), c.cjpeg.begin(), c.cjpeg.end());
  cjpeg.insert(cjpeg.end(), {"-outfile", jpg, src});
  ASSERT_EQ(RunTool(cjpeg), 0);
  TIEReadOptions options;
  options.ReduceTo = 8;
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(jpg, image, options));
  ASSERT_EQ(image.Width(), (c.w + 7) / 8);
  ASSERT_EQ(image.Height(), (c.h + 7) / 8);
  ASSERT_EQ(RunTool({"djpeg", "-pnm", "-scale", "1/8", "-outfile", ref, jpg}), 0);
  const TNetpbm p = ReadNetpbm(ref);
  if (p.channels == 1) {
    ASSERT_EQ(image.PixelKind(), ie8g);
  }
  const std::vector<uint8_t> got = Pixels(image), expected = ReferenceBytes(p);
  ASSERT_EQ(got.size(), expected.size());
  double sum = 0;
  for (size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(expected[i]));
  if (c.meanDifference == 0) {
    EXPECT_EQ(MaxDiff(got, expected), 0);
  } else {
    EXPECT_LE(sum / static_cast<double>(got.size()), c.meanDifference);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegEighthTest,
    testing::Values(TEighthCase{"grey", 203, 97, 1, {"-quality", "92"}},
                    TEighthCase{"colour444", 203, 97, 3, {"-quality", "92", "-sample", "1x1"}},
                    TEighthCase{"restarts", 211, 90, 3, {"-quality", "75", "-sample", "1x1", "-restart", "3B"}},
                    TEighthCase{"greyRestartRows", 130, 70, 1, {"-quality", "100", "-restart", "1"}},
                    TEighthCase{"rgb", 160, 96, 3, {"-quality", "90", "-rgb"}},
                    TEighthCase{"optimised", 120, 88, 3, {"-quality", "60", "-sample", "1x1", "-optimize"}},
                    TEighthCase{"colour420", 203, 131, 3, {"-quality", "92"}, 8},
                    TEighthCase{
                        "colour422Restarts", 150, 66, 3, {"-quality", "85", "-sample", "2x1", "-restart", "2B"}},
                    // Left to libjpeg.
                    TEighthCase{"progressive", 150, 66, 3, {"-quality", "85", "-progressive"}},
                    TEighthCase{"arithmetic", 150, 66, 3, {"-quality", "85", "-arithmetic"}}),
    [](const testing::TestParamInfo<TEighthCase>& info) { return std::string(info.param.name); });

// A file cut short or damaged in its data is left to libjpeg at an eighth as well: it fails as
// the full reading does, or reads what djpeg reads.
TEST(JpegEighthTest, DamagedDataIsReadAsBefore)
{
  const std::string src = TempPath("src.ppm"), jpg = TempPath("x.jpg"), bad = TempPath("bad.jpg"),
                    ref = TempPath("ref.ppm");
  WriteNetpbm(src, MakePicture(240, 160, 3));
  ASSERT_EQ(RunTool({"cjpeg", "-quality", "90", "-sample", "1x1", "-outfile", jpg, src}), 0);
  const std::vector<uint8_t> whole = ReadFile(jpg);
  // 0: cut short; 1: a run of 0xFF; 2 and up: two bytes of the coded data changed, which
  // decodes to other (at times far out of range) values without a word from the decoder.
  for (int damage = 0; damage < 12; ++damage) {
    SCOPED_TRACE(damage);
    std::vector<uint8_t> bytes = whole;
    if (damage == 0) {
      bytes.resize(bytes.size() * 3 / 5);
    } else if (damage == 1) {
      for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] = 0xFF;
    } else {
      for (const size_t at : {bytes.size() * (15 + 7 * damage) / 100, bytes.size() * (20 + 7 * damage) / 100})
        if (bytes[at] != 0xFF) bytes[at] = static_cast<uint8_t>(bytes[at] == 0x5A ? 0x3C : 0x5A);
    }
    WriteFile(bad, bytes);
    const auto readable = [&](int reduceTo, TIEBitmap& image) {
      TIEReadOptions options;
      options.ReduceTo = reduceTo;
      try {
        return LoadFromFile(bad, image, options);
      } catch (const EImageFileError&) {
        return false;
      }
    };
    TIEBitmap image, full;
    const bool read = readable(8, image);
    EXPECT_EQ(read, readable(0, full));
    if (!read) continue;
    // djpeg warns (exit status 2) about damage the reader lets pass.
    ASSERT_NE(RunTool({"djpeg", "-pnm", "-scale", "1/8", "-outfile", ref, bad}), 1);
    EXPECT_EQ(MaxDiff(Pixels(image), ReferenceBytes(ReadNetpbm(ref))), 0);
  }
}

// Damage that only changes values: blocks whose DC runs far out of range come out as libjpeg
// gives them (the value kept in 16 bits, wrapped at ±512 before clamping).
TEST(JpegEighthTest, OutOfRangeValuesAreTheDecoders)
{
  const std::string in = testutil::TestData("formats/jpeg/damaged-dc-444.jpg"), ref = TempPath("ref.ppm");
  TIEReadOptions options;
  options.ReduceTo = 8;
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(in, image, options));
  ASSERT_EQ(RunTool({"djpeg", "-pnm", "-scale", "1/8", "-outfile", ref, in}), 0);
  EXPECT_EQ(MaxDiff(Pixels(image), ReferenceBytes(ReadNetpbm(ref))), 0);
}

// A photo saved as JPEG keeps its EXIF block, marked upright since its pixels were turned when
// read, and without the embedded thumbnail, which shows the photo as it was.
TEST(JpegCodecTest, SavedPhotoKeepsItsExifUprightWithoutTheOldThumbnail)
{
  const std::string turned = testutil::TestData("orientation/photos/Landscape_6.jpg");
  const std::string out = TempPath("kept.jpg"), tags = TempPath("tags.txt");
  TIEMetadata metadata;
  TIEReadOptions options;
  options.Metadata = &metadata;
  TIEBitmap photo;
  ASSERT_TRUE(LoadFromFile(turned, photo, options));
  ASSERT_FALSE(metadata.Exif.empty());
  ASSERT_TRUE(SaveToFile(out, photo, metadata));

  // Read again, the picture is not turned a second time.
  TIEBitmap again;
  ASSERT_TRUE(LoadFromFile(out, again));
  EXPECT_EQ(again.Width(), photo.Width());
  EXPECT_EQ(again.Height(), photo.Height());
  // The EXIF block comes first, as the EXIF standard places it.
  const std::vector<uint8_t> bytes = ReadFile(out);
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0xE1);
  // Pillow reads the orientation as upright and the other tags as they were.
  ASSERT_EQ(RunTool({PillowPython(), "-c",
                     "import sys\nfrom PIL import Image\ne=Image.open(sys.argv[1]).getexif()\n"
                     "open(sys.argv[2],'w').write('%s %s %s' % (e.get(274), e.get(296), float(e.get(282))))",
                     out, tags}),
            0);
  const std::vector<uint8_t> text = ReadFile(tags);
  EXPECT_EQ(std::string(text.begin(), text.end()), "1 2 72.0");

  // A stale thumbnail is left out: asked for one, the reader gives the full picture.
  const std::string withThumb = TempPath("thumb.jpg");
  WriteFile(withThumb, WithExif(GreyJpeg(40, 30, 0), 6, GreyJpeg(8, 6, 5)));
  ASSERT_TRUE(LoadFromFile(withThumb, photo, options));
  ASSERT_TRUE(SaveToFile(out, photo, metadata));
  TIEReadOptions thumbnail;
  thumbnail.UseThumbnail = true;
  ASSERT_TRUE(LoadFromFile(out, again, thumbnail));
  EXPECT_EQ(again.Width(), 30);
  EXPECT_EQ(again.Height(), 40);

  // Metadata is emptied by a read of a file without any, and by a failed read.
  WriteFile(withThumb, GreyJpeg(8, 6, 5));
  ASSERT_TRUE(LoadFromFile(withThumb, photo, options));
  EXPECT_TRUE(metadata.Exif.empty());
  ASSERT_TRUE(LoadFromFile(turned, photo, options));
  WriteFile(withThumb, {0xFF, 0xD8, 0xFF});
  EXPECT_THROW(LoadFromFile(withThumb, photo, options), EImageFileError);
  EXPECT_TRUE(metadata.Exif.empty());
}

TEST(JpegCodecTest, BrokenFilesFailCleanly)
{
  const std::string src = TempPath("src.ppm");
  WriteNetpbm(src, MakePicture(120, 80, 3));
  for (const char* mode : {"-baseline", "-progressive"}) {
    SCOPED_TRACE(mode);
    const std::string jpg = TempPath("whole.jpg");
    ASSERT_EQ(RunTool({"cjpeg", mode, "-outfile", jpg, src}), 0);
    const std::vector<uint8_t> whole = ReadFile(jpg);
    ExpectCutsFail(whole, ".jpg", {0, 2, 20, 200, whole.size() / 2, whole.size() - 40});
    // Only the end marker missing: every pixel is there.
    if (std::string(mode) == "-baseline") {
      const std::string path = TempPath("noeoi.jpg");
      WriteFile(path, std::vector<uint8_t>(whole.begin(), whole.end() - 2));
      TIEBitmap image;
      EXPECT_TRUE(LoadFromFile(path, image));
      EXPECT_EQ(image.Width(), 120);
    }
  }
  const std::string other = TempPath("png.jpg");
  ASSERT_EQ(RunTool({"convert", src, TempPath("real.png")}), 0);
  fs::copy_file(TempPath("real.png"), other, fs::copy_options::overwrite_existing);
  // A PNG under a JPEG name is read by its content; the JPEG reader itself refuses it.
  EXPECT_EQ(LoadError(other), "");
  TIEBitmap image;
  EXPECT_THROW(JpegCodec().Read(other, image, {}), EImageFileError);
  EXPECT_EQ(LoadError(TempPath("missing.jpg")), TempPath("missing.jpg") + ": No such file or directory");
}

// Sets the SOF height and width of a baseline JPEG.
std::vector<uint8_t> WithSize(std::vector<uint8_t> jpeg, int w, int h)
{
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<uint8_t>(h >> 8), jpeg[i + 6] = static_cast<uint8_t>(h);
      jpeg[i + 7] = static_cast<uint8_t>(w >> 8), jpeg[i + 8] = static_cast<uint8_t>(w);
      return jpeg;
    }
  ADD_FAILURE() << "no SOF marker";
  return jpeg;
}

TEST(JpegCodecTest, StatedSizeIsCheckedBeforeAllocating)
{
  const std::vector<uint8_t> small = GreyJpeg(16, 16, 1);
  const std::string path = TempPath("huge.jpg");
  WriteFile(path, WithSize(small, 65000, 65000));  // over a gigapixel
  EXPECT_NE(LoadError(path).find("too large"), std::string::npos);
  WriteFile(path, WithSize(small, 30000, 30000));  // allowed, but the file cannot hold it
  EXPECT_NE(LoadError(path).find("truncated"), std::string::npos);
  WriteFile(path, WithSize(small, 0, 16));
  EXPECT_NE(LoadError(path), "");
}

// On photos (4:2:0, as cameras write them) the shaded chroma of the 1/8 reading stays within a
// level or two of djpeg's on average; a thumbnail reduced further shows no difference.
TEST(JpegEighthPhotos, SubsampledColourIsCloseToTheDecoders)
{
  for (const char* name :
       {"eyes/photos/sample_1.jpg", "eyes/photos/sample_4.jpg", "orientation/photos/Landscape_0.jpg"}) {
    SCOPED_TRACE(name);
    const std::string in = testutil::TestData(name), ref = TempPath("ref.ppm");
    TIEReadOptions options;
    options.ReduceTo = 8;
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(in, image, options));
    ASSERT_EQ(RunTool({"djpeg", "-pnm", "-scale", "1/8", "-outfile", ref, in}), 0);
    const std::vector<uint8_t> got = Pixels(image), expected = ReferenceBytes(ReadNetpbm(ref));
    ASSERT_EQ(got.size(), expected.size());
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(expected[i]));
    EXPECT_LE(sum / static_cast<double>(got.size()), 2.5);
  }
}

}  // namespace
