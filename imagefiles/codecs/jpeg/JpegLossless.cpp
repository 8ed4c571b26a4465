// Saving a JPEG from its source's coefficients: only the MCUs that hold changed pixels are coded
// again. libjpeg reports errors by longjmp: each function that calls setjmp keeps its C++
// objects in a state struct made before setjmp, and the functions it calls between setjmp and
// its last libjpeg call keep no objects that need destroying.
#include "JpegLossless.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "CodecSupport.h"
#include "IEConvert.h"
#include "JpegSupport.h"

namespace {

// More scans than any real progressive file has.
constexpr int kMaxScans = 1000;

void StoredToUpright(int o, int w, int h, int sx, int sy, int& ux, int& uy)
{
  switch (o) {
    case 2:
      ux = w - 1 - sx, uy = sy;
      break;
    case 3:
      ux = w - 1 - sx, uy = h - 1 - sy;
      break;
    case 4:
      ux = sx, uy = h - 1 - sy;
      break;
    case 5:
      ux = sy, uy = sx;
      break;
    case 6:
      ux = h - 1 - sy, uy = sx;
      break;
    case 7:
      ux = h - 1 - sy, uy = w - 1 - sx;
      break;
    case 8:
      ux = sy, uy = w - 1 - sx;
      break;
    default:
      ux = sx, uy = sy;
      break;
  }
}

void UprightToStored(int o, int w, int h, int ux, int uy, int& sx, int& sy)
{
  switch (o) {
    case 2:
      sx = w - 1 - ux, sy = uy;
      break;
    case 3:
      sx = w - 1 - ux, sy = h - 1 - uy;
      break;
    case 4:
      sx = ux, sy = h - 1 - uy;
      break;
    case 5:
      sx = uy, sy = ux;
      break;
    case 6:
      sx = uy, sy = h - 1 - ux;
      break;
    case 7:
      sx = w - 1 - uy, sy = h - 1 - ux;
      break;
    case 8:
      sx = w - 1 - uy, sy = ux;
      break;
    default:
      sx = ux, sy = uy;
      break;
  }
}

// The upright pixels that the stored rectangle r covers.
TIERect UprightRect(const TIERect& r, int storedW, int storedH, int o)
{
  int ax, ay, bx, by;
  StoredToUpright(o, storedW, storedH, r.X1, r.Y1, ax, ay);
  StoredToUpright(o, storedW, storedH, r.X2 - 1, r.Y2 - 1, bx, by);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

// Where an EXIF block (from "Exif\0\0" on) keeps its JPEG thumbnail.
struct ExifThumbnail {
  size_t offset = 0, length = 0;  // in the block
  size_t lengthField = 0;         // where the length tag's value is, in the block
  size_t offsetField = 0;         // where the offset tag's value is, in the block
  bool lengthIsLong = true, offsetIsLong = true;
  bool little = true;
};

bool FindExifThumbnail(const std::vector<uint8_t>& block, ExifThumbnail& t)
{
  if (block.size() < 14 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return false;
  const uint8_t* tiff = block.data() + 6;
  const size_t n = block.size() - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) return false;
  const size_t ifd0 = u32(4);
  if (ifd0 + 2 > n) return false;
  const size_t next = ifd0 + 2 + 12 * size_t(u16(ifd0));
  if (next + 4 > n) return false;
  const size_t ifd1 = u32(next);
  if (ifd1 == 0 || ifd1 + 2 > n) return false;
  const size_t count = u16(ifd1);
  if (ifd1 + 2 + 12 * count > n) return false;
  bool haveOffset = false, haveLength = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = ifd1 + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2);
    if ((type != 3 && type != 4) || u32(e + 4) != 1) continue;
    const uint32_t value = type == 4 ? u32(e + 8) : u16(e + 8);
    if (tag == 0x0201) {
      t.offset = value;
      t.offsetField = 6 + e + 8;
      t.offsetIsLong = type == 4;
      haveOffset = true;
    } else if (tag == 0x0202) {
      t.length = value;
      t.lengthField = 6 + e + 8;
      t.lengthIsLong = type == 4;
      haveLength = true;
    }
  }
  if (!haveOffset || !haveLength || t.length == 0 || t.offset > n || t.length > n - t.offset) return false;
  t.offset += 6;
  t.little = little;
  return true;
}

