// TGA: round trips per pixel kind, files of other programs, hand-made variants, bad input.
#include "codecs/tga/TgaCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestKit.h"

namespace {

// Each entry gives the kind written, whether the picture gets an alpha plane, and the kind our
// reader reports back. For example, {ie8p, true, ie24RGB} means a palette picture with alpha comes
// back as 24-bit RGB, and ie16g and ieCMYK come back as ie8g and ie24RGB.
const kit::KindCase kKindCases[] = {
    {ie1g, false, ie8g},      {ie8p, false, ie8p},   {ie8p, true, ie24RGB},
    {ie8g, false, ie8g},      {ie8g, true, ie24RGB}, {ie24RGB, false, ie24RGB},
    {ie24RGB, true, ie24RGB}, {ie16g, false, ie8g},  {ieCMYK, false, ie24RGB},
};

// An 18-byte TGA header.
std::vector<uint8_t> Header(int type, int depth, int width, int height, int descriptor, int mapFirst = 0,
                            int mapLength = 0, int mapBits = 0)
{
  // Fills the standard TGA header fields, writing only the low byte of every 16-bit field, so
  // values above 255 are cut to 8 bits. The colour-map type byte is set only when mapLength is
  // non-zero, which lets "map-without-map.tga" ask for a mapped type with no map.
  std::vector<uint8_t> h(18, 0);
  h[1] = mapLength ? 1 : 0;
  h[2] = static_cast<uint8_t>(type);
  h[3] = static_cast<uint8_t>(mapFirst);
  h[5] = static_cast<uint8_t>(mapLength);
  h[7] = static_cast<uint8_t>(mapBits);
  h[12] = static_cast<uint8_t>(width);
  h[14] = static_cast<uint8_t>(height);
  h[16] = static_cast<uint8_t>(depth);
  h[17] = static_cast<uint8_t>(descriptor);
  return h;
}

// Each int keeps only its low byte, so 0x1F80 would append 0x80.
void Append(std::vector<uint8_t>& to, std::initializer_list<int> bytes)
{
  for (int b : bytes) to.push_back(static_cast<uint8_t>(b));
}

}  // namespace

class TgaKinds : public testing::TestWithParam<kit::KindCase> {};

// Writes a 37x11 pattern under both extensions, then checks three decoders against the pixels that
// were written: our reader, which must also report the case's readBack kind, Pillow, and
// ImageMagick. The "tga:" prefix makes ImageMagick read the .pix file as TGA.
TEST_P(TgaKinds, RoundTripAndOtherDecoders)
{
  const kit::KindCase c = GetParam();
  TIEBitmap picture;
  kit::FillPattern(picture, 37, 11, c.written, c.alpha);
  const kit::Rgba expected = kit::ToRgba(picture);
  // Every extension of the format writes it.
  for (const char* name : {"x.tga", "x.pix"}) {
    const std::string path = kit::WriteWith(TgaCodec(), picture, name);
    TIEPixelKind kind = ieNone;
    EXPECT_TRUE(kit::SamePixels(expected, kit::ReadWith(TgaCodec(), path, &kind)));
    EXPECT_EQ(kind, c.readBack);
    EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithPillow(path))) << "Pillow";
    EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick("tga:" + path))) << "ImageMagick";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TgaKinds, testing::ValuesIn(kKindCases), kit::KindName);

