// PostScript/EPS and PDF writers: Ghostscript renders what they write back to the same pixels
// (exactly for lossless content, within JPEG's bound for photographs), placement and bounding box.
#include "codecs/postscript/PostScriptCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "CodecTestKit.h"
#include "ImageTestUtil.h"

namespace {

// Ghostscript's rendering at 72 dpi (one pixel a point): the EPS bounding box with crop, else
// the whole page. CMYK devices keep the ink values.
kit::Rgba Render(const std::string& path, bool crop, bool cmyk = false, std::vector<uint16_t>* inks = nullptr)
{
  // Colour renders go to a PPM. CMYK renders go to a PAM with four samples per pixel, which is
  // read a second time as raw samples when inks is given.
  const std::string out = kit::TempPath(cmyk ? "gs.pam" : "gs.ppm");
  // -r72 gives one device pixel per point and -dNOINTERPOLATE stops image smoothing, so a picture
  // placed at whole points maps pixel for pixel onto the output. -dPDFSTOPONERROR turns PDF errors
  // into a nonzero exit.
  std::vector<std::string> argv = {"gs",
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-dPDFSTOPONERROR",
                                   "-dNOINTERPOLATE",
                                   "-r72",
                                   cmyk ? "-sDEVICE=pamcmyk32" : "-sDEVICE=ppmraw",
                                   "-sOutputFile=" + out};
  // -dEPSCrop sizes the output to the %%BoundingBox instead of the page, so an EPS at 275 409 320
  // 432 renders as exactly 45 × 23 pixels.
  if (crop) argv.push_back("-dEPSCrop");
  argv.push_back(path);
  std::string log;
  EXPECT_EQ(kit::Run(argv, &log), 0) << log;
  // -q silences normal output, so anything in the log is a complaint about the file and fails the
  // test.
  EXPECT_EQ(log, "") << "Ghostscript complains about " << path;
  if (inks) *inks = imgtest::ReadNetpbm(out).samples;
  return kit::ReadNetpbm(out);
}

// Copies the w × h rectangle at (x, y) row by row as RGBA. The rectangle must lie inside page.
kit::Rgba Crop(const kit::Rgba& page, int x, int y, int w, int h)
{
  kit::Rgba out;
  out.width = w;
  out.height = h;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = page.At(x + i, y + j);
      out.px.insert(out.px.end(), p, p + 4);
    }
  return out;
}

// Where a picture of w × h pixels that fits the page lies on the rendered A4 page (top-left).
void PlaceOnPage(int w, int h, int& left, int& top)
{
  // A4 is 595 × 842 points and the picture is centred with integer halves. For 45 × 23, left =
  // (595 − 45) / 2 = 275 and bottom = (842 − 23) / 2 = 409, matching the bounding box checked
  // below.
  left = (595 - w) / 2;
  const int bottom = (842 - h) / 2;
  // PostScript counts up from the bottom, but rendered rows count down from the top: 842 − 409 −
  // 23 = 410.
  top = 842 - bottom - h;
}

std::string Text(const std::string& path)
{
  // Binary mode keeps the bytes as written, so header prefixes and filter names are matched
  // exactly.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Photo-like content: smooth gradients with noise, far more than 4096 colours.
void FillPhoto(TIEBitmap& b, int w, int h)
{
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Row(y);
    for (int x = 0; x < w; ++x) {
      // noise stays in 0..8. At 120 × 90 the largest values are 167 red and 157 green, so no cast
      // wraps.
      const int noise = (x * 7919 + y * 104729) % 9;
      r[3 * x] = static_cast<uint8_t>(40 + x + noise);
      r[3 * x + 1] = static_cast<uint8_t>(60 + y + noise);
      r[3 * x + 2] = static_cast<uint8_t>(200 - (x + y) / 2 + noise);
    }
  }
}

// Each case is the pixel kind written and whether it has alpha. Alpha cases are compared after
// blending over white, as a page shows them.
const kit::KindCase kLossless[] = {{ie1g, false},  {ie8g, false},   {ie8p, false}, {ie24RGB, false},
                                   {ie16g, false}, {ie24RGB, true}, {ie8g, true}};

}  // namespace

