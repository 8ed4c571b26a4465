// The front: extension rules, the known-format test, and what happens without a codec.
#include "ImageFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using imgtest::TempPath;

namespace {

// The extension runs from the last dot after the last separator, where '\\', '/' and a drive colon
// all count. Its case is kept, a trailing dot gives ".", and a name that starts with a dot is all
// extension.
TEST(ImageFilesTest, ExtractFileExt)
{
  EXPECT_EQ(IEExtractFileExt("C:\\a.b\\photo.JPEG"), ".JPEG");
  EXPECT_EQ(IEExtractFileExt("C:\\a.b\\photo"), "");
  EXPECT_EQ(IEExtractFileExt("/home/a.b/photo"), "");
  EXPECT_EQ(IEExtractFileExt("/home/a/photo."), ".");
  EXPECT_EQ(IEExtractFileExt("C:photo"), "");
  EXPECT_EQ(IEExtractFileExt("archive.tar.gz"), ".gz");
  EXPECT_EQ(IEExtractFileExt(".hidden"), ".hidden");
}

// Extensions match regardless of case. The eps, pdf and video names, a bare dot and the partial
// .jp are all unknown.
TEST(ImageFilesTest, IsKnownFormat)
{
  const struct {
    const char* name;
    bool known;
  } cases[] = {
      {"C:\\a.b\\photo.JPEG", true},
      {"C:\\a.b\\photo", false},
      {"scan.eps", false},
      {"scan.cur", true},
      {"x.pdf", false},
      {"x.nef", true},
      {"x.SR2", true},
      {"clip.avi", false},
      {"x.mpg", false},
      {"x.", false},
      {"x.jp", false},
      {"x.tiff", true},
      {"/p/x.pxm", true},
      {"x.vst", true},
      {"x.JIF", true},
      {"x.psd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKnownFormat(c.name), c.known) << c.name;
}

// An extension listed by more than one record resolves to the first record in table order. A name
// with no extension, or an unlisted one, gives nullptr.
TEST(ImageFilesTest, FormatOfFileTakesTheFirstRecordInTableOrder)
{
  ASSERT_NE(IEFormatOfFile("a.pix"), nullptr);
  EXPECT_EQ(IEFormatOfFile("a.pix")->Description, "Targa Bitmap");
  EXPECT_EQ(IEFormatOfFile("a.XIF")->Description, "TIFF Bitmap");
  EXPECT_EQ(IEFormatOfFile("a.j2c")->Description, "JPEG2000 Code Stream");
  EXPECT_EQ(IEFormatOfFile("a.eps")->Description, "PostScript Level 2");
  EXPECT_EQ(IEFormatOfFile("a.txt"), nullptr);
  EXPECT_EQ(IEFormatOfFile("a"), nullptr);
}

// None of these files exists, yet loading returns false instead of throwing, unlike the missing
// .png further down. So the lack of a reader is found before the file is opened, and the bitmap
// keeps its pixels.
TEST(ImageFilesTest, NoReaderLoadsNothingAndRaisesNothing)
{
  TIEBitmap image;
  image.Allocate(3, 2, ie24RGB);
  imgtest::Pattern(image);
  const auto before = imgtest::Pixels(image);
  for (const char* name : {"clip.mpg", "clip.mpeg", "clip.wmv", "x.eps", "x.pdf", "x.txt", "noext"}) {
    EXPECT_FALSE(LoadFromFile(TempPath(name), image)) << name;
    EXPECT_EQ(imgtest::Pixels(image), before);
  }
}

// .cur and .nef are known for reading yet have no writer. Each save returns false and leaves no
// file behind.
TEST(ImageFilesTest, NoWriterWritesNothing)
{
  TIEBitmap image;
  image.Allocate(3, 2, ie24RGB);
  for (const char* name : {"x.cur", "x.wmf", "x.emf", "x.nef", "x.avi", "x.txt", "noext"}) {
    EXPECT_FALSE(SaveToFile(TempPath(name), image)) << name;
    EXPECT_FALSE(fs::exists(TempPath(name))) << name;
  }
}

// Every writable format of this build writes every kind it keeps losslessly and reads it back
// pixel for pixel, in every storage of the buffer read into.
TEST(ImageFilesTest, LosslessRoundTripTable)
{
  // Each format lists the kinds it stores without loss.
  const struct {
    const char* ext;
    std::vector<TIEPixelKind> kinds;
  } formats[] = {
      {".png", {ie1g, ie8p, ie8g, ie16g, ie24RGB, ieRGB48}},
      {".tif", {ie1g, ie8p, ie8g, ie16g, ie24RGB, ieRGB48, ieCMYK}},
      {".bmp", {ie1g, ie8p, ie8g, ie24RGB}},
      {".ppm", {ie1g, ie8g, ie16g, ie24RGB, ieRGB48}},
      {".gif", {ie8p}},
  };
  for (const auto& f : formats) {
    for (TIEPixelKind kind : f.kinds) {
      SCOPED_TRACE(testing::Message() << f.ext << " " << IEPixelKindName(kind));
      TIEBitmap image;
      image.Allocate(19, 7, kind);
      imgtest::Pattern(image, kind);
      // 19 pixels at 1 bit take 3 bytes. The mask 0xE0 keeps the top three bits of the third byte,
      // pixels 16 to 18, and clears the five padding bits.
      if (kind == ie1g) {  // padding bits are not part of the picture
        for (int y = 0; y < 7; ++y) image.Row(y)[2] &= 0xE0;
      }
      // Every one of the 768 palette bytes gets a set value, so the Rgba8 comparison below checks
      // colours looked up through the palette.
      if (image.Palette())
        for (int i = 0; i < 768; ++i) image.Palette()[i] = static_cast<uint8_t>(i * 7 + 3);
      const std::string path = TempPath(std::string("rt") + f.ext);
      ASSERT_TRUE(SaveToFile(path, image));
      // Each file is read three ways: into memory, into a temporary file (threshold 0 forces this)
      // and into a display bitmap.
      for (TIEStorage storage : {ieInMemory, ieInTempFile, ieTBitmap}) {
        TIEBitmap back;
        if (storage == ieInTempFile) back.SetFileThreshold(0);
        if (storage == ieTBitmap) back.MoveToStorage(ieTBitmap);
        ASSERT_TRUE(LoadFromFile(path, back));
        const bool display = storage == ieTBitmap;
        // A display bitmap holds 16-bit grey as 8-bit and CMYK and 48-bit colour as 24-bit.
        if (!display || (kind != ie16g && kind != ieCMYK && kind != ieRGB48)) {
          EXPECT_EQ(back.PixelKind(), kind);
          EXPECT_EQ(imgtest::Pixels(back), imgtest::Pixels(image));
        } else {
          // 16-bit grey becomes 8-bit grey, CMYK and 48-bit colour become 24-bit, and rounding may
          // differ by 1.
          EXPECT_EQ(back.PixelKind(), kind == ie16g ? ie8g : ie24RGB);
          EXPECT_LE(imgtest::MaxDiff(imgtest::Rgba8(back), imgtest::Rgba8(image)), 1);
        }
        // Palette pictures must also match after their colours are looked up, not only in their
        // indices.
        if (kind == ie8p) {
          EXPECT_EQ(imgtest::Rgba8(back), imgtest::Rgba8(image));
        }
      }
    }
  }
}

// A display bitmap loaded from a file still gets the orientation-corrected picture, identical to
// an in-memory load. A CMYK JPEG comes into it as 24-bit colour, equal to the plain load
// converted.
TEST(ImageFilesTest, DisplayBufferGetsTheUprightPicture)
{
  // A CMYK JPEG turned by its EXIF tag into a view's display bitmap.
  TIEBitmap cmyk;
  cmyk.Allocate(6, 4, ieCMYK);
  imgtest::Pattern(cmyk);
  ASSERT_TRUE(SaveToFile(TempPath("c.jpg"), cmyk));
  TIEBitmap plain;
  ASSERT_TRUE(LoadFromFile(TempPath("c.jpg"), plain));
  TIEBitmap view;
  view.MoveToStorage(ieTBitmap);
  ASSERT_TRUE(LoadFromFile(testutil::TestData("orientation/photos/Landscape_6.jpg"), view));
  EXPECT_EQ(view.Location(), ieTBitmap);
  EXPECT_EQ(view.Width(), 1800);
  TIEBitmap memory;
  ASSERT_TRUE(LoadFromFile(testutil::TestData("orientation/photos/Landscape_6.jpg"), memory));
  EXPECT_EQ(imgtest::Pixels(view), imgtest::Pixels(memory));
  ASSERT_TRUE(LoadFromFile(TempPath("c.jpg"), view));
  EXPECT_EQ(view.PixelKind(), ie24RGB);
  TIEBitmap expected;
  expected.CopyFrom(plain);
  expected.ConvertTo(ie24RGB);
  EXPECT_EQ(imgtest::Pixels(view), imgtest::Pixels(expected));
}

// Each failure must throw EImageFileError with a one-line message that starts with the path and a
// colon and contains the cause; an empty cause matches any message. The bitmap, 4 x 4 before, must
// end empty.
TEST(ImageFilesTest, LoadErrorsNameTheFileAndEmptyThePicture)
{
  TIEBitmap image;
  image.Allocate(4, 4, ie24RGB);
  const struct {
    std::string path, cause;
  } cases[] = {
      {TempPath("missing.png"), "No such file or directory"},
      {TempPath("folder.png"), "is a folder"},
      {TempPath("empty.jpg"), ""},
      {TempPath("text.gif"), ""},
  };
  fs::create_directory(TempPath("folder.png"));
  imgtest::WriteFile(TempPath("empty.jpg"), {});
  imgtest::WriteFile(TempPath("text.gif"), {'h', 'e', 'l', 'l', 'o'});
  for (const auto& c : cases) {
    // Reallocating each round lets the emptiness check show that this particular failed load
    // cleared the bitmap.
    image.Allocate(4, 4, ie24RGB);
    try {
      LoadFromFile(c.path, image);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const EImageFileError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind(c.path + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.cause), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    }
    EXPECT_TRUE(image.IsEmpty());
  }
}

// Files that state a picture their data cannot hold, or one beyond the pixel cap once rows are
// padded, are refused before the picture is allocated.
struct RefusedCase {
  // A file under the crashers test data, and a phrase its error message must contain.
  const char* file;
  const char* cause;
};

class ImageFilesRefusal : public testing::TestWithParam<RefusedCase> {};

// Loading must throw with the expected phrase and leave the bitmap empty. A load that succeeds is
// reported with the size it produced.
TEST_P(ImageFilesRefusal, IsRefusedBeforeAllocating)
{
  TIEBitmap image;
  const std::string path = testutil::TestData(std::string("crashers/") + GetParam().file);
  try {
    LoadFromFile(path, image);
    ADD_FAILURE() << path << " loaded as " << image.Width() << " x " << image.Height();
  } catch (const EImageFileError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().cause), std::string::npos) << e.what();
  }
  EXPECT_TRUE(image.IsEmpty());
}

// The RLE bitmaps and the arithmetic-coded JPEG, stating pictures about 30000 pixels square, need
// more data than they hold. The 1 x 1000000000 bitmap is refused as too large.
INSTANTIATE_TEST_SUITE_P(Crashers, ImageFilesRefusal,
                         testing::Values(RefusedCase{"bmp/rle8-31620x31620.bmp", "needs more data than the file holds"},
                                         RefusedCase{"bmp/rle4-30000x30000.bmp", "needs more data than the file holds"},
                                         RefusedCase{"bmp/rle8-1x1000000000.bmp", "too large"},
                                         RefusedCase{"jpeg/arith-31000x31000.jpg",
                                                     "needs more data than the file holds"}));

// The floor of arithmetic coding leaves real pictures alone: a flat grey 1024 x 1024 picture
// takes 126 bytes.
TEST(ImageFilesTest, FlatArithmeticCodedJpegStillReads)
{
  // Loading must succeed at full size, so the data-size check does not refuse a small but genuine
  // file.
  TIEBitmap image;
  ASSERT_TRUE(LoadFromFile(testutil::TestData("formats/jpeg/arith-flat-1024.jpg"), image));
  EXPECT_EQ(image.Width(), 1024);
  EXPECT_EQ(image.Height(), 1024);
}

// Files saved under their own extension are copied under another format's name. The format found
// by content and the loaded pixels must be those of the true format; plain.png checks a matching
// name.
TEST(ImageFilesTest, ContentOfAnotherFormatPicksItsReader)
{
  TIEBitmap picture;
  picture.Allocate(6, 5, ie24RGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 18; ++x) picture.Row(y)[x] = static_cast<uint8_t>(10 * x + y);
  for (const char* name : {"real.png", "real.jp2", "real.j2k", "real.bmp", "real.tif"})
    ASSERT_TRUE(SaveToFile(TempPath(name), picture)) << name;
  const struct {
    const char* from;
    const char* as;
    const char* format;  // the description of the format read
  } cases[] = {
      {"real.png", "png-named.jpg", "Portable Network Graphics"},
      {"real.jp2", "jp2-named.jpc", "JPEG2000"},
      {"real.j2k", "j2k-named.jp2", "JPEG2000 Code Stream"},
      {"real.bmp", "bmp-named.tga", "Windows Bitmap"},
      {"real.tif", "tif-named.pcx", "TIFF Bitmap"},
      {"real.png", "png-named.ico", "Portable Network Graphics"},
      {"real.png", "plain.png", "Portable Network Graphics"},
  };
  for (const auto& c : cases) {
    fs::copy_file(TempPath(c.from), TempPath(c.as), fs::copy_options::overwrite_existing);
    const TIEFormatRecord* rec = IEFormatOfContent(TempPath(c.as));
    ASSERT_NE(rec, nullptr) << c.as;
    EXPECT_EQ(rec->Description, c.format) << c.as;
    TIEBitmap image;
    ASSERT_TRUE(LoadFromFile(TempPath(c.as), image)) << c.as;
    EXPECT_EQ(imgtest::Pixels(image), imgtest::Pixels(picture)) << c.as;
  }
  // A JPEG named .png opens too; saving still follows the extension.
  TIEBitmap photo;
  fs::copy_file(testutil::TestData("orientation/photos/Landscape_0.jpg"), TempPath("x.png"),
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(LoadFromFile(TempPath("x.png"), photo));
  EXPECT_EQ(IEFormatOfContent(TempPath("x.png"))->Description, "JPEG Bitmap");
  EXPECT_EQ(photo.Width(), 1800);
  // Saving goes by the extension, so the JPEG content becomes a PNG file.
  ASSERT_TRUE(SaveToFile(TempPath("x.png"), photo));
  EXPECT_EQ(IEFormatOfContent(TempPath("x.png"))->Description, "Portable Network Graphics");
}

TEST(ImageFilesTest, ContentOfNoKnownFormatGetsTheExtensionsError)
{
  imgtest::WriteFile(TempPath("noise.jpg"), std::vector<uint8_t>(100, 0x55));
  TIEBitmap image;
  // When no content matches, IEFormatOfContent falls back on the extension's record, so noise.jpg
  // goes to the JPEG reader and fails there. The unknown .xyz gives nullptr.
  EXPECT_EQ(IEFormatOfContent(TempPath("noise.jpg"))->Description, "JPEG Bitmap");
  EXPECT_THROW(LoadFromFile(TempPath("noise.jpg"), image), EImageFileError);
  EXPECT_EQ(IEFormatOfContent(TempPath("noise.xyz")), nullptr);
}

// Each extension, aliases and upper case included, must produce its format's leading bytes
// followed by more data.
TEST(ImageFilesTest, SavingWritesTheFormatOfTheExtension)
{
  TIEBitmap image;
  image.Allocate(8, 8, ie24RGB);
  imgtest::Pattern(image);
  const struct {
    const char* name;
    std::vector<uint8_t> magic;
  } cases[] = {{"x.xif", {'I', 'I', 42}}, {"x.JPE", {0xFF, 0xD8}},    {"x.dib", {'B', 'M'}},
               {"x.pxm", {'P', '6'}},     {"x.gif", {'G', 'I', 'F'}}, {"x.PNG", {0x89, 'P', 'N', 'G'}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SaveToFile(TempPath(c.name), image)) << c.name;
    const auto b = imgtest::ReadFile(TempPath(c.name));
    EXPECT_TRUE(b.size() > c.magic.size() && std::equal(c.magic.begin(), c.magic.end(), b.begin())) << c.name;
  }
}

TEST(ImageFilesTest, FailedSaveKeepsTheOldFile)
{
  const std::string path = TempPath("keep.gif");
  imgtest::WriteFile(path, {'o', 'l', 'd'});
  // The 0640 permission bits are set so that the good save below can show they survive
  // replacement.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  TIEBitmap tooWide;
  // Threshold 0 keeps the 70000-pixel row in a temporary file.
  tooWide.SetFileThreshold(0);
  tooWide.Allocate(70000, 1, ie8p);  // wider than GIF allows
  try {
    SaveToFile(path, tooWide);
    ADD_FAILURE() << "saved";
  } catch (const EImageFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
  }
  // The failed save leaves the old bytes intact, with no leftover file in the temporary directory
  // whose name contains .keep.gif.
  EXPECT_EQ(imgtest::ReadFile(path), std::vector<uint8_t>({'o', 'l', 'd'}));
  for (const auto& e : fs::directory_iterator(TempPath("")))
    EXPECT_EQ(e.path().filename().string().find(".keep.gif"), std::string::npos) << e.path();

  // A good save replaces it and keeps its permission bits.
  TIEBitmap image;
  image.Allocate(3, 3, ie8p);
  ASSERT_TRUE(SaveToFile(path, image));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(imgtest::ReadFile(path)[0], 'G');

  // An empty bitmap and a path inside a missing folder both throw, and the empty save creates no
  // file.
  TIEBitmap empty;
  EXPECT_THROW(SaveToFile(TempPath("empty.png"), empty), EImageFileError);
  EXPECT_FALSE(fs::exists(TempPath("empty.png")));
  EXPECT_THROW(SaveToFile(TempPath("no/such/folder/x.png"), image), EImageFileError);
}

}  // namespace
