// Windows and OS/2 bitmaps, read and written directly.
#pragma once

#include <cstdint>
#include <string>

#include "Codec.h"
#include "CodecSupport.h"

// Reads OS/2 1.x and 2.x headers and BITMAPINFOHEADER up to V5, 1/4/8/16/24/32 bits per pixel,
// RLE4, RLE8, bit fields, top-down and bottom-up: black-and-white 1-bit pictures as ie1g, other
// palette pictures as ie8p, the rest as ie24RGB with an alpha mask into the alpha plane.
// Writes ie1g as 1-bit, ie8p and ie8g as 8-bit with a palette, everything else as 24-bit.
const TIECodec& BmpCodec();

// Where the rows of an uncompressed 24-bit BMP, or an 8-bit one with the grey palette, lie: what
// a reader taking them a band at a time needs. Rows are blue, green, red (24-bit) or grey.
struct TIEBmpRows {
  int Width = 0, Height = 0;
  TIEPixelKind Kind = ieNone;  // ie24RGB or ie8g, as the reader reads them
  bool TopDown = false;
  int64_t PixelOffset = 0, RowBytes = 0;
};
// Reads path's header with the reader's checks (throws EImageFileError as it does); false for
// every other kind of BMP.
bool IEBmpRowLayout(const std::string& path, TIEBmpRows& rows);

// Writes the headers (and the grey palette) of a bottom-up BMP of width × height pixels of kind
// ie24RGB or ie8g, as the writer writes them; returns the bytes of a row, padding included.
// Throws EImageFileError when the picture is too large for BMP.
int64_t IEBmpWriteHeader(TIEFileWriter& out, const std::string& path, int width, int height, TIEPixelKind kind);
