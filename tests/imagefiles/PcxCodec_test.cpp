// PCX and DCX: round trips per pixel kind, files of other programs, hand-made layouts, bad input.
#include "codecs/pcx/PcxCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestKit.h"

namespace {

// Each entry gives the kind written, whether an alpha plane is added, and the kind the reader must
// report; 16-bit grey comes back as 8-bit grey, and CMYK and RGB48 come back as 24-bit RGB.
const kit::KindCase kKindCases[] = {
    {ie1g, false, ie1g},      {ie8p, false, ie8p},  {ie8g, false, ie8g},      {ie24RGB, false, ie24RGB},
    {ie24RGB, true, ie24RGB}, {ie16g, false, ie8g}, {ieCMYK, false, ie24RGB}, {ieRGB48, false, ie24RGB},
};

// A 128-byte PCX header.
std::vector<uint8_t> Header(int bits, int planes, int width, int height, int bytesPerLine, int encoding = 1)
{
  // Unset fields stay zero, so xmin and ymin (bytes 4 to 7) are 0 and the picture spans 0..width-1
  // by 0..height-1; each 16-bit field is little-endian.
  std::vector<uint8_t> h(128, 0);
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = static_cast<uint8_t>(encoding);
  h[3] = static_cast<uint8_t>(bits);
  // PCX stores the last column and row, not the size: width 3 gives bytes 2, 0, and width 65535
  // gives 0xFE, 0xFF.
  h[8] = static_cast<uint8_t>(width - 1);
  h[9] = static_cast<uint8_t>((width - 1) >> 8);
  h[10] = static_cast<uint8_t>(height - 1);
  h[11] = static_cast<uint8_t>((height - 1) >> 8);
  h[65] = static_cast<uint8_t>(planes);
  h[66] = static_cast<uint8_t>(bytesPerLine);
  h[67] = static_cast<uint8_t>(bytesPerLine >> 8);
  for (int i = 0; i < 16; ++i) {  // palette entry i = (16 i, 255 - 16 i, 3 i)
    // Every value fits in a byte: entry 15 is (240, 15, 45).
    h[16 + 3 * i] = static_cast<uint8_t>(16 * i);
    h[17 + 3 * i] = static_cast<uint8_t>(255 - 16 * i);
    h[18 + 3 * i] = static_cast<uint8_t>(3 * i);
  }
  return h;
}

// Allows byte lists to be written as int literals such as 0xC2; each value is narrowed to its low
// 8 bits.
void Append(std::vector<uint8_t>& to, std::initializer_list<int> bytes)
{
  for (int b : bytes) to.push_back(static_cast<uint8_t>(b));
}

}  // namespace

class PcxKinds : public testing::TestWithParam<kit::KindCase> {};

TEST_P(PcxKinds, RoundTripAndOtherDecoders)
{
  const kit::KindCase c = GetParam();
  TIEBitmap picture;
  kit::FillPattern(picture, 37, 11, c.written, c.alpha);
  const kit::Rgba expected = kit::Opaque(kit::ToRgba(picture));
  // Telling DCX apart compares addresses, so it holds only if DcxCodec() yields the same object on
  // each call.
  for (const TIECodec* codec : {&PcxCodec(), &DcxCodec()}) {
    const bool dcx = codec == &DcxCodec();
    const std::string path = kit::WriteWith(*codec, picture, dcx ? "x.dcx" : "x.pcx");
    TIEPixelKind kind = ieNone;
    EXPECT_TRUE(kit::SamePixels(expected, kit::ReadWith(*codec, path, &kind)));
    EXPECT_EQ(kind, c.readBack);
    // ImageMagick 6 reads bit value 1 of a 1-bit PCX as black, against ZSoft's and everyone else's
    // reading; Pillow reads a DCX page's pixels from offset 128 of the file when the page has a
    // 256-colour palette.
    if (c.written != ie1g) {
      EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick(path))) << "ImageMagick, " << path;
    }
    // Pillow checks every PCX but a DCX only when read back as ie1g or ie24RGB, so DCX pages of
    // ie8p, ie8g and ie16g are not checked by Pillow.
    if (!dcx || c.readBack == ie1g || c.readBack == ie24RGB) {
      EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithPillow(path))) << "Pillow, " << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PcxKinds, testing::ValuesIn(kKindCases), kit::KindName);