// Each case has ImageMagick or Pillow encode the same RGBA pixels. Our decoding must equal that
// same tool's decoding, and the pixel kind must match. Alpha does not change the kind: RGBA reads
// as ie24RGB and LA as ie8g.
TEST(TgaFiles, WrittenByOtherPrograms)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 150, 7, ie24RGB, true);  // wider than one RLE packet
  const kit::Rgba rgba = kit::ToRgba(picture);
  struct Case {
    const char* name;
    bool magick;
    std::vector<std::string> magickOptions;
    const char* pillowMode;
    const char* pillowArgs;
    TIEPixelKind kind;
  } cases[] = {
      {"magick-rgb.tga", true, {"-alpha", "off"}, "", "", ie24RGB},
      {"magick-rgba-rle.tga", true, {"-compress", "RLE"}, "", "", ie24RGB},
      {"magick-grey.tga", true, {"-alpha", "off", "-colorspace", "Gray"}, "", "", ie8g},
      {"magick-palette.tga", true, {"-alpha", "off", "-type", "Palette"}, "", "", ie8p},
      {"pillow-rgb.tga", false, {}, "RGB", "", ie24RGB},
      {"pillow-rgba-rle.tga", false, {}, "RGBA", "compression='tga_rle'", ie24RGB},
      {"pillow-la-rle.tga", false, {}, "LA", "compression='tga_rle'", ie8g},
      {"pillow-p.tga", false, {}, "P", "", ie8p},
      {"pillow-top-origin.tga", false, {}, "RGB", "orientation=1", ie24RGB},
  };
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    if (c.magick)
      kit::EncodeWithMagick(rgba, path, c.magickOptions);
    else
      kit::EncodeWithPillow(rgba, path, c.pillowMode, c.pillowArgs);
    TIEPixelKind kind = ieNone;
    const kit::Rgba ours = kit::ReadWith(TgaCodec(), path, &kind);
    const kit::Rgba theirs = c.magick ? kit::DecodeWithMagick(path) : kit::DecodeWithPillow(path);
    EXPECT_TRUE(kit::SamePixels(theirs, ours)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(TgaFiles, HandMadeVariants)
{
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int width;
    std::vector<int> expected;  // rows top-down, red, green, blue, alpha per pixel
    bool alphaPlane;
  };
  std::vector<Case> cases;

  // 16-bit with the attribute bit: bottom row first. 0x801F = opaque blue, 0x7C00 = transparent red.
  Case c16{"16bit.tga", Header(2, 16, 2, 2, 0x01), 2, {}, true};
  // The second stored row is the top one. 0x83E0 gives green and 0xFFFF gives white, both with the
  // attribute bit set, so both are opaque.
  Append(c16.bytes, {0x1F, 0x80, 0x00, 0x7C, 0xE0, 0x83, 0xFF, 0xFF});
  c16.expected = {0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0};
  cases.push_back(c16);

  // 15-bit, top-left origin, right to left.
  Case c15{"15bit.tga", Header(2, 15, 2, 1, 0x30), 2, {}, false};
  Append(c15.bytes, {0x1F, 0x00, 0x00, 0x7C});  // stored: blue, red → shown red, blue
  // A descriptor of 0x30 has no attribute bits, so there is no alpha plane and every pixel gets
  // alpha 255.
  c15.expected = {255, 0, 0, 255, 0, 0, 255, 255};
  cases.push_back(c15);

  // Colour map that starts at index 2 with 32-bit entries; RLE packet running over the row end.
  Case mapped{"mapped.tga", Header(9, 8, 2, 2, 0x28, 2, 2, 32), 2, {}, true};
  Append(mapped.bytes, {10, 20, 30, 255, 40, 50, 60, 128});  // entries 2 and 3 (b, g, r, a)
  // 0x82 has the run bit set and count 2+1, so it gives three pixels of index 3. With width 2, the
  // third of these lands on row two. 0x00 is a raw packet of one pixel, index 2.
  Append(mapped.bytes, {0x82, 3, 0x00, 2});                  // 3 3 3, then 2
  mapped.expected = {60, 50, 40, 128, 60, 50, 40, 128, 60, 50, 40, 128, 30, 20, 10, 255};
  cases.push_back(mapped);

  // 32-bit whose attribute bits are set but every alpha is 0: opaque.
  Case zero{"zero-alpha.tga", Header(2, 32, 1, 1, 0x28), 1, {}, false};
  // Stored as blue 1, green 2, red 3, alpha 0, which is why the expected red is 3.
  Append(zero.bytes, {1, 2, 3, 0});
  zero.expected = {3, 2, 1, 255};
  cases.push_back(zero);

  // 32-bit with an image ID, grey RLE (type 11) raw packet.
  Case grey{"grey.tga", Header(11, 8, 3, 1, 0x20), 3, {}, false};
  // An ID length of 3 makes the reader skip 'a', 'b', 'c' before the pixel data.
  grey.bytes[0] = 3;
  // 0x02 has the run bit clear, so it is a raw packet of 2+1 = 3 grey bytes. Each byte is spread
  // to red, green and blue.
  Append(grey.bytes, {'a', 'b', 'c', 0x02, 9, 99, 199});
  grey.expected = {9, 9, 9, 255, 99, 99, 99, 255, 199, 199, 199, 255};
  cases.push_back(grey);

  // Every hand-made file must load without throwing. Its alpha-plane presence and its top-down
  // RGBA values are then compared with the case.
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    kit::WriteBytes(path, c.bytes);
    TIEBitmap image;
    ASSERT_NO_THROW(kit::Load(TgaCodec(), path, image)) << c.name;
    EXPECT_EQ(image.HasAlpha(), c.alphaPlane) << c.name;
    const kit::Rgba got = kit::ToRgba(image);
    EXPECT_EQ(std::vector<int>(got.px.begin(), got.px.end()), c.expected) << c.name;
  }
}

