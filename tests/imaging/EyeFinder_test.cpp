// The eye finder on rendered eyes (sizes, colours, lashes, glints, glasses, a cat's slit, JPEG
// noise), on things that are not eyes, and on the eyes of real photos.
#include "EyeFinder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EyeRender.h"
#include "IEBitmap.h"
#include "IEMask.h"
#include "IESelection.h"
#include "ImageEnProc.h"
#include "RedEye.h"
#include "TestUtil.h"

using eyerender::AddNoise;
using eyerender::Eye;
using eyerender::Rgb;

namespace {

bool RuleChanges(const uint8_t* p)
{
  uint8_t q[3] = {p[0], p[1], p[2]};
  RedEyePixelPlain(q);
  return q[0] != p[0] || q[1] != p[1] || q[2] != p[2];
}

// Codes the picture as a JPEG of that quality (4:2:0) in memory and decodes it back.
void JpegRoundTrip(TIEBitmap& pic, int quality)
{
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = pic.Width();
  c.image_height = pic.Height();
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> line(size_t(pic.Width()) * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* row = pic.Row(c.next_scanline);
    for (int x = 0; x < pic.Width(); ++x)
      line[3 * x] = row[3 * x + 2], line[3 * x + 1] = row[3 * x + 1], line[3 * x + 2] = row[3 * x];
    JSAMPROW r = line.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);

  jpeg_decompress_struct d{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, buf, size);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    const int y = d.output_scanline;
    JSAMPROW r = line.data();
    jpeg_read_scanlines(&d, &r, 1);
    uint8_t* row = pic.Row(y);
    for (int x = 0; x < pic.Width(); ++x)
      row[3 * x] = line[3 * x + 2], row[3 * x + 1] = line[3 * x + 1], row[3 * x + 2] = line[3 * x];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::free(buf);
}

void CopyPicture(TIEBitmap& from, TIEBitmap& to)
{
  to.Allocate(from.Width(), from.Height(), ie24RGB);
  for (int y = 0; y < from.Height(); ++y) std::memcpy(to.Row(y), from.Row(y), size_t(from.Width()) * 3);
}

// How a correction did against a true pupil: the share of the pupil's red pixels (those the
// rule changes) that changed, and the pixels changed outside the pupil grown by 2 px, as a share
// of the pupil's area.
struct Score {
  double corrected = 0;
  double spill = 0;
  int changedOutside = 0;
};

Score Measure(TIEBitmap& before, TIEBitmap& after, const std::vector<uint8_t>& truth)
{
  const int w = before.Width(), h = before.Height();
  std::vector<uint8_t> grown(truth.size(), 0);
  int area = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!truth[size_t(y) * w + x]) continue;
      ++area;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h && dx * dx + dy * dy <= 5)
            grown[size_t(y + dy) * w + x + dx] = 1;
    }
  int red = 0, fixed = 0, outside = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* b = before.Row(y);
    std::vector<uint8_t> copy(b, b + 3 * size_t(w));
    const uint8_t* a = after.Row(y);
    for (int x = 0; x < w; ++x) {
      const bool changed = std::memcmp(&copy[3 * x], a + 3 * x, 3) != 0;
      const size_t i = size_t(y) * w + x;
      if (truth[i] && RuleChanges(&copy[3 * x])) {
        ++red;
        fixed += changed;
      }
      if (!grown[i] && changed) ++outside;
    }
  }
  Score s;
  s.corrected = red ? double(fixed) / red : 1.0;
  s.spill = area ? double(outside) / area : (outside ? 1.0 : 0.0);
  s.changedOutside = outside;
  return s;
}

// A picture of the true and the found pupil around a point, for failure messages: # both, R a red
// pupil pixel the mask misses, T another pupil pixel it misses, M mask only, * changed outside.
std::string MaskMap(TIEBitmap& before, TIEBitmap& after, const std::vector<uint8_t>& truth,
                    const std::optional<TPupil>& found, double cx, double cy, double reach)
{
  std::string map;
  for (int y = std::max(0, int(cy - reach)); y <= std::min(before.Height() - 1, int(cy + reach)); ++y) {
    for (int x = std::max(0, int(cx - reach)); x <= std::min(before.Width() - 1, int(cx + reach)); ++x) {
      const bool t = truth[size_t(y) * before.Width() + x], m = found && found->Contains(x, y);
      uint8_t b[3];
      std::memcpy(b, before.Row(y) + 3 * x, 3);
      const bool changed = std::memcmp(b, after.Row(y) + 3 * x, 3) != 0;
      map += t && m ? '#' : t && RuleChanges(b) ? 'R' : t ? 'T' : m ? 'M' : changed ? '*' : '.';
    }
    map += '\n';
  }
  return map;
}

// The finder's result on a click, corrected as the command line and the window correct it.
// Returns whether a pupil was found.
bool ClickAndCorrect(TIEBitmap& pic, int x, int y, TIEBitmap& out)
{
  CopyPicture(pic, out);
  std::optional<TPupil> p = FindPupil(pic, x, y);
  if (!p) return false;
  CorrectPupils(out, {*p});
  return true;
}

const Rgb kSkin{215, 160, 135};

struct EyeCase {
  const char* name;
  double pupil, aspect, angle;
  Rgb colour, rim;
  double redPart;
  bool lashAcross, glasses;
  int jpegQuality;  // 0: no JPEG coding
  Rgb iris;
  Rgb lid{150, 95, 85};
  double irisScale = 2.2, openness = 0.75;
};

void PrintTo(const EyeCase& c, std::ostream* os)
{
  *os << c.name;
}

// A picture with one rendered eye in the middle, noisy and JPEG-coded as the case asks.
void RenderEye(const EyeCase& c, TIEBitmap& pic, Eye& e, uint32_t seed = 1)
{
  e.pupil = c.pupil;
  e.aspect = c.aspect;
  e.angle = c.angle;
  e.pupilColour = c.colour;
  e.pupilRim = c.rim;
  e.redPart = c.redPart;
  e.lashAcross = c.lashAcross;
  e.glasses = c.glasses;
  e.iris = c.iris;
  e.lid = c.lid;
  e.irisScale = c.irisScale;
  e.openness = c.openness;
  const int size = static_cast<int>(e.IrisRadius() * 6 + 40);
  pic.Allocate(size, size, ie24RGB);
  e.cx = size / 2.0 + 0.3, e.cy = size / 2.0 - 0.2;
  eyerender::PaintSkin(pic, kSkin);
  eyerender::PaintEye(pic, e, kSkin);
  eyerender::AddNoise(pic, 2.5, seed);
  if (c.jpegQuality) JpegRoundTrip(pic, c.jpegQuality);
}

class EyeClicks : public testing::TestWithParam<EyeCase> {};

// Clicks at the centre, 0.7 radii off in four directions and on the glint each correct at least
// 90 % of the pupil's red pixels and change at most 2 % of its area outside it grown by 2 px.
TEST_P(EyeClicks, CorrectThePupilAndNothingElse)
{
  const EyeCase& c = GetParam();
  TIEBitmap pic, out;
  Eye e;
  RenderEye(c, pic, e);
  const std::vector<uint8_t> truth = eyerender::PupilTruth(pic, e);
  const double minor = c.pupil / c.aspect;
  struct Click {
    double dx, dy;
    const char* where;
  };
  const Click clicks[] = {{0, 0, "centre"},           {0.7 * minor, 0, "right"},
                          {-0.7 * minor, 0, "left"},  {0, 0.7 * minor, "below"},
                          {0, -0.7 * minor, "above"}, {e.glintDx * c.pupil, e.glintDy * c.pupil, "glint"}};
  for (const Click& k : clicks) {
    const int x = static_cast<int>(std::floor(e.cx + k.dx)), y = static_cast<int>(std::floor(e.cy + k.dy));
    ASSERT_TRUE(ClickAndCorrect(pic, x, y, out)) << k.where;
    const Score s = Measure(pic, out, truth);
    EXPECT_TRUE(s.corrected >= 0.9 && s.spill <= 0.02)
        << k.where << ": corrected " << s.corrected << ", spill " << s.spill << " (" << s.changedOutside
        << " pixels); # pupil found, T pupil missed, M found outside the pupil, * changed outside both\n"
        << MaskMap(pic, out, truth, FindPupil(pic, x, y), e.cx, e.cy, e.IrisRadius() * 1.5 + 3);
  }
}

constexpr Rgb kRed{200, 30, 35}, kRedRim{120, 20, 25};
constexpr Rgb kBlue{70, 100, 130}, kBrown{90, 60, 40}, kGreen{80, 110, 60};

