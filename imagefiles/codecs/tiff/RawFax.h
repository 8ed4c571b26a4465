// Raw Group 3 fax pages (the data a fax modem receives, without a TIFF header), as stored in
// .fax, .g3n and .g3f files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a raw page is laid out: the line width, 1-D or 2-D coding, and the bit order.
struct TRawFaxLayout {
  int Width = 1728;
  bool TwoD = false;
  bool LsbFirst = false;
};

// Whether the data starts like a TIFF file (either byte order, classic or BigTIFF).
bool IELooksLikeTiff(const std::vector<uint8_t>& head);
// Counts the coded lines of a raw page: end-of-line codes that some data follows (with 2-D
// coding, data after the tag bit that follows each end of line).
int IECountFaxLines(const std::vector<uint8_t>& data, bool lsbFirst, bool twoD);
// The page wrapped in a one-strip TIFF, in memory.
std::vector<uint8_t> IEWrapRawFax(const std::vector<uint8_t>& data, int lines, const TRawFaxLayout& layout, bool fine);