// Writes value into the field of a TIFF entry at f, as a long or a short.
void PutTiffValue(uint8_t* f, uint32_t value, bool isLong, bool little)
{
  const int n = isLong ? 4 : 2;
  for (int i = 0; i < n; ++i) f[little ? i : n - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

// The block with its thumbnail replaced by thumb: where the old one was when thumb fits there or
// the old one ends the block, otherwise after the end of the block (on an even offset), the old
// one's bytes zeroed, so nothing else in the block moves. Empty when thumb is empty or the
// block would grow past what a marker holds.
std::vector<uint8_t> WithThumbnail(const std::vector<uint8_t>& block, const ExifThumbnail& t,
                                   const std::vector<uint8_t>& thumb)
{
  if (thumb.empty()) return {};
  if (!t.lengthIsLong && thumb.size() > 65535) return {};
  const bool atEnd = t.offset + t.length == block.size();
  std::vector<uint8_t> out;
  size_t at = t.offset;
  if (atEnd || thumb.size() <= t.length) {
    out.assign(block.begin(), block.begin() + static_cast<ptrdiff_t>(t.offset));
    out.insert(out.end(), thumb.begin(), thumb.end());
    if (!atEnd) {
      // The bytes after a shorter thumbnail up to where the old one ended are left as zeros.
      out.resize(t.offset + t.length, 0);
      out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(t.offset + t.length), block.end());
    }
  } else {
    out = block;
    std::fill(out.begin() + static_cast<ptrdiff_t>(t.offset), out.begin() + static_cast<ptrdiff_t>(t.offset + t.length),
              uint8_t(0));
    if ((out.size() - 6) % 2) out.push_back(0);
    at = out.size();
    out.insert(out.end(), thumb.begin(), thumb.end());
  }
  if (out.size() > 65533) return {};
  PutTiffValue(out.data() + t.offsetField, static_cast<uint32_t>(at - 6), t.offsetIsLong, t.little);
  PutTiffValue(out.data() + t.lengthField, static_cast<uint32_t>(thumb.size()), t.lengthIsLong, t.little);
  return out;
}

// Pixels of a picture as B, G, R bytes (grey spread to all three).
void ToBgr(TIEBitmap& area, int y, std::vector<uint8_t>& row)
{
  row.resize(static_cast<size_t>(area.Width()) * 3);
  if (area.PixelKind() == ie24RGB)
    std::memcpy(row.data(), area.Row(y), row.size());
  else
    IEConvertRow(area.Row(y), area.PixelKind(), area.Palette(), row.data(), ie24RGB, nullptr, area.Width());
}

// libjpeg's state for decoding the old thumbnail and coding the new one.
struct ThumbnailState {
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  TJpegErrorMgr err;
  bool dCreated = false, cCreated = false;
  unsigned char* out = nullptr;
  unsigned long outLen = 0;
  std::vector<uint8_t> pixels;
  ThumbnailState()
  {
    std::memset(&d, 0, sizeof d);
    std::memset(&c, 0, sizeof c);
    d.err = c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
  }
  ~ThumbnailState()
  {
    if (cCreated) jpeg_destroy_compress(&c);
    if (dCreated) jpeg_destroy_decompress(&d);
    std::free(out);
  }
  ThumbnailState(const ThumbnailState&) = delete;
  ThumbnailState& operator=(const ThumbnailState&) = delete;
};

// The thumbnail decoded, repainted by repaint(width, height, components, pixels) and coded again
// with its own tables and sampling; empty when it is not a baseline grey or YCbCr JPEG.
using Repaint = std::function<void(int, int, int, uint8_t*)>;
std::vector<uint8_t> RecodeThumbnail(const uint8_t* data, size_t len, const Repaint& repaint)
{
  ThumbnailState s;
  if (setjmp(s.err.jump)) return {};
  jpeg_create_decompress(&s.d);
  s.dCreated = true;
  jpeg_mem_src(&s.d, data, static_cast<unsigned long>(len));
  jpeg_read_header(&s.d, TRUE);
  if (s.d.jpeg_color_space != JCS_YCbCr && s.d.jpeg_color_space != JCS_GRAYSCALE) return {};
  const bool grey = s.d.jpeg_color_space == JCS_GRAYSCALE;
  s.d.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  if (int64_t(s.d.image_width) * s.d.image_height > (int64_t(1) << 22)) return {};
  jpeg_start_decompress(&s.d);
  const int w = static_cast<int>(s.d.output_width), h = static_cast<int>(s.d.output_height);
  const int comps = s.d.output_components;
  s.pixels.resize(static_cast<size_t>(w) * h * comps);
  while (s.d.output_scanline < s.d.output_height) {
    JSAMPROW row = s.pixels.data() + static_cast<size_t>(s.d.output_scanline) * w * comps;
    jpeg_read_scanlines(&s.d, &row, 1);
  }
  repaint(w, h, comps, s.pixels.data());
  // The tables live until the decompressor is destroyed, so they are copied from it now.
  jpeg_create_compress(&s.c);
  s.cCreated = true;
  jpeg_mem_dest(&s.c, &s.out, &s.outLen);
  jpeg_copy_critical_parameters(&s.d, &s.c);
  s.c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  s.c.input_components = comps;
  s.c.write_JFIF_header = FALSE;
  s.c.write_Adobe_marker = FALSE;
  s.c.optimize_coding = TRUE;
  jpeg_start_compress(&s.c, TRUE);
  while (s.c.next_scanline < s.c.image_height) {
    JSAMPROW row = s.pixels.data() + static_cast<size_t>(s.c.next_scanline) * w * comps;
    jpeg_write_scanlines(&s.c, &row, 1);
  }
  jpeg_finish_compress(&s.c);
  return std::vector<uint8_t>(s.out, s.out + s.outLen);
}

// The blocks of one patch, coded with the source's tables and sampling, per component.
struct PatchBlocks {
  int widthInBlocks[4] = {}, heightInBlocks[4] = {};
  std::vector<JCOEF> coefs[4];  // DCTSIZE2 per block, rows of blocks top first
};

// libjpeg's state for coding a patch and reading its coefficients back.
struct PatchState {
  jpeg_compress_struct c;
  jpeg_decompress_struct d;
  TJpegErrorMgr err;
  bool cCreated = false, dCreated = false;
  unsigned char* out = nullptr;
  unsigned long outLen = 0;
  PatchState()
  {
    std::memset(&c, 0, sizeof c);
    std::memset(&d, 0, sizeof d);
    c.err = d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
  }
  ~PatchState()
  {
    if (dCreated) jpeg_destroy_decompress(&d);
    if (cCreated) jpeg_destroy_compress(&c);
    std::free(out);
  }
  PatchState(const PatchState&) = delete;
  PatchState& operator=(const PatchState&) = delete;
};

// Codes rows (w x h samples of inComponents in inSpace, as libjpeg takes them) with the tables,
// sampling and colour space of src and puts the coefficients into blocks.
void CodePatch(j_decompress_ptr src, const std::vector<uint8_t>& rows, int w, int h, J_COLOR_SPACE inSpace,
               int inComponents, PatchBlocks& blocks, const std::string& path)
{
  PatchState s;
  if (setjmp(s.err.jump)) IEThrowFileError(path, s.err.message);
  jpeg_create_compress(&s.c);
  s.cCreated = true;
  jpeg_mem_dest(&s.c, &s.out, &s.outLen);
  jpeg_copy_critical_parameters(src, &s.c);
  s.c.image_width = static_cast<JDIMENSION>(w);
  s.c.image_height = static_cast<JDIMENSION>(h);
  s.c.in_color_space = inSpace;
  s.c.input_components = inComponents;
  s.c.write_JFIF_header = FALSE;
  s.c.write_Adobe_marker = FALSE;
  s.c.arith_code = FALSE;
  s.c.optimize_coding = FALSE;
  s.c.restart_interval = 0;
  jpeg_start_compress(&s.c, TRUE);
  const size_t stride = static_cast<size_t>(w) * inComponents;
  while (s.c.next_scanline < s.c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rows.data()) + s.c.next_scanline * stride;
    jpeg_write_scanlines(&s.c, &row, 1);
  }
  jpeg_finish_compress(&s.c);

  jpeg_create_decompress(&s.d);
  s.dCreated = true;
  jpeg_mem_src(&s.d, s.out, s.outLen);
  jpeg_read_header(&s.d, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&s.d);
  for (int ci = 0; ci < s.d.num_components && ci < 4; ++ci) {
    const jpeg_component_info& comp = s.d.comp_info[ci];
    const int bw = static_cast<int>(comp.width_in_blocks), bh = static_cast<int>(comp.height_in_blocks);
    blocks.widthInBlocks[ci] = bw;
    blocks.heightInBlocks[ci] = bh;
    std::vector<JCOEF>& dst = blocks.coefs[ci];
    dst.resize(static_cast<size_t>(bw) * bh * DCTSIZE2);
    for (int by = 0; by < bh; ++by) {
      JBLOCKARRAY row = (*s.d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s.d), arrays[ci],
                                                       static_cast<JDIMENSION>(by), 1, FALSE);
      std::memcpy(dst.data() + static_cast<size_t>(by) * bw * DCTSIZE2, row[0][0],
                  static_cast<size_t>(bw) * sizeof(JBLOCK));
    }
  }
}

// The zigzag order of the coefficients of a block: the natural index of the k-th coded one.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Zero bytes after unstuffed data: more than one block of damaged data can read (64 codes of
// 16 bits with up to 16 extra bits each, under 260 bytes) and 16 bytes of looking ahead, as
// readers check the position after every block.
constexpr size_t kSlack = 512;

// One Huffman table for reading codes (a 9-bit lookup, then the canonical limits) and writing them.
struct HuffTable {
  static constexpr int kFast = 9;
  uint16_t fast[1 << kFast] = {};  // length << 8 | symbol; 0 when the code is longer
  int32_t maxcode[18] = {};
  int32_t valoffset[18] = {};
  uint8_t vals[256] = {};
  uint32_t code[256] = {};
  uint8_t size[256] = {};  // 0: the symbol has no code
  // For skipping AC coefficients: the bits of a code with its extra bits when both lie within
  // kFast bits (low five bits), and how far it moves in the block (above them: run + 1, 16 for
  // sixteen zeros, 128 for the end of the block); 0 when they do not fit.
  uint16_t skip[1 << kFast] = {};

  bool Build(const JHUFF_TBL* t)
  {
    if (!t) return false;
    int count = 0;
    uint32_t c = 0;
    for (int len = 1; len <= 16; ++len) {
      const int n = t->bits[len];
      valoffset[len] = count - static_cast<int32_t>(c);
      for (int i = 0; i < n; ++i, ++count, ++c) {
        if (count >= 256 || c >= (1u << len)) return false;
        const uint8_t sym = t->huffval[count];
        vals[count] = sym;
        code[sym] = c;
        size[sym] = static_cast<uint8_t>(len);
        if (len <= kFast)
          for (uint32_t f = c << (kFast - len); f < (c + 1) << (kFast - len); ++f)
            fast[f] = static_cast<uint16_t>(len << 8 | sym);
        const int extra = sym & 15, run = sym >> 4;
        const int advance = extra ? run + 1 : run == 15 ? 16 : 128;
        if (len + extra <= kFast)
          for (uint32_t f = c << (kFast - len); f < (c + 1) << (kFast - len); ++f)
            skip[f] = static_cast<uint16_t>(advance << 5 | (len + extra));
      }
      maxcode[len] = n ? static_cast<int32_t>(c) - 1 : -1;
      c <<= 1;
    }
    maxcode[17] = 0x7FFFFFFF;
    return true;
  }
};