TEST(PcxFiles, WrittenByOtherPrograms)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 29, 13, ie24RGB);
  const kit::Rgba rgb = kit::ToRgba(picture);
  kit::FillPattern(picture, 29, 13, ie8g);
  const kit::Rgba grey = kit::ToRgba(picture);
  kit::FillPattern(picture, 29, 13, ie1g);
  const kit::Rgba mono = kit::ToRgba(picture);
  // magick picks the tool that writes and decodes the file, magickOptions go to ImageMagick only,
  // and pillowMode to Pillow only.
  struct Case {
    const char* name;
    const kit::Rgba* picture;
    TIEPixelKind kind;
    bool magick;
    std::vector<std::string> magickOptions;
    const char* pillowMode;
  } cases[] = {
      {"magick-rgb.pcx", &rgb, ie24RGB, true, {}, nullptr},
      {"magick-palette.pcx", &rgb, ie8p, true, {"-type", "Palette"}, nullptr},
      {"magick-page.dcx", &rgb, ie24RGB, true, {}, nullptr},
      {"pillow-rgb.pcx", &rgb, ie24RGB, false, {}, "RGB"},
      {"pillow-grey.pcx", &grey, ie8g, false, {}, "L"},
      {"pillow-mono.pcx", &mono, ie1g, false, {}, "1"},
      {"pillow-palette.pcx", &rgb, ie8p, false, {}, "P"},
  };
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    if (c.magick)
      kit::EncodeWithMagick(*c.picture, path, c.magickOptions);
    else
      kit::EncodeWithPillow(*c.picture, path, c.pillowMode, "");
    const bool dcx = path.ends_with(".dcx");
    TIEPixelKind kind = ieNone;
    const kit::Rgba ours = kit::ReadWith(dcx ? DcxCodec() : PcxCodec(), path, &kind);
    // The reference is the writing tool's own decode, not the source picture, so a change the tool
    // makes while encoding (such as reducing to a palette) does not count as a mismatch.
    const kit::Rgba theirs = c.magick ? kit::DecodeWithMagick(path) : kit::DecodeWithPillow(path);
    EXPECT_TRUE(kit::SamePixels(theirs, ours)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(PcxFiles, HandMadeLayouts)
{
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    TIEPixelKind kind;
    std::vector<int> expectedRgb;  // row-major red, green, blue
  };
  std::vector<Case> cases;

  // 4-bit packed, 3 × 2, uncompressed: indexes 1 2 3 / 15 0 4 (palette entry i = (16 i, 255 - 16 i, 3 i)).
  Case packed4{"packed4.pcx", Header(4, 1, 3, 2, 2, 0), ie8p, {}};
  // Uncompressed, 2 bytes per line: 0x12, 0x30 give nibbles 1, 2, 3 and a padding nibble; 0xF0,
  // 0x40 give 15, 0, 4 and padding.
  Append(packed4.bytes, {0x12, 0x30, 0xF0, 0x40});
  for (int i : {1, 2, 3, 15, 0, 4})
    packed4.expectedRgb.insert(packed4.expectedRgb.end(), {16 * i, 255 - 16 * i, 3 * i});
  cases.push_back(packed4);

  // 1-bit, 4 planes (EGA), 2 × 1: pixel 0 has bits in planes 0 and 2 (index 5), pixel 1 in plane 3 (8).
  Case ega{"ega.pcx", Header(1, 4, 2, 1, 2), ie8p, {}};
  // Each plane takes 2 bytes per line; 0x80 sets pixel 0 in planes 0 and 2 (1 + 4 = 5), and 0x40
  // sets pixel 1 in plane 3 (8). Under encoding 1, bytes below 0xC0 stand for themselves.
  Append(ega.bytes, {0x80, 0, 0, 0, 0x80, 0, 0x40, 0});
  for (int i : {5, 8}) ega.expectedRgb.insert(ega.expectedRgb.end(), {16 * i, 255 - 16 * i, 3 * i});
  cases.push_back(ega);

  // 2-bit packed (CGA), 4 × 1: indexes 3 2 1 0.
  Case cga{"cga.pcx", Header(2, 1, 4, 1, 2), ie8p, {}};
  // 0xE4 is at least 0xC0, so it must be wrapped as a run of one (0xC1); its bits 11 10 01 00 give
  // 3, 2, 1, 0. The last 0 fills the second byte of the line.
  Append(cga.bytes, {0xC1, 0xE4, 0});
  for (int i : {3, 2, 1, 0}) cga.expectedRgb.insert(cga.expectedRgb.end(), {16 * i, 255 - 16 * i, 3 * i});
  cases.push_back(cga);

  // 24-bit in 3 planes, 2 × 2, with a run of two 60s that continues from the first row's blue
  // plane into the second row's red plane.
  Case crossing{"crossing.pcx", Header(8, 3, 2, 2, 2), ie24RGB, {}};
  Append(crossing.bytes, {10, 20, 30, 40, 50, 0xC2, 60, 1, 2, 3, 4, 5});
  // Row 0 reads R 10, 20, G 30, 40, B 50, 60; the second 60 opens row 1, giving R 60, 1, G 2, 3, B
  // 4, 5.
  crossing.expectedRgb = {10, 30, 50, 20, 40, 60, 60, 2, 4, 1, 3, 5};
  cases.push_back(crossing);

  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    kit::WriteBytes(path, c.bytes);
    TIEPixelKind kind = ieNone;
    const kit::Rgba got = kit::ReadWith(PcxCodec(), path, &kind);
    EXPECT_EQ(kind, c.kind) << c.name;
    // got holds 4 bytes per pixel, so its RGB sample count is size / 4 * 3.
    ASSERT_EQ(got.px.size() / 4 * 3, c.expectedRgb.size()) << c.name;
    for (size_t i = 0; i < c.expectedRgb.size(); ++i)
      EXPECT_EQ(got.px[i / 3 * 4 + i % 3], c.expectedRgb[i]) << c.name << " sample " << i;
  }
}

