// ICO and CUR reading, ICO writing.
#include "IcoCodec.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/common/CodecIO.h"

namespace {

// Compared with an entry's first bytes to tell PNG entries from DIB ones.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A directory byte holds sides up to 256, with 0 standing for 256, so Encode shrinks anything
// larger.
constexpr int kMaxIconSide = 256;
// zlib cannot pack more than about 1032 bytes into one.
constexpr uint64_t kDeflateMaxRatio = 1032;

// One directory entry. data points into the file buffer and is not owned, size is clipped to the
// buffer's end, and Describe fills width, height and bits from the entry's own header.
struct Entry {
  const uint8_t* data;
  size_t size;
  bool png;
  int64_t width, height;
  int bits;
};

// Little-endian. p[3] is widened first so the shift does not reach int's sign bit.
uint32_t U32At(const uint8_t* p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
// Big-endian, the byte order of PNG header fields.
uint32_t U32BeAt(const uint8_t* p)
{
  return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Size and depth from the entry's own header; false when the header is unreadable.
bool Describe(Entry& e)
{
  // 33 bytes cover the signature plus the whole IHDR chunk: width at 16, height at 20, bit depth
  // at 24 and colour type at 25.
  if (e.size >= 33 && std::memcmp(e.data, kPngSignature, 8) == 0) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int colourType = e.data[25];
    e.png = true;
    e.width = U32BeAt(e.data + 16);
    e.height = U32BeAt(e.data + 20);
    // Bits are the depth times the table's count for the colour type. Types above 6 give 0, which
    // only lowers the entry in Decode's ranking.
    e.bits = e.data[24] * (colourType <= 6 ? channels[colourType] : 0);
    return true;
  }
  // A DIB needs a header of at least 40 bytes that also claims at least 40.
  if (e.size < 40 || U32At(e.data) < 40) return false;
  e.png = false;
  e.width = static_cast<int32_t>(U32At(e.data + 4));
  // A DIB icon's height counts the colour rows and the AND mask together, so it is halved; a 32 x
  // 32 icon records 64.
  e.height = static_cast<int32_t>(U32At(e.data + 8)) / 2;
  e.bits = e.data[14] | (e.data[15] << 8);
  return true;
}

void DecodePng(const std::string& path, const Entry& e, TIEBitmap& image)
{
  // The least byte count is the raw BGRA size over the deflate ratio. Example: 256 x 256 x 4 /
  // 1032 gives 254 bytes.
  IECheckPictureSize(path, e.width, e.height, static_cast<int64_t>(uint64_t(e.width) * e.height * 4 / kDeflateMaxRatio),
                     static_cast<int64_t>(e.size));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, e.data, e.size))
    IEThrowFileError(path, std::string("bad PNG image in the icon: ") + png.message);
  // BGRA puts blue first, so the first three bytes of each pixel copy straight into an ie24RGB
  // row. The JPEG and GIF code here fill those rows blue first too.
  png.format = PNG_FORMAT_BGRA;
  // The allocation below uses e.width and e.height, so libpng's own size must agree with them.
  if (png.width != e.width || png.height != e.height) {
    png_image_free(&png);
    IEThrowFileError(path, "bad PNG image in the icon");
  }
  std::vector<uint8_t> bgra(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bgra.data(), 0, nullptr))
    IEThrowFileError(path, std::string("bad PNG image in the icon: ") + png.message);
  const int w = static_cast<int>(e.width), h = static_cast<int>(e.height);
  image.Allocate(w, h, ie24RGB);
  bool transparent = false;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.Row(y);
    const uint8_t* s = &bgra[size_t(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      std::memcpy(row + 3 * x, s + 4 * x, 3);
      // An alpha plane is made only when some pixel is less than fully opaque.
      transparent = transparent || s[4 * x + 3] != 255;
    }
  }
  if (transparent)
    for (int y = 0; y < h; ++y) {
      uint8_t* a = image.AlphaPlane()->Row(y);
      for (int x = 0; x < w; ++x) a[x] = bgra[(size_t(y) * w + x) * 4 + 3];
    }
}

