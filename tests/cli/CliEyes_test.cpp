// irismender-cli with the eye finder: fix --eye and --auto, detect, and whole albums, with their
// messages and exit codes, on the real photos.
#include "CliEyes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliCommands.h"
#include "IEBitmap.h"
#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using imgtest::RunTool;
using imgtest::TempPath;

namespace {

// What one in-process run of the command line gives: its exit code and all it wrote to standard
// output and standard error.
struct Result {
  int code;
  std::string out, err;
};

// Runs the command line in this process with the given arguments and no program name first. Both
// streams go into string streams, so tests can search the messages and compare the code with the
// cli* constants.
Result Cli(const std::vector<std::string>& args)
{
  std::ostringstream out, err;
  const int code = RunCli(args, out, err);
  return {code, out.str(), err.str()};
}

// sample_1 holds the two red pupils whose centres the kEye constants give. The tests below accept
// changes only within 9 pixels of those centres.
const std::string kPhoto1 = testutil::TestData("eyes/photos/sample_1.jpg");
const std::string kPhoto4 = testutil::TestData("eyes/photos/sample_4.jpg");
// The centres of the two red pupils of sample_1.
constexpr double kEye1X = 249.6, kEye1Y = 91.6, kEye2X = 377.1, kEye2Y = 96.1;

// A photo without anything red: grey with a dark disc.
std::string NoRedEyes()
{
  // Every call writes the same temporary PNG again. The disc has equal red, green and blue, so no
  // pixel in the picture leans to red.
  const std::string path = TempPath("plain.png");
  TIEBitmap b;
  b.Allocate(120, 80, ie24RGB);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      // Pixels closer than 6 to (60, 40) get 30, the rest 150. For example, (63, 44) is 5 away and
      // dark, and (66, 40) is exactly 6 away and light.
      const uint8_t v = std::hypot(x - 60, y - 40) < 6 ? 30 : 150;
      b.Row(y)[3 * x] = v, b.Row(y)[3 * x + 1] = v, b.Row(y)[3 * x + 2] = v;
    }
  // This is EXPECT, not ASSERT, because GoogleTest's ASSERT macros return void and cannot be used
  // in a function that returns a path.
  EXPECT_TRUE(SaveToFile(path, b));
  return path;
}

// The pixels of a picture file as read by the program, blue, green, red.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
};

// Returns an empty Picture (0 × 0, no bytes) when the file cannot be loaded. Comparisons against
// it then fail instead of reading missing pixels.
Picture Read(const std::string& path)
{
  TIEBitmap b;
  Picture p;
  if (!LoadFromFile(path, b, TIEReadOptions{})) return p;
  IEToDisplayKind(b);
  // Every file is turned into 24-bit pixels, whatever its stored kind, so any two pictures compare
  // as three bytes per pixel.
  b.ConvertTo(ie24RGB);
  p.width = b.Width(), p.height = b.Height();
  // Copies only 3 × width bytes of each row and leaves out row padding. Byte i then belongs to
  // pixel i / 3.
  for (int y = 0; y < p.height; ++y) p.bgr.insert(p.bgr.end(), b.Row(y), b.Row(y) + 3 * p.width);
  return p;
}

// The pixels that differ between two pictures of one size, each as (x, y).
std::vector<std::pair<int, int>> Changed(const Picture& a, const Picture& b)
{
  std::vector<std::pair<int, int>> changed;
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Steps one pixel at a time and stops at the shorter buffer, so a size mismatch reported above
  // never reads past either picture. Example: width 500 and i = 1503 is pixel 501, giving x = 501
  // % 500 = 1 and y = 501 / 500 = 1.
  for (size_t i = 0; i < a.bgr.size() && i < b.bgr.size(); i += 3)
    if (a.bgr[i] != b.bgr[i] || a.bgr[i + 1] != b.bgr[i + 1] || a.bgr[i + 2] != b.bgr[i + 2])
      changed.emplace_back(static_cast<int>(i / 3 % a.width), static_cast<int>(i / 3 / a.width));
  return changed;
}