TEST(PcxFiles, FourPlanesCarryAlpha)
{
  std::vector<uint8_t> bytes = Header(8, 4, 2, 1, 2, 0);
  // 8-bit, 4 planes, 2 × 1, uncompressed: planes R {1, 2}, G {3, 4}, B {5, 6} and a fourth {0,
  // 200}, which must come back as alpha.
  Append(bytes, {1, 2, 3, 4, 5, 6, 0, 200});
  const std::string path = kit::TempPath("rgba.pcx");
  kit::WriteBytes(path, bytes);
  TIEBitmap image;
  kit::Load(PcxCodec(), path, image);
  ASSERT_TRUE(image.HasAlpha());
  const kit::Rgba got = kit::ToRgba(image);
  EXPECT_EQ(std::vector<uint8_t>(got.px.begin(), got.px.end()), (std::vector<uint8_t>{1, 3, 5, 0, 2, 4, 6, 200}));
}

TEST(PcxErrors, BadAndTruncatedFilesFailCleanly)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 40, 30, ie24RGB);
  const std::vector<uint8_t> pcx = kit::ReadBytes(kit::WriteWith(PcxCodec(), picture, "good.pcx"));
  const std::vector<uint8_t> dcx = kit::ReadBytes(kit::WriteWith(DcxCodec(), picture, "good.dcx"));
  kit::ExpectTruncationsFail(PcxCodec(), pcx, "cut.pcx", {0, 1, 127, 128, 129, pcx.size() / 2, pcx.size() - 1});
  // In the DCX layout a 4-byte id is followed by a table of up to 1024 4-byte page offsets, ending
  // at 4 + 4096 = 4100; 4228 adds a 128-byte PCX header to that.
  kit::ExpectTruncationsFail(DcxCodec(), dcx, "cut.dcx", {0, 3, 4, 8, 4100, 4228, dcx.size() - 1});

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not-pcx.pcx", std::vector<uint8_t>(200, 0x55)},
      {"no-width.pcx",
       [] {
         auto h = Header(8, 3, 1, 1, 2);
         // With xmax 0 and xmin 5, the width xmax - xmin + 1 comes out as -4.
         h[8] = h[9] = 0;
         h[4] = 5;  // xmin 5 > xmax 0
         return h;
       }()},
      {"short-row.pcx", Header(8, 3, 100, 1, 10)},
      {"bad-layout.pcx", Header(16, 1, 1, 1, 2)},
      {"giant.pcx",
       [] {
         // Width and height become 65535 with 65535 bytes per line in 3 planes: 12,884,508,675
         // bytes of samples, against a 4000-byte file.
         auto h = Header(8, 3, 65535, 65535, 65535);
         // Under encoding 1, each 0xFF is a run byte of count 63 and takes the next 0xFF as its
         // value.
         h.resize(4000, 0xFF);
         return h;
       }()},
      {"bad-encoding.pcx", Header(8, 3, 2, 2, 2, 7)},
  };
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(PcxCodec(), c.bytes, c.name)) << c.name;

  // Each variant starts from a fresh copy of the good DCX, so only one field differs from a valid
  // file.
  std::vector<uint8_t> badDcx = dcx;
  badDcx[4] = 0xFF;  // first page beyond the end
  EXPECT_TRUE(kit::FailsCleanly(DcxCodec(), badDcx, "far.dcx"));
  badDcx = dcx;
  std::memset(badDcx.data() + 4, 0, 4);  // no pages
  EXPECT_TRUE(kit::FailsCleanly(DcxCodec(), badDcx, "empty.dcx"));
  // A PCX starts with byte 0x0A, not the DCX id, so the DCX reader must refuse it.
  EXPECT_TRUE(kit::FailsCleanly(DcxCodec(), pcx, "pcx-as.dcx"));

  kit::ExpectCorruptionsHandled(PcxCodec(), pcx, "corrupt.pcx", 300);
  kit::ExpectCorruptionsHandled(DcxCodec(), dcx, "corrupt.dcx", 100);
}
