// Page placement, page samples and their compression for the PostScript and PDF writers.
#include "PageImage.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ChannelSwap.h"
#include "CodecSupport.h"
#include "codecs/common/CodecIO.h"
#include "codecs/common/JpegMemory.h"

namespace {

// 36 points is half an inch on each side of the page.
constexpr double kMargin = 36;
constexpr int kDctQuality = 90;
// More distinct colours than this make a picture photographic.
constexpr size_t kPhotoColours = 4096;

// Counts distinct colours in 8-bit grey or RGB samples and returns as soon as there are more than
// kPhotoColours. A 1-bit picture never counts as photographic.
bool ManyColours(const TPageImage& im)
{
  if (im.bits == 1) return false;
  // One bit stands for every possible value. Grey needs 4 words (256 bits), and RGB needs 2^18
  // words (2^24 bits, 2 MiB).
  std::vector<uint64_t> seen(size_t(1) << (im.components == 1 ? 2 : 18), 0);  // one bit per 8/24-bit colour
  size_t count = 0;
  const size_t n = size_t(im.width) * im.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &im.samples[i * im.components];
    const uint32_t key = im.components == 1 ? p[0] : (uint32_t(p[0]) << 16) | (p[1] << 8) | p[2];
    // The high bits of the key pick the word and the low 6 bits pick the bit. Key 0x0000FF falls
    // in word 3, bit 63.
    uint64_t& word = seen[key >> 6];
    const uint64_t bit = uint64_t(1) << (key & 63);
    if (!(word & bit)) {
      word |= bit;
      if (++count > kPhotoColours) return true;
    }
  }
  return false;
}

}  // namespace

TPagePlacement PlacePicture(int width, int height)
{
  TPagePlacement p;
  // The picture is never enlarged. For 1000x500 pixels, (595-72)/1000 = 0.523 and (842-72)/500 =
  // 1.54, so the scale is 0.523 and the picture is placed at 523 by 261.5 points.
  const double scale = std::min({1.0, (p.pageWidth - 2 * kMargin) / width, (p.pageHeight - 2 * kMargin) / height});
  p.width = width * scale;
  p.height = height * scale;
  // Whole points when the picture keeps its size, so that its pixels meet the device grid.
  p.x = (p.pageWidth - p.width) / 2;
  p.y = (p.pageHeight - p.height) / 2;
  if (scale == 1.0) {
    p.x = std::floor(p.x);
    p.y = std::floor(p.y);
  }
  return p;
}