// Euclidean distance, with the reach itself included.
bool Near(std::pair<int, int> p, double x, double y, double reach)
{
  return std::hypot(p.first - x, p.second - y) <= reach;
}

TEST(CliEyesTest, EyeCorrectsThePupilAtEachPoint)
{
  const std::string out = TempPath("eyes.png");
  const Picture before = Read(kPhoto1);
  // Clicked a little off the centre, as users do.
  Result r = Cli({"fix", kPhoto1, out, "--eye", "251,93"});
  ASSERT_EQ(r.code, cliOk) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::pair<int, int>> changed = Changed(before, Read(out));
  // Over 40 changed pixels, all within 9 of eye 1, show that the clicked pupil was recoloured and
  // the unnamed eye was left alone.
  EXPECT_GT(changed.size(), 40u);
  for (auto p : changed) EXPECT_TRUE(Near(p, kEye1X, kEye1Y, 9)) << p.first << "," << p.second;

  // The same output is written again, and each of the two --eye points must correct its own pupil.
  r = Cli({"fix", kPhoto1, out, "--eye", "249,91", "--eye", "377,96"});
  ASSERT_EQ(r.code, cliOk) << r.err;
  changed = Changed(before, Read(out));
  // The bools from Near add as 0 or 1. Both counts above 40 show that neither eye was skipped.
  int first = 0, second = 0;
  for (auto p : changed) {
    first += Near(p, kEye1X, kEye1Y, 9), second += Near(p, kEye2X, kEye2Y, 9);
    EXPECT_TRUE(Near(p, kEye1X, kEye1Y, 9) || Near(p, kEye2X, kEye2Y, 9)) << p.first << "," << p.second;
  }
  EXPECT_GT(first, 40);
  EXPECT_GT(second, 40);
}