// Reads bits from entropy-coded data with its stuffed zero bytes taken out; reading past the end
// gives zeros and is noticed by the caller through Position.
class BitReader {
 public:
  BitReader(const std::vector<uint8_t>& data) : m_data(data.data()), m_bits(data.size() * 8) {}
  uint64_t Position() const { return m_pos; }
  void Seek(uint64_t pos) { m_pos = pos; }
  bool Overrun() const { return m_pos > m_bits; }
  // The next 32 bits, not consumed.
  uint32_t Peek() const
  {
    const size_t byte = m_pos >> 3;
    uint64_t v = 0;
    std::memcpy(&v, m_data + byte, 8);  // the data carries kSlack bytes of slack
    v = __builtin_bswap64(v) << (m_pos & 7);
    return static_cast<uint32_t>(v >> 32);
  }
  void Skip(int n) { m_pos += static_cast<uint64_t>(n); }
  // Reads a code of t and the extra bits its symbol announces (the symbol's low four bits for
  // AC tables, the whole symbol for DC ones); returns the symbol, or -1 for a code t lacks.
  int Symbol(const HuffTable& t, bool dc, int& extra)
  {
    const uint32_t look = Peek();
    int len = 0, sym = -1;
    const uint16_t f = t.fast[look >> (32 - HuffTable::kFast)];
    if (f) {
      len = f >> 8;
      sym = f & 0xFF;
    } else {
      for (int l = HuffTable::kFast + 1; l <= 16 && sym < 0; ++l) {
        const int32_t c = static_cast<int32_t>(look >> (32 - l));
        if (c <= t.maxcode[l]) len = l, sym = t.vals[t.valoffset[l] + c];
      }
      if (sym < 0) return -1;
    }
    const int size = dc ? sym : sym & 15;
    if (size == 0 || size > 16) {
      extra = 0;
      m_pos += static_cast<uint64_t>(len);
    } else {
      // Code and extra bits lie within the 32 bits looked at.
      extra = static_cast<int>((look << len) >> (32 - size));
      m_pos += static_cast<uint64_t>(len + size);
    }
    return sym;
  }

 private:
  const uint8_t* m_data;
  uint64_t m_bits;
  uint64_t m_pos = 0;
};

int BitCount(int v)
{
  int n = 0;
  for (v = v < 0 ? -v : v; v; v >>= 1) ++n;
  return n;
}

// Tables for skipping blocks: a lookup of kBits bits gives every whole code with its extra bits
// that lies within them.
struct SkipTable {
  static constexpr int kBits = 14;
  // DC: the code's length (low four bits) and the size of its extra bits (above); 0 when the
  // code and its extra bits do not fit.
  uint16_t dc[1 << kBits] = {};
  // AC: the bits of the codes with their extra bits (low four bits), how far they move in the
  // block (six bits above) and whether the last one ends the block (bit 10); codes stop at the
  // end of the block and before the move would pass 63. 0 when not even one fits.
  uint16_t ac[1 << kBits] = {};

  void Build(const HuffTable& dcTable, const HuffTable& acTable)
  {
    // One symbol at the start of each pattern: total bits, move, end of block.
    struct One {
      uint8_t bits = 0, move = 0;
      bool end = false;
    };
    std::vector<One> one(1 << kBits);
    for (int sym = 0; sym < 256; ++sym) {
      const int len = acTable.size[sym];
      if (!len) continue;
      const int extra = sym & 15, run = sym >> 4;
      if (len + extra > kBits) continue;
      const bool end = extra == 0 && run != 15;
      const int move = extra ? run + 1 : end ? 0 : 16;
      const uint32_t c = acTable.code[sym];
      for (uint32_t f = c << (kBits - len); f < (c + 1) << (kBits - len); ++f)
        one[f] = {static_cast<uint8_t>(len + extra), static_cast<uint8_t>(move), end};
    }
    constexpr uint32_t mask = (1u << kBits) - 1;
    for (uint32_t x = 0; x <= mask; ++x) {
      int used = 0, move = 0;
      bool end = false;
      while (!end) {
        const One& o = one[(x << used) & mask];
        if (!o.bits || used + o.bits > kBits || move + o.move > 63) break;
        used += o.bits;
        move += o.move;
        end = o.end;
      }
      ac[x] = used ? static_cast<uint16_t>(used | move << 4 | (end ? 1 << 10 : 0)) : 0;
    }
    for (int size = 0; size <= 11; ++size) {
      const int len = dcTable.size[size];
      if (!len || len + size > kBits) continue;
      const uint32_t c = dcTable.code[size];
      for (uint32_t f = c << (kBits - len); f < (c + 1) << (kBits - len); ++f)
        dc[f] = static_cast<uint16_t>(len | size << 4);
    }
  }
};

// Reads past count MCUs of the blocks of data from bit pos, keeping only the DC predictors:
// block b of an MCU belongs to scan component comp[b] and is read with dc[b] and ac[b] (skip
// tables skip[b] made of them). False on a code the tables lack or a block longer than 63
// coefficients. data ends with kSlack bytes of slack, more than one block can read.
bool SkipMcus(const std::vector<uint8_t>& data, uint64_t& pos, int64_t count, int blocksInMcu, const int* comp,
              const HuffTable* const* dc, const HuffTable* const* ac, const SkipTable* const* skip, int* pred)
{
  const uint8_t* d = data.data();
  const uint64_t limit = (uint64_t(data.size()) - kSlack) * 8;
  // The stream's bits from the current position stand at the top of buf: have of them, up to
  // the byte next; the bits below them are the stream's too and are taken again on the next
  // refill.
  const uint8_t* next = d + (pos >> 3);
  uint64_t buf = 0;
  int have = 0;
  auto load = [](const uint8_t* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return __builtin_bswap64(v);
  };
  auto seek = [&](uint64_t p) {
    next = d + (p >> 3);
    buf = load(next) << (p & 7);
    next += 7;
    have = 56 - static_cast<int>(p & 7);
  };
  // At least 56 bits afterwards.
  auto refill = [&]() {
    buf |= load(next) >> have;
    next += (63 - have) >> 3;
    have |= 56;
  };
  auto position = [&]() { return uint64_t(next - d) * 8 - static_cast<uint64_t>(have); };
  auto consume = [&](int n) {
    buf <<= n;
    have -= n;
  };
  seek(pos);
  BitReader slow(data);
  constexpr int shift = 64 - SkipTable::kBits;
  for (int64_t m = 0; m < count; ++m)
    for (int b = 0; b < blocksInMcu; ++b) {
      const SkipTable& t = *skip[b];
      refill();
      const uint16_t f = t.dc[buf >> shift];
      int diff = 0, size = 0;
      if (f) {
        const int len = f & 15;
        size = f >> 4;
        diff = static_cast<int>(((buf << len) >> 1) >> (63 - size));
        consume(len + size);
      } else {
        slow.Seek(position());
        size = slow.Symbol(*dc[b], true, diff);
        if (size < 0 || size > 11) return false;
        seek(slow.Position());
      }
      if (size && diff < (1 << (size - 1))) diff -= (1 << size) - 1;
      pred[comp[b]] += diff;
      for (int k = 1; k < 64;) {
        refill();
        const uint16_t e = t.ac[buf >> shift];
        const int move = (e >> 4) & 63, end = e >> 10;
        if (e && k + move + end <= 64) {
          consume(e & 15);
          k += move;
          if (end) break;
          continue;
        }
        // One code at a time near the end of the block, and for long codes.
        int v = 0;
        slow.Seek(position());
        const int sym = slow.Symbol(*ac[b], false, v);
        if (sym < 0) return false;
        seek(slow.Position());
        k += (sym & 15) ? (sym >> 4) + 1 : (sym >> 4) == 15 ? 16 : 128;
        if (k >= 128) break;
        if (k > 64) return false;
      }
      if (position() > limit) return false;
    }
  pos = position();
  return true;
}

// Codes one block (coefficients in zigzag order) after the DC predictor pred; false when the
// tables have no code for a symbol it needs.
bool EncodeBlock(JpegBitWriter& w, const JCOEF* zz, int& pred, const HuffTable& dc, const HuffTable& ac)
{
  const int diff = zz[0] - pred;
  pred = zz[0];
  const int dcSize = BitCount(diff);
  if (dcSize > 11 || !dc.size[dcSize]) return false;
  w.Put(dc.code[dcSize], dc.size[dcSize]);
  w.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), dcSize);
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int v = zz[k];
    if (v == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) {
      if (!ac.size[0xF0]) return false;
      w.Put(ac.code[0xF0], ac.size[0xF0]);
    }
    const int size = BitCount(v);
    const int sym = run << 4 | size;
    if (size > 10 || !ac.size[sym]) return false;
    w.Put(ac.code[sym], ac.size[sym]);
    w.Put(static_cast<uint32_t>(v < 0 ? v - 1 : v), size);
    run = 0;
  }
  if (run > 0) {
    if (!ac.size[0]) return false;
    w.Put(ac.code[0], ac.size[0]);
  }
  return true;
}

