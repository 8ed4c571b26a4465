// TIFF through libtiff: strips and tiles, contiguous and separate planes, the usual compressions
// including CCITT G3/G4 fax, and the Orientation tag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Codec.h"

// Reads the first page: bilevel as ie1g, palette as ie8p, grey 2..8-bit as ie8g, 16-bit as ie16g,
// 32-bit float as ie32f, RGB as ie24RGB or ieRGB48, CMYK as ieCMYK, an alpha sample into the alpha
// plane, anything else libtiff can turn into RGBA as ie24RGB; returns the Orientation tag.
// Writes the matching TIFF type: bilevel with CCITT G4, everything else with LZW.
const TIECodec& TiffCodec();

// The first page of a TIFF read a row at a time, through the reader's own row reading and
// conversion, for the pictures it reads as ie8g or ie24RGB without alpha.
class TIETiffRowReader {
 public:
  TIETiffRowReader();
  ~TIETiffRowReader();
  TIETiffRowReader(const TIETiffRowReader&) = delete;
  TIETiffRowReader& operator=(const TIETiffRowReader&) = delete;
  // Opens path with the reader's checks (throws EImageFileError as it does); false when the
  // page is of another kind, which the whole-picture reader reads.
  bool Open(const std::string& path);
  // The next row, in the buffer's order (blue first); throws EImageFileError on damage.
  void ReadRow(uint8_t* dst);
  // Throws EImageFileError when the rows read met damaged data the decoder only warned about.
  void Finish();

  int Width = 0, Height = 0;
  TIEPixelKind Kind = ieNone;
  int Orientation = 1;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m;
};

// A TIFF of ie8g or ie24RGB rows without alpha, written a row at a time as the writer writes a
// picture of that kind.
class TIETiffRowWriter {
 public:
  // Creates path; throws EImageFileError.
  TIETiffRowWriter(const std::string& path, int width, int height, TIEPixelKind kind);
  ~TIETiffRowWriter();
  TIETiffRowWriter(const TIETiffRowWriter&) = delete;
  TIETiffRowWriter& operator=(const TIETiffRowWriter&) = delete;
  // Writes the next row, in the file's order (red first), which the predictor changes in
  // place; throws EImageFileError.
  void WriteRow(uint8_t* row);
  // Writes what is left and closes the file; throws EImageFileError.
  void Finish();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m;
};
