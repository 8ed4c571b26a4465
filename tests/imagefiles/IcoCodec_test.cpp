// ICO and CUR: round trips, files of other programs, choice of the best image, shrinking, bad input.
#include "codecs/ico/IcoCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestKit.h"

namespace {

// Each row gives the kind written, whether it has alpha, and the kind read back. 8-bit grey reads
// back as palette, and 48-bit colour reads back as 24-bit.
const kit::KindCase kKindCases[] = {
    {ie1g, false, ie1g},       {ie8p, false, ie8p},      {ie8g, false, ie8p},
    {ie24RGB, false, ie24RGB}, {ie24RGB, true, ie24RGB}, {ieRGB48, false, ie24RGB},
};

// Directory entry plus image bytes taken from a one-image icon of ours.
struct IconImage {
  // The 16-byte directory entry, whose data offset is still the one from the one-image file.
  std::vector<uint8_t> dir;
  std::vector<uint8_t> data;
};

// Takes an icon holding exactly one image. Bytes 0-5 are the file header, bytes 6-21 its one
// entry, and the rest is its image data.
IconImage ImageOf(const std::vector<uint8_t>& icon)
{
  return {std::vector<uint8_t>(icon.begin() + 6, icon.begin() + 22),
          std::vector<uint8_t>(icon.begin() + 22, icon.end())};
}

// Writes a header with the type and a one-byte count, then the entries, then the data in the same
// order. Each entry's bytes 12-15 get its data offset, which starts at 6 + 16 × count (54 for
// three images) and grows by each data size.
std::vector<uint8_t> Assemble(const std::vector<IconImage>& images, int type = 1)
{
  std::vector<uint8_t> out = {0, 0, static_cast<uint8_t>(type), 0, static_cast<uint8_t>(images.size()), 0};
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto& im : images) {
    std::vector<uint8_t> d = im.dir;
    std::memcpy(&d[12], &offset, 4);
    out.insert(out.end(), d.begin(), d.end());
    offset += static_cast<uint32_t>(im.data.size());
  }
  for (const auto& im : images) out.insert(out.end(), im.data.begin(), im.data.end());
  return out;
}

std::vector<uint8_t> IconBytes(TIEPixelKind kind, int w, int h, bool alpha, int seed = 0)
{
  TIEBitmap picture;
  kit::FillPattern(picture, w, h, kind, alpha);
  // A nonzero seed flips bits of the first byte, so that otherwise equal pictures differ.
  if (seed) picture.Row(0)[0] ^= static_cast<uint8_t>(seed);
  return kit::ReadBytes(kit::WriteWith(IcoCodec(), picture, "part.ico"));
}

}  // namespace

class IcoKinds : public testing::TestWithParam<kit::KindCase> {};

// The picture must read back with the same pixels through our codec, Pillow and ImageMagick. Our
// reader must also report the expected kind and alpha.
TEST_P(IcoKinds, RoundTripAndOtherDecoders)
{
  const kit::KindCase c = GetParam();
  TIEBitmap picture;
  kit::FillPattern(picture, 37, 20, c.written, c.alpha);
  const kit::Rgba expected = kit::ToRgba(picture);
  const std::string path = kit::WriteWith(IcoCodec(), picture, "x.ico");
  TIEBitmap back;
  kit::Load(IcoCodec(), path, back);
  EXPECT_TRUE(kit::SamePixels(expected, kit::ToRgba(back)));
  EXPECT_EQ(back.PixelKind(), c.readBack);
  EXPECT_EQ(back.HasAlpha(), c.alpha);
  EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithPillow(path))) << "Pillow";
  EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick(path))) << "ImageMagick";
}

INSTANTIATE_TEST_SUITE_P(Kinds, IcoKinds, testing::ValuesIn(kKindCases), kit::KindName);

