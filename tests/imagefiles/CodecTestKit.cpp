// Helpers for the codec tests.
#include "CodecTestKit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "ImageFiles.h"
#include "ImageTestUtil.h"

// Passed to posix_spawnp so the child inherits this process's environment, including PATH and any
// tool settings.
extern char** environ;

namespace kit {

std::string KindName(const testing::TestParamInfo<KindCase>& info)
{
  // Appends "Alpha" to the kind's name, so the same kind with and without alpha gives distinct
  // test names.
  return std::string(IEPixelKindName(info.param.written)) + (info.param.alpha ? "Alpha" : "");
}

void PutLe16(std::vector<uint8_t>& to, int64_t v)
{
  // Low byte first; the cast keeps the low 8 bits, so 0x1234 appends 0x34 then 0x12.
  for (int i = 0; i < 2; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutLe32(std::vector<uint8_t>& to, int64_t v)
{
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string TempPath(const std::string& name)
{
  // The shared counter prefixes every name, giving "0-x", "1-x" and so on. Repeated names from
  // parallel helpers never collide within the process.
  static std::atomic<int> counter{0};
  return imgtest::TempPath(std::to_string(counter++) + "-" + name);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
  imgtest::WriteFile(path, bytes);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
  return imgtest::ReadFile(path);
}

int Run(const std::vector<std::string>& argv, std::string* output, const std::string& stdoutPath)
{
  const std::string log = TempPath("tool.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error always goes to a fresh log file. File actions run in listed order in the child,
  // so the dup2 below copies this already-opened log onto standard output.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (stdoutPath.empty())
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers. The strings in argv stay alive until the call
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure, such as a missing program, is reported as -1, the same as an abnormal exit.
  if (rc != 0) return -1;
  int status = 0;
  // Waits for the child to finish before reading the log, so the log is complete.
  waitpid(pid, &status, 0);
  std::ifstream f(log);
  std::stringstream text;
  text << f.rdbuf();
  if (output) *output = text.str();
  std::remove(log.c_str());
  // A child killed by a signal has no exit status and also yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Rgba ToRgba(TIEBitmap& image)
{
  Rgba out;
  out.width = image.Width();
  out.height = image.Height();
  // The fill value 255 makes every pixel opaque unless an alpha plane overwrites it below.
  out.px.assign(size_t(out.width) * out.height * 4, 255);
  TIEBitmap copy;
  // Converts a copy, so the caller's bitmap keeps its pixel kind.
  copy.CopyFrom(image);
  copy.ConvertTo(ie24RGB);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* r = copy.Row(y);
    for (int x = 0; x < out.width; ++x) {
      uint8_t* p = out.At(x, y);
      // The converted rows hold blue, green, red, so the bytes are reversed into red, green, blue.
      p[0] = r[3 * x + 2];
      p[1] = r[3 * x + 1];
      p[2] = r[3 * x];
    }
  }
  if (image.HasAlpha()) {
    TIEBitmap& a = *image.AlphaPlane();
    for (int y = 0; y < out.height; ++y) {
      const uint8_t* r = a.Row(y);
      // The alpha plane has one byte per pixel, copied into the fourth channel.
      for (int x = 0; x < out.width; ++x) out.At(x, y)[3] = r[x];
    }
  }
  return out;
}

void FillPattern(TIEBitmap& image, int width, int height, TIEPixelKind kind, bool withAlpha)
{
  image.Allocate(width, height, kind);
  if (kind == ie8p) {
    // A fixed 256-entry palette of three bytes each, varied per channel, so a wrong index or
    // channel order changes the colour.
    uint8_t* pal = image.Palette();
    for (int i = 0; i < 256; ++i) {
      pal[3 * i] = static_cast<uint8_t>(i * 7);
      pal[3 * i + 1] = static_cast<uint8_t>(255 - i);
      pal[3 * i + 2] = static_cast<uint8_t>(i * 3 + 11);
    }
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* r = image.Row(y);
    for (int x = 0; x < width; ++x) {
      // v and u ramp from 0 to 255 across the width and height. With width 1, max(1, 0) avoids
      // dividing by zero and gives v = 0.
      const int v = (x * 255) / std::max(1, width - 1), u = (y * 255) / std::max(1, height - 1);
      switch (kind) {
        case ie1g:
          // One bit per pixel, most significant bit first. ((x / 2) ^ y) & 1 alternates pairs of
          // pixels and flips on each row; x = 2, y = 0 sets the bit 0x20 of byte 0.
          if (((x / 2) ^ y) & 1)
            r[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          else
            r[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
          break;
        case ie8p:
        case ie8g:
          r[x] = static_cast<uint8_t>(x * 5 + y * 17);
          break;
        case ie16g: {
          // The 16-bit sample is stored in host byte order via memcpy.
          const uint16_t s = static_cast<uint16_t>(x * 4099 + y * 257 + 3);
          std::memcpy(r + 2 * x, &s, 2);
          break;
        }
        case ie24RGB:
        // CIELab shares the three-byte fill; only the meaning of the bytes differs.
        case ieCIELab:
          r[3 * x] = static_cast<uint8_t>(v);
          r[3 * x + 1] = static_cast<uint8_t>(u);
          r[3 * x + 2] = static_cast<uint8_t>(x * 31 + y * 7);
          break;
        case ieCMYK:
          r[4 * x] = static_cast<uint8_t>(v);
          r[4 * x + 1] = static_cast<uint8_t>(u);
          r[4 * x + 2] = static_cast<uint8_t>(x * 31 + y * 7);
          r[4 * x + 3] = static_cast<uint8_t>((x + y) * 9);
          break;
        case ieRGB48: {
          // Per-channel multipliers spread the 16-bit samples over the full range.
          const uint16_t s[3] = {static_cast<uint16_t>(x * 2311 + 5), static_cast<uint16_t>(y * 4093 + 1),
                                 static_cast<uint16_t>((x + y) * 811)};
          std::memcpy(r + 6 * x, s, 6);
          break;
        }
        case ie32f: {
          const float f = static_cast<float>(v) / 255.0f;
          std::memcpy(r + 4 * x, &f, 4);
          break;
        }
        case ieNone:
          break;
      }
    }
  }
  if (withAlpha) {
    TIEBitmap& a = *image.AlphaPlane();
    for (int y = 0; y < height; ++y) {
      uint8_t* r = a.Row(y);
      // Column 0 is fully transparent; other columns wrap through all byte values.
      for (int x = 0; x < width; ++x) r[x] = static_cast<uint8_t>(x == 0 ? 0 : x * 13 + y * 29);
    }
    a.SetFullyOpaque(false);
  }
}

Rgba Opaque(Rgba picture)
{
  // Starts at index 3 and steps by 4, touching only alpha bytes.
  for (size_t i = 3; i < picture.px.size(); i += 4) picture.px[i] = 255;
  return picture;
}

Rgba OverWhite(const Rgba& picture)
{
  Rgba out = picture;
  for (size_t i = 0; i < out.px.size(); i += 4) {
    const int a = out.px[i + 3];
    // Blends over white with rounding: colour 0 at alpha 128 gives (0 + 255 × 127 + 127) / 255 =
    // 127. Alpha 255 keeps the colour and alpha 0 gives 255.
    for (int c = 0; c < 3; ++c) out.px[i + c] = static_cast<uint8_t>((out.px[i + c] * a + 255 * (255 - a) + 127) / 255);
    out.px[i + 3] = 255;
  }
  return out;
}

Rgba ReadNetpbm(const std::string& path)
{
  const std::vector<uint8_t> bytes = ReadBytes(path);
  Rgba out;
  if (bytes.size() > 2 && bytes[0] == 'P' && bytes[1] == '4') {
    // P4 with a header of "P4", width and height, no comments (as netpbm writes it).
    std::istringstream head(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64)));
    std::string magic;
    head >> magic >> out.width >> out.height;
    // tellg is just after the height. The +1 skips the single whitespace byte that ends the
    // header.
    const size_t start = static_cast<size_t>(head.tellg()) + 1;
    // Rows are padded to whole bytes: width 10 gives 2 bytes per row.
    const size_t rowBytes = (size_t(out.width) + 7) / 8;
    // Rejects files shorter than the header plus all rows, so the loop below never reads past the
    // data.
    if (bytes.size() < start + rowBytes * out.height) {
      ADD_FAILURE() << path << ": short P4 file";
      return {};
    }
    out.px.assign(size_t(out.width) * out.height * 4, 255);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        if (bytes[start + y * rowBytes + x / 8] & (0x80 >> (x % 8))) std::memset(out.At(x, y), 0, 3);  // 1 = black
    return out;
  }
  // Every other Netpbm variant is parsed by imgtest::ReadNetpbm.
  const imgtest::TNetpbm p = imgtest::ReadNetpbm(path);
  out.width = p.width;
  out.height = p.height;
  out.px.assign(size_t(p.width) * p.height * 4, 255);
  for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
    uint8_t* o = &out.px[4 * i];
    for (int c = 0; c < p.channels; ++c) {
      // Scales to 8 bits with rounding. For maxval 65535, sample 32768 gives (8355840 + 32767) /
      // 65535 = 128.
      const uint8_t v = static_cast<uint8_t>((p.samples[i * p.channels + c] * 255 + p.maxval / 2) / p.maxval);
      // One or two channels mean grey (plus alpha), so channel 0 fills red, green and blue and
      // channel 1 becomes alpha. Three or four channels map in place.
      if (p.channels <= 2 && c == 0)
        o[0] = o[1] = o[2] = v;
      else
        o[p.channels <= 2 ? 3 : c] = v;
    }
  }
  return out;
}

void WritePam(const std::string& path, const Rgba& picture, bool opaque)
{
  std::ofstream f(path, std::ios::binary);
  if (opaque) {
    f << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    // P6 has no alpha, so only the first three bytes of each pixel are written.
    for (size_t i = 0; i < picture.px.size(); i += 4) f.write(reinterpret_cast<const char*>(&picture.px[i]), 3);
  } else {
    f << "P7\nWIDTH " << picture.width << "\nHEIGHT " << picture.height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.write(reinterpret_cast<const char*>(picture.px.data()), static_cast<std::streamsize>(picture.px.size()));
  }
}

Rgba DecodeWithMagick(const std::string& path, const std::vector<std::string>& readOptions, int frame)
{
  const std::string out = TempPath("magick.pam");
  std::string log;
  // -auto-orient: ImageMagick keeps a TGA's bottom-up rows as they are and records the origin;
  // -colorspace sRGB: CMYK pictures would otherwise come out as four-channel tuples.
  std::vector<std::string> argv = {"/usr/bin/convert"};
  argv.insert(argv.end(), readOptions.begin(), readOptions.end());
  // The bracketed index selects which frame or page ImageMagick reads. -depth 8 keeps the PAM
  // maxval at 255.
  argv.insert(argv.end(), {path + "[" + std::to_string(frame) + "]", "-auto-orient", "-colorspace", "sRGB", "-depth",
                           "8", "pam:" + out});
  // On failure the test fails and an empty picture is returned, which later comparisons reject.
  if (Run(argv, &log) != 0) {
    ADD_FAILURE() << "ImageMagick cannot read " << path << ": " << log;
    return {};
  }
  Rgba r = ReadNetpbm(out);
  std::remove(out.c_str());
  return r;
}

namespace {

const char* kPython = "/usr/bin/python3";

}  // namespace

Rgba DecodeWithPillow(const std::string& path)
{
  const std::string out = TempPath("pillow.pam");
  // The script converts any mode to RGBA and writes a PAM header from im.size followed by raw RGBA
  // bytes, which ReadNetpbm reads back.
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\nim = im.convert('RGBA')\n"
      "f = open(sys.argv[2], 'wb')\n"
      "f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size)\n"
      "f.write(im.tobytes())\n";
  std::string log;
  if (Run({kPython, "-c", script, path, out}, &log) != 0) {
    ADD_FAILURE() << "Pillow cannot read " << path << ": " << log;
    return {};
  }
  Rgba r = ReadNetpbm(out);
  std::remove(out.c_str());
  return r;
}

void EncodeWithMagick(const Rgba& picture, const std::string& out, const std::vector<std::string>& options)
{
  const std::string in = TempPath("in.pam");
  WritePam(in, picture);
  std::vector<std::string> argv = {"/usr/bin/convert", in};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(out);
  std::string log;
  EXPECT_EQ(Run(argv, &log), 0) << log;
  std::remove(in.c_str());
}

void EncodeWithPillow(const Rgba& picture, const std::string& out, const std::string& mode, const std::string& saveArgs)
{
  const std::string in = TempPath("in.raw");
  WriteBytes(in, picture.px);
  // The raw RGBA bytes are rebuilt as an image of the given width and height and converted to
  // mode. saveArgs is pasted as extra Python arguments to save, so it must be valid Python source.
  const std::string script = "import sys\nfrom PIL import Image\nim = Image.frombytes('RGBA', (" +
                             std::to_string(picture.width) + ", " + std::to_string(picture.height) +
                             "), open(sys.argv[1], 'rb').read())\nim = im.convert('" + mode +
                             "')\nout = sys.argv[2]\nim.save(out" + (saveArgs.empty() ? "" : ", " + saveArgs) + ")\n";
  std::string log;
  EXPECT_EQ(Run({kPython, "-c", script, in, out}, &log), 0) << log;
  std::remove(in.c_str());
}

testing::AssertionResult SamePixels(const Rgba& expected, const Rgba& actual, int tolerance)
{
  // Sizes are compared first, so the per-pixel loop never indexes beyond either picture.
  if (expected.width != actual.width || expected.height != actual.height)
    return testing::AssertionFailure() << "size " << actual.width << " x " << actual.height << ", expected "
                                       << expected.width << " x " << expected.height;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x)
      for (int c = 0; c < 4; ++c) {
        const int e = expected.At(x, y)[c], a = actual.At(x, y)[c];
        // Reports only the first channel over tolerance, in row-major order.
        if (std::abs(e - a) > tolerance)
          return testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel "
                 << "RGBA"[c] << ": " << a << ", expected " << e << " (tolerance " << tolerance << ")";
      }
  return testing::AssertionSuccess();
}

double MeanDifference(const Rgba& a, const Rgba& b)
{
  // A size mismatch or empty pictures give 1e9, so any threshold check fails.
  if (a.px.size() != b.px.size() || a.px.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) sum += std::abs(int(a.px[i]) - int(b.px[i]));
  return sum / a.px.size();
}

namespace {

// The codec the table (or the video record) gives a file name.
const TIECodec* CodecOf(const std::string& path)
{
  const std::string ext = IEExtractFileExt(path);
  // AVI is not served by the format table, so both spellings are sent to the video record's codec.
  if (ext.size() == 4 && (ext == ".avi" || ext == ".AVI")) return VideoFormat().Codec;
  const TIEFormatRecord* rec = IEFormatOfFile(path);
  // Yields nullptr when no table row matches the name.
  return rec ? IEInstalledCodec(*rec) : nullptr;
}

}  // namespace

void Load(const TIECodec& codec, const std::string& path, TIEBitmap& image, const TIEReadOptions& options)
{
  // EXPECT rather than ASSERT, so the file is still read and its errors reported.
  EXPECT_EQ(CodecOf(path), &codec) << path << " is not read by the codec under test";
  EXPECT_TRUE(LoadFromFile(path, image, options)) << path << ": no reader";
}

Rgba ReadWith(const TIECodec& codec, const std::string& path, TIEPixelKind* kind)
{
  // Once into memory and once into a buffer kept in a temporary file, where only the latest
  // row is valid: the reader must give the same picture to both.
  TIEBitmap image, filed;
  filed.SetFileThreshold(0);
  try {
    Load(codec, path, image);
    Load(codec, path, filed);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot read " << path << ": " << e.what();
    return {};
  }
  // Confirms the zero threshold really placed the pixels in a temporary file.
  EXPECT_EQ(filed.Location(), ieInTempFile);
  // The kind reported is that of the in-memory read.
  if (kind) *kind = image.PixelKind();
  const Rgba picture = ToRgba(image);
  EXPECT_TRUE(SamePixels(picture, ToRgba(filed))) << path << " read into a file-stored buffer";
  return picture;
}

std::string WriteWith(const TIECodec& codec, TIEBitmap& picture, const std::string& name)
{
  const std::string path = TempPath(name);
  EXPECT_EQ(CodecOf(path), &codec) << path << " is not written by the codec under test";
  // Writers read the picture from a file-stored copy, where only the latest row is valid.
  TIEBitmap filed;
  filed.SetFileThreshold(0);
  // Copying into the file-stored bitmap is what moves the pixels to the temporary file before
  // writing.
  filed.CopyFrom(picture);
  try {
    EXPECT_TRUE(SaveToFile(path, filed)) << path << ": no writer";
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot write " << path << ": " << e.what();
  }
  // The path is returned even when writing failed, and the failure is already recorded.
  return path;
}

namespace {

// Reads bytes from a temporary file: 1 decoded, 0 refused with EImageFileError, -1 anything else.
int TryRead(const TIECodec& codec, const std::vector<uint8_t>& bytes, const std::string& name, std::string& why)
{
  const std::string path = TempPath(name);
  WriteBytes(path, bytes);
  // Stays 1 unless one of the handlers below runs.
  int result = 1;
  try {
    TIEBitmap image;
    Load(codec, path, image);
  } catch (const EImageFileError& e) {
    why = e.what();
    result = 0;
  } catch (const std::exception& e) {
    why = std::string("unexpected exception: ") + e.what();
    result = -1;
  }
  // The input file is removed in all three outcomes.
  std::remove(path.c_str());
  return result;
}

}  // namespace

testing::AssertionResult FailsCleanly(const TIECodec& codec, const std::vector<uint8_t>& bytes, const std::string& name)
{
  std::string why;
  const int r = TryRead(codec, bytes, name, why);
  // Passing results still carry the error text, for logs.
  if (r == 0) return testing::AssertionSuccess() << why;
  return testing::AssertionFailure() << (r > 0 ? "decoded without an error" : why);
}

void ExpectTruncationsFail(const TIECodec& codec, const std::vector<uint8_t>& bytes, const std::string& name,
                           const std::vector<size_t>& lengths)
{
  for (size_t n : lengths) {
    // Each cut must be strictly shorter than the whole file, or it would not be a truncation.
    ASSERT_LT(n, bytes.size());
    EXPECT_TRUE(FailsCleanly(codec, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), name))
        << name << " cut to " << n << " bytes";
  }
}

void ExpectCorruptionsHandled(const TIECodec& codec, const std::vector<uint8_t>& bytes, const std::string& name,
                              int count)
{
  // IRIS_CORRUPTION_ROUNDS multiplies the sweep for longer runs (under the sanitizers, say).
  const char* rounds = std::getenv("IRIS_CORRUPTION_ROUNDS");
  // Unset, non-numeric or values of 1 or less leave count unchanged.
  if (rounds && std::atoi(rounds) > 1) count *= std::atoi(rounds);
  // A fixed seed gives the same edits on every run, so "corruption i" names a reproducible case.
  std::mt19937 rng(12345);
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> b = bytes;
    // Each variant gets 1 to 8 byte edits.
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // Headers matter most: half of the edits land in the first 64 bytes.
      const size_t at = (rng() & 1) ? rng() % std::min<size_t>(64, b.size()) : rng() % b.size();
      // A quarter of the edits write 0xFF, which tends to produce large lengths and counts; the
      // rest write a random byte.
      b[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    }
    std::string why;
    // A clean decode (1) and a refusal (0) both pass; only another exception type fails.
    EXPECT_GE(TryRead(codec, b, name, why), 0) << name << " corruption " << i << ": " << why;
  }
}

}  // namespace kit