INSTANTIATE_TEST_SUITE_P(
    Rendered, EyeClicks,
    testing::Values(
        EyeCase{"tiny3", 3, 1, 0, kRed, kRedRim, 1, false, false, 0, kBlue},
        EyeCase{"tiny3Jpeg", 3, 1, 0, kRed, kRedRim, 1, false, false, 85, kBrown},
        EyeCase{"tiny3NearRedLid", 3.1, 1, 0, {199, 44, 77}, {141, 31, 58}, 1, false, false, 0, {110, 115, 120},
                {176, 90, 84}, 1.8, 0.6},
        EyeCase{"tinyPinkNearLid", 3, 1, 0, {243, 155, 165}, {162, 109, 124}, 1, false, false, 0, {110, 115, 120},
                {176, 90, 84}, 1.8, 0.75},
        EyeCase{"tinyPaleRedNearLidJpeg", 3.3, 1, 0, {225, 120, 115}, {180, 80, 85}, 1, false, false, 70,
                {110, 115, 120}, {150, 95, 85}, 1.8, 0.6},
        EyeCase{"tinyOrangeCoreJpeg", 3, 1, 0, {240, 144, 106}, {192, 58, 43}, 1, false, false, 90, {110, 115, 120},
                {176, 90, 84}, 2.2, 0.75},
        EyeCase{"tinyDarkIrisJpeg", 3, 1, 0, kRed, kRedRim, 1, false, false, 90, {55, 38, 28}, {176, 90, 84}, 1.8,
                0.75},
        EyeCase{"tinyPaleOrangeJpeg", 3.3, 1, 0, {240, 144, 106}, {192, 58, 43}, 1, false, false, 90, kBlue,
                {176, 90, 84}, 1.8, 0.75},
        EyeCase{"tinyBetweenRedLids", 3, 1, 0, kRed, kRedRim, 1, false, false, 0, {110, 115, 120}, {176, 90, 84}, 1.8,
                0.6},
        EyeCase{"small5Jpeg", 5, 1, 0, kRed, kRedRim, 1, false, false, 80, kBlue},
        EyeCase{"medium12", 12, 1, 0, kRed, kRedRim, 1, false, false, 90, kBrown},
        EyeCase{"large30", 30, 1, 0, kRed, kRedRim, 1, false, false, 90, kBlue},
        EyeCase{"huge60", 60, 1, 0, kRed, kRedRim, 1, false, false, 90, kGreen},
        EyeCase{"weakDull", 10, 1, 0, {150, 85, 80}, {120, 75, 70}, 1, false, false, 90, kBlue},
        EyeCase{"pink", 10, 1, 0, {235, 150, 160}, {200, 120, 125}, 1, false, false, 90, kBlue},
        EyeCase{"darkMaroon", 10, 1, 0, {95, 22, 28}, {60, 15, 20}, 1, false, false, 90, kBrown},
        EyeCase{"partlyRed", 12, 1, 0, kRed, kRedRim, 0.55, false, false, 90, kBlue},
        EyeCase{"partlyRedDarkIris", 11.4, 1, 0, {206, 34, 29}, {134, 19, 19}, 0.62, false, false, 89, {55, 38, 28}},
        EyeCase{"orangeCore", 11.4, 1, 0, {253, 152, 111}, {202, 61, 46}, 1, false, false, 71, {100, 62, 38}},
        EyeCase{"lashAcross", 9, 1, 0, kRed, kRedRim, 1, true, false, 90, kBrown},
        EyeCase{"largeLashAcross", 37, 1, 0, {225, 60, 50}, {150, 42, 38}, 1, true, false, 0, kBlue},
        EyeCase{"glasses", 9, 1, 0, kRed, kRedRim, 1, false, true, 90, kBlue},
        EyeCase{"catSlant", 14, 1.9, 0.5, {210, 50, 40}, {150, 35, 30}, 1, false, false, 90, {150, 140, 60}}),
    [](const testing::TestParamInfo<EyeCase>& i) { return std::string(i.param.name); });