const char* TPageImage::ColourSpace() const
{
  return components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

TPageImage PreparePageImage(TIEBitmap& picture, bool blendAlphaOverWhite)
{
  TPageImage out;
  out.width = picture.Width();
  out.height = picture.Height();
  // Alpha is carried only when the picture has a plane and AlphaHasTransparency reports
  // transparency for it.
  const bool alpha = picture.HasAlpha() && AlphaHasTransparency(picture);
  TIEPixelKind kind = picture.PixelKind();
  // Grey kinds deeper than 8 bits drop to 8-bit grey. A 1-bit picture with alpha becomes 8-bit
  // grey so it can be blended. CMYK is blended only after conversion to RGB, because the blend
  // below treats 255 as white, and in CMYK 255 means full ink. Everything else becomes 24-bit RGB.
  if (kind == ie16g || kind == ie32f) kind = ie8g;
  if (kind == ie1g && alpha) kind = ie8g;
  if (kind == ieCMYK && alpha && blendAlphaOverWhite) kind = ie24RGB;
  if (kind != ie1g && kind != ie8g && kind != ieCMYK) kind = ie24RGB;
  TIEBitmap keep;
  TIEBitmap& image = PictureAs(picture, kind, keep);
  out.components = kind == ie24RGB ? 3 : kind == ieCMYK ? 4 : 1;
  out.bits = kind == ie1g ? 1 : 8;
  const size_t rowBytes = kind == ie1g ? (size_t(out.width) + 7) / 8 : size_t(out.width) * out.components;
  out.samples.resize(rowBytes * out.height);
  if (alpha) out.alpha.resize(size_t(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    uint8_t* d = &out.samples[rowBytes * y];
    const uint8_t* s = image.Row(y);
    if (kind == ie24RGB) {
      // PostScript and PDF expect red first.
      IESwapRedBlue(s, d, static_cast<size_t>(out.width));
    } else {
      std::memcpy(d, s, rowBytes);
    }
    // The alpha bytes come from the caller's picture plane, not from the converted image.
    if (alpha) std::memcpy(&out.alpha[size_t(out.width) * y], picture.AlphaPlane()->Row(y), out.width);
  }
  if (alpha && blendAlphaOverWhite) {
    for (size_t i = 0; i < out.alpha.size(); ++i)
      for (int c = 0; c < out.components; ++c) {
        uint8_t& v = out.samples[i * out.components + c];
        // Rounded blend over white. A black sample under alpha 128 gives (0 + 255*127 + 127) / 255
        // = 127.
        v = static_cast<uint8_t>((v * out.alpha[i] + 255 * (255 - out.alpha[i]) + 127) / 255);
      }
    // Cleared so the writers treat the blended picture as opaque.
    out.alpha.clear();
  }
  // CMYK is never marked photographic, so DctBytes only receives grey or RGB.
  out.photographic = out.components != 4 && ManyColours(out);
  return out;
}

std::vector<uint8_t> DeflateBytes(const std::vector<uint8_t>& data)
{
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  // deflateBound gives room for the whole compressed stream, so one Z_FINISH call is enough.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The buffer is trimmed to the bytes deflate actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

// Writes codes of a growing width, most significant bit first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
  void Put(uint32_t code, int bits)
  {
    // At most 7 bits wait in the accumulator between calls, so codes of up to 12 bits fit. Higher
    // bits left in m_acc are never read.
    m_acc = (m_acc << bits) | code;
    m_count += bits;
    while (m_count >= 8) {
      // Emits the top 8 of the pending bits.
      m_out.push_back(static_cast<uint8_t>(m_acc >> (m_count - 8)));
      m_count -= 8;
    }
  }
  void Flush()
  {
    // The last partial byte is padded with zero bits on the right.
    if (m_count > 0) m_out.push_back(static_cast<uint8_t>(m_acc << (8 - m_count)));
    m_count = 0;
  }

 private:
  std::vector<uint8_t>& m_out;
  uint64_t m_acc = 0;
  int m_count = 0;
};

}  // namespace

std::vector<uint8_t> LzwBytes(const std::vector<uint8_t>& data)
{
  // Code 256 clears the table, code 257 ends the data, new strings start at 258, and codes stop at
  // 12 bits.
  constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kMaxCode = 4095;
  // Open-addressed table of (prefix code, byte) → code; a generation number empties it at once.
  constexpr size_t kSlots = 1 << 14;
  // 16384 slots hold at most about 3840 entries between clears, so linear probing always reaches a
  // free slot.
  std::vector<uint32_t> keys(kSlots), codes(kSlots), gens(kSlots, 0);
  // gens starts at zero, so generation 1 begins with an empty table. Raising gen empties the table
  // without touching the arrays.
  uint32_t gen = 1;
  std::vector<uint8_t> out;
  out.reserve(data.size() / 2 + 16);
  BitWriter bits(out);
  int width = 9;
  uint32_t next = kFirst;
  bits.Put(kClear, width);
  if (data.empty()) {
    bits.Put(kEnd, width);
    bits.Flush();
    return out;
  }
  uint32_t prefix = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    // The key is a prefix code of up to 12 bits followed by the byte, which fits in 20 bits.
    const uint32_t key = (prefix << 8) | data[i];
    // Multiplicative hash in 32-bit arithmetic. The top 14 bits of the product pick the slot.
    size_t slot = (key * 2654435761u) >> 18;
    while (gens[slot] == gen && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
    if (gens[slot] == gen) {
      prefix = codes[slot];
      continue;
    }
    // The string is not in the table yet: the code of its longest known prefix is emitted, and the
    // extended string gets the next code.
    bits.Put(prefix, width);
    gens[slot] = gen;
    keys[slot] = key;
    codes[slot] = next++;
    // The decoder adds its entry one code later and widens one code early: the same moment.
    if (next > kMaxCode - 1) {
      bits.Put(kClear, width);
      width = 9;
      next = kFirst;
      ++gen;
    } else if (next > (1u << width) - 1) {
      ++width;
    }
    // The next string starts with the byte that could not be appended.
    prefix = data[i];
  }
  // After the last prefix, next is advanced as the decoder advances on reading it, so the end code
  // is written at the width the decoder then expects.
  bits.Put(prefix, width);
  ++next;
  if (next == kMaxCode - 1) {
    bits.Put(kClear, width);
    width = 9;
  } else if (next > (1u << width) - 1) {
    ++width;
  }
  bits.Put(kEnd, width);
  bits.Flush();
  return out;
}

std::vector<uint8_t> DctBytes(const TPageImage& image, const std::string& path)
{
  return EncodeJpegMemory(image.samples.data(), image.width, image.height, image.components, kDctQuality, path);
}

std::string Ascii85(const std::vector<uint8_t>& data)
{
  std::string out;
  // Reserves 5 characters for every 4 bytes, plus the line breaks and the end marker.
  out.reserve(data.size() * 5 / 4 + data.size() / 60 + 8);
  int column = 0;
  auto put = [&](char c) {
    out.push_back(c);
    if (++column == 76) {
      out.push_back('\n');
      column = 0;
    }
  };
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    uint32_t v = (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) | (uint32_t(data[i + 2]) << 8) | data[i + 3];
    // 'z' stands for a whole group of four zero bytes. It is never used for the trailing partial
    // group.
    if (v == 0) {
      put('z');
      continue;
    }
    char g[5];
    // Base-85 digits are written most significant first, offset from '!'. The value 1 gives
    // "!!!!\"".
    for (int k = 4; k >= 0; --k, v /= 85) g[k] = static_cast<char>('!' + v % 85);
    for (char c : g) put(c);
  }
  if (i < data.size()) {
    const size_t n = data.size() - i;
    uint32_t v = 0;
    // A trailing partial group is padded with zero bytes, and only n+1 digits are written. Two
    // bytes give three characters.
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? data[i + k] : 0);
    char g[5];
    for (int k = 4; k >= 0; --k, v /= 85) g[k] = static_cast<char>('!' + v % 85);
    for (size_t k = 0; k <= n; ++k) put(g[k]);
  }
  // Breaks the line when "~>" would otherwise push it past 76 characters.
  if (column > 74) out.push_back('\n');
  out += "~>\n";
  return out;
}
