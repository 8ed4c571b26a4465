// Helpers of the image-file tests: temporary paths, pixel patterns and comparisons, running the
// independent tools, and an independent reader of binary Netpbm reference files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BitmapTestUtil.h"
#include "IEBitmap.h"

namespace imgtest {

// A path in the test process's private temporary folder.
std::string TempPath(const std::string& leaf);

// Fills every row's bytes (padding included) with a pattern that depends on position and seed.
void Pattern(TIEBitmap& b, int seed = 0);
// The meaningful bytes of every row, top row first (padding excluded).
using testutil::Pixels;

// The picture as 8-bit R, G, B, A per pixel, top row first (alpha 255 without an alpha plane);
// 16-bit samples are taken by their high byte.
std::vector<uint8_t> Rgba8(TIEBitmap& b);

// Runs a program found on PATH with its arguments, no shell; stdout goes to outFile when given,
// else to /dev/null. Returns the exit status (-1 when it cannot run).
int RunTool(const std::vector<std::string>& argv, const std::string& outFile = "");
// Whether a program is on PATH.
bool HaveTool(const std::string& name);
// Python 3 with Pillow, as Debian installs it.
std::string PillowPython();

// A binary Netpbm file (P5, P6 or P7) as read by this small independent parser.
struct TNetpbm {
  int width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<uint16_t> samples;  // channels per pixel, top row first
};
// Reads path; fails the current test (and returns an empty picture) when it cannot.
TNetpbm ReadNetpbm(const std::string& path);
// The reference as R, G, B, A bytes (grey spreads to R, G, B; alpha 255 when there is none;
// 16-bit samples by their high byte).
std::vector<uint8_t> Rgba8(const TNetpbm& p);

// Writes a binary Netpbm file: P5 (1 channel), P6 (3) or P7 (2 or 4, with alpha); 8-bit
// samples unless maxval > 255.
void WriteNetpbm(const std::string& path, const TNetpbm& p);
// A test picture of w x h with channels samples per pixel: smooth gradients with a few edges,
// the kind of content photos have.
TNetpbm MakePicture(int w, int h, int channels, int maxval = 255);

// The picture in a buffer: grey as ie8g or ie16g, colour as ie24RGB or ieRGB48, alpha into the
// alpha plane (by its high byte when 16-bit).
void ToBitmap(const TNetpbm& p, TIEBitmap& b);

// ImageMagick's decoding of a file ("name[0]" for the first frame) as RGBA bytes at 8 bits.
std::vector<uint8_t> MagickRgba(const std::string& path);
// The message of the EImageFileError that LoadFromFile raises for path ("" when the file
// loads); also checks that the picture read into is left empty.
std::string LoadError(const std::string& path);

// Writes the first n bytes of whole to "cut" + ext for every n of cuts and expects each to fail
// to load with an error naming the file.
void ExpectCutsFail(const std::vector<uint8_t>& whole, const std::string& ext, const std::vector<size_t>& cuts);

// Largest absolute difference between two byte arrays of the same size (256 when sizes differ).
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Writes bytes to a file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The whole file, empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace imgtest
