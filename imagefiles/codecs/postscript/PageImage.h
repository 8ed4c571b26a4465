// What the PostScript and PDF writers share: the picture's place on the page, its samples in
// the colour spaces both languages know, and its compressed forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IEBitmap.h"

// An A4 page in points, with the picture centred inside half-inch margins: at 72 pixels an inch
// when it fits, else shrunk to fit, keeping its proportions.
struct TPagePlacement {
  double pageWidth = 595, pageHeight = 842;
  double x = 0, y = 0;  // lower-left corner of the picture
  double width = 0, height = 0;
};
TPagePlacement PlacePicture(int width, int height);

// The picture's samples, top row first: 1-bit grey (rows padded to a byte, 1 = white), or 8-bit
// grey, RGB or CMYK (0 = no ink). Other kinds are converted; alpha is either kept apart or, for
// languages without transparency, used to blend the colours over white.
struct TPageImage {
  int width = 0, height = 0;
  int components = 0;  // 1, 3 or 4
  int bits = 8;        // 1 or 8
  std::vector<uint8_t> samples;
  std::vector<uint8_t> alpha;  // one byte a pixel, empty when opaque
  // Whether the content looks like a photograph (many colours), so DCT serves it best.
  bool photographic = false;
  const char* ColourSpace() const;
};
TPageImage PreparePageImage(TIEBitmap& picture, bool blendAlphaOverWhite);

// Compressed forms of the samples.
std::vector<uint8_t> DeflateBytes(const std::vector<uint8_t>& data);
// LZW as PostScript's LZWDecode reads it by default (EarlyChange 1).
std::vector<uint8_t> LzwBytes(const std::vector<uint8_t>& data);
// Baseline JPEG, quality 90 without chroma subsampling, of a grey or RGB page image; throws
// EImageFileError naming path on failure.
std::vector<uint8_t> DctBytes(const TPageImage& image, const std::string& path);
// ASCII85 with lines of at most 76 characters, ending with "~>".
std::string Ascii85(const std::vector<uint8_t>& data);
