// Orientation transform: in-place mirrors for the values 2 to 4, a banded transposition for 5 to 8
// that reads each source row once per band, so it also serves pictures kept in temporary files.
#include "Orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

inline bool GetBit(const uint8_t* row, int x)
{
  return row[x >> 3] & (0x80 >> (x & 7));
}

inline void PutBit(uint8_t* row, int x, bool on)
{
  if (on)
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  else
    row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

template <int BPP>
void ReversePixels(uint8_t* row, int width)
{
  uint8_t t[BPP];
  for (int a = 0, b = width - 1; a < b; ++a, --b) {
    uint8_t* pa = row + static_cast<size_t>(a) * BPP;
    uint8_t* pb = row + static_cast<size_t>(b) * BPP;
    std::memcpy(t, pa, BPP);
    std::memcpy(pa, pb, BPP);
    std::memcpy(pb, t, BPP);
  }
}

void ReverseRow(uint8_t* row, int width, TIEPixelKind kind, std::vector<uint8_t>& scratch)
{
  switch (IEBytesPerPixel(kind)) {
    case 1:
      std::reverse(row, row + width);
      return;
    case 2:
      ReversePixels<2>(row, width);
      return;
    case 3:
      ReversePixels<3>(row, width);
      return;
    case 4:
      ReversePixels<4>(row, width);
      return;
    case 6:
      ReversePixels<6>(row, width);
      return;
    default:
      break;
  }
  // One bit per pixel.
  const size_t bytes = static_cast<size_t>((width + 7) / 8);
  scratch.assign(row, row + bytes);
  for (int x = 0; x < width; ++x) PutBit(row, x, GetBit(scratch.data(), width - 1 - x));
}

// Mirrors left-right and/or top-bottom in place, holding one row pointer at a time.
void FlipInPlace(TIEBitmap& b, bool leftRight, bool topBottom)
{
  const int w = b.Width(), h = b.Height();
  const size_t len = static_cast<size_t>(b.RowLen());
  std::vector<uint8_t> bits, upper, lower;
  if (!topBottom) {
    for (int y = 0; y < h; ++y) ReverseRow(b.Row(y), w, b.PixelKind(), bits);
    return;
  }
  upper.resize(len);
  lower.resize(len);
  for (int y = 0, z = h - 1; y <= z; ++y, --z) {
    std::memcpy(upper.data(), b.Row(y), len);
    std::memcpy(lower.data(), b.Row(z), len);
    if (leftRight) {
      ReverseRow(upper.data(), w, b.PixelKind(), bits);
      if (y != z) ReverseRow(lower.data(), w, b.PixelKind(), bits);
    }
    std::memcpy(b.Row(z), upper.data(), len);
    if (y != z) std::memcpy(b.Row(y), lower.data(), len);
  }
}

// Copies band rows [band0, band0 + n) of the transposed picture. For destination row dy the
// source column is sx(dy); along the row the source rows run forward or backward.
template <int BPP>
void ScatterRow(const uint8_t* s, int dx, int band0, int n, int srcW, bool columnsBackward, uint8_t* const* out)
{
  for (int i = 0; i < n; ++i) {
    const int sx = columnsBackward ? srcW - 1 - (band0 + i) : band0 + i;
    if constexpr (BPP == 0) {
      PutBit(out[i], dx, GetBit(s, sx));
    } else {
      std::memcpy(out[i] + static_cast<size_t>(dx) * BPP, s + static_cast<size_t>(sx) * BPP, BPP);
    }
  }
}

void Transpose(TIEBitmap& src, TIEBitmap& dst, int orientation)
{
  const int w = src.Width(), h = src.Height();
  const TIEPixelKind kind = src.PixelKind();
  // Destination row dy comes from source column dy (5, 6) or w - 1 - dy (7, 8); destination
  // column dx from source row dx (5, 8) or h - 1 - dx (6, 7).
  const bool columnsBackward = orientation == 7 || orientation == 8;
  const bool rowsBackward = orientation == 6 || orientation == 7;
  const size_t dstLen = static_cast<size_t>(dst.RowLen());

  // Rows of memory and display storage stay put, so the band writes straight into them; a
  // file-stored destination gets a band buffer. A file-stored source is read once per band, so
  // its bands are large.
  const bool dstInFile = dst.Location() == ieInTempFile;
  const bool srcInFile = src.Location() == ieInTempFile;
  int band = 64;
  if (srcInFile || dstInFile)
    band = static_cast<int>(std::clamp<int64_t>((int64_t(64) << 20) / static_cast<int64_t>(dstLen), 1, w));
  std::vector<uint8_t> bandBuf;
  if (dstInFile) bandBuf.resize(dstLen * static_cast<size_t>(std::min(band, w)));
  std::vector<uint8_t*> out(static_cast<size_t>(std::min(band, w)));

  for (int band0 = 0; band0 < w; band0 += band) {
    const int n = std::min(band, w - band0);
    for (int i = 0; i < n; ++i) out[i] = dstInFile ? bandBuf.data() + dstLen * i : dst.Row(band0 + i);
    if (dstInFile && kind == ie1g) std::fill(bandBuf.begin(), bandBuf.end(), 0);
    for (int sy = 0; sy < h; ++sy) {
      const uint8_t* s = src.Row(sy);
      const int dx = rowsBackward ? h - 1 - sy : sy;
      switch (IEBytesPerPixel(kind)) {
        case 1:
          ScatterRow<1>(s, dx, band0, n, w, columnsBackward, out.data());
          break;
        case 2:
          ScatterRow<2>(s, dx, band0, n, w, columnsBackward, out.data());
          break;
        case 3:
          ScatterRow<3>(s, dx, band0, n, w, columnsBackward, out.data());
          break;
        case 4:
          ScatterRow<4>(s, dx, band0, n, w, columnsBackward, out.data());
          break;
        case 6:
          ScatterRow<6>(s, dx, band0, n, w, columnsBackward, out.data());
          break;
        default:
          ScatterRow<0>(s, dx, band0, n, w, columnsBackward, out.data());
          break;
      }
    }
    if (dstInFile)
      for (int i = 0; i < n; ++i) std::memcpy(dst.Row(band0 + i), bandBuf.data() + dstLen * i, dstLen);
  }
}

void CopyPalette(TIEBitmap& src, TIEBitmap& dst)
{
  if (src.Palette() && dst.Palette()) {
    std::memcpy(dst.Palette(), src.Palette(), 768);
    dst.PaletteChanged();
  }
}

}  // namespace

