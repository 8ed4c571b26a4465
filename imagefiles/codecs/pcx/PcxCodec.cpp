// PCX and DCX reading and writing.
#include "PcxCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/common/CodecIO.h"

namespace {

// Every PCX header takes these 128 bytes; the pixel data starts right after them.
constexpr size_t kHeaderSize = 128;
// A DCX file starts with this value as a little-endian 32-bit word, followed by its table of page
// offsets.
constexpr uint32_t kDcxMagic = 987654321;
// WriteDcx writes a table of this many 32-bit offsets; ReadDcx looks only at the first two.
constexpr int kDcxTableEntries = 1024;

// The 16 colours of the EGA default palette, red, green, blue.
constexpr uint8_t kEgaPalette[48] = {0,  0,   0,   0,   0,   170, 0,   170, 0,  0,   170, 170, 170, 0,   0,   170,
                                     0,  170, 170, 85,  0,   170, 170, 170, 85, 85,  85,  85,  85,  255, 85,  255,
                                     85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,  255, 255, 255};

// Holds the fields of the 128-byte header. colormap points into the reader's buffer, so it is
// valid only while that data lives.
struct PcxHeader {
  int version, encoding, bits, planes, bytesPerLine, paletteInfo;
  int width, height;
  const uint8_t* colormap;  // 48 bytes, red, green, blue
};

// Run-length decoder whose runs may continue from one row into the next, as some writers emit.
class RleSource {
 public:
  // When rle is false, Fill copies raw bytes and the run state is never used.
  RleSource(TByteReader& in, bool rle) : m_in(in), m_rle(rle) {}
  void Fill(uint8_t* out, size_t n)
  {
    if (!m_rle) {
      std::memcpy(out, m_in.Take(n), n);
      return;
    }
    size_t i = 0;
    while (i < n) {
      // A new code is read only once the previous run is used up, so a run left over at the end of
      // one row fills the start of the next.
      if (m_count == 0) {
        const uint8_t c = m_in.U8();
        // A byte with both top bits set is a count in its low six bits (0 to 63), followed by the
        // value; any other byte is a single literal. For example, C5 7F gives five bytes of 7F.
        if ((c & 0xC0) == 0xC0) {
          m_count = c & 0x3F;
          m_value = m_in.U8();
        } else {
          m_count = 1;
          m_value = c;
        }
      }
      // k is capped by both the run that is left and the room in out. A 40-byte run with 10 bytes
      // of room writes 10 bytes and keeps 30 for the next call.
      const size_t k = std::min<size_t>(m_count, n - i);
      std::memset(out + i, m_value, k);
      i += k;
      m_count -= static_cast<int>(k);
    }
  }

