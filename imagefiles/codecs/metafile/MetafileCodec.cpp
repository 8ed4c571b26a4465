// WMF and EMF record parsing; the drawing itself is the GDI engine's.
#include "MetafileCodec.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "FormatTable.h"
#include "codecs/common/CodecIO.h"
#include "codecs/metafile/GdiPlayer.h"

namespace {

// Longest raster side in pixels; RasterSize scales larger pictures down to it, keeping their
// aspect ratio.
constexpr int kMaxSide = 4096;
// Pixels per inch of the raster; metafile sizes given in inches or millimetres are converted at
// this resolution.
constexpr double kScreenDpi = 96;
// 64 << 20 is 67,108,864 pixels; DibImage rejects any bitmap whose width times height exceeds it
// before allocating anything.
constexpr int64_t kMaxDibPixels = 64 << 20;

// The raster size for a frame of w × h pixels at 96 dpi, within the cap, at least 1 × 1.
QSize RasterSize(double w, double h)
{
  // Negative sizes come from frames whose corners are stored in reverse order; only the magnitude
  // matters for the raster.
  w = std::fabs(w);
  h = std::fabs(h);
  // The 1.0 inside max keeps the divisor from being zero, and min caps the factor at 1, so
  // pictures are never enlarged. Example: 8192 × 2048 gives scale 0.5 and a 4096 × 1024 raster.
  const double scale = std::min(1.0, kMaxSide / std::max({w, h, 1.0}));
  // Rounding can give 0 for tiny frames (0.3 pixels rounds to 0); the clamp raises that to 1.
  return QSize(std::clamp(static_cast<int>(std::lround(w * scale)), 1, kMaxSide),
               std::clamp(static_cast<int>(std::lround(h * scale)), 1, kMaxSide));
}

// A bitmap given as a DIB: info header (BITMAPCOREHEADER or BITMAPINFOHEADER and later), colour
// table, pixels. Null when it is malformed, too large or uses palette indices.
QImage DibImage(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, int usage)
{
  // Only usage 0 (colours in the table are RGB values) is handled, and 12 bytes is the smallest
  // header, so anything else yields a null image.
  if (usage != 0 || infoSize < 12) return {};
  // Little-endian readers over the info block; the caller guarantees infoSize bytes, and the
  // headerSize checks below keep every later offset within them.
  auto u32 = [info](size_t at) {
    return uint32_t(info[at]) | (info[at + 1] << 8) | (info[at + 2] << 16) | (uint32_t(info[at + 3]) << 24);
  };
  auto u16 = [info](size_t at) { return uint32_t(info[at]) | (info[at + 1] << 8); };
  const uint32_t headerSize = u32(0);
  // A 12-byte header has 16-bit width, height and bit count and no compression or colour-count
  // fields; every other header size is read with the 40-byte layout.
  const bool core = headerSize == 12;
  if (!core && (headerSize < 40 || headerSize > infoSize)) return {};
  // Core sizes are unsigned; longer headers store signed 32-bit sizes, where a negative height
  // marks rows stored top-down.
  const int64_t w = core ? u16(4) : static_cast<int32_t>(u32(4));
  const int64_t h = core ? u16(6) : static_cast<int32_t>(u32(8));
  const uint32_t bitCount = core ? u16(10) : u16(14), compression = core ? 0 : u32(16);
  const uint32_t used = core ? 0 : u32(32);
  // w and |h| are both below 2^31, so their product fits in int64 and is compared against the
  // pixel cap without overflow.
  if (w <= 0 || h == 0 || h == INT32_MIN || w * std::llabs(h) > kMaxDibPixels) return {};
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return {};
  // Paletted images have at most 2^bitCount entries, with a used count of 0 meaning all of them
  // (4-bit, used 0 → 16; used 20 → 16). Deeper images keep an optional table of up to 256 entries.
  size_t colours =
      bitCount <= 8 ? (used && used <= (1u << bitCount) ? used : (1u << bitCount)) : (used <= 256 ? used : 0);
  size_t tableBytes = colours * (core ? 3 : 4);
  // Bitfield compression with a 40-byte header stores three 4-byte colour masks after the header,
  // counted as part of the table.
  if (compression == 3 && headerSize == 40) tableBytes += 12;
  if (headerSize + tableBytes > infoSize) return {};
  // Rows are padded to 4 bytes: a 3-pixel 24-bit row is (72 + 31) / 32 = 3 words, 12 bytes.
  const size_t stride = size_t((w * bitCount + 31) / 32) * 4;
  // The pixel size can be checked only for uncompressed and bitfield data; run-length data varies
  // in length and is left to the BMP reader.
  if ((compression == 0 || compression == 3) && stride * size_t(std::llabs(h)) > bitsSize) return {};
  if (compression > 3) return {};

  // Uncompressed 32-bit data is copied here row by row instead of going through the BMP reader.
  if (bitCount == 32 && compression == 0) {
    // 32-bit pixels may carry alpha (premultiplied, as AlphaBlend wants); BMP readers drop it.
    QImage image(static_cast<int>(w), static_cast<int>(std::llabs(h)), QImage::Format_ARGB32_Premultiplied);
    bool anyAlpha = false;
    for (int y = 0; y < image.height(); ++y) {
      // Bottom-up data (positive h) stores the last row first, so output row y reads source row
      // height − 1 − y.
      const uint8_t* s = bits + stride * size_t(h > 0 ? image.height() - 1 - y : y);
      std::memcpy(image.scanLine(y), s, size_t(w) * 4);
      // The scan stops testing once any non-zero alpha byte is found; the copies carry on for
      // every row.
      for (int x = 0; x < w && !anyAlpha; ++x) anyAlpha = s[4 * x + 3] != 0;
    }
    // A bitmap whose alpha bytes are all zero is taken as opaque, so it does not vanish when
    // drawn.
    if (!anyAlpha) {
      QImage opaque = image.convertToFormat(QImage::Format_RGB32);
      return opaque;
    }
    return image;
  }
  // A BMP file in memory: a 14-byte file header, then the info block, colour table and pixels.
  // Bytes the code does not set stay zero from the vector's construction.
  std::vector<uint8_t> file(14 + headerSize + tableBytes + bitsSize);
  file[0] = 'B';
  file[1] = 'M';
  // The file's total size goes at offset 2 and the offset of the pixel data at offset 10.
  const uint32_t total = static_cast<uint32_t>(file.size()),
                 offset = static_cast<uint32_t>(14 + headerSize + tableBytes);
  std::memcpy(&file[2], &total, 4);
  std::memcpy(&file[10], &offset, 4);
  std::memcpy(&file[14], info, headerSize + tableBytes);
  std::memcpy(&file[offset], bits, bitsSize);
  // QImage::fromData returns a null image when the BMP reader rejects the data, which matches this
  // function's null-on-failure rule.
  return QImage::fromData(file.data(), static_cast<int>(file.size()), "BMP");
}

// The size of a packed DIB's header and colour table (0 when the header is unreadable).
size_t PackedInfoSize(const uint8_t* dib, size_t size)
{
  // Unlike DibImage, this reads only the header fields needed to find where the pixels start.
  if (size < 12) return 0;
  const uint32_t headerSize = dib[0] | (dib[1] << 8) | (dib[2] << 16) | (uint32_t(dib[3]) << 24);
  if (headerSize == 12) {
    const int bits = dib[10] | (dib[11] << 8);
    // Core tables hold 3-byte entries, 2^bits of them: an 8-bit core DIB has 12 + 768 = 780 bytes
    // before its pixels. Deeper core DIBs have no table.
    return 12 + (bits <= 8 ? size_t(3) << bits : 0);
  }
  // The 40-byte header's fields at offsets 14, 16 and 32 must lie inside the data before they are
  // read.
  if (headerSize < 40 || size < 40 || headerSize > size) return 0;
  const int bits = dib[14] | (dib[15] << 8);
  const uint32_t compression = dib[16] | (dib[17] << 8) | (dib[18] << 16) | (uint32_t(dib[19]) << 24);
  const uint32_t used = dib[32] | (dib[33] << 8) | (dib[34] << 16) | (uint32_t(dib[35]) << 24);
  // Same colour-count rule as DibImage, so both agree on where the pixel data begins.
  size_t colours = bits <= 8 ? (used && used <= (1u << bits) ? used : (1u << bits)) : (used <= 256 ? used : 0);
  return headerSize + colours * 4 + (compression == 3 && headerSize == 40 ? 12 : 0);
}

QImage PackedDib(const uint8_t* dib, size_t size, int usage)
{
  // A packed DIB stores header, table and pixels back to back, so the info size is also the pixel
  // offset.
  const size_t info = PackedInfoSize(dib, size);
  // The size test rejects headers whose stated colour table runs past the end of the data.
  if (info == 0 || info > size) return {};
  return DibImage(dib, info, dib + info, size - info, usage);
}

// The source rectangle of a DIB blit in top-down pixels: DIB y runs up from the bottom row.
QRectF DibSource(const QImage& image, double x, double y, double w, double h, bool bottomUp)
{
  // DIB source y counts from the bottom row. Example: height 100, y 10, h 20 gives top 100 − 10 −
  // 20 = 70 in top-down pixels.
  return QRectF(x, bottomUp ? image.height() - y - h : y, w, h);
}

// Windows-1252, the usual code page of metafile text, for bytes 0x80..0x9F.
QString Ansi(const uint8_t* s, size_t n, int charset)
{
  static const char16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // Reading stops at the first zero byte or after n bytes, whichever comes first.
  QString out;
  for (size_t i = 0; i < n && s[i]; ++i) {
    const uint8_t c = s[i];
    // Only charset 0 goes through the table; every other byte, and every byte under another
    // charset, becomes the code point of equal value. Each call in this file passes 0.
    out += QChar(charset == 0 && c >= 0x80 && c < 0xA0 ? k1252[c - 0x80] : char16_t(c));
  }
  return out;
}

// ---- WMF ---------------------------------------------------------------------------------

struct WmfParams {
  // WMF parameters are 16-bit little-endian words, read in order from the record's parameter
  // reader.
  TByteReader& in;
  // Words are signed, so coordinates such as 0xFFFF read as −1.
  double S() { return static_cast<int16_t>(in.U16LE()); }
  QPointF YX()
  {
    // WMF stores points as y then x; y is read in its own statement so the two reads happen in a
    // fixed order.
    const double y = S();
    return QPointF(S(), y);
  }
  // A rectangle stored bottom, right, top, left.
  QRectF Rect()
  {
    // The four edges are read in stored order into separate constants before the rectangle is
    // built, so their order is fixed.
    const double b = S(), r = S(), t = S(), l = S();
    return QRectF(QPointF(l, t), QPointF(r, b));
  }
  QPolygonF Points(int n)
  {
    QPolygonF p;
    p.reserve(n);
    for (int i = 0; i < n; ++i) {
      // Points here are x then y, the reverse of YX; splitting the reads keeps x first, since the
      // order in which function arguments are evaluated is unspecified.
      const double x = S();
      p.append(QPointF(x, S()));
    }
    return p;
  }
};

// Reads a font record's fields in stored order; the skipped words lie between escapement and
// weight and between charset and the face name.
TGdiFont WmfFont(TByteReader& in)
{
  TGdiFont f;
  f.height = static_cast<int16_t>(in.U16LE());
  f.width = static_cast<int16_t>(in.U16LE());
  f.escapement = static_cast<int16_t>(in.U16LE());
  in.Skip(2);
  f.weight = static_cast<int16_t>(in.U16LE());
  f.italic = in.U8();
  f.underline = in.U8();
  f.strikeOut = in.U8();
  f.charset = in.U8();
  in.Skip(4);
  // The face name takes up to 32 bytes and ends at its first zero byte, as Ansi stops there.
  const size_t n = std::min<size_t>(32, in.Remaining());
  f.face = Ansi(in.Take(n), n, 0);
  return f;
}

// Reads one record's parameters and calls the matching player method; function codes not listed
// are skipped. Reading order must follow the stored layout, since every value advances the reader.
void PlayWmfRecord(TGdiPlayer& g, int function, TByteReader& in)
{
  // p shares the reader with the direct U16LE/U32LE calls, so mixed reads stay in stored order.
  WmfParams p{in};
  switch (function) {
    case 0x0201:
      g.SetBkColor(gdi::Colour(in.U32LE()));
      break;
    case 0x0102:
      g.SetBkMode(in.U16LE());
      break;
    case 0x0103:
      g.SetMapMode(in.U16LE());
      break;
    case 0x0106:
      g.SetPolyFillMode(in.U16LE());
      break;
    case 0x0209:
      g.SetTextColor(gdi::Colour(in.U32LE()));
      break;
    case 0x012E:
      g.SetTextAlign(in.U16LE());
      break;
    case 0x020B: {
      const QPointF o = p.YX();
      g.SetWindowOrg(o.x(), o.y());
      break;
    }
    case 0x020C: {
      const QPointF e = p.YX();
      g.SetWindowExt(e.x(), e.y());
      break;
    }
    case 0x020D: {
      const QPointF o = p.YX();
      g.SetViewportOrg(o.x(), o.y());
      break;
    }
    case 0x020E: {
      const QPointF e = p.YX();
      g.SetViewportExt(e.x(), e.y());
      break;
    }
    case 0x020F: {
      const QPointF d = p.YX();
      g.OffsetWindowOrg(d.x(), d.y());
      break;
    }
    case 0x0211: {
      const QPointF d = p.YX();
      g.OffsetViewportOrg(d.x(), d.y());
      break;
    }
    case 0x0410:
    case 0x0412: {
      // Scale parameters are stored in reverse, y denominator first and x numerator last, and are
      // reordered for the call.
      const double yd = p.S(), yn = p.S(), xd = p.S(), xn = p.S();
      if (function == 0x0410)
        g.ScaleWindowExt(xn, xd, yn, yd);
      else
        g.ScaleViewportExt(xn, xd, yn, yd);
      break;
    }
    case 0x0213:
      g.LineTo(p.YX());
      break;
    case 0x0214:
      g.MoveTo(p.YX());
      break;
    case 0x0415:
      g.ExcludeClipRect(p.Rect());
      break;
    case 0x0416:
      g.IntersectClipRect(p.Rect());
      break;
    case 0x0817:
    case 0x081A:
    case 0x0830: {
      // The end point is stored before the start point, and both come before the bounding box.
      const QPointF end = p.YX(), start = p.YX();
      const QRectF box = p.Rect();
      g.Arc(box, start, end, function == 0x0817 ? gdi::kArc : function == 0x081A ? gdi::kPie : gdi::kChord);
      break;
    }
    case 0x0418:
      g.Ellipse(p.Rect());
      break;
    case 0x041B:
      g.Rectangle(p.Rect());
      break;
    case 0x061C: {
      // Corner height and width come before the rectangle.
      const double h = p.S(), w = p.S();
      g.RoundRect(p.Rect(), QSizeF(w, h));
      break;
    }
    case 0x061D: {
      // Raster operation, then height and width, then the top-left corner as y, x.
      const uint32_t rop = in.U32LE();
      const double h = p.S(), w = p.S();
      const QPointF at = p.YX();
      g.PatBlt(QRectF(at, QSizeF(w, h)), rop);
      break;
    }
    case 0x001E:
      g.SaveDC();
      break;
    case 0x0127:
      // The level is signed: negative values count back from the latest save.
      g.RestoreDC(static_cast<int16_t>(in.U16LE()));
      break;
    case 0x041F: {
      const QColor c = gdi::Colour(in.U32LE());
      g.SetPixel(p.YX(), c);
      break;
    }
    case 0x0521: {
      const int n = in.U16LE();
      // The string is padded to an even length, and the position follows the padding. Example: n =
      // 5 takes 6 bytes.
      const uint8_t* s = in.Take(n + (n & 1));
      const QPointF at = p.YX();
      g.Text(at, Ansi(s, n, 0), {}, 0, nullptr);
      break;
    }
    case 0x0A32: {
      const QPointF at = p.YX();
      const int n = in.U16LE(), options = in.U16LE();
      QRectF rect;
      // The clipping rectangle is present only when one of these two option bits is set; otherwise
      // the string follows the counts directly.
      const bool hasRect = options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED);
      if (hasRect) {
        const double l = p.S(), t = p.S(), r = p.S(), b = p.S();
        rect = QRectF(QPointF(l, t), QPointF(r, b));
      }
      const uint8_t* s = in.Take(n + (n & 1));
      std::vector<double> dx;
      // Character spacings are optional; they are read only when at least one word per character
      // remains.
      if (in.Remaining() >= size_t(2 * n))
        for (int i = 0; i < n; ++i) dx.push_back(p.S());
      g.Text(at, Ansi(s, n, 0), dx, options, hasRect ? &rect : nullptr);
      break;
    }
    case 0x0324:
    case 0x0325: {
      const int n = in.U16LE();
      const QPolygonF points = p.Points(n);
      if (function == 0x0324)
        g.Polygon(points);
      else
        g.Polyline(points);
      break;
    }
    case 0x0538: {
      const int polys = in.U16LE();
      // All polygon counts come first, then every polygon's points in the same order.
      std::vector<int> counts(polys);
      for (int& c : counts) c = in.U16LE();
      std::vector<QPolygonF> polygons;
      for (int c : counts) polygons.push_back(p.Points(c));
      g.PolyPolygon(polygons);
      break;
    }
    case 0x012D:
      g.SelectObject(in.U16LE());
      break;
    case 0x01F0:
      g.DeleteObject(in.U16LE());
      break;
    case 0x02FA: {
      TGdiPen pen;
      pen.style = in.U16LE();
      pen.width = static_cast<int16_t>(in.U16LE());
      in.Skip(2);
      pen.color = gdi::Colour(in.U32LE());
      // WMF object records carry no slot number; each new object takes the lowest empty slot.
      g.SetObject(g.LowestFreeSlot(), pen);
      break;
    }
    case 0x02FC: {
      TGdiBrush brush;
      brush.style = in.U16LE();
      brush.color = gdi::Colour(in.U32LE());
      brush.hatch = in.U16LE();
      // Styles above 2 become 0, so style 3 (a pattern) is set only by the pattern record below.
      if (brush.style > 2) brush.style = 0;
      g.SetObject(g.LowestFreeSlot(), brush);
      break;
    }
    case 0x02FB:
      g.SetObject(g.LowestFreeSlot(), WmfFont(in));
      break;
    case 0x0142: {
      in.Skip(2);
      const int usage = in.U16LE();
      const size_t n = in.Remaining();
      // A pattern brush keeps its DIB as the pattern; the grey colour is what the struct holds
      // beside the image.
      TGdiBrush brush{3, Qt::gray, 0, PackedDib(in.Take(n), n, usage)};
      g.SetObject(g.LowestFreeSlot(), brush);
      break;
    }
    case 0x00F7:
    case 0x01F9:
    case 0x06FF:
      // These objects are not drawn with but still occupy a slot, so the slots handed out to later
      // objects stay in step with the file. One of the three gets a grey brush; the others a
      // placeholder.
      g.SetObject(g.LowestFreeSlot(),
                  function == 0x01F9 ? TGdiObject(TGdiBrush{0, Qt::gray, 0, {}}) : TGdiPlaceholder{});
      break;
    case 0x0940:
    case 0x0B41:
    case 0x0F43: {
      // DIBBITBLT, DIBSTRETCHBLT and STRETCHDIB: raster operation, source and destination, DIB.
      const uint32_t rop = in.U32LE();
      // Only the stretch-DIB record stores a colour-usage word; the other two are taken as usage
      // 0.
      const int usage = function == 0x0F43 ? in.U16LE() : 0;
      const bool stretch = function != 0x0940;
      double sh = 0, sw = 0;
      if (stretch) {
        sh = p.S();
        sw = p.S();
      }
      const double sy = p.S(), sx = p.S();
      // Without a bitmap the record is (function >> 8) words long, one of them reserved, and
      // fills with the brush.
      const bool withoutBitmap = function != 0x0F43 && in.Size() == size_t(function >> 8) * 2;
      if (withoutBitmap) in.Skip(2);
      const double dh = p.S(), dw = p.S();
      const QPointF at = p.YX();
      // A non-stretching blit copies a source region the same size as the destination.
      if (!stretch) {
        sw = dw;
        sh = dh;
      }
      if (withoutBitmap) {
        g.PatBlt(QRectF(at, QSizeF(dw, dh)), rop);
        break;
      }
      const size_t n = in.Remaining();
      const uint8_t* dib = in.Take(n);
      const QImage image = PackedDib(dib, n, usage);
      // Core headers are always bottom-up; for longer headers the top bit of the height's high
      // byte marks top-down rows.
      const bool bottomUp = n >= 12 && !(PackedInfoSize(dib, n) >= 40 && dib[11] & 0x80);
      g.StretchImage(QRectF(at, QSizeF(dw, dh)), image, DibSource(image, sx, sy, sw, sh, bottomUp), rop);
      break;
    }
    default:
      break;  // palettes, regions, escapes and the rest: not drawn
  }
}

