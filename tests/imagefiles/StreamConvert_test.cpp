// Band-by-band conversion: the same file as reading the whole picture and writing it, or no
// file at all when the pair needs the whole picture.
#include "StreamConvert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Codec.h"
#include "ImageFiles.h"
#include "ImageTestUtil.h"

using namespace imgtest;

namespace {

std::vector<uint8_t> Bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG of the picture with an EXIF block that holds only the orientation tag, placed right
// after the start marker.
std::string JpegWithOrientation(const std::string& name, const TNetpbm& pic, int orientation)
{
  const std::string path = TempPath(name);
  TIEBitmap b;
  ToBitmap(pic, b);
  EXPECT_TRUE(SaveToFile(path, b));
  std::vector<uint8_t> jpeg = Bytes(path);
  if (orientation == 0) return path;
  const std::vector<uint8_t> exif = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42,
                                     0,    0,    0,   8,  // TIFF header
                                     0,    1,             // one entry
                                     0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, static_cast<uint8_t>(orientation),
                                     0,    0,    0,   0,   0, 0};  // no next IFD
  const size_t len = exif.size() + 2;
  std::vector<uint8_t> marker = {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  marker.insert(marker.end(), exif.begin(), exif.end());
  jpeg.insert(jpeg.begin() + 2, marker.begin(), marker.end());
  PutBytes(path, jpeg);
  return path;
}

// What reading the whole picture and writing it gives.
std::vector<uint8_t> WholeConversion(const std::string& in, const std::string& outExt)
{
  TIEBitmap b;
  TIEMetadata meta;
  TIEReadOptions options;
  options.Metadata = &meta;
  EXPECT_TRUE(LoadFromFile(in, b, options));
  const std::string out = TempPath("whole" + outExt);
  EXPECT_TRUE(SaveToFile(out, b, meta));
  return Bytes(out);
}

struct StreamCase {
  const char* name;
  const char* input;  // "jpeg", "jpeg-grey", "jpeg-q92-444", "ppm", "pgm"
  int orientation;    // for JPEG: 0 for no EXIF block
  const char* outExt;
};

class StreamConvertTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamConvertTest, GivesTheFileOfTheWholePicturePath)
{
  const StreamCase& c = GetParam();
  const std::string kind = c.input;
  // Odd sizes: the last band is short and the JPEG blocks are partly outside.
  const TNetpbm pic = MakePicture(203, 117, kind == "pgm" || kind == "jpeg-grey" ? 1 : 3);
  std::string in;
  if (kind == "ppm" || kind == "pgm") {
    in = TempPath(std::string("in.") + kind);
    WriteNetpbm(in, pic);
  } else if (kind == "jpeg-q92-444") {
    // Coded by another encoder at a quality and sampling our writer never picks by itself.
    const std::string ppm = TempPath("in.ppm");
    WriteNetpbm(ppm, pic);
    in = TempPath("in.jpg");
    ASSERT_EQ(std::system(("cjpeg -quality 92 -sample 1x1 -outfile '" + in + "' '" + ppm + "'").c_str()), 0);
  } else {
    in = JpegWithOrientation("in.jpg", pic, c.orientation);
  }
  const std::string out = TempPath(std::string("streamed") + c.outExt);
  std::remove(out.c_str());
  ASSERT_TRUE(IEStreamConvert(in, out));
  EXPECT_EQ(Bytes(out), WholeConversion(in, c.outExt));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StreamConvertTest,
    testing::Values(StreamCase{"JpegToPpm", "jpeg", 0, ".ppm"}, StreamCase{"JpegToJpeg", "jpeg", 0, ".jpg"},
                    StreamCase{"FineJpegToJpegKeepsItsCoding", "jpeg-q92-444", 0, ".jpg"},
                    StreamCase{"ExifJpegToJpeg", "jpeg", 1, ".jpg"}, StreamCase{"MirroredJpegToPpm", "jpeg", 2, ".ppm"},
                    StreamCase{"MirroredJpegToJpeg", "jpeg", 2, ".jpeg"},
                    StreamCase{"GreyJpegToPgm", "jpeg-grey", 0, ".pgm"}, StreamCase{"PpmToJpeg", "ppm", 0, ".jpg"},
                    StreamCase{"PgmToJpeg", "pgm", 0, ".jpg"}, StreamCase{"PpmToPpm", "ppm", 0, ".ppm"},
                    StreamCase{"JpegToPng", "jpeg", 0, ".png"}, StreamCase{"MirroredJpegToPng", "jpeg", 2, ".png"},
                    StreamCase{"PgmToPng", "pgm", 0, ".png"}),
    [](const testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(StreamConvert, PairsThatNeedTheWholePictureWriteNothing)
{
  const TNetpbm pic = MakePicture(64, 48, 3);
  const std::string out = TempPath("never.jpg");
  std::remove(out.c_str());
  // A turn by 90 degrees.
  EXPECT_FALSE(IEStreamConvert(JpegWithOrientation("turned.jpg", pic, 6), out));
  // Turned upside down: rows from the bottom first.
  EXPECT_FALSE(IEStreamConvert(JpegWithOrientation("upside.jpg", pic, 3), out));
  // 16-bit Netpbm, and a format outside the row formats on either side.
  const std::string deep = TempPath("deep.ppm");
  WriteNetpbm(deep, MakePicture(64, 48, 3, 65535));
  EXPECT_FALSE(IEStreamConvert(deep, out));
  const std::string png = TempPath("pic.png");
  TIEBitmap b;
  ToBitmap(pic, b);
  ASSERT_TRUE(SaveToFile(png, b));
  EXPECT_FALSE(IEStreamConvert(png, out));
  EXPECT_FALSE(IEStreamConvert(JpegWithOrientation("plain.jpg", pic, 0), TempPath("out.bmp")));
  // A progressive JPEG.
  const std::string ppm = TempPath("pic.ppm"), progressive = TempPath("progressive.jpg");
  WriteNetpbm(ppm, pic);
  ASSERT_EQ(RunTool({"cjpeg", "-progressive", ppm}, progressive), 0);
  EXPECT_FALSE(IEStreamConvert(progressive, out));
  EXPECT_FALSE(std::ifstream(out).good());
}

TEST(StreamConvert, BrokenInputLeavesTheTargetAsItWas)
{
  const TNetpbm pic = MakePicture(300, 200, 3);
  const std::string target = TempPath("target.jpg");
  PutBytes(target, {'o', 'l', 'd'});

  // A Netpbm file shorter than its header says is refused before anything is written.
  const std::string ppm = TempPath("short.ppm");
  WriteNetpbm(ppm, pic);
  std::vector<uint8_t> bytes = Bytes(ppm);
  bytes.resize(bytes.size() / 2);
  PutBytes(ppm, bytes);
  try {
    IEStreamConvert(ppm, target);
    ADD_FAILURE() << "no error";
  } catch (const EImageFileError& e) {
    EXPECT_NE(std::string(e.what()).find("short.ppm"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // A JPEG whose entropy-coded data breaks half-way fails while the output is being written.
  const std::string jpeg = JpegWithOrientation("broken.jpg", pic, 0);
  bytes = Bytes(jpeg);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = 0xFF;
  PutBytes(jpeg, bytes);
  EXPECT_THROW(IEStreamConvert(jpeg, target), EImageFileError);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
