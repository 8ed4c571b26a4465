// The small interface every codec folder implements.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "IEBitmap.h"
#include "IEChanges.h"

// What travels from a photo read upright (turned by its orientation tag) into the files it is
// saved as.
struct TIEMetadata {
  std::vector<uint8_t> Exif;  // a JPEG's EXIF block as stored (from "Exif\0\0" on), or empty
  // The whole JPEG file the picture was read from (shared, never changed), or null: a JPEG saved
  // from it keeps the blocks that did not change.
  std::shared_ptr<const std::vector<uint8_t>> Source;
  int Orientation = 1;  // the orientation tag by which the picture was turned when read
};

// A picture's width and height in pixels.
struct TIEPictureSize {
  int Width = 0;
  int Height = 0;
};

// What a reader is asked to do besides decoding.
struct TIEReadOptions {
  bool AutoRotate = true;           // turn the picture upright by its orientation tag (JPEG, TIFF)
  bool UseThumbnail = false;        // return an embedded thumbnail instead of the picture when there is one
  int ReduceTo = 0;                 // above 0: the reader may return the picture reduced (JPEG: by 2, 4 or 8)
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

// How well the first bytes of a file fit a format.
enum class TIESignature {
  None,    // they cannot start a file of the format
  Weak,    // they may (the format has no signature of its own, or only a short one)
  Strong,  // they carry the format's own unmistakable signature
};
// How many bytes from a file's start a signature check looks at, at most.
constexpr size_t kIESniffBytes = 64;

class TIECodec {
 public:
  virtual ~TIECodec() = default;
  // The cheap signature check on the first bytes of a file (size of them, up to kIESniffBytes,
  // fewer for a shorter file); never reads more. Knowing nothing, a codec answers Weak.
  virtual TIESignature Sniff(const uint8_t* head, size_t size) const
  {
    (void)head;
    (void)size;
    return TIESignature::Weak;
  }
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
  // Writes image, read with that metadata and changed since only as changes says; a format that
  // cannot use what did not change writes as WriteWithMetadata. Throws EImageFileError.
  virtual void WriteEdited(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata,
                           const TIEChanges&) const
  {
    WriteWithMetadata(path, image, metadata);
  }
};