// Reads one block; with zz, keeps its coefficients in zigzag order. False on a code the table
// lacks or a block that runs past 63 coefficients.
bool DecodeBlock(BitReader& r, JCOEF* zz, int& pred, const HuffTable& dc, const HuffTable& ac)
{
  int diff = 0;
  const int dcSize = r.Symbol(dc, true, diff);
  if (dcSize < 0 || dcSize > 11) return false;
  if (dcSize && diff < (1 << (dcSize - 1))) diff -= (1 << dcSize) - 1;
  pred += diff;
  if (zz) {
    std::fill(zz, zz + 64, JCOEF(0));
    zz[0] = static_cast<JCOEF>(pred);
  }
  if (!zz) {
    // Only the length of the block is wanted.
    for (int k = 1; k < 64;) {
      const uint16_t e = ac.skip[r.Peek() >> (32 - HuffTable::kFast)];
      if (e) {
        r.Skip(e & 31);
        k += e >> 5;
      } else {
        int v = 0;
        const int sym = r.Symbol(ac, false, v);
        if (sym < 0) return false;
        k += (sym & 15) ? (sym >> 4) + 1 : (sym >> 4) == 15 ? 16 : 128;
      }
      if (k >= 128) return true;
      if (k > 64) return false;
    }
    return true;
  }
  for (int k = 1; k < 64;) {
    int v = 0;
    const int sym = r.Symbol(ac, false, v);
    if (sym < 0) return false;
    const int run = sym >> 4, size = sym & 15;
    if (size == 0) {
      if (run != 15) return true;
      k += 16;
      continue;
    }
    k += run;
    if (k > 63) return false;
    if (zz) {
      if (v < (1 << (size - 1))) v -= (1 << size) - 1;
      zz[k] = static_cast<JCOEF>(v);
    }
    ++k;
  }
  return true;
}

// Records the scan script of a source while its coefficients are read.
struct ScanRecorder {
  jpeg_progress_mgr pub;
  std::vector<jpeg_scan_info>* scans = nullptr;
  int last = 0;
};

void RecordScan(j_common_ptr c)
{
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* r = reinterpret_cast<ScanRecorder*>(c->progress);
  if (d->input_scan_number > kMaxScans) ERREXIT(c, JERR_NOT_COMPILED);
  if (d->input_scan_number == r->last || d->comps_in_scan <= 0) return;
  r->last = d->input_scan_number;
  jpeg_scan_info scan{};
  scan.comps_in_scan = d->comps_in_scan;
  for (int i = 0; i < d->comps_in_scan; ++i) scan.component_index[i] = d->cur_comp_info[i]->component_index;
  scan.Ss = d->Ss;
  scan.Se = d->Se;
  scan.Ah = d->Ah;
  scan.Al = d->Al;
  // The vector has room for every scan allowed, so this never allocates here.
  if (r->scans->size() < r->scans->capacity()) r->scans->push_back(scan);
}

// Counts warnings: a source with damaged data is coded from its decoded pixels instead.
void CountWarning(j_common_ptr c, int level)
{
  if (level < 0) c->err->num_warnings++;
}

// libjpeg's state for the source and the written file.
struct LosslessState {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  TJpegErrorMgr err;
  ScanRecorder recorder;
  bool srcCreated = false, dstCreated = false;
  FILE* file = nullptr;
  std::vector<jpeg_scan_info> scans;
  std::vector<TIERect> patches;  // stored pixels, MCU-aligned
  std::vector<TIERect> storedChanges;
  std::vector<uint8_t> rows, bgr, exif;
  std::vector<PatchBlocks> blocks;  // one per patch
  std::vector<uint8_t> unstuffed, out;
  TIEBitmap area;
  LosslessState()
  {
    std::memset(&src, 0, sizeof src);
    std::memset(&dst, 0, sizeof dst);
    src.err = dst.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = CountWarning;
    recorder.pub.progress_monitor = RecordScan;
    recorder.scans = &scans;
    scans.reserve(kMaxScans + 1);
  }
  ~LosslessState()
  {
    if (dstCreated) jpeg_destroy_compress(&dst);
    if (srcCreated) jpeg_destroy_decompress(&src);
    if (file) std::fclose(file);
  }
  LosslessState(const LosslessState&) = delete;
  LosslessState& operator=(const LosslessState&) = delete;
};

// The Huffman tables and restart interval in force for a scan, as the markers before it set them.
struct ScanState {
  JHUFF_TBL dc[NUM_HUFF_TBLS] = {}, ac[NUM_HUFF_TBLS] = {};
  bool haveDc[NUM_HUFF_TBLS] = {}, haveAc[NUM_HUFF_TBLS] = {};
  unsigned restart = 0;
};

// Takes the tables of a DHT segment (p: its len bytes after the length field) into st; false
// when they are malformed.
bool ReadHuffmanTables(const uint8_t* p, size_t len, ScanState& st)
{
  while (len > 0) {
    if (len < 17) return false;
    const int cls = p[0] >> 4, id = p[0] & 15;
    if (cls > 1 || id >= NUM_HUFF_TBLS) return false;
    JHUFF_TBL& t = cls ? st.ac[id] : st.dc[id];
    t = JHUFF_TBL{};
    size_t count = 0;
    for (int i = 1; i <= 16; ++i) {
      t.bits[i] = p[i];
      count += p[i];
    }
    if (count > 256 || len < 17 + count) return false;
    std::memcpy(t.huffval, p + 17, count);
    (cls ? st.haveAc : st.haveDc)[id] = true;
    p += 17 + count;
    len -= 17 + count;
  }
  return true;
}