// Reads a JPEG file into an ie24RGB picture.
bool ReadJpeg(const std::string& path, TIEBitmap& pic)
{
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  pic.Allocate(d.output_width, d.output_height, ie24RGB);
  std::vector<uint8_t> line(size_t(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    const int y = d.output_scanline;
    JSAMPROW r = line.data();
    jpeg_read_scanlines(&d, &r, 1);
    uint8_t* row = pic.Row(y);
    for (int x = 0; x < pic.Width(); ++x)
      row[3 * x] = line[3 * x + 2], row[3 * x + 1] = line[3 * x + 1], row[3 * x + 2] = line[3 * x];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return true;
}

// Where a region cut from a picture lies in it: the first exact match.
bool Locate(TIEBitmap& pic, const testutil::Pnm& region, int& left, int& top)
{
  for (int y = 0; y + region.height <= pic.Height(); ++y)
    for (int x = 0; x + region.width <= pic.Width(); ++x) {
      bool same = true;
      for (int ry = 0; ry < region.height && same; ++ry) {
        const uint8_t* row = pic.Row(y + ry) + 3 * x;
        const uint8_t* r = &region.data[size_t(ry) * region.width * 3];
        for (int rx = 0; rx < region.width && same; ++rx)
          same = row[3 * rx] == r[3 * rx + 2] && row[3 * rx + 1] == r[3 * rx + 1] && row[3 * rx + 2] == r[3 * rx];
      }
      if (same) {
        left = x, top = y;
        return true;
      }
    }
  return false;
}

// The eyes of the real photos, each with the ellipse a user drew around its pupil.
class PhotoEyes : public testing::TestWithParam<const char*> {};

// Clicks at the centre of the drawn ellipse and 0.7 radii off it find the pupil, correct most of
// the red pixels inside the ellipse and change little outside it. The ellipses were drawn by hand
// around pupils of 3 to 6 px radius and miss them by a pixel here and there, so the bounds are
// looser than the rendered eyes' exact ones.
TEST_P(PhotoEyes, ClicksCorrectThePupil)
{
  const std::string name = GetParam();
  const std::string base = testutil::TestData("eyes/photos/" + name);
  TIEBitmap pic, out;
  ASSERT_TRUE(ReadJpeg(testutil::TestData("eyes/photos/" + name.substr(0, name.find("_eye")) + ".jpg"), pic));
  testutil::Pnm region, ellipse;
  ASSERT_TRUE(testutil::ReadPnm(base + "_region.ppm", region));
  ASSERT_TRUE(testutil::ReadPnm(base + "_ellipse.pbm", ellipse));
  int left = 0, top = 0;
  ASSERT_TRUE(Locate(pic, region, left, top));
  std::vector<uint8_t> truth(size_t(pic.Width()) * pic.Height(), 0);
  double cx = 0, cy = 0, n = 0;
  int x0 = 1 << 30, x1 = -1;
  for (int y = 0; y < ellipse.height; ++y)
    for (int x = 0; x < ellipse.width; ++x)
      if (ellipse.data[size_t(y) * ellipse.width + x]) {
        truth[size_t(top + y) * pic.Width() + left + x] = 1;
        cx += left + x + 0.5, cy += top + y + 0.5, n += 1;
        x0 = std::min(x0, x), x1 = std::max(x1, x);
      }
  cx /= n, cy /= n;
  const double r = (x1 - x0 + 1) / 2.0;
  for (auto [dx, dy] : {std::pair{0.0, 0.0}, {0.7, 0.0}, {-0.7, 0.0}, {0.0, 0.7}, {0.0, -0.7}}) {
    const int x = static_cast<int>(cx + dx * r), y = static_cast<int>(cy + dy * r);
    ASSERT_TRUE(ClickAndCorrect(pic, x, y, out)) << x << "," << y;
    const Score s = Measure(pic, out, truth);
    EXPECT_TRUE(s.corrected >= 0.85 && s.spill <= 0.1)
        << x << "," << y << ": corrected " << s.corrected << ", spill " << s.spill << " (" << s.changedOutside
        << " pixels)\n"
        << MaskMap(pic, out, truth, FindPupil(pic, x, y), cx, cy, r * 2.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoEyes,
                         testing::Values("sample_1_eye1", "sample_1_eye2", "sample_3_eye1", "sample_3_eye2",
                                         "sample_3_eye3", "sample_3_eye4", "sample_4_eye1", "sample_4_eye2"));

struct NotEyeCase {
  const char* name;
  // Paints the scene and returns the point clicked.
  TPoint (*paint)(TIEBitmap& pic);
};

void PrintTo(const NotEyeCase& c, std::ostream* os)
{
  *os << c.name;
}

TPoint PaintLips(TIEBitmap& pic, double width)
{
  pic.Allocate(200, 140, ie24RGB);
  eyerender::PaintSkin(pic, kSkin);
  const double cx = 100, cy = 70, hw = width / 2, hh = width / 9;
  eyerender::Paint(pic, 0, 0, 200, 140, [&](double x, double y) {
    const double u = (x - cx) / hw, v = (y - cy) / hh;
    if (u * u + v * v > 1) return eyerender::Rgb{kSkin.r * 0.95, kSkin.g * 0.95, kSkin.b * 0.95};
    if (std::abs(y - cy - 2 * u * u) < std::max(0.6, hh * 0.12)) return Rgb{70, 30, 30};  // the line between
    return Rgb{185, 85, 90};
  });
  AddNoise(pic, 2.5, 7);
  JpegRoundTrip(pic, 90);
  return {static_cast<int32_t>(cx + hw * 0.3), static_cast<int32_t>(cy + hh * 0.5)};
}

TPoint PaintClothes(TIEBitmap& pic)
{
  pic.Allocate(300, 300, ie24RGB);
  eyerender::Paint(pic, 0, 0, 300, 300, [](double x, double y) {
    const double fold = 0.75 + 0.25 * std::sin(x * 0.07 + std::sin(y * 0.05) * 2);
    return Rgb{175 * fold, 30 * fold, 40 * fold};
  });
  AddNoise(pic, 3, 8);
  JpegRoundTrip(pic, 85);
  return {150, 150};
}

TPoint PaintRedSkin(TIEBitmap& pic)
{
  pic.Allocate(200, 200, ie24RGB);
  eyerender::Paint(pic, 0, 0, 200, 200, [](double x, double y) {
    const double blotch = std::exp(-(std::pow(x - 100, 2) + std::pow(y - 100, 2)) / (2 * 14.0 * 14.0));
    return eyerender::Mix(kSkin, Rgb{205, 115, 105}, blotch);
  });
  AddNoise(pic, 2.5, 9);
  JpegRoundTrip(pic, 90);
  return {100, 100};
}

TPoint PaintEyelidRim(TIEBitmap& pic)
{
  pic.Allocate(160, 160, ie24RGB);
  eyerender::PaintSkin(pic, kSkin);
  Eye e;
  e.cx = 80, e.cy = 80, e.pupil = 8, e.pupilColour = {25, 20, 22}, e.pupilRim = {20, 16, 18};
  e.lid = {175, 60, 65};
  eyerender::PaintEye(pic, e, kSkin);
  AddNoise(pic, 2.5, 10);
  JpegRoundTrip(pic, 90);
  const double lidY = e.IrisRadius() * e.openness + 1;
  return {80, static_cast<int32_t>(80 + lidY + 0.5)};
}

TPoint PaintRedBackground(TIEBitmap& pic)
{
  pic.Allocate(400, 300, ie24RGB);
  eyerender::Paint(pic, 0, 0, 400, 300, [](double x, double y) {
    return Rgb{190 + 20 * std::sin(x * 0.02), 40 + 10 * std::cos(y * 0.03), 45};
  });
  AddNoise(pic, 3, 11);
  JpegRoundTrip(pic, 85);
  return {210, 140};
}

class NotEyes : public testing::TestWithParam<NotEyeCase> {};

// A click on something red that is no pupil finds nothing, so nothing changes.
TEST_P(NotEyes, FindNoPupil)
{
  TIEBitmap pic;
  const TPoint click = GetParam().paint(pic);
  for (int dy : {-3, 0, 3})
    for (int dx : {-3, 0, 3}) EXPECT_FALSE(FindPupil(pic, click.x + dx, click.y + dy)) << dx << "," << dy;
}

INSTANTIATE_TEST_SUITE_P(Rendered, NotEyes,
                         testing::Values(NotEyeCase{"lips", [](TIEBitmap& p) { return PaintLips(p, 70); }},
                                         NotEyeCase{"smallLips", [](TIEBitmap& p) { return PaintLips(p, 26); }},
                                         NotEyeCase{"clothes", PaintClothes}, NotEyeCase{"redSkin", PaintRedSkin},
                                         NotEyeCase{"eyelidRim", PaintEyelidRim},
                                         NotEyeCase{"redBackground", PaintRedBackground}),
                         [](const testing::TestParamInfo<NotEyeCase>& i) { return std::string(i.param.name); });

// The evaluations measure quality over hundreds of rendered eyes; the table cases above run the
// same code under the sanitizers, where the evaluations would take many minutes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizers = true;
#else
constexpr bool kUnderSanitizers = false;
#endif

// The random set of an evaluation: its own by default; IRIS_EYE_SEED draws another, to
// check a change on photos it was not tuned on.
uint32_t EvaluationSeed(uint32_t own)
{
  const char* seed = std::getenv("IRIS_EYE_SEED");
  return seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : own;
}

// A random eye of the evaluation set: size, colours, shape, lashes, glasses, noise and JPEG
// quality drawn from ranges seen in flash photos.
struct RandomEye {
  Eye eye;
  Rgb skin;
  double noise = 2;
  int jpeg = 0;
};

RandomEye DrawEye(std::mt19937& rng)
{
  std::uniform_real_distribution<double> u(0, 1);
  RandomEye r;
  Eye& e = r.eye;
  e.pupil = std::exp(std::log(3.0) + u(rng) * (std::log(50.0) - std::log(3.0)));
  const Rgb reds[] = {{200, 30, 35}, {225, 60, 50}, {150, 85, 80}, {235, 150, 160}, {95, 22, 28}, {180, 40, 70}};
  const Rgb c = reds[rng() % 6];
  const double k = 0.85 + 0.3 * u(rng);
  e.pupilColour = {std::min(255.0, c.r * k), c.g * k, c.b * k};
  e.pupilRim = {e.pupilColour.r * (0.55 + 0.3 * u(rng)), e.pupilColour.g * 0.7, e.pupilColour.b * 0.75};
  e.redPart = u(rng) < 0.15 ? 0.5 + 0.3 * u(rng) : 1;
  if (u(rng) < 0.1) e.aspect = 1.5 + 0.7 * u(rng), e.angle = u(rng) * 3.14;
  const Rgb irises[] = {{70, 100, 130}, {90, 60, 40}, {80, 110, 60}, {110, 115, 120}, {50, 35, 25}, {150, 140, 60}};
  e.iris = irises[rng() % 6];
  e.irisScale = 1.7 + 0.9 * u(rng);
  e.openness = 0.6 + 0.3 * u(rng);
  e.lashAcross = u(rng) < 0.15;
  e.glasses = u(rng) < 0.15;
  e.glintDx = (u(rng) - 0.5), e.glintDy = (u(rng) - 0.5);
  e.glint = u(rng) < 0.85;
  const Rgb skins[] = {{215, 160, 135}, {235, 190, 170}, {170, 115, 85}, {110, 70, 50}, {220, 150, 140}};
  r.skin = skins[rng() % 5];
  e.lid = {r.skin.r * 0.8, r.skin.g * 0.6, r.skin.b * 0.6};
  r.noise = 1 + 3 * u(rng);
  r.jpeg = u(rng) < 0.8 ? 70 + static_cast<int>(25 * u(rng)) : 0;
  return r;
}

// Eyes closer to flash photos than DrawEye's: pupils with a bright orange or pale core and a
// redder rim, deep red, pink, dull brownish and maroon; brown and hazel irises more often; a
// pinker lid rim; defocus, light falling off across the eye, more noise and always 4:2:0 JPEG
// at quality 60 to 95.
RandomEye DrawFlashEye(std::mt19937& rng, double& blur, double& shade)
{
  std::uniform_real_distribution<double> u(0, 1);
  RandomEye r;
  Eye& e = r.eye;
  e.pupil = std::exp(std::log(3.0) + u(rng) * (std::log(50.0) - std::log(3.0)));
  const Rgb cores[] = {{240, 70, 45}, {215, 35, 30}, {225, 120, 115}, {170, 70, 50}, {120, 30, 30}, {250, 150, 110}};
  const Rgb rims[] = {{170, 30, 25}, {140, 20, 20}, {180, 80, 85}, {120, 50, 40}, {80, 20, 22}, {200, 60, 45}};
  const int kind = static_cast<int>(rng() % 6);
  const double k = 0.8 + 0.35 * u(rng);
  e.pupilColour = {std::min(255.0, cores[kind].r * k), std::min(255.0, cores[kind].g * k),
                   std::min(255.0, cores[kind].b * k)};
  e.pupilRim = {rims[kind].r * k, rims[kind].g * k, rims[kind].b * k};
  e.redPart = u(rng) < 0.12 ? 0.5 + 0.3 * u(rng) : 1;
  if (u(rng) < 0.08) e.aspect = 1.5 + 0.7 * u(rng), e.angle = u(rng) * 3.14;
  const Rgb irises[] = {{70, 100, 130}, {100, 62, 38}, {130, 80, 40}, {110, 100, 60}, {55, 38, 28}, {160, 110, 60}};
  e.iris = irises[rng() % 6];
  e.irisScale = 1.6 + 1.0 * u(rng);
  e.openness = 0.55 + 0.35 * u(rng);
  e.lashAcross = u(rng) < 0.15;
  e.glasses = u(rng) < 0.15;
  e.glintDx = (u(rng) - 0.5) * 1.2, e.glintDy = (u(rng) - 0.5) * 1.2;
  e.glint = u(rng) < 0.9;
  const Rgb skins[] = {{215, 160, 135}, {235, 190, 170}, {170, 115, 85}, {110, 70, 50}, {225, 145, 130}};
  r.skin = skins[rng() % 5];
  e.lid = {r.skin.r * 0.8, r.skin.g * 0.55, r.skin.b * 0.55};
  r.noise = 1.5 + 3.5 * u(rng);
  r.jpeg = 60 + static_cast<int>(36 * u(rng));
  blur = u(rng) < 0.6 ? 0.4 + 1.0 * u(rng) : 0;
  shade = (u(rng) - 0.5) * 0.5;
  return r;
}

// Clicks at the centre and 0.7 radii off it in a random direction on 150 random eyes of a set:
// the share that corrects 90 % of the pupil's red pixels with a spill of 2 % at most.
double ClickHits(uint32_t seed, bool flash)
{
  std::mt19937 rng(seed);
  int clicks = 0, hits = 0, found = 0;
  double spillSum = 0;
  for (int i = 0; i < 150; ++i) {
    double blur = 0, shade = 0;
    RandomEye r = flash ? DrawFlashEye(rng, blur, shade) : DrawEye(rng);
    Eye& e = r.eye;
    TIEBitmap pic, out;
    const int size = static_cast<int>(e.IrisRadius() * 5 + 30);
    pic.Allocate(size, size, ie24RGB);
    e.cx = size / 2.0 + std::uniform_real_distribution<double>(-0.5, 0.5)(rng);
    e.cy = size / 2.0 + std::uniform_real_distribution<double>(-0.5, 0.5)(rng);
    eyerender::PaintSkin(pic, r.skin);
    eyerender::PaintEye(pic, e, r.skin);
    eyerender::Blur(pic, blur);
    eyerender::Shade(pic, shade);
    AddNoise(pic, r.noise, rng());
    if (r.jpeg) JpegRoundTrip(pic, r.jpeg);
    const std::vector<uint8_t> truth = eyerender::PupilTruth(pic, e);
    const double a = std::uniform_real_distribution<double>(0, 6.283)(rng);
    const double minor = e.pupil / e.aspect;
    for (double off : {0.0, 0.7}) {
      const int x = static_cast<int>(e.cx + off * minor * std::cos(a)),
                y = static_cast<int>(e.cy + off * minor * std::sin(a));
      ++clicks;
      const bool clicked = ClickAndCorrect(pic, x, y, out);
      const Score s = clicked ? Measure(pic, out, truth) : Score{};
      const bool hit = clicked && s.corrected >= 0.9 && s.spill <= 0.02;
      if (!hit && std::getenv("IRIS_EYE_VERBOSE"))
        std::printf(
            "  miss %d%s: pupil %.1f aspect %.1f colour %.0f,%.0f,%.0f rim %.0f,%.0f,%.0f red part %.2f "
            "iris %.0f,%.0f,%.0f lash %d glasses %d blur %.1f q %d: %s corrected %.2f spill %.3f\n",
            i, off > 0 ? " off" : "", e.pupil, e.aspect, e.pupilColour.r, e.pupilColour.g, e.pupilColour.b,
            e.pupilRim.r, e.pupilRim.g, e.pupilRim.b, e.redPart, e.iris.r, e.iris.g, e.iris.b, e.lashAcross, e.glasses,
            blur, r.jpeg, clicked ? "found" : "none", s.corrected, s.spill);
      if (const char* d = std::getenv("IRIS_EYE_DUMP"); d && std::atoi(d) == i && !hit)
        std::printf("%s", MaskMap(pic, out, truth, FindPupil(pic, x, y), e.cx, e.cy, e.pupil + 4).c_str());
      if (!clicked) continue;
      ++found;
      spillSum += s.spill;
      hits += hit;
    }
  }
  std::printf("%s eyes, seed %u: clicks %d, found %d, hits %d (%.1f %%), mean spill %.2f %%\n",
              flash ? "flash-like" : "random", seed, clicks, found, hits, 100.0 * hits / clicks,
              found ? 100 * spillSum / found : 0.0);
  return double(hits) / clicks;
}

// Pupils of 3 to 3.6 px, where a pixel decides: every combination of four pupil colours (pink, a
// pale orange core, red, pale red), four irises, three lids, no JPEG coding or quality 70 or 90,
// a narrow or wider iris and eye, clicked at the centre and 0.7 radii to either side: the share
// of clicks that hit, as the other evaluations count them. The test holds the floor the finder
// reaches (61.7 %); IRIS_EYE_VERBOSE lists the eyes missed (N none, S spill, U under 90 %).
TEST(EyeFinderEvaluation, ClicksOnTinyPupils)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  const Rgb colours[][2] = {{{243, 155, 165}, {162, 109, 124}},
                            {{240, 144, 106}, {192, 58, 43}},
                            {{200, 30, 35}, {120, 20, 25}},
                            {{225, 120, 115}, {180, 80, 85}}};
  const Rgb irises[] = {{110, 115, 120}, {55, 38, 28}, {70, 100, 130}, {90, 60, 40}};
  const Rgb lids[] = {{176, 90, 84}, {150, 95, 85}, {190, 100, 90}};
  int clicks = 0, hits = 0;
  for (double pupil : {3.0, 3.3, 3.6})
    for (const auto& colour : colours)
      for (const Rgb& iris : irises)
        for (const Rgb& lid : lids)
          for (int quality : {0, 70, 90})
            for (double irisScale : {1.8, 2.2})
              for (double openness : {0.6, 0.75}) {
                const EyeCase c{"tiny", pupil, 1,       0,    colour[0], colour[1], 1,
                                false,  false, quality, iris, lid,       irisScale, openness};
                TIEBitmap pic, out;
                Eye e;
                RenderEye(c, pic, e);
                const std::vector<uint8_t> truth = eyerender::PupilTruth(pic, e);
                std::string marks;
                for (double dx : {0.0, 0.7 * pupil, -0.7 * pupil}) {
                  ++clicks;
                  const int x = static_cast<int>(std::floor(e.cx + dx)), y = static_cast<int>(std::floor(e.cy));
                  if (!ClickAndCorrect(pic, x, y, out)) {
                    marks += 'N';
                    continue;
                  }
                  const Score sc = Measure(pic, out, truth);
                  const bool hit = sc.corrected >= 0.9 && sc.spill <= 0.02;
                  hits += hit;
                  marks += hit ? '+' : sc.spill > 0.02 ? 'S' : 'U';
                }
                if (marks != "+++" && std::getenv("IRIS_EYE_VERBOSE"))
                  std::printf(
                      "  %s: pupil %.1f colour %.0f,%.0f,%.0f iris %.0f,%.0f,%.0f lid %.0f,%.0f,%.0f q %d "
                      "iris scale %.1f openness %.2f\n",
                      marks.c_str(), pupil, colour[0].r, colour[0].g, colour[0].b, iris.r, iris.g, iris.b, lid.r, lid.g,
                      lid.b, quality, irisScale, openness);
              }
  std::printf("tiny pupils: clicks %d, hits %d (%.1f %%)\n", clicks, hits, 100.0 * hits / clicks);
  EXPECT_GE(hits, 0.616 * clicks);
}

// The aim is 95 % of clicks; the tests hold the floors the finder reaches on these sets (random
// eyes 93.0 %, flash-like eyes 90.7 %), so that a change that loses ground shows. IRIS_EYE_VERBOSE
// lists the missed clicks; IRIS_EYE_DUMP=N draws the true and found pupil of eye N when missed.
TEST(EyeFinderEvaluation, ClicksOnRandomEyes)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  EXPECT_GE(ClickHits(EvaluationSeed(20261213), false), 0.93);
}

TEST(EyeFinderEvaluation, ClicksOnFlashLikeEyes)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  EXPECT_GE(ClickHits(EvaluationSeed(99), true), 0.906);
}

// Clicks on 200 random red things that are no eyes (lips of many sizes and colours, folded red
// cloth, blotches of red skin, the lid rims of eyes with dark pupils, a red background), noisy
// and JPEG-coded: the share the finder leaves alone is printed. The aim is 95 %; the test holds
// the floor it reaches (97.5 %); IRIS_EYE_VERBOSE lists the clicks it finds a pupil on.
TEST(EyeFinderEvaluation, ClicksOnRandomNotEyes)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  std::mt19937 rng(EvaluationSeed(1));
  std::uniform_real_distribution<double> u(0, 1);
  const Rgb skins[] = {{215, 160, 135}, {235, 190, 170}, {170, 115, 85}, {110, 70, 50}, {225, 145, 130}};
  int clicks = 0, found = 0;
  int foundByKind[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 200; ++i) {
    const int kind = i % 5;
    const Rgb skin = skins[rng() % 5];
    TIEBitmap pic;
    int cx = 0, cy = 0;
    if (kind == 0) {
      const double width = 20 + 110 * u(rng);
      const Rgb colours[] = {{185, 85, 90}, {170, 60, 70}, {200, 100, 100}, {150, 50, 60}, {190, 70, 60}};
      const Rgb lip = colours[rng() % 5];
      const int w = static_cast<int>(width * 2 + 60), h = static_cast<int>(width + 60);
      pic.Allocate(w, h, ie24RGB);
      const double mx = w / 2.0, my = h / 2.0, hw = width / 2, hh = width * (0.1 + 0.08 * u(rng));
      eyerender::Paint(pic, 0, 0, w, h, [&](double x, double y) {
        const double a = (x - mx) / hw, b = (y - my) / hh;
        if (a * a + b * b > 1) return Rgb{skin.r * 0.95, skin.g * 0.95, skin.b * 0.95};
        if (std::abs(y - my - 2 * a * a) < std::max(0.6, hh * 0.12)) return Rgb{70, 30, 30};
        const double shade = 0.85 + 0.15 * (1 - std::abs(b));
        return Rgb{lip.r * shade, lip.g * shade, lip.b * shade};
      });
      const double t = u(rng) * 6.283, r = 0.8 * std::sqrt(u(rng));
      cx = static_cast<int>(mx + r * hw * std::cos(t)), cy = static_cast<int>(my + r * hh * std::sin(t));
    } else if (kind == 1) {
      const Rgb colours[] = {{175, 30, 40}, {200, 50, 60}, {150, 20, 30}, {210, 80, 70}, {190, 40, 90}};
      const Rgb c = colours[rng() % 5];
      const double f1 = 0.03 + 0.1 * u(rng), f2 = 0.02 + 0.08 * u(rng);
      pic.Allocate(300, 300, ie24RGB);
      eyerender::Paint(pic, 0, 0, 300, 300, [&](double x, double y) {
        const double fold = 0.7 + 0.3 * std::sin(x * f1 + std::sin(y * f2) * 2);
        return Rgb{c.r * fold, c.g * fold, c.b * fold};
      });
      cx = 50 + static_cast<int>(200 * u(rng)), cy = 50 + static_cast<int>(200 * u(rng));
    } else if (kind == 2) {
      const double sigma = 6 + 25 * u(rng);
      const Rgb colours[] = {{205, 115, 105}, {210, 100, 95}, {190, 90, 90}};
      const Rgb blotch = colours[rng() % 3];
      pic.Allocate(200, 200, ie24RGB);
      eyerender::Paint(pic, 0, 0, 200, 200, [&](double x, double y) {
        return eyerender::Mix(skin, blotch,
                              std::exp(-(std::pow(x - 100, 2) + std::pow(y - 100, 2)) / (2 * sigma * sigma)));
      });
      cx = 100 + static_cast<int>((u(rng) - 0.5) * sigma), cy = 100 + static_cast<int>((u(rng) - 0.5) * sigma);
    } else if (kind == 3) {
      pic.Allocate(200, 200, ie24RGB);
      eyerender::PaintSkin(pic, skin);
      Eye e;
      e.cx = 100, e.cy = 100, e.pupil = 3 + 12 * u(rng), e.pupilColour = {25, 20, 22}, e.pupilRim = {20, 16, 18};
      e.lid = {skin.r * 0.8, skin.g * (0.3 + 0.3 * u(rng)), skin.b * (0.3 + 0.3 * u(rng))};
      e.openness = 0.55 + 0.35 * u(rng);
      eyerender::PaintEye(pic, e, skin);
      const double halfW = e.IrisRadius() * 1.9, halfH = e.IrisRadius() * e.openness + 1;
      const double t = (u(rng) - 0.5) * 1.2, lidY = halfH * (1 - t * t);
      cx = static_cast<int>(100 + t * halfW), cy = static_cast<int>(100 + (u(rng) < 0.5 ? 1 : -1) * (lidY + 0.5));
    } else {
      const double level = 150 + 60 * u(rng), f = 0.01 + 0.03 * u(rng);
      pic.Allocate(400, 300, ie24RGB);
      eyerender::Paint(pic, 0, 0, 400, 300, [&](double x, double y) {
        return Rgb{level + 20 * std::sin(x * f), 40 + 10 * std::cos(y * f * 1.5), 45};
      });
      cx = 100 + static_cast<int>(200 * u(rng)), cy = 80 + static_cast<int>(140 * u(rng));
    }
    AddNoise(pic, 1.5 + 2.5 * u(rng), rng());
    JpegRoundTrip(pic, 70 + static_cast<int>(25 * u(rng)));
    ++clicks;
    const std::optional<TPupil> p = FindPupil(pic, cx, cy);
    if (p) ++found, ++foundByKind[kind];
    if (p && std::getenv("IRIS_EYE_VERBOSE"))
      std::printf("  found on %d (kind %d) at %d,%d: %.1f x %.1f, area %d, score %.2f\n", i, kind, cx, cy, p->Major,
                  p->Minor, p->Area(), p->Confidence);
  }
  std::printf(
      "not eyes: clicks %d, left alone %d (%.1f %%); found on lips %d, cloth %d, skin %d, lid rims %d, "
      "background %d\n",
      clicks, clicks - found, 100.0 * (clicks - found) / clicks, foundByKind[0], foundByKind[1], foundByKind[2],
      foundByKind[3], foundByKind[4]);
  EXPECT_GE(clicks - found, 0.975 * clicks);
}