QImage PlayWmf(const std::string& path, const std::vector<uint8_t>& data)
{
  // in fails through TByteReader::Fail for an unreadable header; a file that has no end record or
  // has a broken record length also ends in Fail.
  TByteReader in(path, data.data(), data.size(), "WMF");
  QRectF frame;
  double unitsPerInch = 0;
  // A file at least 22 bytes long that starts with this key has the placeable header, with the
  // picture box and its units per inch.
  if (data.size() >= 22 && in.U32LE() == 0x9AC6CDD7u) {
    in.Skip(2);
    const double l = in.S16LE(), t = in.S16LE(), r = in.S16LE(), b = in.S16LE();
    unitsPerInch = in.U16LE();
    // The remaining six bytes of the 22-byte placeable header are not used.
    in.Skip(6);
    frame = QRectF(QPointF(l, t), QPointF(r, b));
  } else {
    // Without the placeable header, the metafile header starts at byte 0.
    in.Seek(0);
  }
  const size_t headerAt = in.Pos();
  // The metafile header is 9 words (18 bytes); only the type, the header length and the object
  // count are used.
  const int type = in.U16LE(), headerWords = in.U16LE();
  in.Skip(6);
  const int objects = in.U16LE();
  in.Skip(6);
  if ((type != 1 && type != 2) || headerWords != 9) in.Fail("not a Windows metafile");
  const size_t firstRecord = headerAt + 18;

  // A frame of zero width or height is as unusable as no frame.
  if (frame.isNull() || frame.width() == 0 || frame.height() == 0) {
    // Without the placeable header the first window origin and extent give the frame.
    QPointF org(0, 0), ext(0, 0);
    bool haveExt = false, haveOrg = false;
    // The scan stops once both have been seen, at the end of the data, or at an end or malformed
    // record.
    for (size_t at = firstRecord; at + 6 <= data.size() && !(haveExt && haveOrg);) {
      TByteReader r(path, data.data() + at, data.size() - at, "WMF");
      const uint32_t words = r.U32LE();
      const int function = r.U16LE();
      // A record shorter than 3 words or longer than the remaining data ends the scan rather than
      // failing.
      if (words < 3 || words > (data.size() - at) / 2 || function == 0) break;
      if ((function == 0x020B || function == 0x020C) && words >= 5) {
        // The extent is stored y then x, like YX; only the first 4 parameter bytes are read.
        const double y = r.S16LE(), x = r.S16LE();
        (function == 0x020B ? org : ext) = QPointF(x, y);
        (function == 0x020B ? haveOrg : haveExt) = true;
      }
      at += size_t(words) * 2;
    }
    if (!haveExt || ext.x() == 0 || ext.y() == 0) in.Fail("the metafile states no picture size");
    frame = QRectF(org, QSizeF(ext.x(), ext.y()));
  }
  // Placeable frames are in file units per inch: 2880 units at 1440 per inch give 2880 × 96 / 1440
  // = 192 pixels.
  const double scale = unitsPerInch > 0 ? kScreenDpi / unitsPerInch : 1.0;
  const QSize size = RasterSize(frame.width() * scale, frame.height() * scale);
  // The frame is passed as the device rectangle, so the player maps the frame's units onto the
  // whole raster.
  TGdiPlayer g(size.width(), size.height(), frame, objects, unitsPerInch > 0 ? unitsPerInch / 25.4 : kScreenDpi / 25.4);
  // The player maps the file's window onto the frame, as programs that place a metafile do.
  g.SetMapMode(gdi::MM_ANISOTROPIC);
  // Setting window and viewport both to the frame makes logical and device units equal until a
  // record changes them.
  g.SetWindowOrg(frame.left(), frame.top());
  g.SetWindowExt(frame.width(), frame.height());
  g.SetViewportOrg(frame.left(), frame.top());
  g.SetViewportExt(frame.width(), frame.height());

  in.Seek(firstRecord);
  for (;;) {
    if (in.Remaining() == 0) in.Fail("truncated WMF data (no end record)");
    const size_t at = in.Pos();
    const uint32_t words = in.U32LE();
    const int function = in.U16LE();
    // A length counts 16-bit words from the record's start, so it may not exceed the bytes left
    // divided by two.
    if (words < 3 || words > (data.size() - at) / 2)
      in.Fail("truncated or corrupt WMF record at offset " + std::to_string(at));
    if (function == 0) break;
    // Each record gets its own reader limited to its parameter bytes.
    TByteReader params(path, data.data() + at + 6, size_t(words) * 2 - 6, "WMF record");
    PlayWmfRecord(g, function, params);
    // The budget is checked after every record, so a costly file stops after the record that
    // crossed the limit.
    if (g.OverBudget()) in.Fail("the drawing is too costly to play");
    // Seeking by the stated length skips any parameters the record handler did not read.
    in.Seek(at + size_t(words) * 2);
  }
  return g.Finish();
}

