// Helpers of the image-file tests.
#include "ImageTestUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ImageFiles.h"
#include "TestUtil.h"

// The spawned tools get this process's environment through environ in posix_spawnp below.
extern char** environ;

namespace imgtest {

std::string TempPath(const std::string& leaf)
{
  return testutil::TempDir() + "/" + leaf;
}

void Pattern(TIEBitmap& b, int seed)
{
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Row(y);
    // Every RowLen byte is written, padding included, and the value wraps modulo 256 through the
    // cast. For example, seed 0, row 2, byte 3 gives 3*7 + 2*13 + 6%5 = 48.
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = static_cast<uint8_t>(i * 7 + y * 13 + seed * 31 + (i * y) % 5);
  }
}

std::vector<uint8_t> Rgba8(TIEBitmap& b)
{
  const int w = b.Width(), h = b.Height();
  // The buffer starts at 255 so that alpha stays opaque when there is no alpha plane. On an
  // unknown kind, the rows not yet converted also stay 255.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = b.Row(y);
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      uint16_t v16[3];
      switch (b.PixelKind()) {
        case ie1g:
          // Bit 7 of each byte is the leftmost pixel. Pixel 9 reads byte 1 with mask 0x40.
          o[0] = o[1] = o[2] = (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          break;
        case ie8p: {
          // Each palette entry is three bytes, read in reverse order into R, G, B.
          const uint8_t* e = b.Palette() + 3 * r[x];
          o[0] = e[2], o[1] = e[1], o[2] = e[0];
          break;
        }
        case ie8g:
          o[0] = o[1] = o[2] = r[x];
          break;
        case ie16g:
          // memcpy avoids an unaligned 16-bit read. The sample is in host byte order, and its high
          // byte is kept, so 0x1234 gives 0x12.
          std::memcpy(v16, r + 2 * x, 2);
          o[0] = o[1] = o[2] = static_cast<uint8_t>(v16[0] >> 8);
          break;
        case ie24RGB:
          // 8-bit colour is stored blue first, so the bytes are reversed.
          o[0] = r[3 * x + 2], o[1] = r[3 * x + 1], o[2] = r[3 * x];
          break;
        case ieCMYK: {
          const uint8_t* p = r + 4 * x;
          // Ink is 0 for none. R = ((255-C)(255-K)+127)/255, so C=100, K=50 gives
          // (155*205+127)/255 = 125.
          for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(((255 - p[c]) * (255 - p[3]) + 127) / 255);
          break;
        }
        case ieRGB48:
          std::memcpy(v16, r + 6 * x, 6);
          // Unlike ie24RGB, the 16-bit channels are taken in R, G, B order.
          for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(v16[c] >> 8);
          break;
        default:
          // The test is marked failed and the partly converted buffer is returned at once.
          ADD_FAILURE() << "no test conversion for " << IEPixelKindName(b.PixelKind());
          return out;
      }
    }
  }
  if (b.HasAlpha()) {
    TIEBitmap* a = b.AlphaPlane();
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = a->Row(y);
      for (int x = 0; x < w; ++x) out[(static_cast<size_t>(y) * w + x) * 4 + 3] = r[x];
    }
  }
  return out;
}

