// JPEG 2000: lossless round trips per kind, OpenJPEG's tools, ImageMagick and Pillow in both
// directions, subsampled YCC, extensions against content, bad input.
#include "codecs/jpeg2000/Jpeg2000Codec.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>

#include "CodecTestKit.h"
#include "ImageTestUtil.h"

namespace {

const kit::KindCase kKindCases[] = {
    {ie1g, false, ie1g},       {ie8g, false, ie8g},      {ie8g, true, ie8g},        {ie16g, false, ie16g},
    {ie24RGB, false, ie24RGB}, {ie24RGB, true, ie24RGB}, {ieRGB48, false, ieRGB48}, {ieRGB48, true, ieRGB48},
    {ieCMYK, false, ie24RGB},  {ie8p, false, ie24RGB},
};

// The 16-bit samples of a grey or RGB48 picture, top row first, as a netpbm file holds them.
std::vector<uint16_t> Samples16(TIEBitmap& b)
{
  std::vector<uint16_t> out;
  const int n = b.PixelKind() == ie16g ? 1 : 3;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Row(y);
    for (int x = 0; x < b.Width() * n; ++x) {
      uint16_t v;
      std::memcpy(&v, r + 2 * x, 2);
      out.push_back(v);
    }
  }
  return out;
}

// opj_decompress's reading of path as 8-bit RGBA, or its 16-bit samples.
kit::Rgba OpenJpegDecode(const std::string& path, std::vector<uint16_t>* samples16 = nullptr)
{
  // A .pnm output becomes PAM when the picture has alpha.
  const std::string out = kit::TempPath("opj.pnm");
  std::string log;
  EXPECT_EQ(kit::Run({"opj_decompress", "-i", path, "-o", out}, &log), 0) << log;
  if (samples16) {
    const imgtest::TNetpbm p = imgtest::ReadNetpbm(out);
    for (size_t i = 0; i < p.samples.size(); ++i)
      if (p.channels != 4 || i % 4 != 3) samples16->push_back(p.samples[i]);
  }
  return kit::ReadNetpbm(out);
}

// Encodes a 4:2:0 YCC code stream with OpenJPEG: Y full size, Cb and Cr half size.
void WriteYcc420(const std::string& path, int w, int h)
{
  opj_image_cmptparm_t parms[3];
  std::memset(parms, 0, sizeof parms);
  for (int i = 0; i < 3; ++i) {
    parms[i].dx = parms[i].dy = i ? 2 : 1;
    parms[i].w = static_cast<OPJ_UINT32>(i ? (w + 1) / 2 : w);
    parms[i].h = static_cast<OPJ_UINT32>(i ? (h + 1) / 2 : h);
    parms[i].prec = 8;
  }
  opj_image_t* img = opj_image_create(3, parms, OPJ_CLRSPC_SYCC);
  img->x1 = static_cast<OPJ_UINT32>(w);
  img->y1 = static_cast<OPJ_UINT32>(h);
  for (int i = 0; i < 3; ++i)
    for (OPJ_UINT32 k = 0; k < img->comps[i].w * img->comps[i].h; ++k)
      img->comps[i].data[k] = static_cast<OPJ_INT32>(i == 0 ? (k * 7) % 256 : 128 + ((k * 5) % 60) - 30);
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  params.numresolution = 3;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  ASSERT_TRUE(opj_setup_encoder(codec, &params, img));
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  EXPECT_TRUE(opj_start_compress(codec, img, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream));
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(img);
}

}  // namespace

class Jpeg2000Kinds : public testing::TestWithParam<kit::KindCase> {};

TEST_P(Jpeg2000Kinds, LosslessRoundTripAndOtherDecoders)
{
  const kit::KindCase c = GetParam();
  TIEBitmap picture;
  kit::FillPattern(picture, 45, 23, c.written, c.alpha);
  const kit::Rgba expected = kit::ToRgba(picture);
  const bool wide = c.readBack == ie16g || c.readBack == ieRGB48;
  for (const char* name : {"x.jp2", "x.j2k", "x.jpc", "x.j2c"}) {
    const bool jp2 = std::strcmp(name, "x.jp2") == 0;
    const TIECodec& codec = jp2 ? Jp2Codec() : J2kCodec();
    const std::string path = kit::WriteWith(codec, picture, name);
    TIEBitmap back;
    kit::Load(codec, path, back);
    EXPECT_EQ(back.PixelKind(), c.readBack) << name;
    EXPECT_EQ(back.HasAlpha(), c.alpha) << name;
    EXPECT_TRUE(kit::SamePixels(expected, kit::ToRgba(back))) << name;
    if (wide) {
      TIEBitmap original;
      original.CopyFrom(picture);
      EXPECT_EQ(Samples16(back), Samples16(original)) << name;
    }
    if (!jp2 && std::strcmp(name, "x.j2k") != 0) continue;
    // OpenJPEG's own tool (16-bit samples compared as they are), ImageMagick and Pillow where
    // they read the kind: ImageMagick takes no alpha from a bare code stream, Pillow clips
    // 16-bit samples.
    std::vector<uint16_t> theirs16;
    const kit::Rgba opj = OpenJpegDecode(path, wide ? &theirs16 : nullptr);
    if (wide) {
      EXPECT_EQ(theirs16, Samples16(back)) << "opj_decompress " << name;
    } else {
      EXPECT_TRUE(kit::SamePixels(expected, opj)) << "opj_decompress " << name;
    }
    if (!wide && (jp2 || !c.alpha)) {
      EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithMagick(path))) << "ImageMagick " << name;
    }
    if (c.readBack != ie1g && !wide) {
      EXPECT_TRUE(kit::SamePixels(expected, kit::DecodeWithPillow(path))) << "Pillow " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Jpeg2000Kinds, testing::ValuesIn(kKindCases), kit::KindName);

