// Raw Group 3 fax pages wrapped as TIFF so that libtiff's fax decoder reads them: every line
// of such a page starts with an end-of-line code, exactly what that decoder looks for.
#include "RawFax.h"

#include <cstring>

namespace {

inline int Bit(const std::vector<uint8_t>& d, size_t i, bool lsbFirst)
{
  const uint8_t b = d[i >> 3];
  return lsbFirst ? (b >> (i & 7)) & 1 : (b >> (7 - (i & 7))) & 1;
}

void Put16(std::vector<uint8_t>& o, uint16_t v)
{
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& o, uint32_t v)
{
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool IELooksLikeTiff(const std::vector<uint8_t>& h)
{
  if (h.size() < 4) return false;
  const bool ii = h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0;
  const bool mm = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43);
  return ii || mm;
}

int IECountFaxLines(const std::vector<uint8_t>& data, bool lsbFirst, bool twoD)
{
  // An end-of-line code is eleven or more zero bits and a one; no run of valid codes holds
  // eleven zeros in a row.
  const size_t bits = data.size() * 8;
  int lines = 0, zeros = 0;
  bool pendingEol = false;
  for (size_t i = 0; i < bits; ++i) {
    if (Bit(data, i, lsbFirst) == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) {
      pendingEol = true;  // the data of a line follows, or another end of line
      if (twoD) ++i;      // the tag bit says how the next line is coded
    } else if (pendingEol) {
      ++lines;
      pendingEol = false;
    }
    zeros = 0;
  }
  return lines;
}

std::vector<uint8_t> IEWrapRawFax(const std::vector<uint8_t>& data, int lines, const TRawFaxLayout& layout, bool fine)
{
  // Little-endian TIFF: header, the strip, then one directory of twelve entries.
  std::vector<uint8_t> o = {'I', 'I', 42, 0};
  const uint32_t stripOffset = 8;
  const uint32_t ifdOffset = static_cast<uint32_t>(stripOffset + data.size() + (data.size() & 1));
  Put32(o, ifdOffset);
  o.insert(o.end(), data.begin(), data.end());
  if (data.size() & 1) o.push_back(0);
  const uint32_t resOffset = ifdOffset + 2 + 12 * 12 + 4;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {
      {256, 4, 1, static_cast<uint32_t>(layout.Width)},  // ImageWidth
      {257, 4, 1, static_cast<uint32_t>(lines)},         // ImageLength
      {258, 3, 1, 1},                                    // BitsPerSample
      {259, 3, 1, 3},                                    // Compression: CCITT Group 3
      {262, 3, 1, 0},                                    // Photometric: white is zero
      {266, 3, 1, layout.LsbFirst ? 2u : 1u},            // FillOrder
      {273, 4, 1, stripOffset},                          // StripOffsets
      {278, 4, 1, static_cast<uint32_t>(lines)},         // RowsPerStrip
      {279, 4, 1, static_cast<uint32_t>(data.size())},   // StripByteCounts
      {282, 5, 1, resOffset},                            // XResolution 204
      {283, 5, 1, resOffset + 8},                        // YResolution 196 or 98
      {292, 4, 1, layout.TwoD ? 1u : 0u},                // Group3Options
  };
  Put16(o, 12);
  for (const Entry& e : entries) {
    Put16(o, e.tag);
    Put16(o, e.type);
    Put32(o, e.count);
    if (e.type == 3) {
      Put16(o, static_cast<uint16_t>(e.value));
      Put16(o, 0);
    } else {
      Put32(o, e.value);
    }
  }
  Put32(o, 0);
  Put32(o, 204);
  Put32(o, 1);
  Put32(o, fine ? 196 : 98);
  Put32(o, 1);
  return o;
}