// Writes into s.out one scan of the source whose entropy-coded data starts at src[at], with the
// MCUs of the patches coded again from s.blocks and every other MCU's bits copied as they are:
// intervals between restart markers that hold no patch are copied byte for byte, the others read
// code by code. The scan holds the nComp components comps, read with the tables dcSel and
// acSel of st. Leaves at on the marker after the scan; false for data that does not read.
bool SpliceScan(LosslessState& s, const std::vector<uint8_t>& src, size_t& at, const jpeg_component_info* const* comps,
                int nComp, const int* dcSel, const int* acSel, const ScanState& st, int mcuW, int mcuH)
{
  j_decompress_ptr d = &s.src;
  std::vector<uint8_t>& out = s.out;
  HuffTable dcT[MAX_COMPS_IN_SCAN], acT[MAX_COMPS_IN_SCAN];
  int hb[MAX_COMPS_IN_SCAN], vb[MAX_COMPS_IN_SCAN], blockCount[MAX_COMPS_IN_SCAN], blocksInMcu = 0;
  for (int i = 0; i < nComp; ++i) {
    const jpeg_component_info* c = comps[i];
    if (!st.haveDc[dcSel[i]] || !st.haveAc[acSel[i]] || !dcT[i].Build(&st.dc[dcSel[i]]) ||
        !acT[i].Build(&st.ac[acSel[i]]))
      return false;
    // A block of a scan of one component covers a whole number of pixels.
    if (nComp == 1 && (d->max_h_samp_factor % c->h_samp_factor || d->max_v_samp_factor % c->v_samp_factor))
      return false;
    hb[i] = nComp == 1 ? 1 : c->h_samp_factor;
    vb[i] = nComp == 1 ? 1 : c->v_samp_factor;
    blocksInMcu += hb[i] * vb[i];
    blockCount[i] = hb[i] * vb[i];
  }
  if (blocksInMcu > D_MAX_BLOCKS_IN_MCU) return false;
  // The tables of each block of an MCU, for skipping; one skip table per pair of tables.
  int blockComp[D_MAX_BLOCKS_IN_MCU];
  const HuffTable *blockDc[D_MAX_BLOCKS_IN_MCU], *blockAc[D_MAX_BLOCKS_IN_MCU];
  const SkipTable* blockSkip[D_MAX_BLOCKS_IN_MCU];
  std::vector<SkipTable> skipTables(static_cast<size_t>(nComp));
  for (int i = 0, b = 0; i < nComp; ++i) {
    int same = i;
    for (int j = 0; j < i; ++j)
      if (dcSel[j] == dcSel[i] && acSel[j] == acSel[i]) same = j;
    if (same == i) skipTables[static_cast<size_t>(i)].Build(dcT[i], acT[i]);
    for (int k = 0; k < blockCount[i]; ++k, ++b) {
      blockComp[b] = i;
      blockDc[b] = &dcT[i];
      blockAc[b] = &acT[i];
      blockSkip[b] = &skipTables[static_cast<size_t>(same)];
    }
  }
  // The pixels an MCU covers: one block of the component when the scan holds one.
  const int cellW = nComp == 1 ? mcuW / comps[0]->h_samp_factor : mcuW;
  const int cellH = nComp == 1 ? mcuH / comps[0]->v_samp_factor : mcuH;
  const int mcusX =
      nComp == 1 ? static_cast<int>(comps[0]->width_in_blocks) : static_cast<int>((d->image_width + mcuW - 1) / mcuW);
  const int mcusY =
      nComp == 1 ? static_cast<int>(comps[0]->height_in_blocks) : static_cast<int>((d->image_height + mcuH - 1) / mcuH);
  const int64_t total = int64_t(mcusX) * mcusY;
  const int64_t interval = st.restart ? st.restart : total;

  // Which patch codes each MCU again (the last one that holds it).
  std::vector<int> patchOf(static_cast<size_t>(total), -1);
  for (size_t p = 0; p < s.patches.size(); ++p) {
    const TIERect& r = s.patches[p];
    for (int my = r.Y1 / cellH; my < std::min(mcusY, (r.Y2 + cellH - 1) / cellH); ++my)
      for (int mx = r.X1 / cellW; mx < std::min(mcusX, (r.X2 + cellW - 1) / cellW); ++mx)
        patchOf[static_cast<size_t>(my) * mcusX + mx] = static_cast<int>(p);
  }

  // The entropy-coded intervals, each ending at a restart marker or at the marker after the scan.
  const size_t n = src.size();
  std::vector<std::pair<size_t, size_t>> intervals;
  size_t begin = at;
  for (;;) {
    const void* ff = at < n ? std::memchr(src.data() + at, 0xFF, n - at) : nullptr;
    if (!ff) return false;
    at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - src.data());
    if (at + 1 >= n) return false;
    const uint8_t m = src[at + 1];
    if (m == 0) {
      at += 2;
      continue;
    }
    intervals.push_back({begin, at});
    if (m >= 0xD0 && m <= 0xD7) {
      at += 2;
      begin = at;
      continue;
    }
    break;
  }
  if (static_cast<int64_t>(intervals.size()) != (total + interval - 1) / interval) return false;

  JCOEF zz[D_MAX_BLOCKS_IN_MCU][DCTSIZE2];
  JCOEF fresh[DCTSIZE2];
  for (size_t k = 0; k < intervals.size(); ++k) {
    const int64_t first = int64_t(k) * interval, last = std::min(total, first + interval);
    bool touched = false;
    for (int64_t m = first; m < last && !touched; ++m) touched = patchOf[static_cast<size_t>(m)] >= 0;
    const auto [ib, ie] = intervals[k];
    if (!touched) {
      out.insert(out.end(), src.begin() + static_cast<ptrdiff_t>(ib), src.begin() + static_cast<ptrdiff_t>(ie));
    } else {
      // The interval's bits without stuffing, with slack for reading ahead.
      std::vector<uint8_t>& u = s.unstuffed;
      u.clear();
      u.reserve(ie - ib + kSlack);
      for (size_t i = ib; i < ie;) {
        const void* ff = std::memchr(src.data() + i, 0xFF, ie - i);
        const size_t stop = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - src.data()) + 1 : ie;
        u.insert(u.end(), src.begin() + static_cast<ptrdiff_t>(i), src.begin() + static_cast<ptrdiff_t>(stop));
        i = stop + (ff ? 1 : 0);  // the stuffed zero after 0xFF
      }
      const uint64_t dataBits = uint64_t(u.size()) * 8;
      u.resize(u.size() + kSlack, 0);
      BitReader r(u);
      JpegBitWriter w(out);
      int srcPred[MAX_COMPS_IN_SCAN] = {}, outPred[MAX_COMPS_IN_SCAN] = {};
      uint64_t runStart = 0;
      bool afterPatch = false, tailCopied = false;
      int64_t lastRecoded = first;
      for (int64_t m = first; m < last; ++m)
        if (patchOf[static_cast<size_t>(m)] >= 0) lastRecoded = m + 1;
      // Trailing 1 bits of the last byte: at least the source's padding.
      int trailingOnes = 0;
      for (uint8_t b = dataBits ? u[dataBits / 8 - 1] : 0; trailingOnes < 8 && (b & 1); b >>= 1) ++trailingOnes;
      for (int64_t m = first; m < last; ++m) {
        if (m > lastRecoded && !afterPatch) {
          // Past the last MCU coded again the rest is copied as it is, unless the shift of the
          // bits could leave a whole byte of padding, which decoders report as stray data.
          const int shift = (w.Phase() - static_cast<int>(r.Position() & 7)) & 7;
          if (r.Position() > dataBits) return false;
          if (shift == 0 || trailingOnes < shift) {
            w.Copy(u, runStart, dataBits);
            w.Align();
            tailCopied = true;
            break;
          }
          lastRecoded = last;  // read to the end instead
        }
        const int p = patchOf[static_cast<size_t>(m)];
        if (p < 0 && !afterPatch) {
          // A run of MCUs that stay as they are, up to the next one coded again.
          int64_t next = m + 1;
          while (next < last && next <= lastRecoded && patchOf[static_cast<size_t>(next)] < 0) ++next;
          uint64_t pos = r.Position();
          if (!SkipMcus(u, pos, next - m, blocksInMcu, blockComp, blockDc, blockAc, blockSkip, srcPred)) return false;
          r.Seek(pos);
          std::copy(srcPred, srcPred + nComp, outPred);
          m = next - 1;
          continue;
        }
        const int mx = static_cast<int>(m % mcusX), my = static_cast<int>(m / mcusX);
        const uint64_t mcuStart = r.Position();
        int b = 0;
        for (int i = 0; i < nComp; ++i)
          for (int k2 = 0; k2 < hb[i] * vb[i]; ++k2, ++b)
            if (!DecodeBlock(r, p < 0 ? zz[b] : nullptr, srcPred[i], dcT[i], acT[i]) || r.Position() > dataBits)
              return false;
        w.Copy(u, runStart, mcuStart);
        b = 0;
        for (int i = 0; i < nComp; ++i) {
          const jpeg_component_info* c = comps[i];
          const int ci = c->component_index;
          for (int by = 0; by < vb[i]; ++by)
            for (int bx = 0; bx < hb[i]; ++bx, ++b) {
              const JCOEF* block = zz[b];
              if (p >= 0) {
                // The new block, or a dummy block past the picture's edge: no change of DC.
                const int gx = mx * hb[i] + bx, gy = my * vb[i] + by;
                std::fill(fresh, fresh + DCTSIZE2, JCOEF(0));
                fresh[0] = static_cast<JCOEF>(outPred[i]);
                const PatchBlocks& pb = s.blocks[static_cast<size_t>(p)];
                const int px = gx - s.patches[static_cast<size_t>(p)].X1 / cellW * hb[i];
                const int py = gy - s.patches[static_cast<size_t>(p)].Y1 / cellH * vb[i];
                if (gx < static_cast<int>(c->width_in_blocks) && gy < static_cast<int>(c->height_in_blocks) &&
                    px < pb.widthInBlocks[ci] && py < pb.heightInBlocks[ci]) {
                  const JCOEF* natural =
                      pb.coefs[ci].data() + (static_cast<size_t>(py) * pb.widthInBlocks[ci] + px) * DCTSIZE2;
                  for (int z = 0; z < DCTSIZE2; ++z) fresh[z] = natural[kZigzag[z]];
                }
                block = fresh;
              }
              if (!EncodeBlock(w, block, outPred[i], dcT[i], acT[i])) return false;
            }
        }
        runStart = r.Position();
        afterPatch = p >= 0;
      }
      if (!tailCopied) {
        if (r.Position() > dataBits) return false;
        w.Copy(u, runStart, r.Position());
        w.Align();
      }
    }
    if (k + 1 < intervals.size()) out.insert(out.end(), {0xFF, src[ie + 1]});
  }
  return true;
}

