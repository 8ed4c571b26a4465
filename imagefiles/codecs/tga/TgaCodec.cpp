// TGA reading and writing.
#include "TgaCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/common/CodecIO.h"

namespace {

constexpr size_t kHeaderSize = 18;
// sizeof counts the terminating zero, so the compare in StatedAlpha and the footer write both
// cover 18 bytes.
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";

// kRle is OR'd onto a base kind, so types 9, 10 and 11 are the RLE forms of 1, 2 and 3.
enum : int { kColourMapped = 1, kTrueColour = 2, kGrey = 3, kRle = 8 };

// A 15/16/24/32-bit TGA colour as blue, green, red, alpha.
void Expand(const uint8_t* p, int bits, uint8_t* bgra)
{
  // 15- and 16-bit colours spread each 5-bit field to 8 bits: 31 gives (31<<3)|(31>>2) = 255, 0
  // gives 0; bit 15 alone sets alpha to 255 or 0.
  if (bits <= 16) {
    const int v = p[0] | (p[1] << 8);
    const int b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
    bgra[0] = static_cast<uint8_t>((b << 3) | (b >> 2));
    bgra[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
    bgra[2] = static_cast<uint8_t>((r << 3) | (r >> 2));
    bgra[3] = (v & 0x8000) ? 255 : 0;
  } else {
    bgra[0] = p[0];
    bgra[1] = p[1];
    bgra[2] = p[2];
    bgra[3] = bits == 32 ? p[3] : 255;
  }
}

// Pixel source that follows RLE packets across row ends, as TGA 1.0 files may.
class PixelSource {
 public:
  // bytes is the size of one stored pixel, 1 to 4, which fits m_value.
  PixelSource(TByteReader& in, bool rle, int bytes) : m_in(in), m_rle(rle), m_bytes(bytes) {}
  void Fill(uint8_t* out, int count)
  {
    if (!m_rle) {
      std::memcpy(out, m_in.Take(uint64_t(count) * m_bytes), size_t(count) * m_bytes);
      return;
    }
    while (count > 0) {
      // A new packet header is read only once the current packet is used up, so a packet may carry
      // over into the next Fill call, that is the next row.
      if (m_left == 0) {
        const uint8_t h = m_in.U8();
        // The low seven bits are the count minus one: 0x83 is four copies of one pixel, 0x03 is
        // four literal pixels.
        m_left = (h & 0x7F) + 1;
        m_repeat = h & 0x80;
        if (m_repeat) std::memcpy(m_value, m_in.Take(m_bytes), m_bytes);
      }
      const int n = std::min(m_left, count);
      if (m_repeat)
        for (int i = 0; i < n; ++i) std::memcpy(out + size_t(i) * m_bytes, m_value, m_bytes);
      else
        std::memcpy(out, m_in.Take(uint64_t(n) * m_bytes), size_t(n) * m_bytes);
      out += size_t(n) * m_bytes;
      count -= n;
      m_left -= n;
    }
  }

 private:
  TByteReader& m_in;
  bool m_rle;
  int m_bytes;
  // Pixels still owed by the current packet; zero means the next byte is a packet header.
  int m_left = 0;
  bool m_repeat = false;
  uint8_t m_value[4] = {};
};

// Alpha usage stated by a TGA 2.0 extension area: -1 unknown, 0 none, 1 straight, 2 premultiplied.
int StatedAlpha(const std::vector<uint8_t>& data)
{
  // The footer is the last 26 bytes: extension offset, developer offset, then the 18-byte
  // signature.
  if (data.size() < kHeaderSize + 26) return -1;
  const uint8_t* f = data.data() + data.size() - 26;
  if (std::memcmp(f + 8, kFooterSignature, sizeof kFooterSignature) != 0) return -1;
  const uint32_t ext = f[0] | (f[1] << 8) | (f[2] << 16) | (uint32_t(f[3]) << 24);
  // The extension area must end before the footer and hold at least 495 bytes, since its byte 494
  // is the attributes type.
  if (ext == 0 || ext > data.size() - 26 || data.size() - 26 - ext < 495) return -1;
  const uint8_t type = data[ext + 494];
  // Type 3 is straight alpha, 4 premultiplied, 0 to 2 no alpha, anything else unknown.
  return type == 3 ? 1 : type == 4 ? 2 : type <= 2 ? 0 : -1;
}

void Decode(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  TByteReader in(path, data.data(), data.size(), "TGA");
  const uint8_t* h = in.Take(kHeaderSize);
  // Header fields are little-endian.
  auto u16 = [h](int at) { return h[at] | (h[at + 1] << 8); };
  const int idLength = h[0], mapType = h[1], type = h[2];
  const int mapFirst = u16(3), mapLength = u16(5), mapBits = h[7];
  const int width = u16(12), height = u16(14), depth = h[16], descriptor = h[17];
  // For example type 10 gives base 2 (true colour) with rle set.
  const int base = type & ~kRle;
  const bool rle = type & kRle;
  // Only bits 0, 1 and 3 may be set in the type, and each base allows only its own depths.
  const bool known = (type & ~(kRle | 3)) == 0 && base != 0 &&
                     ((base == kColourMapped && mapType == 1 && (depth == 8 || depth == 16)) ||
                      (base == kTrueColour && (depth == 15 || depth == 16 || depth == 24 || depth == 32)) ||
                      (base == kGrey && (depth == 8 || depth == 16)));
  if (!known || mapType > 1) in.Fail("not a TGA file or an unsupported TGA kind");
  if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
    in.Fail("unsupported TGA colour map entry size " + std::to_string(mapBits));
  in.Skip(idLength);

  // Colour map as blue, green, red, alpha per pixel value.
  std::vector<uint8_t> map;
  if (mapType == 1) {
    // Entries take whole bytes: 15- and 16-bit entries take 2.
    const int entryBytes = (mapBits + 7) / 8;
    const uint8_t* m = in.Take(uint64_t(mapLength) * entryBytes);
    if (base == kColourMapped) {
      // The map is indexed directly by pixel value; slots below mapFirst stay zero.
      map.assign(size_t(mapFirst + mapLength) * 4, 0);
      for (int i = 0; i < mapLength; ++i) Expand(m + size_t(i) * entryBytes, mapBits, &map[size_t(mapFirst + i) * 4]);
      // 24-bit and 15-bit entries become opaque, the slots below mapFirst too; 16-bit entries keep
      // the alpha that Expand took from bit 15.
      if (mapBits != 32 && mapBits != 16)
        for (int i = 0; i < mapFirst + mapLength; ++i) map[size_t(i) * 4 + 3] = 255;
    }
  }

  const int bytes = (depth + 7) / 8;
  const uint64_t pixels = uint64_t(width) * height;
  // A lower bound on the data: RLE packs at most 128 pixels into 1+bytes bytes, so 256x256 24-bit
  // RLE needs at least 512*4 = 2048 bytes.
  const uint64_t needed = rle ? (pixels + 127) / 128 * (1 + bytes) : pixels * bytes;
  IECheckPictureSize(path, width, height, static_cast<int64_t>(needed), static_cast<int64_t>(in.Remaining()));

  // The descriptor's low nibble counts attribute bits; an extension area stating no alpha
  // overrides it.
  int alphaBits = descriptor & 0x0F;
  const int stated = StatedAlpha(data);
  if (stated == 0) alphaBits = 0;
  bool alpha = false;
  TIEPixelKind kind = ie24RGB;
  if (base == kGrey) {
    kind = ie8g;
    alpha = depth == 16;
  } else if (base == kTrueColour) {
    alpha = (depth == 32 || depth == 16) && alphaBits > 0;
  } else {
    // A palette picture only when indexes are 8-bit and the map fits 256 entries; otherwise
    // colours are expanded to RGB.
    kind = depth == 8 && mapFirst + mapLength <= 256 ? ie8p : ie24RGB;
    alpha = (mapBits == 32 || mapBits == 16) && alphaBits > 0;
  }

  image.Allocate(width, height, kind);
  if (kind == ie8p) {
    uint8_t* pal = image.Palette();
    std::memset(pal, 0, 768);
    // Each palette entry takes the map's blue, green, red bytes, the order the rows also use.
    for (size_t i = 0; i < map.size() / 4; ++i) std::memcpy(pal + 3 * i, &map[4 * i], 3);
  }
  TIEBitmap* alphaPlane = alpha ? image.AlphaPlane() : nullptr;
  // Descriptor bit 5 marks a top-down origin, bit 4 a right-to-left one.
  const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;

  PixelSource source(in, rle, bytes);
  std::vector<uint8_t> raw(size_t(width) * bytes), bgra(size_t(width) * 4);
  bool anyAlpha = false;
  for (int i = 0; i < height; ++i) {
    source.Fill(raw.data(), width);
    // Pixels are reversed in place, swapping whole pixel-sized chunks.
    if (rightToLeft)
      for (int a = 0, b = width - 1; a < b; ++a, --b)
        std::swap_ranges(&raw[size_t(a) * bytes], &raw[size_t(a + 1) * bytes], &raw[size_t(b) * bytes]);
    // Rows are stored bottom-up unless bit 5 is set, so row i lands at height-1-i.
    const int y = topDown ? i : height - 1 - i;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &raw[size_t(x) * bytes];
      uint8_t* o = &bgra[size_t(x) * 4];
      if (base == kGrey) {
        o[0] = o[1] = o[2] = p[0];
        o[3] = depth == 16 ? p[1] : 255;
      } else if (base == kTrueColour) {
        Expand(p, depth, o);
      } else {
        const size_t v = depth == 8 ? p[0] : size_t(p[0] | (p[1] << 8));
        // An index past the map becomes transparent black.
        if (4 * v + 4 <= map.size())
          std::memcpy(o, &map[4 * v], 4);
        else
          std::memset(o, 0, 4);
        // For palette pictures the index itself replaces blue, so the row copy below stores the
        // index.
        if (kind == ie8p) o[0] = p[0];
      }
    }
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* o = &bgra[size_t(x) * 4];
      // Grey and palette rows take byte 0; RGB rows take blue, green, red.
      if (kind == ie8g || kind == ie8p)
        row[x] = o[0];
      else
        std::memcpy(row + 3 * x, o, 3);
    }
    if (alphaPlane) {
      uint8_t* a = alphaPlane->Row(y);
      for (int x = 0; x < width; ++x) {
        a[x] = bgra[size_t(x) * 4 + 3];
        anyAlpha = anyAlpha || a[x] != 0;
      }
    }
  }
  // Only colour pictures get this cleanup; 16-bit grey keeps its alpha as stored.
  if (alphaPlane && base != kGrey) {
    // Many writers leave the attribute bits of 32-bit pictures set and every alpha at 0.
    if (!anyAlpha && stated != 1 && stated != 2)
      image.RemoveAlpha();
    else if (stated == 2) {
      // Premultiplied colours are divided back by alpha, rounded and capped at 255: a stored 64
      // with alpha 128 becomes (16320+64)/128 = 128; alpha 0 gives black.
      for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> a(alphaPlane->Row(y), alphaPlane->Row(y) + width);
        uint8_t* row = image.Row(y);
        // Only ie24RGB rows are changed; palette entries keep their stored values.
        for (int x = 0; x < width && kind == ie24RGB; ++x)
          for (int c = 0; c < 3; ++c)
            row[3 * x + c] = a[x] ? static_cast<uint8_t>(std::min(255, (row[3 * x + c] * 255 + a[x] / 2) / a[x])) : 0;
      }
    }
  }
}

