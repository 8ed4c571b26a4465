// PNG through libpng: every colour type and bit depth, transparency into the alpha plane.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Codec.h"

// Reads 1-bit grey as ie1g, 2..8-bit grey as ie8g, 16-bit grey as ie16g, palette pictures of
// every depth as ie8p, 8-bit colour as ie24RGB and 16-bit colour as ieRGB48; an alpha channel or
// a tRNS chunk becomes the alpha plane. Writes the matching PNG type, with alpha when the picture
// has an alpha plane that is not marked fully opaque.
const TIECodec& PngCodec();

// A PNG read a row at a time with the reader's checks, for the files it reads as they are
// stored: 8-bit grey or colour, not interlaced, without transparency.
class TIEPngRowReader {
 public:
  TIEPngRowReader();
  ~TIEPngRowReader();
  TIEPngRowReader(const TIEPngRowReader&) = delete;
  TIEPngRowReader& operator=(const TIEPngRowReader&) = delete;
  // Reads path's header (throws EImageFileError as the reader does); false for every other PNG.
  bool Open(const std::string& path);
  // The next row as the file holds it (red first); throws EImageFileError.
  void ReadRow(uint8_t* dst);

  int Width = 0, Height = 0, Channels = 0;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m;
};
