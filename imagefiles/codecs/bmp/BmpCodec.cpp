// BMP reader and writer.
#include "BmpCodec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "IEConvert.h"

namespace {

// The most pixels a byte of RLE data stands for in any real file: a row left blank by its end of
// line alone costs two bytes, so this admits blank rows up to 16384 pixels wide.
constexpr int64_t kMaxRleRatio = 8192;

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

// One channel of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Field(uint32_t m = 0) : mask(m)
  {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t Get(uint32_t v) const
  {
    if (!bits) return 0;
    const uint32_t x = (v & mask) >> shift;
    const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return static_cast<uint8_t>((static_cast<uint64_t>(x) * 255 + max / 2) / max);
  }
};

struct Header {
  int64_t width = 0, height = 0;
  bool topDown = false;
  int bpp = 0;
  uint32_t compression = kRgb;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  int paletteEntrySize = 4;
  int64_t paletteOffset = 0, paletteCount = 0;
  int64_t pixelOffset = 0;
};

Header ReadHeader(TIEFileReader& r)
{
  Header h;
  if (r.U8() != 'B' || r.U8() != 'M') r.Fail("not a BMP file");
  r.Skip(8);
  h.pixelOffset = r.U32LE();
  const uint32_t size = r.U32LE();
  uint32_t colorsUsed = 0;
  if (size == 12) {  // OS/2 1.x
    h.width = r.U16LE();
    h.height = r.U16LE();
    r.Skip(2);
    h.bpp = r.U16LE();
    h.paletteEntrySize = 3;
  } else if (size >= 16 && size <= 124) {
    h.width = static_cast<int32_t>(r.U32LE());
    const int32_t height = static_cast<int32_t>(r.U32LE());
    if (height == INT32_MIN) r.Fail("bad picture height");
    h.topDown = height < 0;
    h.height = height < 0 ? -int64_t(height) : height;
    r.Skip(2);
    h.bpp = r.U16LE();
    if (size >= 20) h.compression = r.U32LE();
    if (size >= 36) {
      r.Skip(12);
      colorsUsed = r.U32LE();
    }
    // OS/2 2.x headers (16 or 64 bytes) number their compressions differently.
    const bool os2 = size == 16 || size == 64;
    if (os2 && (h.compression == 3 || h.compression == 4)) r.Fail("OS/2 Huffman and RLE24 bitmaps are not supported");
    if (size >= 52 && !os2) {
      r.Seek(14 + 40);
      for (int i = 0; i < (size >= 56 ? 4 : 3); ++i) h.masks[i] = r.U32LE();
    }
  } else {
    r.Fail("unknown BMP header");
  }
  int64_t after = 14 + size;
  // A BITMAPINFOHEADER keeps its bit fields after the header.
  if (size == 40 && (h.compression == kBitFields || h.compression == kAlphaBitFields)) {
    r.Seek(after);
    const int n = h.compression == kAlphaBitFields ? 4 : 3;
    for (int i = 0; i < n; ++i) h.masks[i] = r.U32LE();
    after += 4 * n;
  }
  if (h.compression == kJpeg || h.compression == kPng) r.Fail("BMP files holding JPEG or PNG data are not supported");
  if (h.compression > kAlphaBitFields) r.Fail("unknown BMP compression");
  const bool bitFields = h.compression == kBitFields || h.compression == kAlphaBitFields;
  if ((h.compression == kRle8 && h.bpp != 8) || (h.compression == kRle4 && h.bpp != 4) ||
      (bitFields && h.bpp != 16 && h.bpp != 32))
    r.Fail("the compression does not fit the bit depth");
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
    r.Fail("unsupported bit depth " + std::to_string(h.bpp));
  if (!bitFields) {
    if (h.bpp == 16) h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F, h.masks[3] = 0;
    if (h.bpp == 32) h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF, h.masks[3] = 0;
  }
  if (h.bpp <= 8) {
    h.paletteOffset = after;
    h.paletteCount = colorsUsed ? std::min<int64_t>(colorsUsed, 256) : (int64_t(1) << h.bpp);
    // Some writers state more colours than fit before the pixels.
    if (h.pixelOffset > after) h.paletteCount = std::min(h.paletteCount, (h.pixelOffset - after) / h.paletteEntrySize);
  }
  return h;
}

void ReadPalette(TIEFileReader& r, const Header& h, uint8_t* pal)
{
  std::memset(pal, 0, 768);
  r.Seek(h.paletteOffset);
  uint8_t e[4];
  for (int64_t i = 0; i < h.paletteCount; ++i) {
    r.Read(e, static_cast<size_t>(h.paletteEntrySize));
    std::memcpy(pal + 3 * i, e, 3);  // blue, green, red as the buffer keeps them
  }
}

// Decodes RLE8 or RLE4 data into rows of indices; pixels that the data skips keep index 0.
void DecodeRle(TIEFileReader& r, const Header& h, TIEBitmap& image)
{
  const int64_t w = h.width, ht = h.height;
  const bool four = h.compression == kRle4;
  std::vector<uint8_t> row(static_cast<size_t>(w), 0);
  int64_t x = 0, line = 0;  // line counts rows in file order
  auto flush = [&]() {
    if (line < ht) std::memcpy(image.Row(static_cast<int>(h.topDown ? line : ht - 1 - line)), row.data(), row.size());
    std::fill(row.begin(), row.end(), 0);
    ++line;
    x = 0;
  };
  auto put = [&](uint8_t v) {
    if (x < w) row[x] = v;
    ++x;
  };
  while (line < ht) {
    const uint8_t count = r.U8(), value = r.U8();
    if (count) {
      // Pixels beyond the row's end are dropped, so the work stays within the picture.
      const int n = static_cast<int>(std::clamp<int64_t>(w - x, 0, count));
      for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
      x += count - n;
      continue;
    }
    if (value == 0) {  // end of line
      flush();
    } else if (value == 1) {  // end of bitmap
      while (line < ht) flush();
    } else if (value == 2) {  // move right and down
      const uint8_t dx = r.U8(), dy = r.U8();
      for (int i = 0; i < dy && line < ht; ++i) {
        const int64_t keep = x;
        flush();
        x = keep;
      }
      x += dx;
    } else {  // absolute run of value pixels, padded to a 16-bit boundary
      const int bytes = four ? (value + 1) / 2 : value;
      uint8_t buf[256];
      r.Read(buf, static_cast<size_t>(bytes));
      for (int i = 0; i < value; ++i) put(four ? ((i & 1) ? buf[i / 2] & 0x0F : buf[i / 2] >> 4) : buf[i]);
      if (bytes & 1) r.Skip(1);
    }
  }
}

// The reader's checks of the stated size against the file's.
void CheckSize(const std::string& path, TIEFileReader& r, const Header& h)
{
  // The stated size first: the floors below multiply it and must not overflow.
  IECheckPictureSize(path, h.width, h.height, 0, r.Size());
  const int64_t rowBytes = (h.width * h.bpp + 31) / 32 * 4;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  // Some writers leave out the padding of the last row.
  const int64_t pixelBytes = (h.width * h.bpp + 7) / 8;
  // Run-length data can leave pixels out (end of line, end of bitmap, moves), so its floor is a
  // ratio: no real file spends less than a byte on kMaxRleRatio pixels.
  const int64_t needed = rle ? h.pixelOffset + h.width * h.height / kMaxRleRatio + 2
                             : h.pixelOffset + rowBytes * (h.height - 1) + pixelBytes;
  IECheckPictureSize(path, h.width, h.height, needed, r.Size());
}

// Whether a palette of 256 entries is the grey ramp (such files read as ie8g).
bool GreyRamp(const Header& h, const uint8_t* pal)
{
  bool greys = h.bpp == 8 && h.paletteCount == 256;
  for (int i = 0; greys && i < 256; ++i) greys = pal[3 * i] == i && pal[3 * i + 1] == i && pal[3 * i + 2] == i;
  return greys;
}

int Decode(const std::string& path, TIEBitmap& image)
{
  TIEFileReader r(path);
  const Header h = ReadHeader(r);
  CheckSize(path, r, h);
  const int64_t rowBytes = (h.width * h.bpp + 31) / 32 * 4;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  // Some writers leave out the padding of the last row.
  const int64_t pixelBytes = (h.width * h.bpp + 7) / 8;

  uint8_t pal[768];
  if (h.bpp <= 8) ReadPalette(r, h, pal);
  // Black and white (either way round) is a 1-bit picture and the 256 greys in order a grey
  // picture; any other palette stays a palette.
  const bool blackFirst = h.bpp == 1 && !std::memcmp(pal, "\0\0\0\xFF\xFF\xFF", 6);
  const bool whiteFirst = h.bpp == 1 && !std::memcmp(pal, "\xFF\xFF\xFF\0\0\0", 6);
  const bool greys = GreyRamp(h, pal);
  const TIEPixelKind kind = h.bpp > 8 ? ie24RGB : (blackFirst || whiteFirst) ? ie1g : greys ? ie8g : ie8p;
  image.Allocate(static_cast<int>(h.width), static_cast<int>(h.height), kind);
  if (kind == ie8p) {
    std::memcpy(image.Palette(), pal, 768);
    image.PaletteChanged();
  }

  r.Seek(h.pixelOffset);
  if (rle) {
    DecodeRle(r, h, image);
    return 1;
  }
  const Field f[4] = {Field(h.masks[0]), Field(h.masks[1]), Field(h.masks[2]), Field(h.masks[3])};
  TIEBitmap* alpha = h.bpp > 8 && h.masks[3] ? image.AlphaPlane() : nullptr;
  bool anyAlpha = false;
  std::vector<uint8_t> raw(static_cast<size_t>(rowBytes)), a(static_cast<size_t>(h.width));
  const int64_t w = h.width;
  for (int64_t i = 0; i < h.height; ++i) {
    if (r.ReadSome(raw.data(), raw.size()) < static_cast<size_t>(pixelBytes)) r.Fail("the file is truncated");
    const int y = static_cast<int>(h.topDown ? i : h.height - 1 - i);
    uint8_t* d = image.Row(y);
    switch (h.bpp) {
      case 1:
        if (kind == ie8p) {
          for (int64_t x = 0; x < w; ++x) d[x] = (raw[x >> 3] >> (7 - (x & 7))) & 1;
        } else {
          for (int64_t k = 0; k < pixelBytes; ++k) d[k] = whiteFirst ? static_cast<uint8_t>(~raw[k]) : raw[k];
          if (w % 8) d[pixelBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (w % 8));  // clean padding bits
        }
        break;
      case 4:
        for (int64_t x = 0; x < w; ++x) d[x] = (x & 1) ? raw[x / 2] & 0x0F : raw[x / 2] >> 4;
        break;
      case 8:
        std::memcpy(d, raw.data(), static_cast<size_t>(w));
        break;
      case 24:
        std::memcpy(d, raw.data(), static_cast<size_t>(w * 3));
        break;
      default:
        for (int64_t x = 0; x < w; ++x) {
          uint32_t v;
          if (h.bpp == 16) {
            v = raw[2 * x] | (raw[2 * x + 1] << 8);
          } else {
            std::memcpy(&v, raw.data() + 4 * x, 4);
          }
          d[3 * x] = f[2].Get(v);
          d[3 * x + 1] = f[1].Get(v);
          d[3 * x + 2] = f[0].Get(v);
          a[x] = f[3].Get(v);
          anyAlpha |= a[x] != 0;
        }
        break;
    }
    if (alpha) std::memcpy(alpha->Row(y), a.data(), a.size());
  }
  // An alpha mask over nothing but zeros is a writer's slip, not an invisible picture.
  if (alpha && !anyAlpha)
    image.RemoveAlpha();
  else if (alpha)
    alpha->SetFullyOpaque(false);
  return 1;
}

// The headers and palette of a bottom-up BMP; returns the bytes of a row.
int64_t WriteHeader(TIEFileWriter& out, const std::string& path, int w, int h, TIEPixelKind kind,
                    const uint8_t* palette)
{
  const int bpp = kind == ie1g ? 1 : kind == ie24RGB ? 24 : 8;
  const int paletteCount = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
  const int64_t rowBytes = (int64_t(w) * bpp + 31) / 32 * 4;
  const int64_t offset = 14 + 40 + 4 * paletteCount;
  const int64_t size = offset + rowBytes * h;
  if (size > 0xFFFFFFFFll || w > INT32_MAX || h > INT32_MAX) IEThrowFileError(path, "the picture is too large for BMP");

  out.U8('B');
  out.U8('M');
  out.U32LE(static_cast<uint32_t>(size));
  out.U32LE(0);
  out.U32LE(static_cast<uint32_t>(offset));
  out.U32LE(40);
  out.U32LE(static_cast<uint32_t>(w));
  out.U32LE(static_cast<uint32_t>(h));  // bottom-up
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(bpp));
  out.U32LE(kRgb);
  out.U32LE(static_cast<uint32_t>(rowBytes * h));
  out.U32LE(2835);  // 72 dots per inch
  out.U32LE(2835);
  out.U32LE(static_cast<uint32_t>(paletteCount));
  out.U32LE(0);
  for (int i = 0; i < paletteCount; ++i) {
    uint8_t e[4] = {0, 0, 0, 0};
    if (kind == ie8p) std::memcpy(e, palette + 3 * i, 3);
    if (kind == ie8g) e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    if (kind == ie1g) e[0] = e[1] = e[2] = static_cast<uint8_t>(i * 255);
    out.Write(e, 4);
  }
  return rowBytes;
}