// Inside a found pupil the correction is the red-eye routine byte for byte, except the fringe
// the routine leaves red, which is only ever darkened; nothing outside the pupil changes, and a
// strongly red pupil keeps no red ring. The selection made from the pupil holds exactly its
// pixels.
TEST(EyeFinderCorrection, IsTheRedEyeRoutineWithTheFringeToned)
{
  for (const EyeCase& c : {EyeCase{"medium", 12, 1, 0, kRed, kRedRim, 1, false, false, 85, kBlue},
                           EyeCase{"pink", 10, 1, 0, {235, 150, 160}, {200, 120, 125}, 1, false, false, 90, kBrown}}) {
    SCOPED_TRACE(c.name);
    TIEBitmap pic, out;
    Eye e;
    RenderEye(c, pic, e);
    const std::optional<TPupil> p = FindPupil(pic, static_cast<int>(e.cx), static_cast<int>(e.cy));
    ASSERT_TRUE(p);
    TIESelection sel;
    sel.SetPictureSize(pic.Width(), pic.Height());
    SelectPupil(sel, *p, false);
    int selected = 0;
    for (int y = 0; y < pic.Height(); ++y)
      for (int x = 0; x < pic.Width(); ++x) {
        EXPECT_EQ(sel.Mask().GetPixel(x, y) != 0, p->Contains(x, y)) << x << "," << y;
        selected += sel.Mask().GetPixel(x, y) != 0;
      }
    EXPECT_EQ(selected, p->Area());
    EXPECT_TRUE(sel.HasSelection());

    CopyPicture(pic, out);
    CorrectPupils(out, {*p});
    int toned = 0, stillRed = 0;
    for (int y = 0; y < pic.Height(); ++y)
      for (int x = 0; x < pic.Width(); ++x) {
        uint8_t plain[3];
        std::memcpy(plain, pic.Row(y) + 3 * x, 3);
        const uint8_t* got = out.Row(y) + 3 * x;
        if (!p->Contains(x, y)) {
          EXPECT_EQ(std::memcmp(plain, got, 3), 0) << x << "," << y;
          continue;
        }
        RedEyePixelPlain(plain);
        if (std::memcmp(plain, got, 3) != 0) {
          ++toned;
          EXPECT_LE(got[0], plain[0]);
          EXPECT_LE(got[1], plain[1]);
          EXPECT_LT(got[2], plain[2]);
        }
        stillRed += got[2] - std::max(got[0], got[1]) > 0.2 * (got[2] + 30);
      }
    EXPECT_GT(toned, 0);
    // A strongly red pupil keeps no red ring; a pink one stays as pale as the routine leaves it.
    if (c.colour.g < 100) {
      EXPECT_LE(stillRed, p->Area() / 100);
    }
  }
}

