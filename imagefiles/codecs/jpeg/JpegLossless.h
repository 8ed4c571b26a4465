// Saving a photo that was read from a JPEG: from the source's coefficients when only rectangles
// changed, otherwise coded again the way the source was coded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Codec.h"

// How a source JPEG was coded, for coding a changed photo like it.
struct TJpegSourceCoding {
  int Quality = 0;     // the IJG quality whose luminance table is nearest the source's, 1..100
  int Components = 0;  // 1 grey, 3 colour, 4 CMYK or YCCK
  int HSamp[4] = {}, VSamp[4] = {};
  bool Jfif = false;  // the source had a JFIF marker, with this density
  int DensityUnit = 0;
  int XDensity = 1, YDensity = 1;
};

// Writes entropy-coded bits to out, MSB first, with a stuffed zero byte after every 0xFF.
class JpegBitWriter {
 public:
  explicit JpegBitWriter(std::vector<uint8_t>& out) : m_out(out) {}
  // Appends the low n bits of bits (n up to 32).
  void Put(uint32_t bits, int n);
  // How many bits of an unfinished byte are written.
  int Phase() const { return m_count; }
  // Pads the last byte with 1 bits.
  void Align();
  // Appends the bits [from, to) of data, which holds them unstuffed followed by at least 9
  // bytes of slack.
  void Copy(const std::vector<uint8_t>& data, uint64_t from, uint64_t to);

 private:
  std::vector<uint8_t>& m_out;
  std::vector<uint8_t> m_shifted;
  uint64_t m_acc = 0;
  int m_count = 0;
};

// Reads how the JPEG in source was coded; false when source holds no readable JPEG header.
bool JpegReadSourceCoding(const std::vector<uint8_t>& source, TJpegSourceCoding& coding);

// Writes image to path from the coefficients of metadata.Source: the MCUs that hold a pixel of
// changes.Rects (grown by the reach of chroma upsampling), mapped back to the stored orientation,
// are coded again from image with the source's tables and sampling; every other block is copied.
// The source's coding (progression, restart interval, arithmetic coding) and markers are kept,
// the EXIF thumbnail is repainted where the photo changed, and Huffman tables are optimised.
// Returns false, writing nothing, when this does not apply: no source, changes.Otherwise, a
// picture of another size or kind, a coding libjpeg cannot transcode, a damaged source. Throws
// EImageFileError when writing fails.
bool JpegWriteFromSource(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata,
                         const TIEChanges& changes);

// The stored pixels that the upright rectangle r covers in a picture stored storedW x storedH
// and turned upright by the orientation tag.
TIERect JpegStoredRect(const TIERect& r, int storedW, int storedH, int orientation);
