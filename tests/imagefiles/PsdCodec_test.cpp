// PSD: the flattened writer, merged composites of other programs' files, hand-made modes, bad input.
#include "codecs/psd/PsdCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestKit.h"

namespace {

// A PSD file: header, colour mode data, resources, no layers, image data.
std::vector<uint8_t> Psd(int version, int channels, int width, int height, int depth, int mode,
                         const std::vector<uint8_t>& modeData, const std::vector<uint8_t>& resources,
                         const std::vector<uint8_t>& imageData)
{
  // Signature, a two-byte version (1 for PSD, 2 for PSB) and six reserved zero bytes. With the
  // fields that follow, the fixed header is 26 bytes, which the truncation offsets below cut
  // around.
  std::vector<uint8_t> b = {'8', 'B', 'P', 'S', 0, static_cast<uint8_t>(version), 0, 0, 0, 0, 0, 0};
  auto u16 = [&b](int v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  auto u32 = [&b](uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
  u16(channels);
  // Height is stored before width.
  u32(height);
  u32(width);
  u16(depth);
  u16(mode);
  // Each section is a 4-byte length followed by its bytes. An empty vector gives a zero-length
  // section.
  u32(static_cast<uint32_t>(modeData.size()));
  b.insert(b.end(), modeData.begin(), modeData.end());
  u32(static_cast<uint32_t>(resources.size()));
  b.insert(b.end(), resources.begin(), resources.end());
  // The layer and mask length is 4 bytes in PSD and 8 in PSB, so version 2 gets an extra zero
  // word. Both mean no layers.
  if (version == 2) u32(0);
  u32(0);
  // imageData starts with the two-byte compression code (0 raw, 1 RLE) and holds the channels one
  // after another, not interleaved.
  b.insert(b.end(), imageData.begin(), imageData.end());
  return b;
}

const kit::KindCase kKindCases[] = {{ie24RGB, false}, {ie24RGB, true},  {ie8p, false},  {ie8g, true},
                                    {ie1g, false},    {ieRGB48, false}, {ieCMYK, false}};

}  // namespace

class PsdKinds : public testing::TestWithParam<kit::KindCase> {};

TEST_P(PsdKinds, FlattenedRgbThatOthersOpen)
{
  const kit::KindCase c = GetParam();
  TIEBitmap picture;
  kit::FillPattern(picture, 300, 7, c.written, c.alpha);  // rows longer than one PackBits packet
  const kit::Rgba expected = kit::ToRgba(picture);
  const std::string path = kit::WriteWith(PsdCodec(), picture, "x.psd");
  TIEBitmap back;
  kit::Load(PsdCodec(), path, back);
  // Every kind reads back as 8-bit RGB, with alpha exactly when the written picture had it.
  EXPECT_EQ(back.PixelKind(), ie24RGB);
  EXPECT_EQ(back.HasAlpha(), c.alpha);
  EXPECT_TRUE(kit::SamePixels(expected, kit::ToRgba(back)));
  EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithPillow(path))) << "Pillow";
  // ImageMagick by default "unblends" a merged composite from white, though its own writer (like
  // GIMP's) stores plain colours; the layer shows how Photoshop-like readers see the picture.
  EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick(path, {"-define", "psd:alpha-unblend=off"})))
      << "ImageMagick";
  if (c.alpha) {
    EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick(path, {}, 1))) << "ImageMagick, layer";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PsdKinds, testing::ValuesIn(kKindCases), kit::KindName);

TEST(PsdFiles, WrittenByImageMagick)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 150, 9, ie24RGB, true);
  const kit::Rgba rgba = kit::ToRgba(picture);
  // Opaque is the reference for cases written with -alpha off, which drops the alpha.
  const kit::Rgba opaque = kit::Opaque(rgba);
  // Lossless cases compare with the picture given to ImageMagick, converted ones with its reading.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    TIEPixelKind kind;
    const kit::Rgba* expected;
    int tolerance;
  } cases[] = {
      {"rgb-rle.psd", {"-alpha", "off"}, ie24RGB, &opaque, 0},
      {"rgb-raw.psd", {"-alpha", "off", "-compress", "None"}, ie24RGB, &opaque, 0},
      {"rgba.psd", {}, ie24RGB, &rgba, 0},
      {"rgb16.psd", {"-alpha", "off", "-depth", "16"}, ieRGB48, &opaque, 0},
      {"grey.psd", {"-alpha", "off", "-colorspace", "Gray"}, ie8g, nullptr, 0},
      {"grey16.psd", {"-alpha", "off", "-colorspace", "Gray", "-depth", "16"}, ie16g, nullptr, 1},
      {"cmyk.psd", {"-alpha", "off", "-colorspace", "CMYK"}, ieCMYK, nullptr, 1},
  };
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    kit::EncodeWithMagick(rgba, path, c.options);
    TIEPixelKind kind = ieNone;
    const kit::Rgba ours = kit::ReadWith(PsdCodec(), path, &kind);
    EXPECT_EQ(kind, c.kind) << c.name;
    // A null expected marks a converted mode, compared with ImageMagick's own reading. grey16 and
    // CMYK allow a difference of 1.
    EXPECT_TRUE(kit::SamePixels(c.expected ? *c.expected : kit::DecodeWithMagick(path), ours, c.tolerance)) << c.name;
  }
}

