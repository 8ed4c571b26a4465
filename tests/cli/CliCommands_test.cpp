// irismender-cli: usage and exit codes, info, convert, and fix with every selection option and a
// colour lens, checked against the expected corrections of real eye regions.
#include "CliCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "IESelection.h"
#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace imgtest;

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result Cli(const std::vector<std::string>& args)
{
  std::ostringstream out, err;
  const int code = RunCli(args, out, err);
  return {code, out.str(), err.str()};
}

const std::string kEyes = "eyes/photos/";

TEST(CliCommandsTest, UsageAndBadArguments)
{
  const Result help = Cli({"--help"});
  EXPECT_EQ(help.code, cliOk);
  EXPECT_NE(help.out.find("irismender-cli fix IN OUT"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a.png", "b.png"},
      {"convert", "a.png"},
      {"convert", "a.png", "b.png", "c.png"},
      {"fix", "a.png"},
      {"fix", "a.png", "b.png", "--rect", "1,2,3"},
      {"fix", "a.png", "b.png", "--rect", "1,2,3,x"},
      {"fix", "a.png", "b.png", "--rect", "1,2,,4"},
      {"fix", "a.png", "b.png", "--rect"},
      {"fix", "a.png", "b.png", "--ellipse", "1,2,-3,4"},
      {"fix", "a.png", "b.png", "--polygon", "1,2,3,4"},
      {"fix", "a.png", "b.png", "--lasso", "1,2,3,4,5"},
      {"fix", "a.png", "b.png", "--wand", "1.5,2"},
      {"fix", "a.png", "b.png", "--lens", "Purple"},
      {"fix", "a.png", "b.png", "--sparkle", "1"},
  };
  for (const auto& args : bad) {
    const Result r = Cli(args);
    EXPECT_EQ(r.code, cliUsage) << testing::PrintToString(args);
    EXPECT_EQ(r.err.rfind("irismender-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_NE(Cli({"fix", "a.png", "b.png", "--lens", "Purple"}).err.find("Gray"), std::string::npos);
}

TEST(CliCommandsTest, InfoPrintsOneLine)
{
  const Result r = Cli({"info", testutil::TestData("orientation/photos/Landscape_6.jpg")});
  EXPECT_EQ(r.code, cliOk);
  EXPECT_EQ(r.out, "1800 1200 ie24RGB JPEG Bitmap\n");  // turned upright
  EXPECT_EQ(Cli({"info", testutil::TestData("formats/png/pngsuite/basn3p04.png")}).out,
            "32 32 ie8p Portable Network Graphics\n");
}

TEST(CliCommandsTest, InfoNamesTheFormatFoundInTheFile)
{
  // A PNG under a JPEG name is read, and named, as what it is.
  std::filesystem::copy_file(testutil::TestData("formats/png/pngsuite/basn3p04.png"), TempPath("named.jpg"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Cli({"info", TempPath("named.jpg")}).out, "32 32 ie8p Portable Network Graphics\n");
}

// The streaming convert checks a JPEG's size floor as the reader does.
TEST(CliCommandsTest, ConvertRefusesAPictureItsDataCannotHold)
{
  const std::string in = testutil::TestData("crashers/jpeg/arith-31000x31000.jpg");
  const Result r = Cli({"convert", in, TempPath("huge.ppm")});
  EXPECT_EQ(r.code, cliFailed);
  EXPECT_NE(r.err.find("needs more data than the file holds"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(TempPath("huge.ppm")));
}

TEST(CliCommandsTest, ControlCharactersInFileNamesAreEscaped)
{
  const std::string name = TempPath("evil\x1B]0;title\x07.png");
  const Result r = Cli({"info", name});
  EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("evil\\x1B]0;title\\x07.png: No such file or directory"), std::string::npos) << r.err;
}

TEST(CliCommandsTest, FailuresNameTheFileAndTheCause)
{
  const std::string missing = TempPath("missing.png");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"info", missing}, missing + ": No such file or directory"},
      {{"info", TempPath("clip.mpg")}, TempPath("clip.mpg") + ": no reader for this file type"},
      {{"convert", missing, TempPath("out.png")}, missing + ": No such file or directory"},
      {{"convert", testutil::TestData(kEyes + "sample_1_eye1_region.ppm"), TempPath("out.cur")},
       TempPath("out.cur") + ": no writer for this file type"},
      {{"fix", testutil::TestData(kEyes + "sample_1_eye1_region.ppm"), TempPath("out.wmf")},
       TempPath("out.wmf") + ": no writer for this file type"},
      {{"convert", testutil::TestData(kEyes + "sample_1_eye1_region.ppm"), TempPath("no/dir/out.png")},
       TempPath("no/dir/out.png") + ": No such file or directory"},
      {{"fix", testutil::TestData(kEyes + "sample_1_eye1_region.ppm"), TempPath("out.png"), "--rect", "5,5,5,30"},
       testutil::TestData(kEyes + "sample_1_eye1_region.ppm") +
           ": the selection options select no pixel of the picture"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.code, cliFailed) << c.message;
    EXPECT_EQ(r.err, "irismender-cli: " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(TempPath("out.cur")));
  EXPECT_FALSE(fs::exists(TempPath("out.png")));
  // A file that does not decode.
  WriteFile(TempPath("bad.jpg"), {1, 2, 3});
  const Result r = Cli({"convert", TempPath("bad.jpg"), TempPath("out.png")});
  EXPECT_EQ(r.code, cliFailed);
  EXPECT_EQ(r.err.rfind("irismender-cli: " + TempPath("bad.jpg") + ": ", 0), 0u);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST(CliCommandsTest, ConvertTurnsUprightAndWritesByExtension)
{
  const std::string out = TempPath("upright.png");
  ASSERT_EQ(Cli({"convert", testutil::TestData("orientation/photos/Landscape_8.jpg"), out}).code, cliOk);
  ASSERT_EQ(RunTool({"convert", out, "-depth", "8", "pam:" + TempPath("ref.pam")}), 0);
  const TNetpbm png = ReadNetpbm(TempPath("ref.pam"));
  EXPECT_EQ(png.width, 1800);
  TIEBitmap upright;
  ASSERT_TRUE(LoadFromFile(testutil::TestData("orientation/photos/Landscape_8.jpg"), upright));
  EXPECT_EQ(MaxDiff(Rgba8(png), Rgba8(upright)), 0);
}

// The picture of a PPM file as RGB bytes.
std::vector<uint8_t> Rgb(const std::string& path)
{
  const std::vector<uint8_t> rgba = Rgba8(ReadNetpbm(path));
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

// Expected fix result: the whole-region correction where selected, the input elsewhere.
std::vector<uint8_t> Blend(const std::vector<uint8_t>& input, const std::vector<uint8_t>& corrected, int w,
                           const std::function<bool(int, int)>& selected)
{
  std::vector<uint8_t> out = input;
  for (size_t i = 0; i < out.size(); i += 3) {
    const int x = static_cast<int>(i / 3 % w), y = static_cast<int>(i / 3 / w);
    if (selected(x, y)) std::copy_n(corrected.begin() + i, 3, out.begin() + i);
  }
  return out;
}

TEST(CliCommandsTest, FixCorrectsInsideTheSelection)
{
  for (const char* eye : {"sample_1_eye1", "sample_3_eye2", "sample_4_eye1"}) {
    SCOPED_TRACE(eye);
    const std::string in = testutil::TestData(kEyes + eye + "_region.ppm");
    const std::vector<uint8_t> input = Rgb(in), whole = Rgb(testutil::TestData(kEyes + eye + "_expected_whole.ppm"));
    const int w = ReadNetpbm(in).width;
    const std::string out = TempPath("fixed.ppm");
    auto run = [&](std::vector<std::string> options) {
      std::vector<std::string> args = {"fix", in, out};
      args.insert(args.end(), options.begin(), options.end());
      const Result r = Cli(args);
      EXPECT_EQ(r.code, cliOk) << r.err;
      return Rgb(out);
    };
    // No selection: the whole picture.
    EXPECT_EQ(run({}), whole);
    // A rectangle from two corners (in either order) selects x 8..24, y 12..29.
    auto rect = [](int x, int y) { return x >= 8 && x < 25 && y >= 12 && y < 30; };
    EXPECT_EQ(run({"--rect", "25,30,8,12"}), Blend(input, whole, w, rect));
    // A second option extends the first, as Shift does.
    auto two = [&](int x, int y) { return rect(x, y) || (x >= 30 && y < 5); };
    EXPECT_EQ(run({"--rect", "8,12,25,30", "--rect", "30,0,40,5"}), Blend(input, whole, w, two));
    // A polygon and a lasso select what their vertices enclose: this triangle covers x 0..1,
    // 0..4, 0..6, 0..4, 0..1 in rows 1 to 5.
    auto tri = [](int x, int y) {
      static const int last[] = {-1, 1, 4, 6, 4, 1, -1};
      return y >= 0 && y <= 6 && x <= last[y];
    };
    EXPECT_EQ(run({"--polygon", "0,0,7,3,0,6"}), Blend(input, whole, w, tri));
    EXPECT_EQ(run({"--lasso", "0,0,7,3,0,6"}), Blend(input, whole, w, tri));
    // An ellipse from centre and radii, as the eye-region pane's circle tool builds it.
    TIESelection sel;
    sel.SetPictureSize(w, w);
    sel.SelectEllipse(15, 22, 10, 6, false);
    auto inEllipse = [&](int x, int y) { return sel.Mask().GetPixel(x, y) != 0; };
    EXPECT_EQ(run({"--ellipse", "15,22,10,6"}), Blend(input, whole, w, inEllipse));
  }
}

TEST(CliCommandsTest, MagicWandSelectsThePupil)
{
  // A dark square "pupil" of red pixels on a grey ground: the wand from its centre corrects it
  // and leaves the ground alone.
  TIEBitmap picture;
  picture.Allocate(30, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      uint8_t* p = picture.Row(y) + 3 * x;
      const bool pupil = x >= 10 && x < 20 && y >= 10 && y < 20;
      p[0] = pupil ? 30 : 150, p[1] = pupil ? 20 : 150, p[2] = pupil ? 200 : 190;
    }
  const std::string in = TempPath("pupil.png"), out = TempPath("pupil-fixed.png");
  ASSERT_TRUE(SaveToFile(in, picture));
  ASSERT_EQ(Cli({"fix", in, out, "--wand", "15,15"}).code, cliOk);
  TIEBitmap fixed, whole;
  ASSERT_TRUE(LoadFromFile(out, fixed));
  ASSERT_EQ(Cli({"fix", in, TempPath("whole.png")}).code, cliOk);
  ASSERT_TRUE(LoadFromFile(TempPath("whole.png"), whole));
  int changedInside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool pupil = x >= 10 && x < 20 && y >= 10 && y < 20;
      const uint8_t* f = fixed.Row(y) + 3 * x;
      const uint8_t* o = picture.Row(y) + 3 * x;
      if (pupil) {
        changedInside += f[2] != o[2];
        EXPECT_EQ(f[2], whole.Row(y)[3 * x + 2]);
      } else {
        EXPECT_TRUE(f[0] == o[0] && f[1] == o[1] && f[2] == o[2]) << x << "," << y;
      }
    }
  EXPECT_EQ(changedInside, 100);
  // A wand click outside the picture selects nothing.
  EXPECT_EQ(Cli({"fix", in, out, "--wand", "40,40"}).code, cliFailed);
}

TEST(CliCommandsTest, LensTintsTheCorrection)
{
  const std::string in = testutil::TestData(kEyes + "sample_1_eye1_region.ppm");
  const std::vector<uint8_t> input = Rgb(in);
  const std::string plain = TempPath("plain.ppm"), none = TempPath("none.ppm"), blue = TempPath("blue.ppm");
  ASSERT_EQ(Cli({"fix", in, plain, "--rect", "10,10,30,30"}).code, cliOk);
  ASSERT_EQ(Cli({"fix", in, none, "--rect", "10,10,30,30", "--lens", "<None>"}).code, cliOk);
  ASSERT_EQ(Cli({"fix", in, blue, "--lens", "blue", "--rect", "10,10,30,30"}).code, cliOk);
  EXPECT_EQ(Rgb(none), Rgb(plain));
  const std::vector<uint8_t> b = Rgb(blue), p = Rgb(plain);
  int tinted = 0;
  for (size_t i = 0; i < b.size(); i += 3) {
    const int x = static_cast<int>(i / 3 % 40), y = static_cast<int>(i / 3 / 40);
    const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
    if (!inside) {
      EXPECT_TRUE(std::equal(b.begin() + i, b.begin() + i + 3, input.begin() + i)) << x << "," << y;
    }
    // Hue 244 is blue: the tinted pixels carry more blue than red.
    if (inside && !std::equal(b.begin() + i, b.begin() + i + 3, p.begin() + i)) tinted += b[i + 2] > b[i];
  }
  EXPECT_GT(tinted, 300);
}

// fix reads only the selection's rows as a picture where the formats stream: the file it writes
// is the one the whole picture gives (a Targa file of the same pixels is never streamed), and
// the rows around the band are the input's.
struct TStreamedFixCase {
  const char* name;
  const char* inExt;  // the streamed input's format
  const char* outExt;
  std::vector<std::string> options;
};

class StreamedFixTest : public testing::TestWithParam<TStreamedFixCase> {};

TEST_P(StreamedFixTest, WritesWhatTheWholePictureGives)
{
  const TStreamedFixCase& c = GetParam();
  TIEBitmap photo;
  ASSERT_TRUE(LoadFromFile(testutil::TestData(kEyes + "sample_1.jpg"), photo));
  const std::string streamed = TempPath(std::string("photo") + c.inExt), whole = TempPath("photo.tga");
  ASSERT_TRUE(SaveToFile(streamed, photo));
  ASSERT_TRUE(SaveToFile(whole, photo));
  const std::string outStreamed = TempPath(std::string("streamed") + c.outExt);
  const std::string outWhole = TempPath(std::string("whole") + c.outExt);
  std::vector<std::string> a = {"fix", streamed, outStreamed}, b = {"fix", whole, outWhole};
  a.insert(a.end(), c.options.begin(), c.options.end());
  b.insert(b.end(), c.options.begin(), c.options.end());
  ASSERT_EQ(Cli(a).code, cliOk);
  ASSERT_EQ(Cli(b).code, cliOk);
  EXPECT_EQ(ReadFile(outStreamed), ReadFile(outWhole));
  // The correction happened.
  TIEBitmap fixed;
  ASSERT_TRUE(LoadFromFile(outStreamed, fixed));
  ASSERT_TRUE(LoadFromFile(streamed, photo));
  bool changed = false;
  for (int y = 0; y < photo.Height() && !changed; ++y)
    changed = !std::equal(photo.Row(y), photo.Row(y) + photo.RowLen(), fixed.Row(y));
  EXPECT_TRUE(changed || std::string(c.outExt) == ".jpg");
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StreamedFixTest,
    testing::Values(
        TStreamedFixCase{"EllipsesPpmToPng", ".ppm", ".png", {"--ellipse", "249,91,9,7", "--ellipse", "331,96,9,7"}},
        TStreamedFixCase{"RectBmpToTiff", ".bmp", ".tif", {"--rect", "240,84,340,104"}},
        TStreamedFixCase{"PolygonTiffToBmp", ".tif", ".bmp", {"--polygon", "240,80,345,85,330,110,245,100"}},
        TStreamedFixCase{"LassoPngToPpm", ".png", ".ppm", {"--lasso", "240,80,345,85,330,110,245,100"}},
        TStreamedFixCase{"LensPngToJpeg", ".png", ".jpg", {"--rect", "240,84,340,104", "--lens", "blue"}},
        // The band reaches the first and the last row.
        TStreamedFixCase{"EdgesPpmToBmp", ".ppm", ".bmp", {"--rect", "0,0,50,3", "--rect", "200,300,260,9999"}}),
    [](const testing::TestParamInfo<TStreamedFixCase>& i) { return std::string(i.param.name); });

// A JPEG photo fixed inside a selection keeps every block away from it: decoded, it differs from
// the source only within two MCUs of the selection, and it is not larger.
TEST(CliCommandsTest, FixedJpegChangesOnlyAroundTheSelection)
{
  const std::string in = testutil::TestData(kEyes + "sample_1.jpg"), out = TempPath("fixed.jpg");
  ASSERT_EQ(Cli({"fix", in, out, "--ellipse", "249,91,9,7", "--ellipse", "331,96,9,7"}).code, cliOk);
  TIEBitmap source, fixed;
  ASSERT_TRUE(LoadFromFile(in, source));
  ASSERT_TRUE(LoadFromFile(out, fixed));
  ASSERT_EQ(fixed.Width(), source.Width());
  int changed = 0;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) {
      const bool near = y >= 84 - 32 && y <= 103 + 32 && x >= 240 - 32 && x <= 340 + 32;
      const bool same = std::equal(source.Row(y) + 3 * x, source.Row(y) + 3 * x + 3, fixed.Row(y) + 3 * x);
      if (!near) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 50);
  EXPECT_LE(ReadFile(out).size(), ReadFile(in).size() * 101 / 100);
}

TEST(CliCommandsTest, ProgramExitCodes)
{
  const std::string in = testutil::TestData(kEyes + "sample_1_eye1_region.ppm");
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "--help"}), 0);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "fix", in, TempPath("p.png")}), 0);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "info", TempPath("p.png")}, TempPath("info.txt")), 0);
  const std::vector<uint8_t> info = ReadFile(TempPath("info.txt"));
  EXPECT_EQ(std::string(info.begin(), info.end()), "40 40 ie24RGB Portable Network Graphics\n");
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "info", TempPath("nothing.png")}), 1);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "fix", in}), 2);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM}), 2);
}