 private:
  TByteReader& m_in;
  bool m_rle;
  int m_count = 0;
  uint8_t m_value = 0;
};

PcxHeader ParseHeader(TByteReader& in)
{
  const uint8_t* h = in.Take(kHeaderSize);
  auto u16 = [h](int at) { return h[at] | (h[at + 1] << 8); };
  if (h[0] != 0x0A) in.Fail("not a PCX file");
  PcxHeader p{};
  p.version = h[1];
  p.encoding = h[2];
  p.bits = h[3];
  // The window is stored as inclusive corners (xmin at 4, ymin at 6, xmax at 8, ymax at 10), so
  // xmin 0 and xmax 639 give 640 pixels.
  p.width = u16(8) - u16(4) + 1;
  p.height = u16(10) - u16(6) + 1;
  p.colormap = h + 16;
  p.planes = h[65];
  p.bytesPerLine = u16(66);
  p.paletteInfo = u16(68);
  if (p.encoding > 1) in.Fail("unknown PCX encoding " + std::to_string(p.encoding));
  const bool known = (p.bits == 1 && p.planes >= 1 && p.planes <= 4) || (p.bits == 2 && p.planes == 1) ||
                     (p.bits == 4 && p.planes == 1) ||
                     (p.bits == 8 && (p.planes == 1 || p.planes == 3 || p.planes == 4));
  if (!known)
    in.Fail("unsupported PCX layout (" + std::to_string(p.bits) + " bits, " + std::to_string(p.planes) + " planes)");
  if (p.width <= 0 || p.height <= 0) in.Fail("the PCX picture has no pixels");
  // Each plane row must hold the width in bits, rounded up to bytes: 10 pixels at 1 bit need 2
  // bytes. Longer rows only carry padding.
  if (p.bytesPerLine < (int64_t(p.width) * p.bits + 7) / 8) in.Fail("PCX row length shorter than its width");
  return p;
}

// Decodes one PCX picture that starts at the reader's position.
void DecodePcx(TByteReader& in, TIEBitmap& image)
{
  // start is kept so that the trailing-palette test measures from this picture's header, not from
  // the reader's first byte.
  const size_t start = in.Pos();
  const PcxHeader h = ParseHeader(in);
  const size_t rowBytes = size_t(h.bytesPerLine) * h.planes;
  const uint64_t total = uint64_t(rowBytes) * h.height;
  // One RLE pair yields at most 63 bytes.
  const uint64_t needed = h.encoding ? (total + 62) / 63 * 2 : total;
  IECheckPictureSize(in.Path(), h.width, h.height, static_cast<int64_t>(needed), static_cast<int64_t>(in.Remaining()));

  // The 256-colour palette trails the data: a 12 marker and 768 bytes.
  const uint8_t* vgaPalette = nullptr;
  // The palette is looked for only in 8-bit single-plane data long enough to hold a header and a
  // palette, and it is read from the reader's last 769 bytes. Without the 12 marker, the picture
  // is read as grey.
  if (h.bits == 8 && h.planes == 1 && in.Size() - start >= kHeaderSize + 769) {
    const uint8_t* tail = in.Data() + in.Size() - 769;
    if (tail[0] == 12) vgaPalette = tail + 1;
  }

  TIEPixelKind kind = ie8p;
  if (h.bits == 1 && h.planes == 1) kind = ie1g;
  if (h.bits == 8 && h.planes == 1 && !vgaPalette) kind = ie8g;
  if (h.planes >= 3 && h.bits == 8) kind = ie24RGB;
  // If entry i of a trailing palette is (i, i, i) for all 256 entries, the palette is a grey ramp
  // and the picture becomes ie8g. This is the palette EncodePcx writes for grey.
  if (kind == ie8p && vgaPalette) {
    bool grey = true;
    for (int i = 0; i < 256 && grey; ++i)
      grey = vgaPalette[3 * i] == i && vgaPalette[3 * i + 1] == i && vgaPalette[3 * i + 2] == i;
    if (grey) kind = ie8g;
  }

  image.Allocate(h.width, h.height, kind);
  if (kind == ie8p) {
    uint8_t* pal = image.Palette();
    std::memset(pal, 0, 768);
    // Without a trailing palette, the count comes from the bits: 4 bits in one plane, or 1 bit in
    // four planes, gives 16 colours, and 2 bits give 4. All of them fit in the 48-byte header
    // colormap.
    const int colours = vgaPalette ? 256 : 1 << (h.bits * h.planes);
    bool blank = true;
    for (int i = 0; i < 48; ++i) blank = blank && h.colormap[i] == 0;
    // An all-zero header colormap, or version 3, selects the EGA colours instead.
    const uint8_t* src = vgaPalette ? vgaPalette : (blank || h.version == 3) ? kEgaPalette : h.colormap;
    for (int i = 0; i < colours; ++i) {
      // File entries are red, green, blue; the picture's palette is filled blue first.
      pal[3 * i] = src[3 * i + 2];
      pal[3 * i + 1] = src[3 * i + 1];
      pal[3 * i + 2] = src[3 * i];
    }
  }
  // In 8-bit files with four planes, the fourth plane is copied straight into the alpha plane.
  TIEBitmap* alpha = h.planes == 4 && h.bits == 8 ? image.AlphaPlane() : nullptr;

  RleSource source(in, h.encoding == 1);
  std::vector<uint8_t> line(rowBytes);
  for (int y = 0; y < h.height; ++y) {
    source.Fill(line.data(), rowBytes);
    const uint8_t* p0 = line.data();
    const int bpl = h.bytesPerLine;
    if (alpha) std::memcpy(alpha->Row(y), p0 + 3 * size_t(bpl), h.width);
    uint8_t* row = image.Row(y);
    if (kind == ie1g) {
      std::memcpy(row, p0, (h.width + 7) / 8);
    } else if (kind == ie24RGB) {
      for (int x = 0; x < h.width; ++x) {
        // Planes 0, 1 and 2 hold red, green and blue; the picture row stores each pixel as blue,
        // green, red.
        row[3 * x] = p0[2 * bpl + x];
        row[3 * x + 1] = p0[bpl + x];
        row[3 * x + 2] = p0[x];
      }
    } else if (h.bits == 8) {
      std::memcpy(row, p0, h.width);
    } else if (h.planes == 1) {
      // Packed pixels start at the high bits. With 2 bits, per is 4, and pixel 5 sits in byte 1 at
      // shift 4.
      const int per = 8 / h.bits, mask = (1 << h.bits) - 1;
      for (int x = 0; x < h.width; ++x)
        row[x] = static_cast<uint8_t>((p0[x / per] >> ((per - 1 - x % per) * h.bits)) & mask);
    } else {
      for (int x = 0; x < h.width; ++x) {
        int v = 0;
        // Bit x of plane p supplies bit p of the index, so four planes give indices 0 to 15.
        for (int p = 0; p < h.planes; ++p) v |= ((p0[p * bpl + x / 8] >> (7 - x % 8)) & 1) << p;
        row[x] = static_cast<uint8_t>(v);
      }
    }
  }
}

// Appends the run-length code of one plane row; a run never crosses the row.
void EncodeRow(const uint8_t* p, int n, std::vector<uint8_t>& out)
{
  int i = 0;
  while (i < n) {
    int run = 1;
    while (i + run < n && run < 63 && p[i + run] == p[i]) ++run;
    // A single byte is written bare unless both its top bits are set, because the reader would
    // take it for a count. So 05 05 05 C8 becomes C3 05 C1 C8.
    if (run > 1 || (p[i] & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(p[i]);
    i += run;
  }
}

void EncodePcx(TFileWriter& out, TIEBitmap& source)
{
  TIEBitmap keep;
  TIEPixelKind kind = source.PixelKind();
  // 16-bit grey and float pictures are written as 8-bit grey; any kind other than 1-bit, palette
  // or grey becomes 24-bit RGB.
  if (kind == ie16g || kind == ie32f) kind = ie8g;
  if (kind != ie1g && kind != ie8p && kind != ie8g) kind = ie24RGB;
  TIEBitmap& image = PictureAs(source, kind, keep);
  const int w = image.Width(), h = image.Height();
  if (w > 65535 || h > 65535)
    IEThrowFileError(out.Path(), "the picture is too large for PCX (at most 65535 pixels a side)");

  const int bits = kind == ie1g ? 1 : 8, planes = kind == ie24RGB ? 3 : 1;
  // Plane rows are rounded up to an even byte count: 3 pixels at 8 bits give 4 bytes, and 10
  // pixels at 1 bit give 2.
  const int bpl = ((w * bits + 7) / 8 + 1) & ~1;
  uint8_t hdr[kHeaderSize] = {};
  auto put16 = [&hdr](int at, int v) {
    hdr[at] = static_cast<uint8_t>(v);
    hdr[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  hdr[0] = 0x0A;
  // The header records version 5, RLE encoding and 72 dots per inch in both directions.
  hdr[1] = 5;
  hdr[2] = 1;
  hdr[3] = static_cast<uint8_t>(bits);
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, 72);
  put16(14, 72);
  // Colormap entry 1 starts at byte 19. Setting it to white, with entry 0 left at zero, gives
  // 1-bit pictures black and white.
  if (kind == ie1g) std::memset(hdr + 19, 255, 3);  // entry 0 black, entry 1 white
  hdr[65] = static_cast<uint8_t>(planes);
  put16(66, bpl);
  // Palette info 2 marks grey pictures; 1 marks all others.
  put16(68, kind == ie8g ? 2 : 1);
  out.Write(hdr, sizeof hdr);

  std::vector<uint8_t> plane(bpl), code;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.Row(y);
    code.clear();
    for (int p = 0; p < planes; ++p) {
      // Zeroing the plane first keeps the padding at the end of each plane row at zero.
      std::fill(plane.begin(), plane.end(), 0);
      if (kind == ie24RGB)
        for (int x = 0; x < w; ++x) plane[x] = row[3 * x + 2 - p];
      else
        std::memcpy(plane.data(), row, (w * bits + 7) / 8);
      // Each plane is encoded on its own, so no run crosses from one plane into the next.
      EncodeRow(plane.data(), bpl, code);
    }
    out.Write(code);
  }
  // Every 8-bit single-plane file gets the trailing 769-byte palette. It holds either the
  // picture's colours turned back to red first, or, for grey, a ramp whose entry i is (i, i, i).
  if (bits == 8 && planes == 1) {
    uint8_t pal[769];
    pal[0] = 12;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = kind == ie8p ? image.Palette() + 3 * i : nullptr;
      pal[1 + 3 * i] = e ? e[2] : static_cast<uint8_t>(i);
      pal[2 + 3 * i] = e ? e[1] : static_cast<uint8_t>(i);
      pal[3 + 3 * i] = e ? e[0] : static_cast<uint8_t>(i);
    }
    out.Write(pal, sizeof pal);
  }
}

void ReadPcx(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  TByteReader in(path, data.data(), data.size(), "PCX");
  DecodePcx(in, image);
}

void WritePcx(const std::string& path, TIEBitmap& image)
{
  TFileWriter out(path);
  EncodePcx(out, image);
  out.Close();
}

void ReadDcx(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  TByteReader in(path, data.data(), data.size(), "DCX");
  if (in.U32LE() != kDcxMagic) in.Fail("not a DCX file");
  const uint32_t first = in.U32LE();
  if (first == 0) in.Fail("the DCX file has no pages");
  const uint32_t second = in.U32LE();
  // The page ends where the next one starts, else at the end of the file.
  const uint64_t end = second > first && second <= data.size() ? second : data.size();
  if (first >= end) in.Fail("truncated DCX data");
  // The page gets its own reader over just its bytes, so the trailing-palette test looks at the
  // end of the page.
  TByteReader page(path, data.data() + first, static_cast<size_t>(end - first), "PCX");
  DecodePcx(page, image);
}

void WriteDcx(const std::string& path, TIEBitmap& image)
{
  TFileWriter out(path);
  out.U32LE(kDcxMagic);
  // The single page follows the magic and the 1024-entry table, at 4 + 4096 = 4100 bytes.
  out.U32LE(4 + 4 * kDcxTableEntries);
  // The remaining 1023 entries are zero. A zero second entry makes ReadDcx read the page to the
  // end of the file.
  const std::vector<uint8_t> rest(4 * (kDcxTableEntries - 1), 0);
  out.Write(rest);
  EncodePcx(out, image);
  out.Close();
}

const char* SniffPcx(const uint8_t* h, size_t n)
{
  // Only the first byte, 0x0A, is checked.
  return n >= 1 && h[0] == 0x0A ? nullptr : "not a PCX file";
}

const char* SniffDcx(const uint8_t* h, size_t n)
{
  return n >= 4 && uint32_t(h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24) == kDcxMagic ? nullptr
                                                                                               : "not a DCX file";
}

}  // namespace

const TIECodec& PcxCodec()
{
  static const TFunctionCodec codec(ReadPcx, WritePcx, SniffPcx);
  return codec;
}

const TIECodec& DcxCodec()
{
  // DCX's four-byte magic is reported as a strong signature; PCX uses the default.
  static const TFunctionCodec codec(ReadDcx, WriteDcx, SniffDcx, TIESignature::Strong);
  return codec;
}