int RunTool(const std::vector<std::string>& argv, const std::string& outFile)
{
  // posix_spawnp takes non-const pointers. The strings in argv outlive the call, and the array
  // ends with the null it requires.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened in the child, creating or truncating the file.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure, such as a program not found, is reported as -1, the same as an abnormal exit.
  if (rc != 0) return -1;
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name)
{
  const char* path = std::getenv("PATH");
  // "/usr/bin:/bin" is searched when PATH is unset. Empty entries are skipped rather than taken as
  // the current folder.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string PillowPython()
{
  // Without /usr/bin/python3, the bare name is left to RunTool's PATH search.
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

namespace {

// Next header token of a Netpbm file, skipping white space and comments.
std::string Token(const std::vector<uint8_t>& d, size_t& i)
{
  // White space and '#' comments to the end of the line are skipped repeatedly, so comments may
  // follow one another. At the end of the data the token is empty.
  for (;;) {
    while (i < d.size() && std::isspace(d[i])) ++i;
    if (i < d.size() && d[i] == '#') {
      while (i < d.size() && d[i] != '\n') ++i;
      continue;
    }
    break;
  }
  std::string t;
  while (i < d.size() && !std::isspace(d[i])) t += static_cast<char>(d[i++]);
  return t;
}

}  // namespace

TNetpbm ReadNetpbm(const std::string& path)
{
  TNetpbm p;
  const std::vector<uint8_t> d = ReadFile(path);
  size_t i = 0;
  const std::string magic = Token(d, i);
  if (magic == "P5" || magic == "P6") {
    p.channels = magic == "P5" ? 1 : 3;
    p.width = std::atoi(Token(d, i).c_str());
    p.height = std::atoi(Token(d, i).c_str());
    p.maxval = std::atoi(Token(d, i).c_str());
    // Token stops on the single white-space byte that separates the header from the raster, and
    // this steps over it.
    ++i;
  } else if (magic == "P7") {
    // An empty token ends the loop, so a header without ENDHDR stops at the end of the data.
    for (std::string t = Token(d, i); t != "ENDHDR" && !t.empty(); t = Token(d, i)) {
      if (t == "WIDTH") p.width = std::atoi(Token(d, i).c_str());
      if (t == "HEIGHT") p.height = std::atoi(Token(d, i).c_str());
      if (t == "DEPTH") p.channels = std::atoi(Token(d, i).c_str());
      if (t == "MAXVAL") p.maxval = std::atoi(Token(d, i).c_str());
      // The tuple type's value is read and ignored.
      if (t == "TUPLTYPE") Token(d, i);
    }
    ++i;
  } else {
    ADD_FAILURE() << path << ": not a binary Netpbm file";
    return {};
  }
  const size_t count = static_cast<size_t>(p.width) * p.height * p.channels;
  const int bytes = p.maxval > 255 ? 2 : 1;
  // The size check comes before any read from the raster. A 2 x 2 P6 file with maxval 255 needs 12
  // bytes after the header.
  if (p.width <= 0 || p.height <= 0 || p.channels < 1 || p.channels > 4 || d.size() < i + count * bytes) {
    ADD_FAILURE() << path << ": bad or short Netpbm file";
    return {};
  }
  p.samples.resize(count);
  for (size_t k = 0; k < count; ++k)
    p.samples[k] = bytes == 2 ? static_cast<uint16_t>((d[i + 2 * k] << 8) | d[i + 2 * k + 1]) : d[i + k];
  return p;
}

std::vector<uint8_t> Rgba8(const TNetpbm& p)
{
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * 4, 255);
  // 16-bit samples by their high byte; other ranges (a bilevel maxval of 1) scaled to 0..255.
  auto to8 = [&](uint16_t v) {
    // With maxval 15, a sample of 7 gives 7*255/15 = 119. With maxval 1, a sample of 1 gives 255.
    return static_cast<uint8_t>(p.maxval > 255 ? v >> 8 : p.maxval == 255 ? v : v * 255 / p.maxval);
  };
  for (size_t k = 0; k < static_cast<size_t>(p.width) * p.height; ++k) {
    const uint16_t* s = &p.samples[k * p.channels];
    uint8_t* o = &out[k * 4];
    // One channel is grey; a second channel is alpha.
    if (p.channels <= 2) {
      o[0] = o[1] = o[2] = to8(s[0]);
      if (p.channels == 2) o[3] = to8(s[1]);
    } else {
      // A fourth channel lands in o[3] as alpha.
      for (int c = 0; c < p.channels; ++c) o[c] = to8(s[c]);
    }
  }
  return out;
}

void WriteNetpbm(const std::string& path, const TNetpbm& p)
{
  std::string head;
  if (p.channels == 1 || p.channels == 3) {
    head = std::string(p.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(p.width) + " " +
           std::to_string(p.height) + "\n" + std::to_string(p.maxval) + "\n";
  } else {
    head = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) + "\nDEPTH " +
           std::to_string(p.channels) + "\nMAXVAL " + std::to_string(p.maxval) + "\nTUPLTYPE " +
           (p.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  }
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (uint16_t v : p.samples) {
    // Samples are written high byte first only when maxval > 255. Otherwise only the low byte is
    // written.
    if (p.maxval > 255) bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  WriteFile(path, bytes);
}

TNetpbm MakePicture(int w, int h, int channels, int maxval)
{
  TNetpbm p;
  p.width = w, p.height = h, p.channels = channels, p.maxval = maxval;
  p.samples.resize(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // Channel 0 runs left to right, channel 1 top to bottom, and channel 2 diagonally. max(1,
        // ...) keeps a width or height of 1 from dividing by zero. With w=5, x=4 gives 1.0.
        double v = (c % 3 == 0)   ? double(x) / std::max(1, w - 1)
                   : (c % 3 == 1) ? double(y) / std::max(1, h - 1)
                                  : double(x + y) / std::max(1, w + h - 2);
        // Alpha cycles through 16 steps from 0.2 to 1.0, so it is never fully transparent. For
        // x=1, y=0 it is 0.2+0.8*7/15, about 0.57.
        if (c == 3 || (channels == 2 && c == 1)) v = 0.2 + 0.8 * double((x * 7 + y * 3) % 16) / 15;  // alpha
        // 8 x 8 tiles where (tile x + tile y) % 5 == 0 are inverted, which gives sharp edges;
        // alpha is never inverted.
        if ((x / 8 + y / 8) % 5 == 0 && c < 3 && !(channels == 2 && c == 1)) v = 1.0 - v;            // a few edges
        p.samples[(static_cast<size_t>(y) * w + x) * channels + c] = static_cast<uint16_t>(v * maxval + 0.5);
      }
  return p;
}

void ToBitmap(const TNetpbm& p, TIEBitmap& b)
{
  const bool wide = p.maxval > 255, grey = p.channels <= 2;
  // maxval > 255 selects a 16-bit kind, and up to two channels select grey.
  b.Allocate(p.width, p.height, grey ? (wide ? ie16g : ie8g) : (wide ? ieRGB48 : ie24RGB));
  const bool alpha = p.channels == 2 || p.channels == 4;
  for (int y = 0; y < p.height; ++y) {
    uint8_t* r = b.Row(y);
    for (int x = 0; x < p.width; ++x) {
      const uint16_t* s = &p.samples[(static_cast<size_t>(y) * p.width + x) * p.channels];
      // Only the first 2 or 6 bytes are copied, so an alpha sample never enters the colour row.
      // Samples stay in host byte order.
      if (grey && wide) std::memcpy(r + 2 * x, s, 2);
      if (grey && !wide) r[x] = static_cast<uint8_t>(s[0]);
      if (!grey && wide) std::memcpy(r + 6 * x, s, 6);
      if (!grey && !wide)
        for (int c = 0; c < 3; ++c) r[3 * x + 2 - c] = static_cast<uint8_t>(s[c]);
    }
  }
  if (!alpha) return;
  TIEBitmap* a = b.AlphaPlane();
  for (int y = 0; y < p.height; ++y) {
    uint8_t* r = a->Row(y);
    for (int x = 0; x < p.width; ++x) {
      // Alpha is always the last channel of the pixel.
      const uint16_t v = p.samples[(static_cast<size_t>(y) * p.width + x) * p.channels + p.channels - 1];
      r[x] = static_cast<uint8_t>(wide ? v >> 8 : v);
    }
  }
  a->SetFullyOpaque(false);
}

std::vector<uint8_t> MagickRgba(const std::string& path)
{
  const std::string ref = TempPath("magick.pam");
  // "pam:" forces PAM output. Each call overwrites the same file.
  EXPECT_EQ(RunTool({"convert", path, "-depth", "8", "pam:" + ref}), 0) << path;
  return Rgba8(ReadNetpbm(ref));
}

std::string LoadError(const std::string& path)
{
  TIEBitmap image;
  // The picture is given content first so that the IsEmpty check shows a failed load cleared it.
  image.Allocate(5, 5, ie24RGB);
  try {
    LoadFromFile(path, image);
  } catch (const EImageFileError& e) {
    EXPECT_TRUE(image.IsEmpty()) << path;
    return e.what();
  }
  // An empty string means the load did not throw. Exceptions of other types propagate.
  return "";
}

void ExpectCutsFail(const std::vector<uint8_t>& whole, const std::string& ext, const std::vector<size_t>& cuts)
{
  const std::string path = TempPath("cut" + ext);
  for (size_t n : cuts) {
    // Each cut overwrites the same file, and every n must be at most whole.size().
    WriteFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    // rfind with position 0 tests a prefix: the message must start with the path and ": ".
    EXPECT_EQ(LoadError(path).rfind(path + ": ", 0), 0u) << "cut at " << n << " of " << whole.size();
  }
}

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  // 256 exceeds any byte difference, so a limit check on the result always fails when the sizes
  // differ.
  if (a.size() != b.size()) return 256;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  // Bytes are read unformatted. A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace imgtest