// ---- EMF ---------------------------------------------------------------------------------

QPointF PointL(TByteReader& in)
{
  // x and y are read in separate statements to keep the stored order.
  const double x = in.S32LE();
  return QPointF(x, in.S32LE());
}

QRectF RectL(TByteReader& in)
{
  // EMF rectangles store left, top, right, bottom; the two corners are read in that order.
  const QPointF a = PointL(in), b = PointL(in);
  return QRectF(a, b);
}

QPolygonF EmfPoints(TByteReader& in, uint32_t n, bool small)
{
  // The count is checked against the bytes left before reserving, so a huge count fails instead of
  // allocating. Example: 3 small points need 12 bytes.
  if (uint64_t(n) * (small ? 4 : 8) > in.Remaining()) in.Fail("EMF point count larger than its record");
  QPolygonF p;
  p.reserve(static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    if (small) {
      const double x = in.S16LE();
      p.append(QPointF(x, in.S16LE()));
    } else {
      p.append(PointL(in));
    }
  }
  return p;
}

// Reinterprets the four little-endian bytes as an IEEE float.
float Float(TByteReader& in)
{
  const uint32_t v = in.U32LE();
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

QTransform XForm(TByteReader& in)
{
  // The six floats are stored in QTransform's argument order: m11, m12, m21, m22, dx, dy.
  const double m11 = Float(in), m12 = Float(in), m21 = Float(in), m22 = Float(in), dx = Float(in), dy = Float(in);
  return QTransform(m11, m12, m21, m22, dx, dy);
}

// A DIB inside an EMF record, by its offsets from the record's start.
QImage RecordDib(TByteReader& record, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits, int usage,
                 bool& bottomUp)
{
  // Offsets are measured from the start of the record, including its type and size, which the
  // record reader covers.
  const size_t size = record.Size();
  // 64-bit sums keep a large offset plus size from wrapping around and passing the check.
  if (uint64_t(offBmi) + cbBmi > size || uint64_t(offBits) + cbBits > size)
    record.Fail("EMF bitmap outside its record");
  const uint8_t* bmi = record.Data() + offBmi;
  // Same rule as for WMF DIBs: only headers of 40 bytes or more can mark top-down rows, through
  // the height's sign.
  bottomUp = !(cbBmi >= 12 && bmi[0] >= 40 && (bmi[11] & 0x80));
  return DibImage(bmi, cbBmi, record.Data() + offBits, cbBits, usage);
}

void PlayEmfRecord(TGdiPlayer& g, uint32_t type, TByteReader& in)
{
  // Indices with the top bit set name stock objects; as slots they become −1, which the player
  // ignores.
  auto slot = [&](uint32_t index) { return index < 0x80000000u ? static_cast<int>(index) : -1; };
  switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89: {
      // Skips the 16-byte bounds rectangle that starts these records.
      in.Skip(16);
      const uint32_t n = in.U32LE();
      const bool small = type >= 85;
      const QPolygonF points = EmfPoints(in, n, small);
      // The 16-bit types 85–89 are 83 above their 32-bit twins 2–6: 87 − 83 = 4 is Polyline. Types
      // 6 and 89 reach the default.
      switch (small ? type - 83 : type) {
        case 2:
          g.PolyBezier(points, false);
          break;
        case 3:
          g.Polygon(points);
          break;
        case 4:
          g.Polyline(points);
          break;
        case 5:
          g.PolyBezier(points, true);
          break;
        default:
          g.PolylineTo(points);
      }
      break;
    }
    case 7:
    case 8:
    case 90:
    case 91: {
      in.Skip(16);
      const uint32_t polys = in.U32LE(), total = in.U32LE();
      // The counts array is checked against the record before it is allocated.
      if (uint64_t(polys) * 4 > in.Remaining()) in.Fail("EMF polygon count larger than its record");
      std::vector<uint32_t> counts(polys);
      uint64_t sum = 0;
      for (uint32_t& c : counts) sum += (c = in.U32LE());
      // The sum is kept in 64 bits, so counts cannot wrap around to match total.
      if (sum != total) in.Fail("EMF point counts do not add up");
      const bool small = type >= 90;
      std::vector<QPolygonF> polygons;
      for (uint32_t c : counts) polygons.push_back(EmfPoints(in, c, small));
      // Types 8 and 91 draw filled polygons; 7 and 90 open polylines.
      if (type == 8 || type == 91)
        g.PolyPolygon(polygons);
      else
        g.PolyPolyline(polygons);
      break;
    }
    case 9:
    case 10:
    case 11:
    case 12: {
      const QPointF v = PointL(in);
      if (type == 9) g.SetWindowExt(v.x(), v.y());
      if (type == 10) g.SetWindowOrg(v.x(), v.y());
      if (type == 11) g.SetViewportExt(v.x(), v.y());
      if (type == 12) g.SetViewportOrg(v.x(), v.y());
      break;
    }
    case 15: {
      const QPointF at = PointL(in);
      g.SetPixel(at, gdi::Colour(in.U32LE()));
      break;
    }
    case 17:
      g.SetMapMode(static_cast<int>(in.U32LE()));
      break;
    case 18:
      g.SetBkMode(static_cast<int>(in.U32LE()));
      break;
    case 19:
      g.SetPolyFillMode(static_cast<int>(in.U32LE()));
      break;
    case 22:
      g.SetTextAlign(static_cast<int>(in.U32LE()));
      break;
    case 24:
      g.SetTextColor(gdi::Colour(in.U32LE()));
      break;
    case 25:
      g.SetBkColor(gdi::Colour(in.U32LE()));
      break;
    case 27:
      g.MoveTo(PointL(in));
      break;
    case 29:
      g.ExcludeClipRect(RectL(in));
      break;
    case 30:
      g.IntersectClipRect(RectL(in));
      break;
    case 31:
    case 32: {
      // Numerators and denominators alternate here, x pair first, unlike the WMF order.
      const double xn = in.S32LE(), xd = in.S32LE(), yn = in.S32LE(), yd = in.S32LE();
      // Type 31 scales the viewport and 32 the window.
      if (type == 31)
        g.ScaleViewportExt(xn, xd, yn, yd);
      else
        g.ScaleWindowExt(xn, xd, yn, yd);
      break;
    }
    case 33:
      g.SaveDC();
      break;
    case 34:
      g.RestoreDC(in.S32LE());
      break;
    case 35:
      g.SetWorldTransform(XForm(in));
      break;
    case 36: {
      const QTransform t = XForm(in);
      g.ModifyWorldTransform(t, static_cast<int>(in.U32LE()));
      break;
    }
    case 37: {
      const uint32_t index = in.U32LE();
      if (index & 0x80000000u)
        g.SelectStockObject(static_cast<int>(index & 0x7FFFFFFF));
      else
        g.SelectObject(static_cast<int>(index));
      break;
    }
    case 38: {
      const int at = slot(in.U32LE());
      TGdiPen pen;
      pen.style = static_cast<int>(in.U32LE());
      // The width is the x of a stored point; the y that follows is skipped.
      pen.width = in.S32LE();
      in.Skip(4);
      pen.color = gdi::Colour(in.U32LE());
      g.SetObject(at, pen);
      break;
    }
    case 39: {
      const int at = slot(in.U32LE());
      TGdiBrush brush;
      brush.style = static_cast<int>(in.U32LE());
      brush.color = gdi::Colour(in.U32LE());
      brush.hatch = static_cast<int>(in.U32LE());
      if (brush.style > 2) brush.style = 0;
      g.SetObject(at, brush);
      break;
    }
    case 40:
      g.DeleteObject(slot(in.U32LE()));
      break;
    case 42:
      g.Ellipse(RectL(in));
      break;
    case 43:
      g.Rectangle(RectL(in));
      break;
    case 44: {
      const QRectF r = RectL(in);
      const QPointF corner = PointL(in);
      // The corner size is stored as a point.
      g.RoundRect(r, QSizeF(corner.x(), corner.y()));
      break;
    }
    case 45:
    case 46:
    case 47:
    case 55: {
      const QRectF box = RectL(in);
      const QPointF start = PointL(in), end = PointL(in);
      // The four arc records share one layout: box, then start, then end.
      g.Arc(box, start, end, type == 45 ? gdi::kArc : type == 46 ? gdi::kChord : type == 47 ? gdi::kPie : gdi::kArcTo);
      break;
    }
    case 49:
      g.SetObject(slot(in.U32LE()), TGdiPlaceholder{});
      break;
    case 54:
      g.LineTo(PointL(in));
      break;
    case 57:
      g.SetArcDirection(static_cast<int>(in.U32LE()));
      break;
    case 59:
      g.BeginPath();
      break;
    case 60:
      g.EndPath();
      break;
    case 61:
      g.CloseFigure();
      break;
    case 62:
      g.FillPath();
      break;
    case 63:
      g.StrokeAndFillPath();
      break;
    case 64:
      g.StrokePath();
      break;
    case 67:
      g.SelectClipPath(static_cast<int>(in.U32LE()));
      break;
    case 68:
      g.AbortPath();
      break;
    case 75: {
      const uint32_t bytes = in.U32LE(), mode = in.U32LE();
      // An empty region with the copy mode removes clipping; with other modes it changes nothing.
      if (bytes == 0) {
        if (mode == gdi::RGN_COPY) g.ResetClip();
        break;
      }
      // Take may fail on its own; rgn is limited to the region's bytes, so its reads stay inside
      // them.
      TByteReader rgn(in.Path(), in.Take(bytes), bytes, "EMF region");
      // After the 8 skipped bytes comes the rectangle count; the 20 skipped after it hold a size
      // and the bounds.
      rgn.Skip(8);
      const uint32_t count = rgn.U32LE();
      rgn.Skip(20);
      // Each rectangle is 16 bytes; the count is checked before the loop.
      if (uint64_t(count) * 16 > rgn.Remaining()) rgn.Fail("EMF region count larger than its record");
      QPainterPath region;
      for (uint32_t i = 0; i < count; ++i) region.addRect(RectL(rgn));
      // Region rectangles are in device units, so they are mapped straight to raster pixels, not
      // through the logical transforms.
      g.SelectClipRegion(g.DeviceToRaster().map(region), static_cast<int>(mode));
      break;
    }
    case 76:
    case 77:
    case 114: {
      // BITBLT, STRETCHBLT, ALPHABLEND.
      in.Skip(16);
      const double x = in.S32LE(), y = in.S32LE(), w = in.S32LE(), h = in.S32LE();
      const uint32_t rop = in.U32LE();
      const double sx = in.S32LE(), sy = in.S32LE();
      // Skips the source transform (24 bytes) and the background colour (4 bytes).
      in.Skip(24 + 4);
      const int usage = static_cast<int>(in.U32LE());
      const uint32_t offBmi = in.U32LE(), cbBmi = in.U32LE(), offBits = in.U32LE(), cbBits = in.U32LE();
      double sw = w, sh = h;
      // Bit blits take the destination size as the source size; the stretching and blending
      // records store their own.
      if (type != 76) {
        sw = in.S32LE();
        sh = in.S32LE();
      }
      // A record with no bitmap only fills the destination by its raster operation.
      if (cbBmi == 0) {
        g.PatBlt(QRectF(x, y, w, h), rop);
        break;
      }
      bool bottomUp = true;
      const QImage image = RecordDib(in, offBmi, cbBmi, offBits, cbBits, usage, bottomUp);
      // For the blending record the rop field holds blend parameters, and its third byte is the
      // constant alpha: 0x00800000 gives 128 / 255 ≈ 0.5.
      const double opacity = type == 114 ? ((rop >> 16) & 0xFF) / 255.0 : 1.0;
      g.StretchImage(QRectF(x, y, w, h), image, QRectF(sx, sy, sw, sh), type == 114 ? 0x00CC0020 : rop, opacity);
      break;
    }
    case 80:
    case 81: {
      // SETDIBITSTODEVICE, STRETCHDIBITS.
      in.Skip(16);
      // Destination position, then source position and size; the destination size is read later
      // only for the stretching record.
      const double x = in.S32LE(), y = in.S32LE(), sx = in.S32LE(), sy = in.S32LE(), sw = in.S32LE(), sh = in.S32LE();
      const uint32_t offBmi = in.U32LE(), cbBmi = in.U32LE(), offBits = in.U32LE(), cbBits = in.U32LE();
      const int usage = static_cast<int>(in.U32LE());
      // The default raster operation applies to the record that stores none.
      uint32_t rop = 0x00CC0020;
      // Without its own destination size, the image is drawn at its source size.
      double w = sw, h = sh;
      if (type == 81) {
        rop = in.U32LE();
        w = in.S32LE();
        h = in.S32LE();
      }
      bool bottomUp = true;
      const QImage image = RecordDib(in, offBmi, cbBmi, offBits, cbBits, usage, bottomUp);
      g.StretchImage(QRectF(x, y, w, h), image, DibSource(image, sx, sy, sw, sh, bottomUp), rop);
      break;
    }
    case 82: {
      const int at = slot(in.U32LE());
      TGdiFont f;
      // Font fields follow the LOGFONT layout, 32-bit values for sizes and weight.
      f.height = in.S32LE();
      f.width = in.S32LE();
      f.escapement = in.S32LE();
      in.Skip(4);
      f.weight = in.S32LE();
      f.italic = in.U8();
      f.underline = in.U8();
      f.strikeOut = in.U8();
      f.charset = in.U8();
      in.Skip(4);
      // The face name is 32 UTF-16 units (64 bytes) and ends at the first zero unit.
      const uint8_t* face = in.Take(64);
      for (int i = 0; i < 32 && (face[2 * i] || face[2 * i + 1]); ++i)
        f.face += QChar(char16_t(face[2 * i] | (face[2 * i + 1] << 8)));
      g.SetObject(at, f);
      break;
    }
    case 83:
    case 84: {
      // Skips the bounds, the graphics mode and the two float scales.
      in.Skip(16 + 4 + 8);
      const QPointF at = PointL(in);
      // The string offset and dx offset are from the start of the record.
      const uint32_t n = in.U32LE(), offString = in.U32LE(), options = in.U32LE();
      const QRectF rect = RectL(in);
      const uint32_t offDx = in.U32LE();
      const size_t unit = type == 84 ? 2 : 1;
      // 64-bit arithmetic so that a large count cannot wrap the bound.
      if (uint64_t(offString) + uint64_t(n) * unit > in.Size()) in.Fail("EMF text outside its record");
      const uint8_t* s = in.Data() + offString;
      QString text;
      if (type == 84)
        for (uint32_t i = 0; i < n; ++i) text += QChar(char16_t(s[2 * i] | (s[2 * i + 1] << 8)));
      else
        text = Ansi(s, n, 0);
      std::vector<double> dx;
      // Spacings are used only when all n of them lie inside the record; otherwise the text is
      // drawn without them.
      if (offDx && uint64_t(offDx) + uint64_t(n) * 4 <= in.Size())
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* d = in.Data() + offDx + 4 * i;
          dx.push_back(static_cast<int32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24)));
        }
      g.Text(at, text, dx, static_cast<int>(options), &rect);
      break;
    }
    case 93:
    case 94: {
      const int at = slot(in.U32LE());
      const int usage = static_cast<int>(in.U32LE());
      const uint32_t offBmi = in.U32LE(), cbBmi = in.U32LE(), offBits = in.U32LE(), cbBits = in.U32LE();
      bool bottomUp = true;
      // Pattern brushes take their DIB from the record; the bottom-up flag is computed but not
      // used here.
      g.SetObject(at, TGdiBrush{3, Qt::gray, 0, RecordDib(in, offBmi, cbBmi, offBits, cbBits, usage, bottomUp)});
      break;
    }
    case 95: {
      const int at = slot(in.U32LE());
      // Skips the bitmap offset and size fields of the extended pen.
      in.Skip(16);
      TGdiPen pen;
      pen.style = static_cast<int>(in.U32LE());
      pen.width = in.U32LE();
      in.Skip(4);
      pen.color = gdi::Colour(in.U32LE());
      // Cosmetic pens (type bits 0) are one pixel wide whatever their width says.
      if ((pen.style & 0x000F0000) == 0) pen.width = 0;
      g.SetObject(at, pen);
      break;
    }
    default:
      break;  // palettes, comments, colour management and the rest: not drawn
  }
}