// A photo of the automatic evaluation: one to three faces with two eyes each (red pupils, or
// dark ones on photos without red eyes), lips, and red things that are no eyes around them.
struct Portrait {
  std::vector<Eye> eyes;  // the red ones
};

Portrait PaintPortrait(TIEBitmap& pic, std::mt19937& rng, bool redEyes)
{
  std::uniform_real_distribution<double> u(0, 1);
  const int w = 640 + static_cast<int>(rng() % 320), h = 480 + static_cast<int>(rng() % 160);
  pic.Allocate(w, h, ie24RGB);
  const Rgb backgrounds[] = {{90, 110, 140}, {200, 190, 170}, {40, 50, 45}, {150, 60, 50}, {230, 230, 225}};
  const Rgb bg = backgrounds[rng() % 5];
  eyerender::PaintSkin(pic, bg);
  // Red things: a row of beads, a scatter of berries, a red shirt.
  const double bx = w * (0.1 + 0.6 * u(rng)), by = h * (0.7 + 0.2 * u(rng)), br = 3 + 6 * u(rng);
  for (int i = 0; i < 6; ++i) {
    const double cx = bx + i * br * 2.6, cy = by + 3 * std::sin(i * 0.7);
    eyerender::Paint(pic, int(cx - br - 1), int(cy - br - 1), int(cx + br + 2), int(cy + br + 2),
                     [&](double x, double y) {
                       const double d = std::hypot(x - cx, y - cy);
                       if (d > br) return bg;
                       if (std::hypot(x - cx + br * 0.3, y - cy + br * 0.3) < br * 0.25) return Rgb{250, 240, 240};
                       return Rgb{210, 30, 60};
                     });
  }
  const int faces = 1 + static_cast<int>(rng() % 3);
  Portrait portrait;
  RandomEye look = DrawEye(rng);
  for (int f = 0; f < faces; ++f) {
    Eye e = look.eye;
    e.pupil = std::clamp(look.eye.pupil * (0.6 + 0.8 * u(rng)), 3.0, 14.0), e.aspect = 1;
    // Each face keeps to its own share of the width: one painted over the next would hide eyes
    // that still count as red eyes to find.
    const double share = double(w) / faces - 24;
    if (e.IrisRadius() * 5.2 * 2.1 > share) e.pupil *= share / (e.IrisRadius() * 5.2 * 2.1);
    if (!redEyes) e.pupilColour = {30, 22, 24}, e.pupilRim = {25, 18, 20};
    const double gap = e.IrisRadius() * 5.2, faceW = gap * 2.1, faceH = faceW * 1.3;
    const double cx = w * (f + 0.5) / faces + (u(rng) - 0.5) * 20, cy = h * 0.42;
    const Rgb skin = look.skin;
    eyerender::Paint(pic, int(cx - faceW / 2 - 2), int(cy - faceH * 0.45), int(cx + faceW / 2 + 2),
                     int(cy + faceH * 0.65), [&](double x, double y) {
                       const double a = (x - cx) / (faceW / 2), b = (y - cy - faceH * 0.1) / (faceH / 2);
                       if (a * a + b * b > 1) return bg;
                       // Lips, between the eyes' line and the chin.
                       const double la = (x - cx) / (gap * 0.45), lb = (y - cy - faceH * 0.38) / (gap * 0.12);
                       if (la * la + lb * lb <= 1) return Rgb{185, 80, 90};
                       return skin;
                     });
    for (double side : {-0.5, 0.5}) {
      Eye one = e;
      one.cx = cx + side * gap, one.cy = cy;
      eyerender::PaintEye(pic, one, skin);
      if (redEyes) portrait.eyes.push_back(one);
    }
  }
  AddNoise(pic, look.noise, rng());
  JpegRoundTrip(pic, 75 + static_cast<int>(rng() % 20));
  return portrait;
}

