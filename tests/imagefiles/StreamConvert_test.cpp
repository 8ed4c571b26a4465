// Band-by-band conversion: the same file as reading the whole picture and writing it, or no
// file at all when the pair needs the whole picture.
#include "StreamConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A BMP of pic stored top-down (negative height), made from our bottom-up one.
std::string TopDownBmp(const std::string& name, const TNetpbm& pic)
{
  const std::string path = TempPath(name);
  TIEBitmap b;
  ToBitmap(pic, b);
  EXPECT_TRUE(SaveToFile(path, b));
  std::vector<uint8_t> bmp = Bytes(path);
  const size_t offset = bmp[10] | (bmp[11] << 8), rowBytes = (static_cast<size_t>(pic.width) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> flipped(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(offset));
  for (int y = pic.height - 1; y >= 0; --y) {
    const auto row = bmp.begin() + static_cast<std::ptrdiff_t>(offset + rowBytes * static_cast<size_t>(y));
    flipped.insert(flipped.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  const uint32_t height = static_cast<uint32_t>(-pic.height);
  for (int i = 0; i < 4; ++i) flipped[22 + i] = static_cast<uint8_t>(height >> (8 * i));
  PutBytes(path, flipped);
  return path;
}

// The picture in one of the row formats' other variants: "png", "tiff", "bmp" as our writers
// write them, "tiff-tiled" and "tiff-planes" rewritten by tiffcp, "tiff-mirrored" with its
// orientation tag set to 2, "bmp-topdown".
std::string OtherRowFile(const std::string& kind, const TNetpbm& pic)
{
  TIEBitmap b;
  ToBitmap(pic, b);
  const std::string base = kind.substr(0, kind.find('-'));
  const std::string ext = base == "tiff" ? ".tif" : "." + base;
  const std::string plain = TempPath("plain" + ext);
  EXPECT_TRUE(SaveToFile(plain, b));
  if (kind == "bmp-topdown") return TopDownBmp("topdown.bmp", pic);
  const std::string out = TempPath("in" + ext);
  if (kind == "tiff-tiled") {
    EXPECT_EQ(RunTool({"tiffcp", "-t", "-w", "32", "-l", "32", "-c", "zip", plain, out}), 0);
  } else if (kind == "tiff-planes") {
    EXPECT_EQ(RunTool({"tiffcp", "-p", "separate", "-c", "none", "-r", "5", plain, out}), 0);
  } else if (kind == "tiff-mirrored") {
    PutBytes(out, Bytes(plain));
    EXPECT_EQ(RunTool({"tiffset", "-s", "274", "2", out}), 0);
  } else {
    return plain;
  }
  return out;
}

struct StreamCase {
  const char* name;
  const char* input;  // "jpeg", "jpeg-grey", "jpeg-q92-444", "ppm", "pgm", or an OtherRowFile kind
                      // ("-grey" at the end: a grey picture)
  int orientation;    // for JPEG: 0 for no EXIF block
  const char* outExt;
};

class StreamConvertTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamConvertTest, GivesTheFileOfTheWholePicturePath)
{
  const StreamCase& c = GetParam();
  const std::string kind = c.input;
  // Odd sizes: the last band is short and the JPEG blocks are partly outside.
  const bool grey = kind == "pgm" || kind.size() > 5 && kind.substr(kind.size() - 5) == "-grey";
  const TNetpbm pic = MakePicture(203, 117, grey ? 1 : 3);
  std::string in;
  if (kind.rfind("png", 0) == 0 || kind.rfind("tiff", 0) == 0 || kind.rfind("bmp", 0) == 0) {
    in = OtherRowFile(grey ? kind.substr(0, kind.size() - 5) : kind, pic);
  } else if (kind == "ppm" || kind == "pgm") {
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
                    StreamCase{"PgmToPng", "pgm", 0, ".png"}, StreamCase{"PngToJpeg", "png", 0, ".jpg"},
                    StreamCase{"PngToTiff", "png", 0, ".tif"}, StreamCase{"GreyPngToBmp", "png-grey", 0, ".bmp"},
                    StreamCase{"TiffToPng", "tiff", 0, ".png"}, StreamCase{"GreyTiffToPgm", "tiff-grey", 0, ".pgm"},
                    StreamCase{"TiledTiffToJpeg", "tiff-tiled", 0, ".jpg"},
                    StreamCase{"PlanarTiffToBmp", "tiff-planes", 0, ".bmp"},
                    StreamCase{"MirroredTiffToTiff", "tiff-mirrored", 0, ".tiff"},
                    StreamCase{"BmpToTiff", "bmp", 0, ".tif"}, StreamCase{"TopDownBmpToPng", "bmp-topdown", 0, ".png"},
                    StreamCase{"GreyBmpToJpeg", "bmp-grey", 0, ".jpg"}, StreamCase{"JpegToTiff", "jpeg", 0, ".tif"},
                    StreamCase{"JpegToBmp", "jpeg", 0, ".bmp"}, StreamCase{"MirroredJpegToBmp", "jpeg", 2, ".bmp"},
                    StreamCase{"GreyJpegToTiff", "jpeg-grey", 0, ".tif"}, StreamCase{"PpmToBmp", "ppm", 0, ".bmp"}),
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
  EXPECT_FALSE(IEStreamConvert(JpegWithOrientation("plain.jpg", pic, 0), TempPath("out.gif")));
  // PNG with transparency, interlaced or 16-bit; a TIFF with alpha; a BMP with a colour palette.
  const std::string ppm0 = TempPath("pic0.ppm");
  WriteNetpbm(ppm0, pic);
  const std::string png = TempPath("pic.png");
  TIEBitmap b;
  ToBitmap(pic, b);
  b.AlphaPlane()->Fill(200);
  b.AlphaPlane()->SetFullyOpaque(false);
  ASSERT_TRUE(SaveToFile(png, b));
  EXPECT_FALSE(IEStreamConvert(png, out));
  ASSERT_EQ(RunTool({"convert", ppm0, "-interlace", "PNG", TempPath("interlaced.png")}), 0);
  EXPECT_FALSE(IEStreamConvert(TempPath("interlaced.png"), out));
  ASSERT_EQ(RunTool({"convert", deep, TempPath("deep.png")}), 0);
  EXPECT_FALSE(IEStreamConvert(TempPath("deep.png"), out));
  const std::string tif = TempPath("alpha.tif");
  ASSERT_TRUE(SaveToFile(tif, b));
  EXPECT_FALSE(IEStreamConvert(tif, out));
  TIEBitmap few;
  few.Allocate(16, 8, ie8p);
  few.Palette()[5] = 200;
  few.PaletteChanged();
  ASSERT_TRUE(SaveToFile(TempPath("palette.bmp"), few));
  EXPECT_FALSE(IEStreamConvert(TempPath("palette.bmp"), out));
  // A progressive JPEG.
  const std::string ppm = TempPath("pic.ppm"), progressive = TempPath("progressive.jpg");
  WriteNetpbm(ppm, pic);
  ASSERT_EQ(RunTool({"cjpeg", "-progressive", ppm}, progressive), 0);
  EXPECT_FALSE(IEStreamConvert(progressive, out));
  EXPECT_FALSE(std::ifstream(out).good());
}

// A band handed to work: exactly the rows the plan names, upright and in the buffer's order;
// what work changes is written, every other row as read. No band for grey pictures or for a
// JPEG into a JPEG.
TEST(StreamConvert, BandIsWorkedOnOnTheWay)
{
  const TNetpbm pic = MakePicture(70, 50, 3);
  TIEBitmap b;
  ToBitmap(pic, b);
  const std::string in = TempPath("band.ppm"), out = TempPath("band.png");
  ASSERT_TRUE(SaveToFile(in, b));
  for (const auto [first, count] : {std::pair{20, 7}, {0, 50}, {45, 5}, {0, 0}}) {
    SCOPED_TRACE(first);
    int calls = 0;
    const auto plan = [&](int w, int h) {
      EXPECT_EQ(w, 70);
      EXPECT_EQ(h, 50);
      return TIEStreamBand{first, count};
    };
    const auto work = [&](TIEBitmap& band) {
      ++calls;
      ASSERT_EQ(band.Width(), 70);
      ASSERT_EQ(band.Height(), count);
      ASSERT_EQ(band.PixelKind(), ie24RGB);
      for (int y = 0; y < count; ++y) {
        EXPECT_TRUE(std::equal(band.Row(y), band.Row(y) + band.RowLen(), b.Row(first + y)));
        band.Row(y)[0] ^= 0xFF;
      }
    };
    ASSERT_TRUE(IEStreamConvertWithBand(in, out, plan, work));
    EXPECT_EQ(calls, count > 0 ? 1 : 0);
    TIEBitmap written;
    ASSERT_TRUE(LoadFromFile(out, written));
    for (int y = 0; y < 50; ++y) {
      const bool inBand = y >= first && y < first + count;
      EXPECT_EQ(written.Row(y)[0], inBand ? b.Row(y)[0] ^ 0xFF : b.Row(y)[0]) << y;
      EXPECT_TRUE(std::equal(written.Row(y) + 1, written.Row(y) + written.RowLen(), b.Row(y) + 1)) << y;
    }
  }
  const auto plan = [](int, int) { return TIEStreamBand{0, 1}; };
  const auto never = [](TIEBitmap&) { ADD_FAILURE(); };
  const std::string grey = TempPath("grey.pgm");
  WriteNetpbm(grey, MakePicture(20, 10, 1));
  EXPECT_FALSE(IEStreamConvertWithBand(grey, out, plan, never));
  const std::string jpeg = JpegWithOrientation("band.jpg", pic, 0);
  EXPECT_FALSE(IEStreamConvertWithBand(jpeg, TempPath("band-out.jpg"), plan, never));
  EXPECT_TRUE(IEStreamConvertWithBand(jpeg, TempPath("band-out.png"), plan, [](TIEBitmap&) {}));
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