// Writes into s.out the source with the MCUs of the patches coded again and every other MCU's
// bits copied as they are, scan by scan, its markers kept (the EXIF block with its new
// thumbnail). Only for sequential Huffman-coded files; false (s.out then means nothing) for
// anything else or data that does not read.
bool Splice(LosslessState& s, const std::vector<uint8_t>& src, int mcuW, int mcuH)
{
  j_decompress_ptr d = &s.src;
  if (d->progressive_mode || d->arith_code) return false;
  std::vector<uint8_t>& out = s.out;
  const size_t n = src.size();
  out.clear();
  out.reserve(n + s.exif.size() + 1024);
  if (n < 4 || src[0] != 0xFF || src[1] != 0xD8) return false;
  out.insert(out.end(), src.begin(), src.begin() + 2);
  bool exifDone = s.exif.empty();
  ScanState st;
  int scans = 0;
  for (size_t h = 2;;) {
    if (h + 2 > n || src[h] != 0xFF) return false;
    const uint8_t marker = src[h + 1];
    if (marker == 0xFF) {  // fill byte
      ++h;
      continue;
    }
    if (marker == 0xD9) {
      // The end of image and anything the source kept after it.
      out.insert(out.end(), src.begin() + static_cast<ptrdiff_t>(h), src.end());
      return scans > 0;
    }
    if (h + 4 > n) return false;
    const size_t len = size_t(src[h + 2]) << 8 | src[h + 3];
    if (len < 2 || h + 2 + len > n) return false;
    const uint8_t* body = src.data() + h + 4;
    if (marker == 0xC4 && !ReadHuffmanTables(body, len - 2, st)) return false;
    if (marker == 0xDD) {
      if (len != 4) return false;
      st.restart = unsigned(body[0]) << 8 | body[1];
    }
    if (!exifDone && marker == JPEG_APP0 + 1 && len >= 8 && std::memcmp(body, "Exif\0\0", 6) == 0) {
      const size_t newLen = s.exif.size() + 2;
      out.insert(out.end(), {0xFF, static_cast<uint8_t>(JPEG_APP0 + 1), static_cast<uint8_t>(newLen >> 8),
                             static_cast<uint8_t>(newLen & 0xFF)});
      out.insert(out.end(), s.exif.begin(), s.exif.end());
      exifDone = true;
    } else {
      out.insert(out.end(), src.begin() + static_cast<ptrdiff_t>(h), src.begin() + static_cast<ptrdiff_t>(h + 2 + len));
    }
    h += 2 + len;
    if (marker != 0xDA) continue;
    // A scan: its components and tables, then its data.
    const int nComp = body[0];
    if (nComp < 1 || nComp > MAX_COMPS_IN_SCAN || len != size_t(6 + 2 * nComp)) return false;
    const jpeg_component_info* comps[MAX_COMPS_IN_SCAN];
    int dcSel[MAX_COMPS_IN_SCAN], acSel[MAX_COMPS_IN_SCAN];
    for (int i = 0; i < nComp; ++i) {
      comps[i] = nullptr;
      for (int ci = 0; ci < d->num_components; ++ci)
        if (d->comp_info[ci].component_id == body[1 + 2 * i]) comps[i] = &d->comp_info[ci];
      dcSel[i] = body[2 + 2 * i] >> 4;
      acSel[i] = body[2 + 2 * i] & 15;
      if (!comps[i] || dcSel[i] >= NUM_HUFF_TBLS || acSel[i] >= NUM_HUFF_TBLS) return false;
    }
    const uint8_t* spectral = body + 1 + 2 * nComp;
    if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0) return false;
    if (!SpliceScan(s, src, h, comps, nComp, dcSel, acSel, st, mcuW, mcuH)) return false;
    ++scans;
  }
}

// Fills s.rows with the stored pixels of patch p as libjpeg takes them for the source's colour
// space, from the upright picture image.
void GatherPatch(LosslessState& s, TIEBitmap& image, const TIERect& p, int storedW, int storedH, int o,
                 int inComponents, bool invertInk)
{
  const TIERect up = UprightRect(p, storedW, storedH, o);
  TIEBitmap& area = s.area;
  area.Allocate(up.X2 - up.X1, up.Y2 - up.Y1, image.PixelKind());
  if (image.Palette() && area.Palette()) std::copy(image.Palette(), image.Palette() + 768, area.Palette());
  image.CopyAreaTo(area, up.X1, up.Y1, 0, 0, area.Width(), area.Height());
  const TIEPixelKind want = inComponents == 1 ? ie8g : inComponents == 4 ? ieCMYK : ie24RGB;
  // The area's pixels in the kind libjpeg takes, area row by area row.
  const int aw = area.Width(), ah = area.Height();
  std::vector<uint8_t>& conv = s.bgr;
  conv.resize(static_cast<size_t>(aw) * ah * inComponents);
  for (int y = 0; y < ah; ++y) {
    uint8_t* d = conv.data() + static_cast<size_t>(y) * aw * inComponents;
    if (area.PixelKind() == want)
      std::memcpy(d, area.Row(y), static_cast<size_t>(aw) * inComponents);
    else
      IEConvertRow(area.Row(y), area.PixelKind(), area.Palette(), d, want, nullptr, aw);
    // Adobe's CMYK files store ink inverted, as the reader turned it back.
    if (invertInk)
      for (size_t i = 0; i < static_cast<size_t>(aw) * inComponents; ++i) d[i] = static_cast<uint8_t>(255 - d[i]);
  }
  const int pw = p.X2 - p.X1, ph = p.Y2 - p.Y1;
  s.rows.resize(static_cast<size_t>(pw) * ph * inComponents);
  uint8_t* out = s.rows.data();
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      int ux, uy;
      StoredToUpright(o, storedW, storedH, p.X1 + x, p.Y1 + y, ux, uy);
      const uint8_t* from = conv.data() + (static_cast<size_t>(uy - up.Y1) * aw + (ux - up.X1)) * inComponents;
      for (int c = 0; c < inComponents; ++c) *out++ = from[c];
    }
}

