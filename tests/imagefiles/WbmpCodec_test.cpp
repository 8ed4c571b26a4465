// WBMP: round trips, ImageMagick and netpbm in both directions, extension headers, bad input.
#include "codecs/wbmp/WbmpCodec.h"

#include <gtest/gtest.h>

#include "CodecTestKit.h"

// Each case is checked against the pattern converted to ie1g by the bitmap itself, so colour and
// palette input is judged by its 1-bit conversion. The file must decode back as ie1g, through
// WbmpCodec, ImageMagick and netpbm alike. Widths 37, 8 and 200 give a row that ends part-way
// through a byte, exactly one byte and 25 bytes.
TEST(WbmpCodec, RoundTripAndOtherDecoders)
{
  struct Case {
    TIEPixelKind kind;
    int width;
  } cases[] = {{ie1g, 37}, {ie1g, 8}, {ie1g, 200}, {ie24RGB, 19}, {ie8p, 13}};
  for (const auto& c : cases) {
    TIEBitmap picture;
    kit::FillPattern(picture, c.width, 9, c.kind);
    TIEBitmap mono;
    mono.CopyFrom(picture);
    mono.ConvertTo(ie1g);
    const kit::Rgba expected = kit::ToRgba(mono);
    const std::string path = kit::WriteWith(WbmpCodec(), picture, "x.wbmp");
    TIEPixelKind kind = ieNone;
    EXPECT_TRUE(kit::SamePixels(expected, kit::ReadWith(WbmpCodec(), path, &kind))) << c.width;
    EXPECT_EQ(kind, ie1g);
    EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick(path))) << "ImageMagick " << c.width;
    const std::string pbm = kit::TempPath("netpbm.pbm");
    std::string log;
    // A nonzero exit status from wbmptopbm stops this test and prints the collected log, since
    // there is then no PBM to compare.
    ASSERT_EQ(kit::Run({"wbmptopbm", path}, &log, pbm), 0) << log;
    EXPECT_TRUE(kit::SamePixels(expected, kit::ReadNetpbm(pbm))) << "netpbm " << c.width;
  }
}

// The WBMP files here come from ImageMagick and from netpbm's pbmtowbmp, which is fed a PBM that
// ImageMagick wrote. WbmpCodec must read both to the same pixels.
TEST(WbmpCodec, FilesOfOtherPrograms)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 21, 5, ie1g);
  const kit::Rgba expected = kit::ToRgba(picture);
  const std::string magick = kit::TempPath("magick.wbmp");
  kit::EncodeWithMagick(expected, magick);
  EXPECT_TRUE(kit::SamePixels(expected, kit::ReadWith(WbmpCodec(), magick)));

  const std::string pbm = kit::TempPath("in.pbm"), netpbm = kit::TempPath("netpbm.wbmp");
  kit::EncodeWithMagick(expected, pbm);
  std::string log;
  ASSERT_EQ(kit::Run({"pbmtowbmp", pbm}, &log, netpbm), 0) << log;
  EXPECT_TRUE(kit::SamePixels(expected, kit::ReadWith(WbmpCodec(), netpbm)));
}

TEST(WbmpCodec, ExtensionHeadersAreSkipped)
{
  // 10 × 1, white then black: bytes 0xFF 0x00 (pixels 8, 9 black).
  const std::vector<uint8_t> bitfield = {0, 0x80, 0x81, 0x01, 10, 1, 0xFF, 0x00};
  // Both files put extension data between the fixed header byte and the width: one as a bitfield
  // value, one as parameter/value pairs. The decoder must step over it and land on width 10,
  // height 1.
  const std::vector<uint8_t> pairs = {0, 0xE0, 0x92, 'a', 'b', 'c', 0x11, 'd', 'e', 10, 1, 0xFF, 0x00};
  for (const auto& bytes : {bitfield, pairs}) {
    const std::string path = kit::TempPath("ext.wbmp");
    kit::WriteBytes(path, bytes);
    const kit::Rgba got = kit::ReadWith(WbmpCodec(), path);
    ASSERT_EQ(got.width, 10);
    // Pixels 7 and 8 sit on either side of the boundary between the two data bytes, so a misplaced
    // row start shows here.
    EXPECT_EQ(got.At(7, 0)[0], 255);
    EXPECT_EQ(got.At(8, 0)[0], 0);
  }
}

TEST(WbmpCodec, BadAndTruncatedFilesFailCleanly)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 30, 20, ie1g);
  const std::vector<uint8_t> good = kit::ReadBytes(kit::WriteWith(WbmpCodec(), picture, "good.wbmp"));
  // Cuts at 0 to 5 end inside the type, the fixed header or the dimensions. The last cut drops
  // only the final data byte.
  kit::ExpectTruncationsFail(WbmpCodec(), good, "cut.wbmp", {0, 1, 2, 3, 4, 5, good.size() - 1});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"type2.wbmp", {2, 0, 1, 1, 0}},
      {"fix.wbmp", {0, 0x10, 1, 1, 0}},
      {"reserved-ext.wbmp", {0, 0xA0, 1, 1, 0}},
      {"zero.wbmp", {0, 0, 0, 5}},
      {"endless-number.wbmp", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}},
      {"giant.wbmp", {0, 0, 0x87, 0xFF, 0xFF, 0x7F, 0x87, 0xFF, 0xFF, 0x7F, 0, 0, 0}},
  };
  // Each hand-made header must be refused without a crash. Giant's width and height, as multi-byte
  // integers, are each 2^24−1, against three data bytes.
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(WbmpCodec(), c.bytes, c.name)) << c.name;
  kit::ExpectCorruptionsHandled(WbmpCodec(), good, "corrupt.wbmp", 200);
}
