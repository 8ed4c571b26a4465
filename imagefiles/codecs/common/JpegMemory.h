// JPEG data in memory, through libjpeg: previews embedded in other files and DCT-compressed page images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IEBitmap.h"

// Decodes grey or colour JPEG data into ie8g or ie24RGB. Returns false, with why set, for damaged
// data or another colour space; throws EImageFileError naming path for a picture too large.
bool DecodeJpegMemory(const uint8_t* data, size_t size, const std::string& path, TIEBitmap& image, std::string& why);

// Baseline JPEG of 8-bit grey (components 1) or RGB (3) samples, rows top-down without padding,
// at the given quality without chroma subsampling. Throws EImageFileError naming path.
std::vector<uint8_t> EncodeJpegMemory(const uint8_t* samples, int width, int height, int components, int quality,
                                      const std::string& path);