TEST(PsdFiles, HandMadeModes)
{
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    TIEPixelKind kind;
    std::vector<int> expected;  // red, green, blue, alpha per pixel
  };
  // Raw image data is compression code 0 followed by the samples. In bitmap mode 0xA0 is bits 1 0
  // 1, giving black, white, black. In Lab the planes follow each other: L, then a, then b.
  std::vector<Case> cases;
  // Bitmap mode, 3 × 1, raw: 1 = black.
  cases.push_back({"bitmap.psd",
                   Psd(1, 1, 3, 1, 1, 0, {}, {}, {0, 0, 0xA0}),
                   ie1g,
                   {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}});
  // Lab, 2 × 1, raw: L 255 a 128 b 128 = white; L 0 = black.
  cases.push_back({"lab.psd",
                   Psd(1, 3, 2, 1, 8, 9, {}, {}, {0, 0, 255, 0, 128, 128, 128, 128}),
                   ieCIELab,
                   {255, 255, 255, 255, 0, 0, 0, 255}});
  // Indexed with transparent index 1 (resource 1047), 2 × 1, raw.
  {
    // The colour table is 768 bytes in three 256-entry planes of red, green and blue, so entry i's
    // green is at 256 + i.
    std::vector<uint8_t> table(768, 0);
    table[1] = 200;        // red of entry 1
    table[256 + 2] = 100;  // green of entry 2
    // The resource is the signature, id 0x0417, an empty name padded to two bytes, a 4-byte length
    // of 2, and the index 1.
    const std::vector<uint8_t> res = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 1};
    cases.push_back(
        {"indexed.psd", Psd(1, 1, 2, 1, 8, 2, table, res, {0, 0, 1, 2}), ie8p, {200, 0, 0, 0, 0, 100, 0, 255}});
  }
  // PSB (version 2), grey + alpha, RLE with 4-byte counts: row "run of 3 × 7", alpha "3 literals".
  cases.push_back({"big.psb.psd",
                   Psd(2, 2, 3, 1, 8, 1, {}, {}, {0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 0xFE, 7, 2, 0, 128, 255}),
                   ie8g,
                   {7, 7, 7, 0, 7, 7, 7, 128, 7, 7, 7, 255}});
  // 32-bit float grey, 2 × 1: 0.5 and 2.0 (clamped when shown).
  cases.push_back({"float.psd",
                   Psd(1, 1, 2, 1, 32, 1, {}, {}, {0, 0, 0x3F, 0, 0, 0, 0x40, 0, 0, 0}),
                   ie32f,
                   {128, 128, 128, 255, 255, 255, 255, 255}});
  // In the PSB case the RLE counts are 4 bytes each: 2 for grey and 4 for alpha. 0xFE is −2,
  // meaning the next byte is repeated 3 times. The float samples 0.5 and 2.0 show as 128 and 255.
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    kit::WriteBytes(path, c.bytes);
    TIEPixelKind kind = ieNone;
    const kit::Rgba got = kit::ReadWith(PsdCodec(), path, &kind);
    EXPECT_EQ(kind, c.kind) << c.name;
    // got.px is widened to ints to compare with the expected list.
    EXPECT_EQ(std::vector<int>(got.px.begin(), got.px.end()), c.expected) << c.name;
  }
}

TEST(PsdErrors, BadAndTruncatedFilesFailCleanly)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 40, 30, ie24RGB, true);
  const std::vector<uint8_t> psd = kit::ReadBytes(kit::WriteWith(PsdCodec(), picture, "good.psd"));
  // The header ends at offset 26 and the mode data length at 30, so the cuts fall inside and just
  // past fixed fields, then half-way and one byte short of the end.
  kit::ExpectTruncationsFail(PsdCodec(), psd, "cut.psd",
                             {0, 4, 25, 26, 30, 34, 40, 100, psd.size() / 2, psd.size() - 1});

  // Compression 0 and two raw samples are valid for a 2 × 1 grey picture, so each case using row
  // has one bad field.
  const std::vector<uint8_t> row = {0, 0, 1, 2};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"signature.psd", std::vector<uint8_t>(100, '8')},
      {"version.psd", Psd(3, 1, 2, 1, 8, 1, {}, {}, row)},
      {"multichannel.psd", Psd(1, 1, 2, 1, 8, 7, {}, {}, row)},
      {"depth.psd", Psd(1, 1, 2, 1, 7, 1, {}, {}, row)},
      {"too-few-channels.psd", Psd(1, 2, 2, 1, 8, 3, {}, {}, row)},
      {"zip.psd", Psd(1, 1, 2, 1, 8, 1, {}, {}, {0, 2, 1, 2})},
      {"no-colour-table.psd", Psd(1, 1, 2, 1, 8, 2, {}, {}, row)},
      {"giant.psd", Psd(1, 3, 30000, 30000, 8, 3, {}, {}, std::vector<uint8_t>(5000, 0))},
      {"wide.psd", Psd(1, 3, 40000, 1, 8, 3, {}, {}, std::vector<uint8_t>(5000, 0))},
      {"overlong-rle.psd", Psd(1, 1, 2, 1, 8, 1, {}, {}, {0, 1, 0, 3, 0x7F, 1, 2})},
      {"short-rle.psd", Psd(1, 1, 4, 1, 8, 1, {}, {}, {0, 1, 0, 2, 0xFF, 9})},
  };
  // The bad fields are version 3, mode 7, depth 7, two channels for RGB, compression 2, and
  // indexed without a table. giant and wide declare far more pixels than the 5000 bytes given. In
  // overlong-rle, 0x7F asks for 128 literals in a 2-pixel row; in short-rle, the 0xFF run gives
  // only 2 of 4 pixels.
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(PsdCodec(), c.bytes, c.name)) << c.name;
  kit::ExpectCorruptionsHandled(PsdCodec(), psd, "corrupt.psd", 300);
}
