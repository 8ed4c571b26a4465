// Helpers for the codec tests: 8-bit RGBA pictures, test patterns, Netpbm/PAM files, and the
// independent tools (ImageMagick, Pillow, Ghostscript, OpenJPEG) that read and write them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Codec.h"
#include "IEBitmap.h"

namespace kit {

// A picture as 8-bit red, green, blue, alpha, rows top-down.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;
  uint8_t* At(int x, int y) { return px.data() + 4 * (size_t(y) * width + x); }
  const uint8_t* At(int x, int y) const { return px.data() + 4 * (size_t(y) * width + x); }
};

// One row of a table of pixel kinds: the kind written, with or without alpha, and the kind that
// reading the file gives back.
struct KindCase {
  TIEPixelKind written;
  bool alpha;
  TIEPixelKind readBack = ieNone;
};
// Test names for such tables: "ie24RGB", "ie24RGBAlpha".
std::string KindName(const testing::TestParamInfo<KindCase>& info);

// Little-endian values appended to hand-made files.
void PutLe16(std::vector<uint8_t>& to, int64_t v);
void PutLe32(std::vector<uint8_t>& to, int64_t v);

// A fresh path in the test's temporary folder.
std::string TempPath(const std::string& name);
// Writes bytes to a file (test input).
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Runs a program with arguments (no shell); returns its exit status, its output in *output
// (standard output goes to stdoutPath instead when one is given).
int Run(const std::vector<std::string>& argv, std::string* output = nullptr, const std::string& stdoutPath = "");

// The picture of a TIEBitmap with its alpha plane (opaque without one).
Rgba ToRgba(TIEBitmap& image);
// Fills image with a pattern that uses every kind's range (palette and grey ramps, gradients,
// distinct corners) and, when withAlpha, an alpha ramp.
void FillPattern(TIEBitmap& image, int width, int height, TIEPixelKind kind, bool withAlpha = false);
// The picture drawn over white (alpha removed).
Rgba OverWhite(const Rgba& picture);
// The picture with its alpha dropped (every pixel opaque, colours kept).
Rgba Opaque(Rgba picture);

// Netpbm P4/P5/P6 and PAM (P7) with any tuple type and maxval, scaled to 8 bits.
Rgba ReadNetpbm(const std::string& path);
// Writes PAM RGB_ALPHA (or P6 when opaque is requested).
void WritePam(const std::string& path, const Rgba& picture, bool opaque = false);

// Decoders and encoders of other projects. Each fails the test (returns an empty picture) when
// the tool fails.
// ImageMagick reads frame of path, with readOptions given before the file name.
Rgba DecodeWithMagick(const std::string& path, const std::vector<std::string>& readOptions = {}, int frame = 0);
Rgba DecodeWithPillow(const std::string& path);
// Runs ImageMagick's convert on a PAM of picture with extra options, writing out.
void EncodeWithMagick(const Rgba& picture, const std::string& out, const std::vector<std::string>& options = {});
// Runs a Pillow snippet with `im` the picture (mode RGBA, or converted by mode) and `out` the target.
void EncodeWithPillow(const Rgba& picture, const std::string& out, const std::string& mode,
                      const std::string& saveArgs);

// Pixel equality within tolerance per channel, reporting the first difference.
testing::AssertionResult SamePixels(const Rgba& expected, const Rgba& actual, int tolerance = 0);
// Mean absolute difference over all channels.
double MeanDifference(const Rgba& a, const Rgba& b);

// Reads path through LoadFromFile (default options), after checking that its extension leads to
// codec. Throws what LoadFromFile throws.
void Load(const TIECodec& codec, const std::string& path, TIEBitmap& image, const TIEReadOptions& options = {});
// Load into a fresh picture (and into a file-stored one, which must match); test failures on errors.
Rgba ReadWith(const TIECodec& codec, const std::string& path, TIEPixelKind* kind = nullptr);
// Writes a file-stored copy of picture through SaveToFile to a new file named like name (its
// extension chooses the writer, which must be codec); returns its path.
std::string WriteWith(const TIECodec& codec, TIEBitmap& picture, const std::string& name);
// Expects reading bytes, saved as a file named like name, to raise EImageFileError (and nothing else).
testing::AssertionResult FailsCleanly(const TIECodec& codec, const std::vector<uint8_t>& bytes,
                                      const std::string& name);
// Every cut of bytes at the given lengths must fail cleanly.
void ExpectTruncationsFail(const TIECodec& codec, const std::vector<uint8_t>& bytes, const std::string& name,
                           const std::vector<size_t>& lengths);
// Seeded random corruptions of bytes: each must decode or raise EImageFileError, nothing else.
// The environment variable IRIS_CORRUPTION_ROUNDS multiplies count.
void ExpectCorruptionsHandled(const TIECodec& codec, const std::vector<uint8_t>& bytes, const std::string& name,
                              int count);

}  // namespace kit