// The top four rows are made transparent through the alpha plane. The picture must still come back
// as palette, not widened to 24-bit colour.
TEST(IcoFiles, PalettePictureWithMaskKeepsItsPalette)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 16, 16, ie8p);
  TIEBitmap& a = *picture.AlphaPlane();
  for (int y = 0; y < 16; ++y) std::memset(a.Row(y), y < 4 ? 0 : 255, 16);
  const kit::Rgba expected = kit::ToRgba(picture);
  TIEBitmap back;
  kit::Load(IcoCodec(), kit::WriteWith(IcoCodec(), picture, "mask.ico"), back);
  EXPECT_EQ(back.PixelKind(), ie8p);
  EXPECT_TRUE(kit::SamePixels(expected, kit::ToRgba(back)));
}

// Icons written by ImageMagick and Pillow, some holding 16, 32 and 48 pixel images, must give the
// 48-pixel image. Its pixels must match the writing tool's own decoding.
TEST(IcoFiles, WrittenByOtherPrograms)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 48, 48, ie24RGB, true);
  const kit::Rgba rgba = kit::ToRgba(picture);
  struct Case {
    const char* name;
    bool magick;
    std::vector<std::string> magickOptions;
    const char* pillowArgs;
  } cases[] = {
      {"magick.ico", true, {}, ""},
      {"magick-sizes.ico", true, {"-define", "icon:auto-resize=48,32,16"}, ""},
      {"pillow-png.ico", false, {}, "sizes=[(16, 16), (32, 32), (48, 48)]"},
      {"pillow-bmp.ico", false, {}, "sizes=[(48, 48)], bitmap_format='bmp'"},
  };
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    if (c.magick)
      kit::EncodeWithMagick(rgba, path, c.magickOptions);
    else
      kit::EncodeWithPillow(rgba, path, "RGBA", c.pillowArgs);
    const kit::Rgba ours = kit::ReadWith(IcoCodec(), path);
    EXPECT_EQ(ours.width, 48) << c.name;
    EXPECT_TRUE(kit::SamePixels(c.magick ? kit::DecodeWithMagick(path) : kit::DecodeWithPillow(path), ours)) << c.name;
  }
}

// The expected picture is big32. In the first file it beats big8 of equal size by depth. In the
// second, the lying entry claims to be larger and just as deep, so the choice must follow the
// image headers.
TEST(IcoFiles, ReadsTheLargestThenTheDeepestImage)
{
  const IconImage small32 = ImageOf(IconBytes(ie24RGB, 16, 16, true));
  const IconImage big8 = ImageOf(IconBytes(ie8p, 32, 32, false));
  const IconImage big32 = ImageOf(IconBytes(ie24RGB, 32, 32, true, 0x5A));
  IconImage lying = big8;
  lying.dir[0] = lying.dir[1] = 0;  // directory claims 256 × 256; the image header says 32 × 32
  // The entry's bit count also claims 32, so only the image header shows the image is 8-bit.
  lying.dir[6] = 32;

  TIEBitmap expectedPicture;
  kit::FillPattern(expectedPicture, 32, 32, ie24RGB, true);
  expectedPicture.Row(0)[0] ^= 0x5A;
  const kit::Rgba expected = kit::ToRgba(expectedPicture);
  for (const auto& order :
       {std::vector<IconImage>{small32, big8, big32}, std::vector<IconImage>{lying, big32, small32}}) {
    const std::string path = kit::TempPath("many.ico");
    kit::WriteBytes(path, Assemble(order));
    EXPECT_TRUE(kit::SamePixels(expected, kit::ReadWith(IcoCodec(), path)));
  }
}

// In a cursor (type 2), the entry's planes and bit-count fields hold the hot spot, so the reader
// must not take depth from them. The image still reads as 8-bit palette.
TEST(IcoFiles, CursorsReadLikeIcons)
{
  IconImage image = ImageOf(IconBytes(ie8p, 32, 32, false));
  image.dir[4] = 5;  // hot spot x, where an icon has planes
  image.dir[6] = 7;  // hot spot y, where an icon has bits
  const std::string path = kit::TempPath("x.cur");
  kit::WriteBytes(path, Assemble({image}, 2));
  TIEBitmap picture;
  kit::FillPattern(picture, 32, 32, ie8p);
  TIEPixelKind kind = ieNone;
  EXPECT_TRUE(kit::SamePixels(kit::ToRgba(picture), kit::ReadWith(CurCodec(), path, &kind)));
  EXPECT_EQ(kind, ie8p);
  EXPECT_TRUE(kit::SamePixels(kit::ToRgba(picture), kit::DecodeWithMagick(path)));
}

