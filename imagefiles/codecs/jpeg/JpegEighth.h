// A sequential Huffman-coded JPEG read at an eighth of its size from the blocks' DC values alone:
// the AC codes are only stepped over, which is most of a thumbnail's decoding time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "IEBitmap.h"

// Decodes the scan that starts at data (the bytes after the start-of-scan segment) of the file
// whose header cinfo holds (after jpeg_read_header) into image at 1/8 scale, in the colours
// libjpeg's reduced decoding gives: grey as ie8g, YCbCr and RGB as ie24RGB. Returns false,
// leaving image in any state, for what it does not take (progressive, arithmetic, 12-bit, CMYK,
// more than one scan, sampling factors that do not divide the largest) and for damaged data,
// which libjpeg then reads. Subsampled chroma takes its blocks' DC values alone.
bool IEDecodeJpegEighth(const jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, TIEBitmap& image);