void Encode(const std::string& path, TIEBitmap& image)
{
  const int w = image.Width(), h = image.Height();
  const TIEPixelKind src = image.PixelKind();
  const TIEPixelKind kind = src == ie1g ? ie1g : (src == ie8p || src == ie8g) ? src : ie24RGB;
  const int bpp = kind == ie1g ? 1 : kind == ie24RGB ? 24 : 8;
  TIEFileWriter out(path);
  const int64_t rowBytes = WriteHeader(out, path, w, h, kind, image.Palette());
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
  const size_t pixels = static_cast<size_t>((int64_t(w) * bpp + 7) / 8);
  for (int y = h - 1; y >= 0; --y) {
    if (kind == src)
      std::memcpy(row.data(), image.Row(y), pixels);
    else
      IEConvertRow(image.Row(y), src, image.Palette(), row.data(), kind, nullptr, w);
    out.Write(row.data(), row.size());
  }
  out.Close();
}

class TBmpCodec : public TIECodec {
 public:
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    return Decode(path, image);
  }
  void Write(const std::string& path, TIEBitmap& image) const override { Encode(path, image); }
  // "BM" alone is short: the size of a known info header must follow the file header.
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    if (n < 18 || h[0] != 'B' || h[1] != 'M') return TIESignature::None;
    const uint32_t size = h[14] | (h[15] << 8) | (h[16] << 16) | (uint32_t(h[17]) << 24);
    for (uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
      if (size == known) return TIESignature::Strong;
    return TIESignature::Weak;
  }
};

}  // namespace

bool IEBmpRowLayout(const std::string& path, TIEBmpRows& rows)
{
  TIEFileReader r(path);
  const Header h = ReadHeader(r);
  CheckSize(path, r, h);
  if (h.compression != kRgb || (h.bpp != 24 && h.bpp != 8)) return false;
  if (h.bpp == 8) {
    uint8_t pal[768];
    ReadPalette(r, h, pal);
    if (!GreyRamp(h, pal)) return false;
  }
  rows.Width = static_cast<int>(h.width);
  rows.Height = static_cast<int>(h.height);
  rows.Kind = h.bpp == 24 ? ie24RGB : ie8g;
  rows.TopDown = h.topDown;
  rows.PixelOffset = h.pixelOffset;
  rows.RowBytes = (h.width * h.bpp + 31) / 32 * 4;
  return true;
}

int64_t IEBmpWriteHeader(TIEFileWriter& out, const std::string& path, int width, int height, TIEPixelKind kind)
{
  return WriteHeader(out, path, width, height, kind, nullptr);
}

const TIECodec& BmpCodec()
{
  static const TBmpCodec codec;
  return codec;
}