class PageLossless : public testing::TestWithParam<kit::KindCase> {};

TEST_P(PageLossless, GhostscriptRendersTheSamePixels)
{
  const kit::KindCase c = GetParam();
  TIEBitmap picture;
  kit::FillPattern(picture, 45, 23, c.written, c.alpha);
  const kit::Rgba expected = kit::OverWhite(kit::ToRgba(picture));
  const int tolerance = c.alpha ? 1 : 0;  // blending rounds differently

  // Both extensions must get an EPS header, so one file serves as encapsulated and as printable
  // PostScript.
  for (const char* name : {"x.eps", "x.ps"}) {
    const std::string eps = kit::WriteWith(PsCodec(), picture, name);
    const std::string text = Text(eps);
    // rfind from position 0 only tests whether the text starts with the header.
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    EXPECT_NE(text.find("%%BoundingBox: 275 409 320 432\n"), std::string::npos);
    EXPECT_NE(text.find("/LZWDecode"), std::string::npos);
    EXPECT_TRUE(kit::SamePixels(expected, Render(eps, true), tolerance)) << name;
  }
  // The PDF is rendered as a whole page, so the picture is cut out where PlaceOnPage centres it.
  const std::string pdf = kit::WriteWith(PdfCodec(), picture, "x.pdf");
  EXPECT_EQ(Text(pdf).rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_NE(Text(pdf).find("/FlateDecode"), std::string::npos);
  int left, top;
  PlaceOnPage(45, 23, left, top);
  const kit::Rgba page = Render(pdf, false);
  ASSERT_EQ(page.width, 595);
  EXPECT_TRUE(kit::SamePixels(expected, Crop(page, left, top, 45, 23), tolerance));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PageLossless, testing::ValuesIn(kLossless), kit::KindName);

TEST(PageWriters, CmykKeepsItsInks)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 30, 12, ieCMYK);
  std::vector<uint16_t> expected;
  // Rows hold four 8-bit inks per pixel, widened here to match the 16-bit sample vector read from
  // the PAM.
  for (int y = 0; y < 12; ++y) expected.insert(expected.end(), picture.Row(y), picture.Row(y) + 4 * 30);
  std::vector<uint16_t> inks;
  Render(kit::WriteWith(PsCodec(), picture, "cmyk.eps"), true, true, &inks);
  EXPECT_EQ(inks, expected) << "PostScript";
  Render(kit::WriteWith(PdfCodec(), picture, "cmyk.pdf"), false, true, &inks);
  int left, top;
  PlaceOnPage(30, 12, left, top);
  std::vector<uint16_t> cropped;
  // The page is 595 pixels of four samples each. For 30 × 12, left = 282 and top = 415, so row y
  // starts at index 4 × ((415 + y) × 595 + 282).
  for (int y = 0; y < 12; ++y)
    cropped.insert(cropped.end(), inks.begin() + 4 * (size_t(top + y) * 595 + left),
                   inks.begin() + 4 * (size_t(top + y) * 595 + left + 30));
  EXPECT_EQ(cropped, expected) << "PDF";
}

TEST(PageWriters, PhotographsUseDctWithinJpegBounds)
{
  TIEBitmap picture;
  FillPhoto(picture, 120, 90);
  const kit::Rgba expected = kit::ToRgba(picture);
  const std::string eps = kit::WriteWith(PsCodec(), picture, "photo.eps");
  const std::string pdf = kit::WriteWith(PdfCodec(), picture, "photo.pdf");
  EXPECT_NE(Text(eps).find("/DCTDecode"), std::string::npos);
  EXPECT_NE(Text(pdf).find("/DCTDecode"), std::string::npos);
  int left, top;
  PlaceOnPage(120, 90, left, top);
  for (const kit::Rgba& got : {Render(eps, true), Crop(Render(pdf, false), left, top, 120, 90)}) {
    // Both bounds must hold: the mean catches a general shift, and the per-sample tolerance of 16
    // catches a local artefact.
    EXPECT_LT(kit::MeanDifference(expected, got), 2.0);
    EXPECT_TRUE(kit::SamePixels(expected, got, 16));
  }
}