// A run that touches a metafile is handed to the build with the GUI library, found by name and
// by content; the program itself reads every other format without it.
TEST(CliCommandsTest, MetafilesAreReadByTheQtBuild)
{
  // A placeable metafile of 100 × 50 units at 1440 units an inch, with only its end record.
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 50, 0, 0xA0, 0x05, 0, 0, 0, 0};
  uint16_t sum = 0;
  for (size_t i = 0; i < wmf.size(); i += 2) sum ^= static_cast<uint16_t>(wmf[i] | wmf[i + 1] << 8);
  wmf.push_back(static_cast<uint8_t>(sum & 0xFF));
  wmf.push_back(static_cast<uint8_t>(sum >> 8));
  for (const uint8_t b : {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0}) wmf.push_back(b);
  WriteFile(TempPath("drawing.wmf"), wmf);
  ASSERT_EQ(RunTool({IRIS_CLI_PROGRAM, "convert", TempPath("drawing.wmf"), TempPath("drawing.png")}), 0);
  TIEBitmap picture;
  ASSERT_TRUE(LoadFromFile(TempPath("drawing.png"), picture));
  EXPECT_GT(picture.Width(), 0);
  // An enhanced metafile named as a PNG: its header's signature says what it is.
  std::vector<uint8_t> emf(108, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) emf[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 1), put32(4, 88), put32(16, 99), put32(20, 49), put32(32, 9999), put32(36, 4999);
  std::copy_n(" EMF", 4, emf.begin() + 40);
  put32(44, 0x10000), put32(48, 108), put32(52, 2), put32(72, 1000), put32(76, 500), put32(80, 320), put32(84, 160);
  put32(88, 14), put32(92, 20), put32(104, 20);
  WriteFile(TempPath("drawing-emf.png"), emf);
  ASSERT_EQ(RunTool({IRIS_CLI_PROGRAM, "info", TempPath("drawing-emf.png")}, TempPath("info.txt")), 0);
  const std::vector<uint8_t> info = ReadFile(TempPath("info.txt"));
  EXPECT_NE(std::string(info.begin(), info.end()).find("Enhanced Windows Metafile"), std::string::npos);
}

}  // namespace
