// Camera raw: the NEF sample developed and its preview, every raw extension, damaged files.
#include "codecs/raw/RawCodec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CodecTestKit.h"
#include "ImageFiles.h"
#include "TestUtil.h"

namespace {

const std::string kNef = "formats/raw/r_nikon_d1.nef";

// picture shrunk to w × h by averaging whole blocks (the reference was made that way).
kit::Rgba Shrink(const kit::Rgba& p, int w, int h)
{
  kit::Rgba out;
  out.width = w;
  out.height = h;
  out.px.assign(size_t(w) * h * 4, 255);
  std::vector<double> sum(size_t(w) * h * 3, 0.0), n(size_t(w) * h, 0.0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t t = size_t(y * h / p.height) * w + x * w / p.width;
      for (int c = 0; c < 3; ++c) sum[3 * t + c] += p.At(x, y)[c];
      n[t] += 1;
    }
  for (size_t t = 0; t < n.size(); ++t)
    for (int c = 0; c < 3; ++c) out.px[4 * t + c] = static_cast<uint8_t>(sum[3 * t + c] / n[t] + 0.5);
  return out;
}

}  // namespace

TEST(RawCodec, DevelopsTheNefLikeTheReference)
{
  TIEBitmap image;
  kit::Load(RawCodec(), testutil::TestData(kNef), image);
  EXPECT_EQ(image.PixelKind(), ie24RGB);
  EXPECT_EQ(image.Width(), 2012);
  EXPECT_EQ(image.Height(), 1324);
  const kit::Rgba ref = kit::ReadNetpbm(testutil::TestData("formats/ref/raw__r_nikon_d1.nef.ppm"));
  // Developers differ in demosaicing and tone curve; a wrong white balance, channel order or
  // orientation moves the mean difference far above this bound.
  EXPECT_LT(kit::MeanDifference(ref, Shrink(kit::ToRgba(image), ref.width, ref.height)), 6.0);
}

TEST(RawCodec, ThumbnailOptionReturnsTheEmbeddedPreview)
{
  const kit::Rgba ref = kit::ReadNetpbm(testutil::TestData("formats/ref/raw__r_nikon_d1.nef__thumbnail.ppm"));
  // The file cut after its preview still has one to show.
  for (const char* file : {"formats/raw/r_nikon_d1.nef", "malformed/truncated/r_nikon_d1_cut65536.nef"}) {
    TIEBitmap image;
    TIEReadOptions options;
    options.UseThumbnail = true;
    kit::Load(RawCodec(), testutil::TestData(file), image, options);
    EXPECT_TRUE(kit::SamePixels(ref, kit::ToRgba(image))) << file;
  }
}

TEST(RawCodec, EveryRawExtensionReadsThroughIt)
{
  const std::string copy = kit::TempPath("photo");
  std::filesystem::copy_file(testutil::TestData(kNef), copy + ".nef");
  for (const char* ext : {"CRW", "CR2", "NEF", "RAW", "PEF", "RAF", "X3F", "BAY", "ORF", "SRF", "MRW", "DCR", "SR2"}) {
    const TIEFormatRecord* rec = IEFormatOfFile(copy + "." + ext);
    ASSERT_NE(rec, nullptr) << ext;
    EXPECT_EQ(rec->Codec, &RawCodec()) << ext;
  }
  // LibRaw knows the camera by the content: a NEF named .cr2 still develops.
  std::filesystem::rename(copy + ".nef", copy + ".cr2");
  TIEBitmap image;
  kit::Load(RawCodec(), copy + ".cr2", image);
  EXPECT_EQ(image.Width(), 2012);
}

TEST(RawCodec, DamagedFilesFailCleanly)
{
  std::vector<std::string> files;
  for (const char* dir : {"malformed/raw", "malformed/truncated"})
    for (const auto& e : std::filesystem::directory_iterator(testutil::TestData(dir))) files.push_back(e.path());
  ASSERT_GE(files.size(), 11u);
  for (const auto& f : files) {
    const std::vector<uint8_t> bytes = kit::ReadBytes(f);
    const std::string ext = std::filesystem::path(f).extension().string();
    EXPECT_TRUE(kit::FailsCleanly(RawCodec(), bytes, "damaged" + ext)) << f;
  }
  EXPECT_TRUE(kit::FailsCleanly(RawCodec(), std::vector<uint8_t>(3000, 0x4D), "noise.nef"));
  EXPECT_TRUE(kit::FailsCleanly(RawCodec(), {}, "empty.nef"));
}

TEST(RawCodec, CorruptionsOfTheSampleAreHandled)
{
  // The first 64 KiB hold the headers and the preview; corrupting them exercises the parsers.
  const std::vector<uint8_t> bytes =
      kit::ReadBytes(testutil::TestData("malformed/truncated/r_nikon_d1_cut65536.nef"));
  kit::ExpectCorruptionsHandled(RawCodec(), bytes, "corrupt.nef", 60);
}