TEST(CliEyesTest, EyeWithoutARedPupilFailsAndWritesNothing)
{
  const std::string out = TempPath("none.png");
  // The first point hits eye 1 but the second hits no pupil. The whole fix must fail, name the bad
  // point and write no file.
  const Result r = Cli({"fix", kPhoto1, out, "--eye", "249,91", "--eye", "30,300"});
  EXPECT_EQ(r.code, cliFailed);
  EXPECT_NE(r.err.find("no red eye found near 30,300"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(CliEyesTest, AutoCorrectsEveryRedEyeAndWritesEvenWithoutOne)
{
  const std::string out = TempPath("auto.png");
  // --auto finds both pupils without points. On a photo with no red it still exits with cliOk,
  // warns on standard error and writes the input's pixels unchanged.
  Result r = Cli({"fix", kPhoto1, out, "--auto"});
  ASSERT_EQ(r.code, cliOk) << r.err;
  EXPECT_EQ(r.err, "");
  int first = 0, second = 0;
  for (auto p : Changed(Read(kPhoto1), Read(out))) {
    first += Near(p, kEye1X, kEye1Y, 9), second += Near(p, kEye2X, kEye2Y, 9);
    EXPECT_TRUE(Near(p, kEye1X, kEye1Y, 9) || Near(p, kEye2X, kEye2Y, 9)) << p.first << "," << p.second;
  }
  EXPECT_GT(first, 40);
  EXPECT_GT(second, 40);

  const std::string plain = NoRedEyes();
  r = Cli({"fix", plain, out, "--auto"});
  EXPECT_EQ(r.code, cliOk);
  EXPECT_NE(r.err.find("no red eye found"), std::string::npos);
  EXPECT_EQ(Read(out).bgr, Read(plain).bgr);
}

TEST(CliEyesTest, EyesCombineWithTheSelectionOptionsAndTheLens)
{
  const std::string out = TempPath("combined.png");
  // Every changed pixel must lie in the 20 × 20 block at the origin or near eye 2, and eye 2 must
  // still change in over 40 pixels.
  const Result r = Cli({"fix", kPhoto1, out, "--rect", "0,0,20,20", "--eye", "377,96", "--lens", "Blue"});
  ASSERT_EQ(r.code, cliOk) << r.err;
  int eye = 0;
  for (auto p : Changed(Read(kPhoto1), Read(out))) {
    eye += Near(p, kEye2X, kEye2Y, 9);
    EXPECT_TRUE(Near(p, kEye2X, kEye2Y, 9) || (p.first < 20 && p.second < 20)) << p.first << "," << p.second;
  }
  EXPECT_GT(eye, 40);
}

TEST(CliEyesTest, DetectPrintsOneLinePerRedEye)
{
  // Each line of detect's output must hold five fields, each with exactly one decimal. Fields one
  // and two are the centre, and the third and fifth must fall in the ranges checked below.
  Result r = Cli({"detect", kPhoto1});
  ASSERT_EQ(r.code, cliOk) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::vector<double>> eyes;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<double> v;
    std::string f;
    while (fields >> f) {
      // The difference is 2 when the dot sits one place before the end; for example, "249.6" has
      // size 5 and its dot at 3.
      ASSERT_EQ(f.size() - f.find('.'), 2u) << "one decimal: " << line;
      v.push_back(std::stod(f));
    }
    ASSERT_EQ(v.size(), 5u) << line;
    eyes.push_back(v);
  }
  ASSERT_EQ(eyes.size(), 2u) << r.out;
  // Rows sort by their first field, x, so eye 1 (near 250) comes first whatever order detect
  // printed.
  std::sort(eyes.begin(), eyes.end());
  EXPECT_NEAR(eyes[0][0], kEye1X, 1.5);
  EXPECT_NEAR(eyes[0][1], kEye1Y, 1.5);
  EXPECT_NEAR(eyes[1][0], kEye2X, 1.5);
  EXPECT_NEAR(eyes[1][1], kEye2Y, 1.5);
  for (const auto& e : eyes) {
    EXPECT_GT(e[2], 3);
    EXPECT_LT(e[2], 8);
    EXPECT_GE(e[4], 0.5);
    EXPECT_LE(e[4], 1);
  }
  // A photo without red prints nothing and still succeeds. A missing or extra file is a usage
  // error, and an unreadable file is a failure.
  r = Cli({"detect", NoRedEyes()});
  EXPECT_EQ(r.code, cliOk);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Cli({"detect"}).code, cliUsage);
  EXPECT_EQ(Cli({"detect", kPhoto1, kPhoto4}).code, cliUsage);
  EXPECT_EQ(Cli({"detect", TempPath("missing.jpg")}).code, cliFailed);
}

TEST(CliEyesTest, BadEyeAndAlbumArguments)
{
  const std::vector<std::vector<std::string>> bad = {
      {"fix", "a.png", "b.png", "--eye", "1"},
      {"fix", "a.png", "b.png", "--eye", "1,x"},
      {"fix", "a.png", "b.png", "--eye", "1,2,3"},
      {"fix", "a.png", "b.png", "--eye"},
      {"fix", "--auto", "-o"},
      {"fix", "-o", "dir", "a.png"},                              // no --auto
      {"fix", "--auto", "-o", "dir", "--suffix", "_x", "a.png"},  // two destinations
      {"fix", "--auto", "-o", "dir"},                             // no photos
      {"fix", "--auto", "-o", "dir", "-j", "0", "a.png"},
      {"fix", "--auto", "-o", "dir", "--eye", "1,2", "a.png"},
      {"fix", "--auto", "--suffix", "a/b", "a.png"},
  };
  // Printing the arguments beside the error text identifies which case went wrong.
  for (const auto& args : bad) {
    const Result r = Cli(args);
    EXPECT_EQ(r.code, cliUsage) << testing::PrintToString(args) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
  }
}

// Copies of the photos in a folder of their own, with one that cannot be read.
std::vector<std::string> Album(const std::string& name)
{
  // Each name gets its own folder. overwrite_existing lets a rerun copy into the same place. The
  // order is sample_1, sample_4, plain.png, broken.jpg, and tests index into it.
  const fs::path dir = TempPath(name);
  fs::create_directories(dir);
  std::vector<std::string> photos;
  for (const std::string& src : {kPhoto1, kPhoto4, NoRedEyes()}) {
    photos.push_back((dir / fs::path(src).filename()).string());
    fs::copy_file(src, photos.back(), fs::copy_options::overwrite_existing);
  }
  photos.push_back((dir / "broken.jpg").string());
  // Text under a .jpg name, so loading this photo fails.
  std::ofstream(photos.back()) << "not a JPEG";
  return photos;
}

TEST(CliEyesTest, AlbumCorrectsEveryPhotoAndReportsTheOneThatFails)
{
  const std::vector<std::string> photos = Album("album");
  const std::string outDir = TempPath("album-out");
  std::vector<std::string> args = {"fix", "--auto", "-o", outDir, "-j", "2"};
  args.insert(args.end(), photos.begin(), photos.end());
  // Three photos load and one does not. The run ends with cliFailed, names broken.jpg on standard
  // error, prints the summary and writes no output for the broken photo.
  Result r = Cli(args);
  EXPECT_EQ(r.code, cliFailed);
  EXPECT_NE(r.err.find("broken.jpg"), std::string::npos) << r.err;
  // rfind at position 0 returning 0 is a starts-with test.
  EXPECT_EQ(r.out.rfind("4 photos: 3 corrected (", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(fs::path(outDir) / "broken.jpg"));
  // Each output is the single fix of its photo.
  for (size_t i = 0; i < 3; ++i) {
    // Keeping the photo's extension gives the single output the same format, so its pixels can
    // match the album's output exactly.
    const std::string single = TempPath("single" + fs::path(photos[i]).extension().string());
    ASSERT_EQ(Cli({"fix", photos[i], single, "--auto"}).code, cliOk);
    EXPECT_EQ(Read((fs::path(outDir) / fs::path(photos[i]).filename()).string()).bgr, Read(single).bgr) << photos[i];
  }
  // The inputs are untouched.
  EXPECT_EQ(Read(photos[0]).bgr, Read(kPhoto1).bgr);

  // Beside each photo with a suffix; and over the photos only when asked.
  args = {"fix", "--auto", "--suffix", "_fixed", photos[0], photos[2]};
  r = Cli(args);
  EXPECT_EQ(r.code, cliOk) << r.err;
  // The suffix goes before the extension: sample_1.jpg becomes sample_1_fixed.jpg.
  EXPECT_TRUE(fs::exists(fs::path(photos[0]).parent_path() / "sample_1_fixed.jpg"));
  EXPECT_TRUE(fs::exists(fs::path(photos[2]).parent_path() / "plain_fixed.png"));
  // An -o that names the photos' own folder would overwrite the inputs. It fails, mentions
  // --in-place and leaves photos[0] as it was.
  r = Cli({"fix", "--auto", "-o", fs::path(photos[0]).parent_path().string(), photos[0]});
  EXPECT_EQ(r.code, cliFailed);
  EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
  EXPECT_EQ(Read(photos[0]).bgr, Read(kPhoto1).bgr);
  // With --in-place the photo itself is rewritten, so its pixels now differ from the original.
  r = Cli({"fix", "--auto", "--in-place", photos[0]});
  EXPECT_EQ(r.code, cliOk) << r.err;
  EXPECT_NE(Read(photos[0]).bgr, Read(kPhoto1).bgr);
}

TEST(CliEyesTest, ProgramExitCodes)
{
  // Runs the built program as its own process. Exit 0 means success, 1 means some photo failed
  // (photos[3] is broken.jpg, and 5,5 holds no red pupil) and 2 means usage.
  const std::vector<std::string> photos = Album("album-program");
  const std::string outDir = TempPath("album-program-out");
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "fix", "--auto", "-j", "2", "-o", outDir, photos[0], photos[1], photos[2]}), 0);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "fix", "--auto", "-j", "2", "-o", outDir, photos[0], photos[3]}), 1);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "fix", photos[0], TempPath("e.png"), "--eye", "5,5"}), 1);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "fix", photos[2], TempPath("a.png"), "--auto"}), 0);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "detect", photos[0]}, TempPath("detect.txt")), 0);
  EXPECT_EQ(RunTool({IRIS_CLI_PROGRAM, "detect"}), 2);
}

}  // namespace