// FindRedEyes reads the picture only and reports rising progress up to 100; pictures that are
// not ie24RGB have no red pupils to find.
TEST(EyeFinderAutomatic, ReportsProgressAndLeavesThePictureAlone)
{
  TIEBitmap pic, copy;
  ASSERT_TRUE(ReadJpeg(testutil::TestData("eyes/photos/sample_1.jpg"), pic));
  CopyPicture(pic, copy);
  std::vector<int> progress;
  const std::vector<TPupil> eyes = FindRedEyes(pic, [&](int percent) { progress.push_back(percent); });
  EXPECT_EQ(eyes.size(), 2u);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  for (int y = 0; y < pic.Height(); ++y) ASSERT_EQ(std::memcmp(pic.Row(y), copy.Row(y), 3 * size_t(pic.Width())), 0);

  copy.ConvertTo(ie8g);
  EXPECT_TRUE(FindRedEyes(copy).empty());
  EXPECT_FALSE(FindPupil(copy, pic.Width() / 2, pic.Height() / 2));
  EXPECT_FALSE(FindPupil(pic, -1, 5));
  EXPECT_FALSE(FindPupil(pic, pic.Width(), 5));
}

// The automatic evaluations' count: red eyes and those found, false eyes on photos with and
// without red eyes.
struct AutomaticTally {
  int eyes = 0, found = 0, falseOnRed = 0, falseOnPlain = 0, photos = 0, plainPhotos = 0;

  // A photo's pupils that matched no red eye are false eyes.
  void AddPhoto(bool red, const std::vector<bool>& matched)
  {
    const int falses = static_cast<int>(std::count(matched.begin(), matched.end(), false));
    (red ? falseOnRed : falseOnPlain) += falses;
    (red ? photos : plainPhotos) += 1;
  }
  // Prints the figures and holds the floors: the share found, false eyes per photo with red eyes,
  // none on photos without.
  void Check(double foundFloor, double falsePerPhoto) const
  {
    std::printf(
        "red eyes %d, found %d (%.1f %%); false eyes %.2f per photo with red eyes (%d photos), %d on %d "
        "photos without\n",
        eyes, found, 100.0 * found / eyes, double(falseOnRed) / photos, photos, falseOnPlain, plainPhotos);
    EXPECT_GE(found, foundFloor * eyes);
    EXPECT_LE(falseOnRed, falsePerPhoto * photos);
    EXPECT_EQ(falseOnPlain, 0);
  }
};

// FindRedEyes on rendered portraits: the share of red eyes found (a found pupil centred within
// the true one, correcting at least half its red pixels) and the false eyes per photo, with and
// without red eyes, are printed. The aims are 90 % found and at most 0.1 false eyes per photo,
// none on photos without red eyes; the test holds the floors the finder reaches on this set
// (95 %, no false eyes). The rendered faces are mostly too plain for OpenCV's face cascades, so
// the finder decides here by partner eye, skin, iris and the white of the eye.
TEST(EyeFinderEvaluation, AutomaticOnRenderedPortraits)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  std::mt19937 rng(EvaluationSeed(7));
  AutomaticTally tally;
  for (int i = 0; i < 24; ++i) {
    const bool red = i % 3 != 2;
    TIEBitmap pic;
    const Portrait portrait = PaintPortrait(pic, rng, red);
    const std::vector<TPupil> pupils = FindRedEyes(pic);
    std::vector<bool> matched(pupils.size(), false);
    for (const Eye& e : portrait.eyes) {
      ++tally.eyes;
      const std::vector<uint8_t> truth = eyerender::PupilTruth(pic, e);
      double corrected = -1;
      for (size_t k = 0; k < pupils.size(); ++k) {
        if (std::hypot(pupils[k].CX - e.cx, pupils[k].CY - e.cy) > e.pupil) continue;
        matched[k] = true;
        TIEBitmap out;
        CopyPicture(pic, out);
        CorrectPupils(out, {pupils[k]});
        corrected = Measure(pic, out, truth).corrected;
        break;
      }
      tally.found += corrected >= 0.5;
      if (corrected < 0.5 && std::getenv("IRIS_EYE_VERBOSE"))
        std::printf("  missed: photo %d pupil at %.0f,%.0f r %.1f colour %.0f,%.0f,%.0f: %s %.2f\n", i, e.cx, e.cy,
                    e.pupil, e.pupilColour.r, e.pupilColour.g, e.pupilColour.b, corrected < 0 ? "none" : "corrected",
                    std::max(0.0, corrected));
    }
    for (size_t k = 0; k < pupils.size(); ++k)
      if (!matched[k] && std::getenv("IRIS_EYE_VERBOSE"))
        std::printf("  false: photo %d at %.0f,%.0f r %.1f confidence %.2f\n", i, pupils[k].CX, pupils[k].CY,
                    std::sqrt(pupils[k].Major * pupils[k].Minor), pupils[k].Confidence);
    tally.AddPhoto(red, matched);
  }
  tally.Check(0.95, 0.1);
}

constexpr double kPiTest = 3.14159265358979323846;

// A real photo of the painted-photo evaluation and the pupils its eyes get: ellipses in the
// photo's own pixels (centre, semi-axes, angle of the first axis).
struct PhotoSource {
  const char* file;
  std::vector<std::array<double, 5>> pupils;
  double minScale, maxScale;
  // Red spots that photos without red eyes get instead: a pimple, a dab of paint, a sticker.
  std::vector<std::array<double, 5>> spots;
};

const PhotoSource kPhotoSources[] = {
    // A portrait with irises of about 4 px: flash pupils of 2 px, scaled up to 25 px.
    {"astronaut.jpg",
     {{203.6, 100.6, 2.1, 2.1, 0}, {246.6, 102.6, 2.1, 2.1, 0}},
     1.5,
     12,
     {{196, 128, 2.2, 2.2, 0}, {226, 72, 2, 2, 0}}},
    // A cat's slit pupils, tilted a little.
    {"chelsea.jpg", {{177.5, 112, 16, 8.5, 1.45}, {314, 132.5, 17.5, 8.5, 1.68}}, 0.3, 1.6, {{245, 60, 7, 7, 0}}},
    // No face at all: a cup of coffee on a wooden table.
    {"coffee.jpg", {}, 0.5, 2.5, {}},
};

// Scales a picture by s with bilinear interpolation, keeping at most a window of limit × limit
// pixels around the picture point (fx, fy) of the source.
void ScaleAround(TIEBitmap& src, double s, double fx, double fy, int limit, TIEBitmap& out, double& ox, double& oy)
{
  const int w = std::min(limit, static_cast<int>(src.Width() * s)),
            h = std::min(limit, static_cast<int>(src.Height() * s));
  ox = std::clamp(fx * s - w / 2.0, 0.0, src.Width() * s - w),
  oy = std::clamp(fy * s - h / 2.0, 0.0, src.Height() * s - h);
  out.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    const double sy = std::clamp((y + oy + 0.5) / s - 0.5, 0.0, src.Height() - 1.001);
    const int y0 = static_cast<int>(sy);
    const double ty = sy - y0;
    const uint8_t *r0 = src.Row(y0), *r1 = src.Row(y0 + 1);
    uint8_t* row = out.Row(y);
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + ox + 0.5) / s - 0.5, 0.0, src.Width() - 1.001);
      const int x0 = static_cast<int>(sx);
      const double tx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        const double top = r0[3 * x0 + c] * (1 - tx) + r0[3 * x0 + 3 + c] * tx;
        const double bottom = r1[3 * x0 + c] * (1 - tx) + r1[3 * x0 + 3 + c] * tx;
        row[3 * x + c] = static_cast<uint8_t>(std::lround(top * (1 - ty) + bottom * ty));
      }
    }
  }
}