// Repaints the thumbnail pixels (tw x th, comps per pixel) whose share of the stored picture
// holds a changed pixel, as the mean of that share of the upright picture.
void RepaintThumbnail(LosslessState& s, TIEBitmap& image, int storedW, int storedH, int o, int tw, int th, int comps,
                      uint8_t* pixels)
{
  for (const TIERect& r : s.storedChanges) {
    const int tx1 = static_cast<int>(int64_t(r.X1) * tw / storedW);
    const int ty1 = static_cast<int>(int64_t(r.Y1) * th / storedH);
    const int tx2 = static_cast<int>(std::min<int64_t>(tw, (int64_t(r.X2) * tw + storedW - 1) / storedW));
    const int ty2 = static_cast<int>(std::min<int64_t>(th, (int64_t(r.Y2) * th + storedH - 1) / storedH));
    if (tx2 <= tx1 || ty2 <= ty1) continue;
    // The stored pixels these thumbnail pixels stand for, and the upright area that holds them.
    const TIERect share{static_cast<int>(int64_t(tx1) * storedW / tw), static_cast<int>(int64_t(ty1) * storedH / th),
                        static_cast<int>(std::min<int64_t>(storedW, (int64_t(tx2) * storedW + tw - 1) / tw)),
                        static_cast<int>(std::min<int64_t>(storedH, (int64_t(ty2) * storedH + th - 1) / th))};
    const TIERect up = UprightRect(share, storedW, storedH, o);
    s.area.Allocate(up.X2 - up.X1, up.Y2 - up.Y1, image.PixelKind());
    if (image.Palette() && s.area.Palette()) std::copy(image.Palette(), image.Palette() + 768, s.area.Palette());
    image.CopyAreaTo(s.area, up.X1, up.Y1, 0, 0, s.area.Width(), s.area.Height());
    const int aw = s.area.Width();
    std::vector<uint8_t>& bgr = s.exif;  // scratch: the EXIF block is made after this
    bgr.resize(static_cast<size_t>(aw) * s.area.Height() * 3);
    std::vector<uint8_t> row;
    for (int y = 0; y < s.area.Height(); ++y) {
      ToBgr(s.area, y, row);
      std::memcpy(bgr.data() + static_cast<size_t>(y) * aw * 3, row.data(), row.size());
    }
    for (int ty = ty1; ty < ty2; ++ty)
      for (int tx = tx1; tx < tx2; ++tx) {
        const int sx1 = static_cast<int>(int64_t(tx) * storedW / tw);
        const int sy1 = static_cast<int>(int64_t(ty) * storedH / th);
        const int sx2 = std::max(sx1 + 1, static_cast<int>(int64_t(tx + 1) * storedW / tw));
        const int sy2 = std::max(sy1 + 1, static_cast<int>(int64_t(ty + 1) * storedH / th));
        int64_t sum[3] = {0, 0, 0}, n = 0;
        for (int sy = sy1; sy < std::min(sy2, storedH); ++sy)
          for (int sx = sx1; sx < std::min(sx2, storedW); ++sx) {
            int ux, uy;
            StoredToUpright(o, storedW, storedH, sx, sy, ux, uy);
            const uint8_t* p = bgr.data() + (static_cast<size_t>(uy - up.Y1) * aw + (ux - up.X1)) * 3;
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
          }
        if (n == 0) continue;
        uint8_t* t = pixels + (static_cast<size_t>(ty) * tw + tx) * comps;
        if (comps == 1) {
          t[0] = static_cast<uint8_t>((sum[2] * 299 + sum[1] * 587 + sum[0] * 114 + n * 500) / (n * 1000));
        } else {
          for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
      }
  }
}

// Fills s.exif with the EXIF block whose thumbnail is repainted where the photo changed; leaves
// it empty when the block has no thumbnail that can be replaced.
void NewExif(LosslessState& s, TIEBitmap& image, int storedW, int storedH, int o, const uint8_t* data, size_t len)
{
  const std::vector<uint8_t> block(data, data + len);
  ExifThumbnail t;
  if (!FindExifThumbnail(block, t)) return;
  const std::vector<uint8_t> thumb =
      RecodeThumbnail(block.data() + t.offset, t.length, [&](int tw, int th, int comps, uint8_t* pixels) {
        RepaintThumbnail(s, image, storedW, storedH, o, tw, th, comps, pixels);
      });
  s.exif = WithThumbnail(block, t, thumb);
}

}  // namespace

void JpegBitWriter::Put(uint32_t bits, int n)
{
  if (n == 0) return;
  m_acc = (m_acc << n) | (bits & ((n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1)));
  m_count += n;
  while (m_count >= 8) {
    m_count -= 8;
    const uint8_t b = static_cast<uint8_t>(m_acc >> m_count);
    m_out.push_back(b);
    if (b == 0xFF) m_out.push_back(0);
  }
}

void JpegBitWriter::Align()
{
  if (m_count > 0) Put(0x7F, 8 - m_count);
}

void JpegBitWriter::Copy(const std::vector<uint8_t>& data, uint64_t from, uint64_t to)
{
  auto bitsAt = [&](uint64_t at, int n) {
    uint64_t v = 0;
    std::memcpy(&v, data.data() + (at >> 3), 8);
    return static_cast<uint32_t>((__builtin_bswap64(v) << (at & 7)) >> (64 - n));
  };
  // Up to the writer's next whole byte bit by bit, then whole bytes at once.
  if (m_count > 0 && from < to) {
    const int n = static_cast<int>(std::min<uint64_t>(8 - m_count, to - from));
    Put(bitsAt(from, n), n);
    from += static_cast<uint64_t>(n);
  }
  const size_t bytes = m_count == 0 ? static_cast<size_t>((to - from) / 8) : 0;
  if (bytes > 0) {
    const int shift = static_cast<int>(from & 7);
    const uint8_t* src = data.data() + (from >> 3);
    if (shift != 0) {
      // The source's bytes moved by shift bits, eight at a time.
      m_shifted.resize(bytes + 8);
      for (size_t i = 0; i < bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, src + i, 8);
        v = __builtin_bswap64(v) << shift | src[i + 8] >> (8 - shift);
        v = __builtin_bswap64(v);
        std::memcpy(m_shifted.data() + i, &v, 8);
      }
      src = m_shifted.data();
    }
    // Every 0xFF gets its stuffed zero.
    for (const uint8_t *at = src, *end = src + bytes; at < end;) {
      const void* ff = std::memchr(at, 0xFF, static_cast<size_t>(end - at));
      const uint8_t* stop = ff ? static_cast<const uint8_t*>(ff) + 1 : end;
      m_out.insert(m_out.end(), at, stop);
      if (ff) m_out.push_back(0);
      at = stop;
    }
    from += uint64_t(bytes) * 8;
  }
  while (from < to) {
    const int n = static_cast<int>(std::min<uint64_t>(24, to - from));
    Put(bitsAt(from, n), n);
    from += static_cast<uint64_t>(n);
  }
}

TIERect JpegStoredRect(const TIERect& r, int storedW, int storedH, int orientation)
{
  const bool swap = orientation >= 5 && orientation <= 8;
  const int uw = swap ? storedH : storedW, uh = swap ? storedW : storedH;
  const TIERect c{std::max(r.X1, 0), std::max(r.Y1, 0), std::min(r.X2, uw), std::min(r.Y2, uh)};
  if (c.IsEmpty()) return {};
  int ax, ay, bx, by;
  UprightToStored(orientation, storedW, storedH, c.X1, c.Y1, ax, ay);
  UprightToStored(orientation, storedW, storedH, c.X2 - 1, c.Y2 - 1, bx, by);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

bool JpegCodingOf(jpeg_decompress_struct& d, TJpegSourceCoding& coding)
{
  const JQUANT_TBL* table = d.quant_tbl_ptrs[0];
  if (!table) return false;
  TJpegSourceCoding r;
  r.Components = d.num_components;
  for (int ci = 0; ci < d.num_components && ci < 4; ++ci) {
    r.HSamp[ci] = d.comp_info[ci].h_samp_factor;
    r.VSamp[ci] = d.comp_info[ci].v_samp_factor;
  }
  r.Jfif = d.saw_JFIF_marker;
  r.DensityUnit = d.density_unit;
  r.XDensity = d.X_density;
  r.YDensity = d.Y_density;
  // The quality whose scaled standard luminance table lies nearest the source's first table.
  struct State {
    jpeg_compress_struct c;
    TJpegErrorMgr err;
    bool created = false;
    ~State()
    {
      if (created) jpeg_destroy_compress(&c);
    }
  } s;
  std::memset(&s.c, 0, sizeof s.c);
  s.c.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JpegErrorExit;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_compress(&s.c);
  s.created = true;
  s.c.in_color_space = JCS_YCbCr;
  s.c.input_components = 3;
  jpeg_set_defaults(&s.c);
  long best = -1;
  for (int q = 1; q <= 100; ++q) {
    jpeg_set_quality(&s.c, q, TRUE);
    long distance = 0;
    for (int i = 0; i < DCTSIZE2; ++i)
      distance += std::labs(long(s.c.quant_tbl_ptrs[0]->quantval[i]) - long(table->quantval[i]));
    if (best < 0 || distance <= best) {
      best = distance;
      r.Quality = q;
    }
  }
  coding = r;
  return true;
}

void JpegApplyCoding(jpeg_compress_struct& c, const TJpegSourceCoding& coding)
{
  jpeg_set_quality(&c, coding.Quality, TRUE);
  if (coding.Components == c.num_components)
    for (int ci = 0; ci < c.num_components; ++ci) {
      c.comp_info[ci].h_samp_factor = coding.HSamp[ci];
      c.comp_info[ci].v_samp_factor = coding.VSamp[ci];
    }
  if (coding.Jfif) {
    c.density_unit = static_cast<UINT8>(coding.DensityUnit);
    c.X_density = static_cast<UINT16>(coding.XDensity);
    c.Y_density = static_cast<UINT16>(coding.YDensity);
  }
}

bool JpegReadSourceCoding(const std::vector<uint8_t>& source, TJpegSourceCoding& coding)
{
  struct State {
    jpeg_decompress_struct d;
    TJpegErrorMgr err;
    bool created = false;
    ~State()
    {
      if (created) jpeg_destroy_decompress(&d);
    }
  } s;
  std::memset(&s.d, 0, sizeof s.d);
  s.d.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JpegErrorExit;
  if (source.empty()) return false;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&s.d);
  s.created = true;
  jpeg_mem_src(&s.d, source.data(), static_cast<unsigned long>(source.size()));
  jpeg_read_header(&s.d, TRUE);
  return JpegCodingOf(s.d, coding);
}