TEST(PageWriters, LargePicturesAreFittedToThePage)
{
  // 2000 × 400: left half red, right half blue; fitted into 523 points of width.
  TIEBitmap picture;
  picture.Allocate(2000, 400, ie24RGB);
  for (int y = 0; y < 400; ++y) {
    uint8_t* r = picture.Row(y);
    for (int x = 0; x < 2000; ++x) {
      r[3 * x] = x < 1000 ? 0 : 255;
      r[3 * x + 1] = 0;
      r[3 * x + 2] = x < 1000 ? 255 : 0;
    }
  }
  const std::string eps = kit::WriteWith(PsCodec(), picture, "wide.eps");
  // 523 is 595 minus two 36-point margins. The fitted height of 104.6, centred, spans 368.7 to
  // 473.3, which the box rounds outward to 368 and 474.
  EXPECT_NE(Text(eps).find("%%BoundingBox: 36 368 559 474\n"), std::string::npos) << Text(eps).substr(0, 300);
  const kit::Rgba got = Render(eps, true);
  EXPECT_EQ(got.width, 523);
  EXPECT_NEAR(got.height, 104.6, 1.0);  // the height is 400 × 523 / 2000 points
  // In the cropped EPS the colour boundary lies at x = 261.5, so x = 100 is red and x = 400 is
  // blue.
  EXPECT_TRUE(kit::SamePixels(kit::Rgba{1, 1, {255, 0, 0, 255}}, Crop(got, 100, 50, 1, 1)));
  EXPECT_TRUE(kit::SamePixels(kit::Rgba{1, 1, {0, 0, 255, 255}}, Crop(got, 400, 50, 1, 1)));

  const kit::Rgba page = Render(kit::WriteWith(PdfCodec(), picture, "wide.pdf"), false);
  // On the page the picture spans x 36 to 559 with its boundary near 297.5, and y = 421 is the
  // page middle. x = 20 lies in the margin and stays white.
  EXPECT_TRUE(kit::SamePixels(kit::Rgba{1, 1, {255, 0, 0, 255}}, Crop(page, 100, 421, 1, 1)));
  EXPECT_TRUE(kit::SamePixels(kit::Rgba{1, 1, {0, 0, 255, 255}}, Crop(page, 500, 421, 1, 1)));
  EXPECT_TRUE(kit::SamePixels(kit::Rgba{1, 1, {255, 255, 255, 255}}, Crop(page, 20, 421, 1, 1)));
}

TEST(PageWriters, PostScriptPrintsOnAnA4Page)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 45, 23, ie24RGB);
  const kit::Rgba page = Render(kit::WriteWith(PsCodec(), picture, "page.ps"), false);
  ASSERT_EQ(page.width, 595);
  ASSERT_EQ(page.height, 842);
  int left, top;
  PlaceOnPage(45, 23, left, top);
  EXPECT_TRUE(kit::SamePixels(kit::ToRgba(picture), Crop(page, left, top, 45, 23)));
}

TEST(PageWriters, LzwHandlesLongAndRepetitiveData)
{
  // Enough data to fill the LZW table many times over, with runs and noise.
  TIEBitmap picture;
  picture.Allocate(400, 300, ie8g);
  for (int y = 0; y < 300; ++y) {
    uint8_t* r = picture.Row(y);
    // Two rows in three are runs of 50 pixels stepping by 30. Every third row is noise modulo 251,
    // for 120 000 bytes in all.
    for (int x = 0; x < 400; ++x) r[x] = static_cast<uint8_t>(y % 3 ? (x / 50) * 30 : (x * 131 + y * 71) % 251);
  }
  EXPECT_TRUE(kit::SamePixels(kit::ToRgba(picture), Render(kit::WriteWith(PsCodec(), picture, "lzw.eps"), true)));
}