// A red pupil painted into a photo's eye with a soft edge, a darker rim and a catch-light; its
// truth is the pixels it covers at least half.
struct PaintedPupil {
  double cx, cy, a, b, angle;
  std::vector<uint8_t> truth;
};

void PaintPupil(TIEBitmap& pic, PaintedPupil& p, Rgb colour, Rgb rim, bool glint)
{
  const double cs = std::cos(p.angle), sn = std::sin(p.angle);
  p.truth.assign(size_t(pic.Width()) * pic.Height(), 0);
  const double reach = std::max(p.a, p.b) + 2;
  const double gx = p.cx + 0.3 * p.b, gy = p.cy - 0.3 * p.b, gr = std::max(0.8, 0.22 * std::min(p.a, p.b));
  for (int y = std::max(0, int(p.cy - reach)); y <= std::min(pic.Height() - 1, int(p.cy + reach)); ++y)
    for (int x = std::max(0, int(p.cx - reach)); x <= std::min(pic.Width() - 1, int(p.cx + reach)); ++x) {
      double cover = 0, q2 = 0, shine = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x + (sx + 0.5) / 4 - p.cx, dy = y + (sy + 0.5) / 4 - p.cy;
          const double u = (dx * cs + dy * sn) / p.a, v = (-dx * sn + dy * cs) / p.b;
          // A soft edge of about a pixel: coverage falls off across the boundary.
          const double q = std::sqrt(u * u + v * v);
          const double soft = std::clamp((1 - q) * std::min(p.a, p.b) / 1.2 + 0.5, 0.0, 1.0);
          cover += soft / 16, q2 += soft * q * q / 16;
          if (glint && std::hypot(dx + p.cx - gx, dy + p.cy - gy) <= gr) shine += 1.0 / 16;
        }
      if (cover <= 0) continue;
      uint8_t* px = pic.Row(y) + 3 * x;
      const Rgb c = eyerender::Mix(eyerender::Mix(colour, rim, std::min(1.0, q2 / cover)), {250, 250, 245}, shine);
      px[0] = static_cast<uint8_t>(std::lround(px[0] * (1 - cover) + c.b * cover));
      px[1] = static_cast<uint8_t>(std::lround(px[1] * (1 - cover) + c.g * cover));
      px[2] = static_cast<uint8_t>(std::lround(px[2] * (1 - cover) + c.r * cover));
      p.truth[size_t(y) * pic.Width() + x] = cover >= 0.5;
    }
}

// One photo of the painted-photo evaluation: one source scaled (cropped to a window of at most
// 1400 pixels around its eyes), or a group of two or three people and cats side by side, each
// scaled on its own and some mirrored; red pupils of one colour painted into every eye, or none;
// then noise and a 4:2:0 JPEG coding.
std::vector<PaintedPupil> PaintPhoto(TIEBitmap& pic, std::mt19937& rng, const std::vector<const PhotoSource*>& group,
                                     bool red)
{
  std::uniform_real_distribution<double> u(0, 1);
  struct Placed {
    const PhotoSource* src;
    TIEBitmap tile;
    double s, ox, oy;
    int left;
    bool mirror;
  };
  std::vector<Placed> placed(group.size());
  int width = 0, height = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    Placed& t = placed[i];
    t.src = group[i];
    TIEBitmap photo;
    EXPECT_TRUE(ReadJpeg(testutil::TestData(std::string("eyes/faces/") + t.src->file), photo));
    const double lo = std::log(t.src->minScale), hi = std::log(t.src->maxScale);
    t.s = std::exp(lo + u(rng) * (hi - lo) * (group.size() > 1 ? 0.6 : 1.0));
    double fx = photo.Width() / 2.0, fy = photo.Height() / 2.0;
    if (!t.src->pupils.empty())
      fx = (t.src->pupils.front()[0] + t.src->pupils.back()[0]) / 2,
      fy = (t.src->pupils.front()[1] + t.src->pupils.back()[1]) / 2;
    ScaleAround(photo, t.s, fx, fy, group.size() > 1 ? 700 : 1400, t.tile, t.ox, t.oy);
    t.mirror = group.size() > 1 && u(rng) < 0.5;
    t.left = width;
    width += t.tile.Width();
    height = std::max(height, t.tile.Height());
  }
  pic.Allocate(width, height, ie24RGB);
  pic.Fill(0);
  for (Placed& t : placed)
    for (int y = 0; y < t.tile.Height(); ++y)
      for (int x = 0; x < t.tile.Width(); ++x)
        std::memcpy(pic.Row(y) + 3 * size_t(t.left + x), t.tile.Row(y) + 3 * (t.mirror ? t.tile.Width() - 1 - x : x),
                    3);

  std::vector<PaintedPupil> pupils;
  const Rgb reds[] = {{200, 30, 35}, {225, 60, 50}, {150, 85, 80}, {235, 150, 160}, {95, 22, 28}, {180, 40, 70}};
  const Rgb c = reds[rng() % 6];
  const double k = 0.85 + 0.3 * u(rng);
  const Rgb colour{std::min(255.0, c.r * k), c.g * k, c.b * k};
  const Rgb rim{colour.r * (0.55 + 0.3 * u(rng)), colour.g * 0.7, colour.b * 0.75};
  const bool glint = u(rng) < 0.85;
  for (const Placed& t : placed) {
    // A cat's slit opens wide in the dark; a person's pupil grows with the flash's dimness.
    const double dilate = 0.8 + 0.5 * u(rng);
    for (const auto& e : red ? t.src->pupils : t.src->spots) {
      double x = (e[0] + 0.5) * t.s - 0.5 - t.ox, angle = e[4];
      if (t.mirror) x = t.tile.Width() - 1 - x, angle = kPiTest - angle;
      PaintedPupil p{t.left + x, (e[1] + 0.5) * t.s - 0.5 - t.oy, e[2] * t.s * dilate, e[3] * t.s * dilate, angle, {}};
      PaintPupil(pic, p, colour, rim, glint);
      if (red) pupils.push_back(std::move(p));
    }
  }
  AddNoise(pic, 1 + 2 * u(rng), rng());
  JpegRoundTrip(pic, 75 + static_cast<int>(rng() % 18));
  return pupils;
}

// FindRedEyes on real photos, a portrait and a cat, alone or side by side in groups, scaled so
// that pupils of 2 to 30 px result, with red pupils painted into their eyes (or, on photos
// without red eyes, red spots of pupil size on a cheek, the forehead or a cat's brow), and a
// photo with no face: found eyes and false eyes as in the rendered portraits' evaluation. Here
// OpenCV's cascades find the person's face; the close-up cat's escapes them. The test holds the
// floors the finder reaches on this set (96 % found, no false eyes), against the same aims.
TEST(EyeFinderEvaluation, AutomaticOnPaintedPhotos)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  std::mt19937 rng(EvaluationSeed(5));
  AutomaticTally tally;
  for (int i = 0; i < 32; ++i) {
    // Three single photos, then a group of people and cats side by side.
    std::vector<const PhotoSource*> group{&kPhotoSources[i % 4 == 3 ? 0 : i % 4]};
    if (i % 4 == 3)
      for (size_t more = 1 + rng() % 2; more > 0; --more) group.push_back(&kPhotoSources[rng() % 2]);
    const PhotoSource& src = *group.front();
    const bool red = !src.pupils.empty() && (i / 4) % 4 != 3;
    TIEBitmap pic;
    const std::vector<PaintedPupil> truth = PaintPhoto(pic, rng, group, red);
    const std::vector<TPupil> pupils = FindRedEyes(pic);
    std::vector<bool> matched(pupils.size(), false);
    for (const PaintedPupil& e : truth) {
      ++tally.eyes;
      bool hit = false;
      for (size_t k = 0; k < pupils.size(); ++k) {
        if (std::hypot(pupils[k].CX - e.cx, pupils[k].CY - e.cy) > std::max(e.a, e.b)) continue;
        matched[k] = true;
        TIEBitmap out;
        CopyPicture(pic, out);
        CorrectPupils(out, {pupils[k]});
        hit = Measure(pic, out, e.truth).corrected >= 0.5;
        break;
      }
      tally.found += hit;
      if (!hit && std::getenv("IRIS_EYE_VERBOSE"))
        std::printf("  missed: photo %d (%s, %dx%d) pupil at %.0f,%.0f of %.1f x %.1f\n", i, src.file, pic.Width(),
                    pic.Height(), e.cx, e.cy, e.a, e.b);
    }
    for (size_t k = 0; k < pupils.size(); ++k)
      if (!matched[k] && std::getenv("IRIS_EYE_VERBOSE"))
        std::printf("  false: photo %d (%s, %dx%d) at %.0f,%.0f r %.1f confidence %.2f\n", i, src.file, pic.Width(),
                    pic.Height(), pupils[k].CX, pupils[k].CY, std::sqrt(pupils[k].Major * pupils[k].Minor),
                    pupils[k].Confidence);
    tally.AddPhoto(red, matched);
  }
  tally.Check(0.95, 0.1);
}