// Appends the RLE packets of one row of pixels of n bytes each.
void EncodeRow(const uint8_t* p, int width, int n, std::vector<uint8_t>& out)
{
  // Compares whole pixels of n bytes.
  auto same = [p, n](int a, int b) { return std::memcmp(p + size_t(a) * n, p + size_t(b) * n, n) == 0; };
  int x = 0;
  while (x < width) {
    int run = 1;
    while (x + run < width && run < 128 && same(x, x + run)) ++run;
    // Two or more equal pixels form a repeat packet: header 0x80|(run-1), then one pixel.
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), p + size_t(x) * n, p + size_t(x + 1) * n);
      x += run;
      continue;
    }
    // A literal stops before a pair of equal pixels so that pair can start a run: A B C C gives a
    // literal of A B, then a run of two C.
    int lit = 1;
    while (x + lit < width && lit < 128 && !(x + lit + 1 < width && same(x + lit, x + lit + 1))) ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), p + size_t(x) * n, p + size_t(x + lit) * n);
    x += lit;
  }
}

void Encode(const std::string& path, TIEBitmap& source)
{
  const bool alpha = source.HasAlpha();
  TIEPixelKind kind = source.PixelKind();
  // 1-bit, 16-bit grey and float pictures are written as 8-bit grey.
  if (kind == ie1g || kind == ie16g || kind == ie32f) kind = ie8g;
  // Grey with alpha is legal TGA, yet common readers drop its alpha: 32-bit serves everyone.
  if ((kind == ie8p || kind == ie8g) && alpha) kind = ie24RGB;
  // Everything else is written as 24-bit colour.
  if (kind != ie8p && kind != ie8g) kind = ie24RGB;
  TIEBitmap keep;
  // The picture is converted into keep when needed; image refers to source or keep.
  TIEBitmap& image = PictureAs(source, kind, keep);
  const int w = image.Width(), h = image.Height();
  if (w > 65535 || h > 65535) IEThrowFileError(path, "the picture is too large for TGA (at most 65535 pixels a side)");

  // With alpha each pixel is blue, green, red, alpha.
  const int bytes = kind == ie24RGB ? (alpha ? 4 : 3) : 1;
  uint8_t hdr[kHeaderSize] = {};
  hdr[1] = kind == ie8p ? 1 : 0;
  hdr[2] = static_cast<uint8_t>(kRle | (kind == ie8p ? kColourMapped : kind == ie8g ? kGrey : kTrueColour));
  if (kind == ie8p) {
    // Map length 256 stored little-endian in bytes 5 and 6; the first entry stays 0.
    hdr[6] = 1;  // 256 entries
    // 24-bit entries, so the 768-byte palette is written as is.
    hdr[7] = 24;
  }
  hdr[12] = static_cast<uint8_t>(w);
  hdr[13] = static_cast<uint8_t>(w >> 8);
  hdr[14] = static_cast<uint8_t>(h);
  hdr[15] = static_cast<uint8_t>(h >> 8);
  hdr[16] = static_cast<uint8_t>(bytes * 8);
  // Eight attribute bits; bit 5 stays clear, marking the bottom-up order the loop below writes in.
  hdr[17] = alpha ? 8 : 0;
  TFileWriter out(path);
  out.Write(hdr, sizeof hdr);
  if (kind == ie8p) out.Write(image.Palette(), 768);

  std::vector<uint8_t> pixels(size_t(w) * bytes), code;
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[size_t(x) * bytes];
      if (kind == ie24RGB)
        std::memcpy(p, row + 3 * x, 3);
      else
        p[0] = row[x];
    }
    if (alpha) {
      const uint8_t* a = image.AlphaPlane()->Row(y);
      // Alpha goes into each pixel's last byte.
      for (int x = 0; x < w; ++x) pixels[size_t(x) * bytes + bytes - 1] = a[x];
    }
    code.clear();
    EncodeRow(pixels.data(), w, bytes, code);
    out.Write(code);
  }
  // Zero extension and developer offsets, then the signature, make the 26-byte footer; StatedAlpha
  // reads such a file's alpha usage as unknown.
  out.Write(std::vector<uint8_t>(8, 0));
  out.Write(kFooterSignature, sizeof kFooterSignature);
  out.Close();
}

// TGA has no signature: the header's colour-map type, image type and depth must make sense.
const char* Sniff(const uint8_t* h, size_t n)
{
  // Only header bytes are judged: colour-map type at most 1, a known image type and a known depth.
  if (n < 18) return "not a TGA file";
  const int type = h[2], bpp = h[16];
  // Types 1, 2, 3 and their RLE forms; Decode later also checks that the depth suits the kind.
  const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool knownDepth = bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
  return h[1] <= 1 && knownType && knownDepth ? nullptr : "not a TGA file or an unsupported TGA kind";
}

}  // namespace

const TIECodec& TgaCodec()
{
  // One shared codec made from this file's Decode, Encode and Sniff.
  static const TFunctionCodec codec(Decode, Encode, Sniff);
  return codec;
}
