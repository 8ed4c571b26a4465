// TIEMask: the selection mask of a picture, one bit (or byte) per pixel, with the polygon fill
// that turns selection outlines into mask bits.
#pragma once

#include <cstdint>
#include <vector>

class TIEBitmap;

// A polygon vertex in picture coordinates (on pixel corners).
struct TPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Separates one polygon from the next in a point list.
constexpr TPoint SelectionBreak{1048575, 1048575};

class TIEMask {
 public:
  static constexpr int32_t kEmptyX1 = 2147483647;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int BitsPerPixel() const { return m_depth; }
  int64_t RowLen() const { return m_rowLen; }
  // The bits as stored: rows bottom-up, Height() × RowLen() bytes.
  uint8_t* Bits() { return m_bits.data(); }
  const uint8_t* Bits() const { return m_bits.data(); }
  // First byte of row y (0 = top).
  uint8_t* Row(int y) { return m_bits.data() + m_rowLen * (m_height - 1 - y); }
  const uint8_t* Row(int y) const { return m_bits.data() + m_rowLen * (m_height - 1 - y); }

  // Inclusive bounds of the selected pixels; X1 = 2147483647 when empty.
  int32_t X1 = kEmptyX1, Y1 = kEmptyX1, X2 = 0, Y2 = 0;
  bool Full = false;

  // Replaces the bits by zeroed ones of that size (depth 1 or 8); bounds empty, not full.
  // Throws std::bad_alloc.
  void AllocateBits(int width, int height, int depth);
  // Zeroes the bits; bounds empty, not full.
  void ClearMask();
  bool IsEmpty() const { return X1 == kEmptyX1; }
  // The bit (0/1) or byte at a pixel; 0 outside the mask.
  int GetPixel(int x, int y) const;
  // Sets pixels x1..x2 of row y to value; columns are cut to the mask and y is limited to its
  // rows. Returns whether any pixel was written.
  bool FillSpan(int value, int x1, int x2, int y);
  // Scanline fill of one closed polygon with half-open edges; grows the bounds (value ≠ 0) and
  // restores them when nothing was filled. Returns whether any pixel was filled.
  bool FillPolygon(int value, const TPoint* vertices, int count);
  // Fills every polygon of a point list split at SelectionBreak, then UpdateFull.
  void FillPolygons(int value, const std::vector<TPoint>& points);
  // Full := every pixel selected.
  void UpdateFull();
  // Bounds := the inclusive box of the non-zero pixels.
  void RecomputeBounds();
  // Moves the bits by (dx, dy). With cut, bits leaving the mask are dropped; without it the
  // move is first limited so that the selected pixels stay inside. Returns the move made.
  TPoint TranslateMask(int dx, int dy, bool cut);
  // Changes the size keeping every bit at its position from the top left; bits beyond the new
  // size are dropped. Then UpdateFull and RecomputeBounds.
  void Resize(int width, int height);
  // Copies the selected pixels from source to destination (see the merge of a processed
  // cut-out); a cut-out is addressed relative to the mask's X1, Y1. Pairs of other kinds
  // change nothing.
  void CopyThroughMask(TIEBitmap& destination, TIEBitmap& source, bool destinationIsCutout, bool sourceIsCutout) const;

 private:
  int m_width = 0;
  int m_height = 0;
  int m_depth = 1;
  int64_t m_rowLen = 0;
  std::vector<uint8_t> m_bits;
};