using TKnownEyes = std::vector<std::pair<double, double>>;

// The red eyes of the party photo (sample_3) and of the second group photo (sample_4).
const TKnownEyes kPartyPhotoEyes = {{429.5, 331.6}, {355.6, 329.8}, {518.9, 254.1}, {587.0, 216.6}};
const TKnownEyes kGroupPhotoEyes = {{225.0, 135.2}, {161.5, 197.1}, {276.5, 129.0},
                                    {438.6, 201.3}, {109.2, 198.7}, {495.6, 204.2}};

// Which of the known eyes the finder finds in the picture (a pupil within the tolerance of one).
// Unless told otherwise, every pupil found must lie on a known eye.
std::vector<bool> MatchKnownEyes(TIEBitmap& pic, const TKnownEyes& eyes, double tolerance, bool onlyKnown = true)
{
  std::vector<bool> seen(eyes.size(), false);
  for (const TPupil& p : FindRedEyes(pic)) {
    bool known = false;
    for (size_t k = 0; k < eyes.size(); ++k)
      if (std::hypot(p.CX - eyes[k].first, p.CY - eyes[k].second) < tolerance) known = seen[k] = true;
    EXPECT_TRUE(known || !onlyKnown) << "a red eye found at " << p.CX << "," << p.CY;
  }
  return seen;
}

// The photo enlarged s times around its centre and saved as JPEG at the given quality: which of
// its known eyes the finder finds there.
std::vector<bool> KnownEyesFound(TIEBitmap& photo, const TKnownEyes& eyes, double s, int quality,
                                 bool onlyKnown = true)
{
  TIEBitmap pic;
  double ox = 0, oy = 0;
  ScaleAround(photo, s, photo.Width() / 2.0, photo.Height() / 2.0, 4000, pic, ox, oy);
  JpegRoundTrip(pic, quality);
  TKnownEyes scaled;
  for (const auto& [x, y] : eyes) scaled.emplace_back((x + 0.5) * s - 0.5, (y + 0.5) * s - 0.5);
  return MatchKnownEyes(pic, scaled, 3 * s, onlyKnown);
}

// A real photo at the sizes a newer camera gives it: its red eyes stay found and nothing else
// is, though the candles' coloured dots and flecks in the hair grow to pupil size (every pupil
// found must lie on a known eye, and the eyes of the boy whose face the cascades find must be
// found at every size).
TEST(EyeFinderAutomatic, FindOnlyEyesInAnEnlargedPhoto)
{
  TIEBitmap photo;
  ASSERT_TRUE(ReadJpeg(testutil::TestData("eyes/photos/sample_3.jpg"), photo));
  for (const double s : {1.0, 1.3, 1.5}) {
    SCOPED_TRACE(s);
    const std::vector<bool> seen = KnownEyesFound(photo, kPartyPhotoEyes, s, 85);
    EXPECT_TRUE(seen[0] && seen[1]);
  }
}

// Twice its size and more, the large, weak pupils of the woman on the right are cut in two by
// their lashes at the first cut: each part alone is neither round nor paired, the whole is. (At
// these sizes a dot of the candles is still taken for an eye; that is not asked about here.)
TEST(EyeFinderAutomatic, FindPupilsThatLashesCutApart)
{
  TIEBitmap photo;
  ASSERT_TRUE(ReadJpeg(testutil::TestData("eyes/photos/sample_3.jpg"), photo));
  for (const auto& [s, quality] : {std::pair{2.0, 90}, std::pair{2.3, 85}}) {
    SCOPED_TRACE(testing::Message() << s << " x, quality " << quality);
    const std::vector<bool> seen = KnownEyesFound(photo, kPartyPhotoEyes, s, quality, false);
    EXPECT_TRUE(seen[2] && seen[3]);
  }
}

// Photos saved again at a lower JPEG quality, as albums hold them: nothing but the known eyes is
// found, and at least so many of them.
struct ResavedCase {
  const char* name;
  const char* file;
  const TKnownEyes* eyes;
  double tolerance;
  int atLeast;
};

void PrintTo(const ResavedCase& c, std::ostream* os)
{
  *os << c.name;
}

class ResavedPhotos : public testing::TestWithParam<ResavedCase> {};

TEST_P(ResavedPhotos, FindTheirRedEyesAndNothingElse)
{
  const ResavedCase& c = GetParam();
  TIEBitmap pic;
  ASSERT_TRUE(ReadJpeg(testutil::TestData(c.file), pic));
  const std::vector<bool> seen = MatchKnownEyes(pic, *c.eyes, c.tolerance);
  EXPECT_GE(std::count(seen.begin(), seen.end(), true), c.atLeast);
}

INSTANTIATE_TEST_SUITE_P(
    EyeFinderAutomatic, ResavedPhotos,
    testing::Values(
        // The coding breaks a lid's rim into the weak pupils' blob at the first cut; a rounder cut
        // nearer the peak must still count.
        ResavedCase{"groupPhotoQuality78", "eyes/photos/sample_4_resaved.jpg", &kGroupPhotoEyes, 4, 4},
        // The dull pupil of the woman's right eye is barely redder than the pink skin around it; in
        // a face's eye band it counts, and so her pair of eyes.
        ResavedCase{"groupPhotoQuality84", "eyes/photos/sample_4_resaved84.jpg", &kGroupPhotoEyes, 4, 6},
        // The pink corner of the boy's eye beside his pupil turns as red as a dull pupil, but one
        // eye has one pupil.
        ResavedCase{"partyPhotoQuality73", "eyes/photos/sample_3_resaved.jpg", &kPartyPhotoEyes, 3, 4}),
    [](const testing::TestParamInfo<ResavedCase>& i) { return std::string(i.param.name); });

// The second group photo enlarged: the dull mauve pupils of the woman on the right and of the man
// in the middle are hardly redder than their pink skin, and only the faces tell where to look for them.
TEST(EyeFinderAutomatic, FindDullEyesInAnEnlargedGroupPhoto)
{
  TIEBitmap photo;
  ASSERT_TRUE(ReadJpeg(testutil::TestData("eyes/photos/sample_4.jpg"), photo));
  int found = 0;
  for (const double s : {1.2, 1.5, 2.0})
    for (const int quality : {80, 90}) {
      SCOPED_TRACE(testing::Message() << s << " x, quality " << quality);
      for (const bool seen : KnownEyesFound(photo, kGroupPhotoEyes, s, quality)) found += seen;
    }
  // Of 36 eyes, the finder without the faces' help found 24.
  EXPECT_GE(found, 28);
}

// Clicks as in the rendered sets, on pupils painted into the eyes of the real photos (their own
// iris, lids, lashes and fur, and a 4:2:0 JPEG coding after the painting): a figure nearer to
// photos than the rendered eyes' for the same aims. Pupils under 3 px are left out, as in the
// rendered sets. The test holds the floor the finder reaches here (93.4 %).
TEST(EyeFinderEvaluation, ClicksOnPaintedPhotos)
{
  if (kUnderSanitizers) GTEST_SKIP() << "quality evaluation: not run under the sanitizers";
  std::mt19937 rng(EvaluationSeed(31));
  int clicks = 0, hits = 0;
  for (int i = 0; i < 40; ++i) {
    TIEBitmap pic, out;
    const std::vector<PaintedPupil> painted = PaintPhoto(pic, rng, {&kPhotoSources[i % 2]}, true);
    for (const PaintedPupil& e : painted) {
      if (std::min(e.a, e.b) < 3) continue;
      const double a = std::uniform_real_distribution<double>(0, 2 * kPiTest)(rng);
      for (double off : {0.0, 0.7}) {
        const int x = static_cast<int>(e.cx + off * std::min(e.a, e.b) * std::cos(a)),
                  y = static_cast<int>(e.cy + off * std::min(e.a, e.b) * std::sin(a));
        ++clicks;
        const bool clicked = ClickAndCorrect(pic, x, y, out);
        const Score s = clicked ? Measure(pic, out, e.truth) : Score{};
        const bool hit = clicked && s.corrected >= 0.9 && s.spill <= 0.02;
        hits += hit;
        if (!hit && std::getenv("IRIS_EYE_VERBOSE"))
          std::printf("  miss: photo %d (%s) pupil at %.0f,%.0f of %.1f x %.1f%s: %s corrected %.2f spill %.3f\n", i,
                      kPhotoSources[i % 2].file, e.cx, e.cy, e.a, e.b, off > 0 ? " off" : "",
                      clicked ? "found" : "none", s.corrected, s.spill);
        if (const char* d = std::getenv("IRIS_EYE_DUMP"); d && std::atoi(d) == i && !hit)
          std::printf("%s",
                      MaskMap(pic, out, e.truth, FindPupil(pic, x, y), e.cx, e.cy, std::max(e.a, e.b) + 4).c_str());
      }
    }
  }
  std::printf("painted photos, seed %u: clicks %d, hits %d (%.1f %%)\n", EvaluationSeed(31), clicks, hits,
              100.0 * hits / clicks);
  EXPECT_GE(hits, 0.93 * clicks);
}

}  // namespace