bool JpegWriteFromSource(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata,
                         const TIEChanges& changes)
{
  if (changes.Otherwise || !metadata.Source || metadata.Source->empty() || image.IsEmpty()) return false;
  const TIEPixelKind kind = image.PixelKind();
  if (kind != ie24RGB && kind != ie8g && kind != ieCMYK) return false;
  const std::vector<uint8_t>& source = *metadata.Source;
  const int o = metadata.Orientation >= 1 && metadata.Orientation <= 8 ? metadata.Orientation : 1;

  LosslessState s;
  // Errors while the source is read mean the path does not apply; once the file is being
  // written they are errors of the save.
  volatile bool writing = false;
  if (setjmp(s.err.jump)) {
    if (!writing) return false;
    IEThrowFileError(path, s.err.message);
  }
  jpeg_create_decompress(&s.src);
  s.srcCreated = true;
  jpeg_mem_src(&s.src, source.data(), static_cast<unsigned long>(source.size()));
  jpeg_save_markers(&s.src, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.src, JPEG_APP0 + m, 0xFFFF);
  s.src.progress = &s.recorder.pub;
  jpeg_read_header(&s.src, TRUE);
  switch (s.src.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK:
      break;
    default:
      return false;
  }
  if (s.src.data_precision != 8 || s.src.num_components > 4) return false;
  const int storedW = static_cast<int>(s.src.image_width), storedH = static_cast<int>(s.src.image_height);
  const bool swap = o >= 5;
  if ((swap ? storedH : storedW) != image.Width() || (swap ? storedW : storedH) != image.Height()) return false;

  // The MCUs to code again: those that hold a changed pixel, or a pixel whose chroma sample the
  // decoder's upsampling blends with one of a changed pixel.
  const int maxH = s.src.max_h_samp_factor, maxV = s.src.max_v_samp_factor;
  const int mcuW = DCTSIZE * maxH, mcuH = DCTSIZE * maxV;
  bool subX = false, subY = false;
  for (int ci = 0; ci < s.src.num_components; ++ci) {
    subX = subX || s.src.comp_info[ci].h_samp_factor < maxH;
    subY = subY || s.src.comp_info[ci].v_samp_factor < maxV;
  }
  for (const TIERect& r : changes.Rects) {
    const TIERect st = JpegStoredRect(r, storedW, storedH, o);
    if (st.IsEmpty()) continue;
    s.storedChanges.push_back(st);
    const int x1 = std::max(0, st.X1 - (subX ? 1 : 0)), y1 = std::max(0, st.Y1 - (subY ? 1 : 0));
    const int x2 = std::min(storedW, st.X2 + (subX ? 1 : 0)), y2 = std::min(storedH, st.Y2 + (subY ? 1 : 0));
    s.patches.push_back({x1 / mcuW * mcuW, y1 / mcuH * mcuH, std::min(storedW, (x2 + mcuW - 1) / mcuW * mcuW),
                         std::min(storedH, (y2 + mcuH - 1) / mcuH * mcuH)});
  }

  // libjpeg takes the source's colour space from these inputs.
  J_COLOR_SPACE inSpace = JCS_EXT_BGR;
  int inComponents = 3;
  if (s.src.jpeg_color_space == JCS_GRAYSCALE && kind == ie8g) {
    inSpace = JCS_GRAYSCALE;
    inComponents = 1;
  } else if (s.src.jpeg_color_space == JCS_CMYK || s.src.jpeg_color_space == JCS_YCCK) {
    inSpace = JCS_CMYK;
    inComponents = 4;
  }
  const bool invertInk = inComponents == 4 && s.src.saw_Adobe_marker;
  s.blocks.resize(s.patches.size());
  for (size_t i = 0; i < s.patches.size(); ++i) {
    const TIERect& p = s.patches[i];
    GatherPatch(s, image, p, storedW, storedH, o, inComponents, invertInk);
    CodePatch(&s.src, s.rows, p.X2 - p.X1, p.Y2 - p.Y1, inSpace, inComponents, s.blocks[i], path);
  }

  // The EXIF thumbnail shows the photo as it is now.
  for (jpeg_saved_marker_ptr m = s.src.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && !s.storedChanges.empty() && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      NewExif(s, image, storedW, storedH, o, m->data, m->data_length);
      break;
    }

  // Sequential Huffman-coded files keep the bits of every MCU that did not change, with the
  // source's tables; when new blocks make the file grow by more than 1 %, optimised tables
  // serve better.
  if (Splice(s, source, mcuW, mcuH) && s.out.size() <= source.size() + source.size() / 100) {
    writing = true;
    s.file = IEOpenStdio(path, true);
    if (std::fwrite(s.out.data(), 1, s.out.size(), s.file) != s.out.size()) IEThrowFileError(path, "write failed");
    FILE* f = s.file;
    s.file = nullptr;
    IECloseWritten(f, path);
    return true;
  }

  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&s.src);
  if (!coefs || s.err.pub.num_warnings > 0 || s.err.hitEof) return false;
  for (size_t i = 0; i < s.patches.size(); ++i) {
    const TIERect& p = s.patches[i];
    const PatchBlocks& pb = s.blocks[i];
    for (int ci = 0; ci < s.src.num_components; ++ci) {
      const jpeg_component_info& comp = s.src.comp_info[ci];
      const int bx0 = p.X1 / mcuW * comp.h_samp_factor, by0 = p.Y1 / mcuH * comp.v_samp_factor;
      const int bw = std::min(pb.widthInBlocks[ci], static_cast<int>(comp.width_in_blocks) - bx0);
      const int bh = std::min(pb.heightInBlocks[ci], static_cast<int>(comp.height_in_blocks) - by0);
      for (int by = 0; by < bh; ++by) {
        JBLOCKARRAY row = (*s.src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s.src), coefs[ci],
                                                           static_cast<JDIMENSION>(by0 + by), 1, TRUE);
        std::memcpy(row[0][bx0], pb.coefs[ci].data() + static_cast<size_t>(by) * pb.widthInBlocks[ci] * DCTSIZE2,
                    static_cast<size_t>(bw) * sizeof(JBLOCK));
      }
    }
  }

  writing = true;
  s.file = IEOpenStdio(path, true);
  jpeg_create_compress(&s.dst);
  s.dstCreated = true;
  jpeg_stdio_dest(&s.dst, s.file);
  jpeg_copy_critical_parameters(&s.src, &s.dst);
  // The source's own JFIF and Adobe markers are copied below as they are.
  s.dst.write_JFIF_header = FALSE;
  s.dst.write_Adobe_marker = FALSE;
  s.dst.arith_code = s.src.arith_code;
  for (int i = 0; i < NUM_ARITH_TBLS; ++i) {
    s.dst.arith_dc_L[i] = s.src.arith_dc_L[i];
    s.dst.arith_dc_U[i] = s.src.arith_dc_U[i];
    s.dst.arith_ac_K[i] = s.src.arith_ac_K[i];
  }
  // New coefficients may have no code in the source's tables; optimised tables also keep the
  // file from growing.
  s.dst.optimize_coding = !s.src.arith_code;
  s.dst.restart_interval = s.src.restart_interval;
  if (s.scans.size() > 1 || s.src.progressive_mode) {
    s.dst.scan_info = s.scans.data();
    s.dst.num_scans = static_cast<int>(s.scans.size());
  }
  jpeg_write_coefficients(&s.dst, coefs);
  for (jpeg_saved_marker_ptr m = s.src.marker_list; m; m = m->next) {
    const uint8_t* data = m->data;
    unsigned len = m->data_length;
    if (m->marker == JPEG_APP0 + 1 && !s.exif.empty() && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      data = s.exif.data();
      len = static_cast<unsigned>(s.exif.size());
    }
    jpeg_write_marker(&s.dst, m->marker, data, len);
  }
  jpeg_finish_compress(&s.dst);
  FILE* f = s.file;
  s.file = nullptr;
  IECloseWritten(f, path);
  return true;
}