// Reads a BMP-style entry: a header, a palette of 4-byte entries, bottom-up colour rows, then a
// 1-bit AND mask in which a set bit means transparent.
void DecodeDib(const std::string& path, const Entry& e, TIEBitmap& image)
{
  TByteReader in(path, e.data, e.size, "icon");
  const uint32_t headerSize = in.U32LE();
  // Skips width and height, which Describe already took.
  in.Skip(8);
  const int planes = in.U16LE(), bits = in.U16LE();
  const uint32_t compression = in.U32LE();
  // Skips the image size and the two resolution fields, reaching the count of colours used.
  in.Skip(12);
  const uint32_t used = in.U32LE();
  if (planes > 1 || compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    in.Fail("unsupported icon image (" + std::to_string(bits) + " bits, compression " + std::to_string(compression) +
            ")");
  const int64_t w = e.width, h = e.height;
  // Rows are padded to 4 bytes. Example: width 10 at 4 bits gives a stride of (40 + 31) / 32 * 4 =
  // 8 bytes and a mask stride of 4.
  const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4, maskStride = (uint64_t(w) + 31) / 32 * 4;
  // The colour count is the stated one when it is nonzero and below 2^bits, otherwise the full
  // 2^bits. Depths above 8 have no palette.
  const int colours = bits <= 8 ? (used && used < (1u << bits) ? int(used) : 1 << bits) : 0;
  IECheckPictureSize(path, w, h, static_cast<int64_t>(headerSize + 4ull * colours + stride * h),
                     static_cast<int64_t>(e.size));
  // The palette follows the header, whatever size the header claims.
  in.Seek(headerSize);
  const uint8_t* palette = in.Take(4ull * colours);
  const uint8_t* xorBits = in.Take(stride * h);
  // 32-bit images carry their own alpha and some writers leave the mask out.
  const uint8_t* andBits = bits == 32 && in.Remaining() == 0 ? nullptr : in.Take(maskStride * h);

  // A palette of black then white maps straight onto ie1g rows. The 0xFFFFFF mask ignores the
  // reserved fourth byte.
  const bool blackWhite = colours == 2 && U32At(palette) == 0 && (U32At(palette + 4) & 0xFFFFFF) == 0xFFFFFF;
  const TIEPixelKind kind = blackWhite ? ie1g : bits <= 8 ? ie8p : ie24RGB;
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  image.Allocate(iw, ih, kind);
  if (kind == ie8p) {
    std::memset(image.Palette(), 0, 768);
    // Palette entries beyond colours stay black.
    for (int i = 0; i < colours; ++i) std::memcpy(image.Palette() + 3 * i, palette + 4 * i, 3);
  }
  bool channelAlpha = false;
  // The alpha channel counts only when some fourth byte is nonzero. When all are zero, the AND
  // mask decides instead.
  if (bits == 32)
    for (int64_t i = 0; i < w * h && !channelAlpha; ++i)
      channelAlpha = xorBits[(i / w) * stride + (i % w) * 4 + 3] != 0;

  for (int y = 0; y < ih; ++y) {
    // Rows are stored bottom-up.
    const uint8_t* s = xorBits + stride * (ih - 1 - y);
    uint8_t* row = image.Row(y);
    if (kind == ie1g) {
      std::memcpy(row, s, (iw + 7) / 8);
      continue;
    }
    for (int x = 0; x < iw; ++x) {
      switch (bits) {
        case 4:
          // The high nibble is the left pixel.
          row[x] = (s[x / 2] >> (x % 2 ? 0 : 4)) & 15;
          break;
        case 1:
          row[x] = (s[x / 8] >> (7 - x % 8)) & 1;
          break;
        case 8:
          row[x] = s[x];
          break;
        case 16: {
          // Five bits per channel with blue lowest. (f << 3) | (f >> 2) widens 5 bits to 8, so 31
          // becomes 248 | 7 = 255.
          const int v = s[2 * x] | (s[2 * x + 1] << 8);
          for (int c = 0; c < 3; ++c) {
            const int f = (v >> (5 * c)) & 31;
            row[3 * x + c] = static_cast<uint8_t>((f << 3) | (f >> 2));
          }
          break;
        }
        default:
          // 24- and 32-bit pixels start with blue, green, red; for 32-bit the fourth byte is
          // skipped here.
          std::memcpy(row + 3 * x, s + x * (bits / 8), 3);
      }
    }
  }
  bool transparent = false;
  // Transparency means an alpha byte below 255 or a set mask bit. When andBits is null and there
  // is no channel alpha this stays false, so the loop below never reads a null mask.
  for (int y = 0; y < ih && !transparent; ++y)
    for (int x = 0; x < iw && !transparent; ++x)
      transparent = channelAlpha ? xorBits[stride * (ih - 1 - y) + 4 * x + 3] != 255
                                 : andBits && (andBits[maskStride * (ih - 1 - y) + x / 8] & (0x80 >> (x % 8)));
  if (!transparent) return;
  for (int y = 0; y < ih; ++y) {
    uint8_t* a = image.AlphaPlane()->Row(y);
    for (int x = 0; x < iw; ++x)
      a[x] = channelAlpha ? xorBits[stride * (ih - 1 - y) + 4 * x + 3]
             : (andBits[maskStride * (ih - 1 - y) + x / 8] & (0x80 >> (x % 8))) ? 0
                                                                                : 255;
  }
}

// Only entries whose data start inside the file and whose header gives positive sides take part.
// The widest area wins, then the greater depth, and on a full tie the first such entry.
void Decode(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  TByteReader in(path, data.data(), data.size(), "icon");
  const int reserved = in.U16LE(), type = in.U16LE(), count = in.U16LE();
  // Type 1 is an icon and type 2 a cursor; a file with no entries is rejected.
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) in.Fail("not an icon or cursor file");
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    // Each directory entry is 16 bytes: data size at offset 8 and data offset at 12.
    const uint8_t* d = in.Take(16);
    const uint32_t size = U32At(d + 8), offset = U32At(d + 12);
    // A bad entry is skipped rather than failing the whole file.
    if (offset >= data.size() || size == 0) continue;
    Entry e{data.data() + offset, std::min<size_t>(size, data.size() - offset), false, 0, 0, 0};
    if (Describe(e) && e.width > 0 && e.height > 0) entries.push_back(e);
  }
  if (entries.empty()) in.Fail("the icon holds no readable image");
  const Entry& best = *std::max_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const double areaA = double(a.width) * a.height, areaB = double(b.width) * b.height;
    return areaA != areaB ? areaA < areaB : a.bits < b.bits;
  });
  if (best.png)
    DecodePng(path, best, image);
  else
    DecodeDib(path, best, image);
}

