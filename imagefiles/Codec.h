// The small interface every codec folder implements.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "IEBitmap.h"

// What travels from a photo read upright (turned by its orientation tag) into the files it is
// saved as.
struct TIEMetadata {
  std::vector<uint8_t> Exif;  // a JPEG's EXIF block as stored (from "Exif\0\0" on), or empty
};

// A picture's width and height in pixels.
struct TIEPictureSize {
  int Width = 0;
  int Height = 0;
};

// What a reader is asked to do besides decoding.
struct TIEReadOptions {
  bool AutoRotate = true;     // turn the picture upright by its orientation tag (JPEG, TIFF)
  bool UseThumbnail = false;  // return an embedded thumbnail instead of the picture when there is one
  int ReduceTo = 0;           // above 0: the reader may return the picture reduced (JPEG: by 2, 4 or 8)
                              // as long as both sides keep at least this many pixels
  TIEMetadata* Metadata = nullptr;  // when given: emptied, then filled with the file's metadata
  // When given: the picture's size as stored, before any reduction or embedded thumbnail.
  TIEPictureSize* FullSize = nullptr;
};

// A file that cannot be opened, read, decoded or written; the message names the file and the cause.
class EImageFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIECodec {
 public:
  virtual ~TIECodec() = default;
  // Decodes the file at path into image, keeping its pixel kind where TIEBitmap has one and
  // putting alpha into the alpha plane. Returns the orientation tag (1..8, 1 when there is none);
  // the front turns the picture. Throws EImageFileError for content it cannot decode.
  virtual int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const = 0;
  // Writes image to path, a fresh file that the front moves over the target after success.
  // Throws EImageFileError.
  virtual void Write(const std::string& path, TIEBitmap& image) const = 0;
  // Writes image with the metadata the format can carry; others ignore it. Throws EImageFileError.
  virtual void WriteWithMetadata(const std::string& path, TIEBitmap& image, const TIEMetadata&) const
  {
    Write(path, image);
  }
};