void IEOrientInto(TIEBitmap& src, TIEBitmap& dst, int orientation)
{
  if (&src == &dst) throw EIEException("IEOrientInto needs two different buffers");
  if (!IEOrientationSwapsSides(orientation)) {
    dst.CopyFrom(src);
    if (!dst.IsEmpty() && orientation >= 2 && orientation <= 4) IEApplyOrientation(dst, orientation);
    return;
  }
  if (src.IsEmpty()) {
    dst.CopyFrom(src);
    return;
  }
  dst.Allocate(src.Height(), src.Width(), src.PixelKind());
  if (dst.PixelKind() != src.PixelKind())
    throw EIEException(std::string(IEPixelKindName(src.PixelKind())) + " pixels cannot be turned into this buffer");
  Transpose(src, dst, orientation);
  CopyPalette(src, dst);
  if (src.HasAlpha()) {
    TIEBitmap* a = dst.AlphaPlane();
    Transpose(*src.AlphaPlane(), *a, orientation);
    a->SetFullyOpaque(src.AlphaPlane()->FullyOpaque());
  } else {
    dst.RemoveAlpha();
  }
}

void IEApplyOrientation(TIEBitmap& image, int orientation)
{
  if (image.IsEmpty() || orientation < 2 || orientation > 8) return;
  if (IEOrientationSwapsSides(orientation)) {
    TIEBitmap turned;
    turned.SetFileThreshold(image.FileThreshold());
    IEOrientInto(image, turned, orientation);
    image.CopyFrom(turned);
    return;
  }
  const bool leftRight = orientation == 2 || orientation == 3;
  const bool topBottom = orientation == 3 || orientation == 4;
  FlipInPlace(image, leftRight, topBottom);
  if (image.HasAlpha()) FlipInPlace(*image.AlphaPlane(), leftRight, topBottom);
}