TEST(Jpeg2000Files, WrittenByOtherPrograms)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 70, 41, ie24RGB, true);
  const kit::Rgba rgba = kit::ToRgba(picture);
  const kit::Rgba opaque = kit::Opaque(rgba);
  const std::string ppm = kit::TempPath("in.ppm"), pam = kit::TempPath("in.pam");
  kit::WritePam(ppm, rgba, true);
  kit::WritePam(pam, rgba);

  struct Case {
    const char* name;
    std::vector<std::string> tool;  // command; the output path is appended where "{}" stands
    bool lossy;
  } cases[] = {
      {"opj.jp2", {"opj_compress", "-i", ppm, "-o", "{}"}, false},
      {"opj-alpha.j2k", {"opj_compress", "-i", pam, "-o", "{}"}, false},
      {"opj-lossy.jp2", {"opj_compress", "-i", ppm, "-o", "{}", "-r", "20", "-n", "3"}, true},
      {"opj-tiled-rpcl.j2k", {"opj_compress", "-i", ppm, "-o", "{}", "-t", "32,16", "-n", "3", "-p", "RPCL"}, false},
      {"opj-irreversible.jpc", {"opj_compress", "-i", ppm, "-o", "{}", "-I"}, true},
  };
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    std::vector<std::string> argv = c.tool;
    for (auto& a : argv)
      if (a == "{}") a = path;
    std::string log;
    ASSERT_EQ(kit::Run(argv, &log), 0) << log;
    const bool jp2 = path.ends_with(".jp2");
    const kit::Rgba ours = kit::ReadWith(jp2 ? Jp2Codec() : J2kCodec(), path);
    // Lossless files decode to the picture; lossy ones to what OpenJPEG's own tool decodes.
    const bool alpha = std::string(c.name).find("alpha") != std::string::npos;
    EXPECT_TRUE(kit::SamePixels(c.lossy ? OpenJpegDecode(path) : alpha ? rgba : opaque, ours)) << c.name;
  }

  const std::string magick = kit::TempPath("magick.jp2"), pillow = kit::TempPath("pillow.j2k");
  kit::EncodeWithMagick(rgba, magick, {"-quality", "0"});
  EXPECT_TRUE(kit::SamePixels(rgba, kit::ReadWith(Jp2Codec(), magick)));
  kit::EncodeWithPillow(rgba, pillow, "RGBA", "irreversible=False");
  EXPECT_TRUE(kit::SamePixels(rgba, kit::ReadWith(J2kCodec(), pillow)));
}

TEST(Jpeg2000Files, SubsampledYccBecomesRgb)
{
  const std::string path = kit::TempPath("ycc.j2k");
  WriteYcc420(path, 31, 18);
  TIEPixelKind kind = ieNone;
  const kit::Rgba ours = kit::ReadWith(J2kCodec(), path, &kind);
  EXPECT_EQ(kind, ie24RGB);
  EXPECT_TRUE(kit::SamePixels(OpenJpegDecode(path), ours, 2));
}

TEST(Jpeg2000Files, EachReaderTakesOnlyItsOwnContainer)
{
  // The front reads a JP2 file named .j2k and a bare code stream named .jp2 by their content
  // (ImageFiles_test); each reader by itself still refuses the other container.
  TIEBitmap picture, image;
  kit::FillPattern(picture, 20, 10, ie24RGB);
  const std::string jp2 = kit::WriteWith(Jp2Codec(), picture, "a.jp2");
  const std::string j2k = kit::WriteWith(J2kCodec(), picture, "a.j2k");
  EXPECT_THROW(J2kCodec().Read(jp2, image, {}), EImageFileError);
  EXPECT_THROW(Jp2Codec().Read(j2k, image, {}), EImageFileError);
}

TEST(Jpeg2000Errors, BadAndTruncatedFilesFailCleanly)
{
  TIEBitmap picture;
  kit::FillPattern(picture, 64, 40, ie24RGB, true);
  const std::vector<uint8_t> jp2 = kit::ReadBytes(kit::WriteWith(Jp2Codec(), picture, "good.jp2"));
  const std::vector<uint8_t> j2k = kit::ReadBytes(kit::WriteWith(J2kCodec(), picture, "good.j2k"));
  kit::ExpectTruncationsFail(Jp2Codec(), jp2, "cut.jp2", {0, 12, 40, 90, 200, jp2.size() / 2, jp2.size() - 2});
  kit::ExpectTruncationsFail(J2kCodec(), j2k, "cut.j2k", {0, 2, 30, 100, j2k.size() / 2, j2k.size() - 2});
  EXPECT_TRUE(kit::FailsCleanly(Jp2Codec(), std::vector<uint8_t>(500, 0x42), "noise.jp2"));
  // A code stream whose main header states 60000 × 60000 pixels.
  std::vector<uint8_t> giant = j2k;
  for (int at : {8, 16}) giant[at] = 0, giant[at + 1] = 0, giant[at + 2] = 0xEA, giant[at + 3] = 0x60;
  EXPECT_TRUE(kit::FailsCleanly(J2kCodec(), giant, "giant.j2k"));
  kit::ExpectCorruptionsHandled(Jp2Codec(), jp2, "corrupt.jp2", 150);
  kit::ExpectCorruptionsHandled(J2kCodec(), j2k, "corrupt.j2k", 150);
}