TEST(TgaFiles, ExtensionAreaSaysNoAlpha)
{
  // One 32-bit pixel whose alpha is 77 and whose descriptor claims 8 attribute bits. Only the
  // extension area below can make the result opaque.
  std::vector<uint8_t> bytes = Header(2, 32, 1, 1, 0x28);
  Append(bytes, {1, 2, 3, 77});
  const size_t ext = bytes.size();
  // The 495-byte extension area starts right after the pixels, at offset 22 = 18 header bytes + 4
  // pixel bytes.
  bytes.resize(ext + 495, 0);
  bytes[0] = 0;
  // The size field is little-endian: 0xEF + 1*256 = 495.
  bytes[ext] = 0xEF;  // extension size 495
  bytes[ext + 1] = 1;
  bytes[ext + 494] = 0;  // attributes type: no alpha data
  // The footer holds the extension offset (22), a zero developer offset, and the TGA 2.0 signature
  // with its NUL.
  const uint8_t footer[26] = {uint8_t(ext),
                              uint8_t(ext >> 8),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              'T',
                              'R',
                              'U',
                              'E',
                              'V',
                              'I',
                              'S',
                              'I',
                              'O',
                              'N',
                              '-',
                              'X',
                              'F',
                              'I',
                              'L',
                              'E',
                              '.',
                              0};
  bytes.insert(bytes.end(), footer, footer + 26);
  const std::string path = kit::TempPath("ext.tga");
  kit::WriteBytes(path, bytes);
  TIEBitmap image;
  kit::Load(TgaCodec(), path, image);
  EXPECT_FALSE(image.HasAlpha());
}

TEST(TgaErrors, BadAndTruncatedFilesFailCleanly)
{
  // A good file of our own writer is truncated at each listed length. The lengths include points
  // inside the header (1 and 17), exactly the header (18), and one pixel byte past it (19).
  TIEBitmap picture;
  kit::FillPattern(picture, 40, 30, ie24RGB, true);
  const std::vector<uint8_t> tga = kit::ReadBytes(kit::WriteWith(TgaCodec(), picture, "good.tga"));
  kit::ExpectTruncationsFail(TgaCodec(), tga, "cut.tga", {0, 1, 17, 18, 19, tga.size() / 2, tga.size() - 27});

  // Headers refused for their fields: image type 0, Huffman type 32, 12-bit depth, a mapped type
  // with no map, 7-bit map entries, and zero width.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no-image.tga", Header(0, 24, 1, 1, 0)},
      {"huffman.tga", Header(32, 8, 1, 1, 0)},
      {"depth.tga", Header(2, 12, 1, 1, 0)},
      {"map-without-map.tga", Header(1, 8, 1, 1, 0)},
      {"map-entry-size.tga", Header(1, 8, 1, 1, 0, 0, 2, 7)},
      {"zero-width.tga", Header(2, 24, 0, 5, 0)},
      {"giant.tga",
       [] {
         auto h = Header(10, 24, 255, 255, 0);
         // Writing 255 into both bytes of width and height states 65535 x 65535 pixels.
         h[13] = h[15] = 255;
         // Each 0x7F byte read as a packet header is a raw packet of 128 pixels. The 4000 bytes
         // end long before the stated size is filled.
         h.resize(4000, 0x7F);
         return h;
       }()},
  };
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(TgaCodec(), c.bytes, c.name)) << c.name;
  kit::ExpectCorruptionsHandled(TgaCodec(), tga, "corrupt.tga", 300);
}