// Shrinks an ie24RGB picture with alpha to w × h by averaging, colour weighted by alpha.
void Shrink(TIEBitmap& src, TIEBitmap& dst, int w, int h)
{
  const int sw = src.Width(), sh = src.Height();
  const bool alpha = src.HasAlpha();
  std::vector<double> acc(size_t(w) * 4 * h, 0.0), area(size_t(w) * h, 0.0);
  for (int y = 0; y < sh; ++y) {
    // Box filter. Each source pixel adds to target cell (y*h/sh, x*w/sw), so a width of 512 shrunk
    // to 256 sends x = 0 and 1 to column 0. Colour is summed weighted by alpha, alongside the
    // alpha total and the pixel count.
    const int ty = static_cast<int>(int64_t(y) * h / sh);
    std::vector<uint8_t> a(sw, 255);
    if (alpha) std::memcpy(a.data(), src.AlphaPlane()->Row(y), sw);
    const uint8_t* row = src.Row(y);
    for (int x = 0; x < sw; ++x) {
      const size_t t = size_t(ty) * w + static_cast<size_t>(int64_t(x) * w / sw);
      for (int c = 0; c < 3; ++c) acc[4 * t + c] += row[3 * x + c] * double(a[x]);
      acc[4 * t + 3] += a[x];
      area[t] += 1;
    }
  }
  dst.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = dst.Row(y);
    for (int x = 0; x < w; ++x) {
      const size_t t = size_t(y) * w + x;
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = acc[4 * t + 3] > 0 ? static_cast<uint8_t>(acc[4 * t + c] / acc[4 * t + 3] + 0.5) : 0;
    }
  }
  if (!alpha) return;
  for (int y = 0; y < h; ++y) {
    uint8_t* a = dst.AlphaPlane()->Row(y);
    for (int x = 0; x < w; ++x)
      a[x] = static_cast<uint8_t>(acc[4 * (size_t(y) * w + x) + 3] / area[size_t(y) * w + x] + 0.5);
  }
}

// Whether every alpha value is 0 or 255, so that the AND mask can hold it.
bool AlphaIsBinary(TIEBitmap& image)
{
  if (!image.HasAlpha()) return true;
  TIEBitmap& a = *image.AlphaPlane();
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t* r = a.Row(y);
    for (int x = 0; x < a.Width(); ++x)
      if (r[x] != 0 && r[x] != 255) return false;
  }
  return true;
}