QImage PlayEmf(const std::string& path, const std::vector<uint8_t>& data)
{
  TByteReader in(path, data.data(), data.size(), "EMF");
  // The header is itself record type 1; its size tells where the first drawing record starts.
  const uint32_t type = in.U32LE(), headerSize = in.U32LE();
  const QRectF bounds = RectL(in), frame = RectL(in);
  const uint32_t signature = in.U32LE();
  // headerSize must be at least 88 bytes, fit in the file and be a multiple of 4, since records
  // are 4-byte aligned.
  if (type != 1 || signature != 0x464D4520u || headerSize < 88 || headerSize > data.size() || headerSize % 4)
    in.Fail("not an enhanced metafile");
  // Skips version, file size and record count; after handles come reserved bytes, description
  // fields and palette count.
  in.Skip(12);
  const int handles = in.U16LE();
  in.Skip(14);
  // Reference device size in pixels and in millimetres; their ratio is pixels per millimetre, with
  // 96 dpi as the fallback for zero or negative values.
  const double devX = in.S32LE(), devY = in.S32LE(), mmX = in.S32LE(), mmY = in.S32LE();
  const double pxPerMmX = devX > 0 && mmX > 0 ? devX / mmX : kScreenDpi / 25.4;
  const double pxPerMmY = devY > 0 && mmY > 0 ? devY / mmY : kScreenDpi / 25.4;

  // The frame is in hundredths of a millimetre, both edges included.
  QRectF device;
  QSize size;
  if (frame.width() > 0 && frame.height() > 0) {
    // The frame is in hundredths of a millimetre and both edges are included, hence the + 1:
    // 0..2539 spans 2540 units, 25.4 mm.
    device = QRectF(frame.left() * pxPerMmX / 100, frame.top() * pxPerMmY / 100, (frame.width() + 1) * pxPerMmX / 100,
                    (frame.height() + 1) * pxPerMmY / 100);
    // The raster is sized at 96 dpi from physical size: 2540 units are one inch, 96 pixels.
    size = RasterSize((frame.width() + 1) / 2540.0 * kScreenDpi, (frame.height() + 1) / 2540.0 * kScreenDpi);
  } else if (bounds.width() >= 0 && bounds.height() >= 0) {
    // Bounds are in device pixels and inclusive too, so a 0..99 box is 100 pixels wide.
    device = QRectF(bounds.left(), bounds.top(), bounds.width() + 1, bounds.height() + 1);
    size = RasterSize(device.width(), device.height());
  } else {
    in.Fail("the metafile states no picture size");
  }
  // Only the horizontal resolution is passed to the player.
  TGdiPlayer g(size.width(), size.height(), device, handles, pxPerMmX);

  in.Seek(headerSize);
  for (;;) {
    if (in.Remaining() == 0) in.Fail("truncated EMF data (no end record)");
    const size_t at = in.Pos();
    const uint32_t recordType = in.U32LE(), recordSize = in.U32LE();
    // Sizes must be 4-byte aligned, at least the 8-byte record header, and inside the file.
    if (recordSize < 8 || recordSize % 4 || recordSize > data.size() - at)
      in.Fail("truncated or corrupt EMF record at offset " + std::to_string(at));
    // Type 14 ends the file.
    if (recordType == 14) break;
    // The record reader covers the whole record so that offsets in its fields, which count from
    // its start, can be used directly.
    TByteReader record(path, data.data() + at, recordSize, "EMF record");
    record.Skip(8);
    PlayEmfRecord(g, recordType, record);
    if (g.OverBudget()) in.Fail("the drawing is too costly to play");
    in.Seek(at + recordSize);
  }
  return g.Finish();
}