// A 600 x 300 picture comes back as 256 x 128, keeping its aspect. (10, 64) lies in the left half
// and (250, 64) in the right, both well away from the seam at x = 128.
TEST(IcoFiles, LargePicturesShrinkToFit)
{
  TIEBitmap picture;
  picture.Allocate(600, 300, ie24RGB);
  for (int y = 0; y < 300; ++y) {
    uint8_t* r = picture.Row(y);
    for (int x = 0; x < 600; ++x) {
      r[3 * x] = x < 300 ? 200 : 10;
      r[3 * x + 1] = 100;
      r[3 * x + 2] = x < 300 ? 30 : 250;
    }
  }
  const kit::Rgba got = kit::ReadWith(IcoCodec(), kit::WriteWith(IcoCodec(), picture, "big.ico"));
  ASSERT_EQ(got.width, 256);
  ASSERT_EQ(got.height, 128);
  EXPECT_EQ(std::vector<uint8_t>(got.At(10, 64), got.At(10, 64) + 4), (std::vector<uint8_t>{30, 100, 200, 255}));
  EXPECT_EQ(std::vector<uint8_t>(got.At(250, 64), got.At(250, 64) + 4), (std::vector<uint8_t>{250, 100, 10, 255}));
}

TEST(IcoErrors, BadAndTruncatedFilesFailCleanly)
{
  const std::vector<uint8_t> bmp = IconBytes(ie24RGB, 40, 30, true);
  const std::vector<uint8_t> pal = IconBytes(ie8p, 20, 10, false);
  // Offsets 6 and 22 cut exactly at the end of the file header and at the end of the single entry,
  // as ImageOf splits them.
  kit::ExpectTruncationsFail(IcoCodec(), bmp, "cut.ico", {0, 5, 6, 21, 22, 61, 100, bmp.size() / 2, bmp.size() - 1});
  kit::ExpectTruncationsFail(IcoCodec(), pal, "cut8.ico", {70, 62 + 1024, pal.size() - 1});

  TIEBitmap picture;
  kit::FillPattern(picture, 48, 48, ie24RGB, true);
  const std::string pngIcon = kit::TempPath("png.ico");
  // A PNG-compressed icon written by Pillow is cut the same way.
  kit::EncodeWithPillow(kit::ToRgba(picture), pngIcon, "RGBA", "sizes=[(48, 48)]");
  const std::vector<uint8_t> png = kit::ReadBytes(pngIcon);
  kit::ExpectTruncationsFail(IcoCodec(), png, "cutpng.ico", {30, 60, png.size() / 2, png.size() - 13});

  std::vector<uint8_t> badDir = bmp;
  badDir[18] = 0xFF;  // image beyond the end
  std::vector<uint8_t> rle = bmp;
  rle[22 + 16] = 1;  // BI_RLE8
  std::vector<uint8_t> giant = bmp;
  giant[22 + 7] = 0x7F;  // width 2^31 - ...
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"not-icon.ico", std::vector<uint8_t>(100, 7)},
               {"empty.ico", {0, 0, 1, 0, 0, 0}},
               {"bad-dir.ico", badDir},
               {"rle.ico", rle},
               {"giant.ico", giant}};
  // Random bytes, an icon with no images, a data offset beyond the file, RLE8 compression and a
  // giant width must each fail cleanly.
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(IcoCodec(), c.bytes, c.name)) << c.name;
  // The cursor codec refuses to write.
  EXPECT_THROW(CurCodec().Write(kit::TempPath("x.cur"), picture), EImageFileError);

  // Each of the three encodings (24-bit with alpha, 8-bit palette and PNG) also gets corrupted
  // copies.
  kit::ExpectCorruptionsHandled(IcoCodec(), bmp, "corrupt.ico", 200);
  kit::ExpectCorruptionsHandled(IcoCodec(), pal, "corrupt8.ico", 200);
  kit::ExpectCorruptionsHandled(IcoCodec(), png, "corruptpng.ico", 200);
}