// Writes a one-image ICO: shrink if needed, choose 1, 8 or 32 bits, then the directory, DIB
// header, palette, bottom-up rows and AND mask.
void Encode(const std::string& path, TIEBitmap& source)
{
  TIEBitmap keep, small;
  TIEBitmap* image = &source;
  TIEPixelKind kind = source.PixelKind();
  if (source.Width() > kMaxIconSide || source.Height() > kMaxIconSide) {
    // Example: 1024 x 512 gives a scale of 0.25 and an icon of 256 x 128.
    const double scale = std::min(double(kMaxIconSide) / source.Width(), double(kMaxIconSide) / source.Height());
    const int w = std::max(1, static_cast<int>(source.Width() * scale + 0.5));
    const int h = std::max(1, static_cast<int>(source.Height() * scale + 0.5));
    Shrink(PictureAs(source, ie24RGB, keep), small, w, h);
    image = &small;
    kind = ie24RGB;
  }
  if (kind == ie16g) kind = ie8g;
  // Alpha other than 0 and 255 cannot live in the mask alone, so such pictures, like every kind
  // besides ie1g, ie8p and ie8g, go out as 32-bit.
  if (!((kind == ie1g || kind == ie8p || kind == ie8g) && AlphaIsBinary(*image))) kind = ie24RGB;
  TIEBitmap converted;
  TIEBitmap& pic = PictureAs(*image, kind, converted);
  const int w = pic.Width(), h = pic.Height();
  const int bits = kind == ie1g ? 1 : kind == ie24RGB ? 32 : 8;
  const int colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  const uint32_t stride = (uint32_t(w) * bits + 31) / 32 * 4, maskStride = (uint32_t(w) + 31) / 32 * 4;
  const uint32_t dibSize = 40 + 4 * colours + (stride + maskStride) * h;

  TFileWriter out(path);
  // Reserved 0, type 1 (icon) and one entry.
  out.U16LE(0);
  out.U16LE(1);
  out.U16LE(1);
  out.U8(static_cast<uint8_t>(w == 256 ? 0 : w));
  out.U8(static_cast<uint8_t>(h == 256 ? 0 : h));
  // The directory colour count is 2 for 1-bit pictures and 0 for the others.
  out.U8(static_cast<uint8_t>(colours == 2 ? 2 : 0));
  out.U8(0);
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(bits));
  out.U32LE(dibSize);
  // The image starts at 22: the 6-byte header plus the one 16-byte entry.
  out.U32LE(22);

  out.U32LE(40);
  out.U32LE(static_cast<uint32_t>(w));
  // The doubled height counts the AND mask rows, as DecodeDib expects.
  out.U32LE(static_cast<uint32_t>(2 * h));
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(bits));
  out.U32LE(0);
  out.U32LE((stride + maskStride) * h);
  // Resolutions and the colour counts are left at zero.
  out.Write(std::vector<uint8_t>(16, 0));
  for (int i = 0; i < colours; ++i) {
    // ie8p pictures write their own palette; ie1g and ie8g write a grey ramp. Each entry ends with
    // a zero reserved byte.
    const uint8_t grey = static_cast<uint8_t>(bits == 1 ? 255 * i : i);
    const uint8_t* e = kind == ie8p ? pic.Palette() + 3 * i : nullptr;
    const uint8_t entry[4] = {e ? e[0] : grey, e ? e[1] : grey, e ? e[2] : grey, 0};
    out.Write(entry, 4);
  }
  const bool alpha = pic.HasAlpha();
  std::vector<uint8_t> line(stride);
  for (int y = h - 1; y >= 0; --y) {
    std::fill(line.begin(), line.end(), 0);
    const uint8_t* row = pic.Row(y);
    if (bits == 32) {
      for (int x = 0; x < w; ++x) {
        std::memcpy(&line[4 * size_t(x)], row + 3 * x, 3);
        // Opaque by default; an alpha plane overrides this just below.
        line[4 * size_t(x) + 3] = 255;
      }
      if (alpha) {
        const uint8_t* a = pic.AlphaPlane()->Row(y);
        for (int x = 0; x < w; ++x) line[4 * size_t(x) + 3] = a[x];
      }
    } else {
      // 1- and 8-bit rows are copied as packed bytes; the padding stays zero.
      std::memcpy(line.data(), row, (size_t(w) * bits + 7) / 8);
    }
    out.Write(line);
  }
  std::vector<uint8_t> mask(maskStride);
  for (int y = h - 1; y >= 0; --y) {
    std::fill(mask.begin(), mask.end(), 0);
    if (alpha) {
      const uint8_t* a = pic.AlphaPlane()->Row(y);
      for (int x = 0; x < w; ++x)
        if (a[x] < 128) mask[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.Write(mask);
  }
  out.Close();
}

const char* Sniff(const uint8_t* h, size_t n)
{
  // Returns null for a reserved word of 0 followed by type 1 or 2, and an error message otherwise.
  return n >= 4 && h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0 ? nullptr
                                                                                   : "not an icon or cursor file";
}

}  // namespace

const TIECodec& IcoCodec()
{
  static const TFunctionCodec codec(Decode, Encode, Sniff);
  return codec;
}

const TIECodec& CurCodec()
{
  // Cursors share the reader but have no writer.
  static const TFunctionCodec codec(Decode, nullptr, Sniff);
  return codec;
}