// The raster as ie24RGB with its alpha plane (none when fully opaque).
void ToPicture(const QImage& raster, TIEBitmap& image)
{
  // Conversion yields straight, not premultiplied, colour values, which the byte copies below rely
  // on.
  const QImage argb = raster.convertToFormat(QImage::Format_ARGB32);
  const int w = argb.width(), h = argb.height();
  image.Allocate(w, h, ie24RGB);
  bool transparent = false;
  for (int y = 0; y < h; ++y) {
    const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* row = image.Row(y);
    for (int x = 0; x < w; ++x) {
      // The target row is stored blue, green, red.
      row[3 * x] = static_cast<uint8_t>(qBlue(s[x]));
      row[3 * x + 1] = static_cast<uint8_t>(qGreen(s[x]));
      row[3 * x + 2] = static_cast<uint8_t>(qRed(s[x]));
      transparent = transparent || qAlpha(s[x]) != 255;
    }
  }
  // The alpha plane is filled only when some pixel is not fully opaque.
  if (!transparent) return;
  for (int y = 0; y < h; ++y) {
    const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* a = image.AlphaPlane()->Row(y);
    for (int x = 0; x < w; ++x) a[x] = static_cast<uint8_t>(qAlpha(s[x]));
  }
}

void ReadWmf(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  ToPicture(PlayWmf(path, data), image);
}

void ReadEmf(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  ToPicture(PlayEmf(path, data), image);
}

}  // namespace

const TIECodec& WmfCodec()
{
  // A function-local static, built on first use; the writer is null, so this codec only reads.
  static const TFunctionCodec codec(ReadWmf, nullptr, IESniffWmf);
  return codec;
}

const TIECodec& EmfCodec()
{
  // EMF has a fixed header signature, so its sniffer is given the strong signature level.
  static const TFunctionCodec codec(ReadEmf, nullptr, IESniffEmf, TIESignature::Strong);
  return codec;
}

namespace {

// The table's metafile rows read through these codecs once this part is linked in.
const bool kInstalled = [] {
  // Runs during static initialisation, before main, and registers both codecs under their format
  // names.
  IEInstallGuiCodec("WMF", WmfCodec());
  IEInstallGuiCodec("EMF", EmfCodec());
  return true;
}();

}  // namespace
