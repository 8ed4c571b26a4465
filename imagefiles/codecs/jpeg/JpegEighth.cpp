// DC-only decoding of sequential Huffman-coded JPEGs at 1/8 scale. An 8 × 8 block whose AC
// terms are dropped is flat at DC × Q0 / 8 + 128, which is what a reduced decoder yields for it;
// the AC codes still have to be read to find the next block, so they go through a table that
// gives a code's length together with its extra bits and how far it moves in the block.
#include "JpegEighth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int kLook = 11;  // bits looked at in one step
constexpr int kLookSize = 1 << kLook;

// One Huffman table in canonical form, with the lookup tables made from it.
struct THuffman {
  // Largest code of each length (-1 when none), and where its symbols start in values.
  std::array<int32_t, 18> maxCode{};
  std::array<int32_t, 17> valueOffset{};
  std::array<uint8_t, 256> values{};
  // DC: (difference << 8) | bits, with bits = code length + extra bits; 0 when they do not fit.
  std::vector<int32_t> dc;
  // AC: bits | (step << 5), step = how far the code moves in the block (64 ends it); 0 when
  // code and extra bits do not fit.
  std::vector<uint16_t> ac;
};

int Extend(int v, int s)
{
  return s == 0 ? 0 : v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

bool BuildHuffman(const JHUFF_TBL* table, bool isDc, THuffman& h)
{
  if (!table) return false;
  int count = 0;
  for (int l = 1; l <= 16; ++l) count += table->bits[l];
  if (count > 256) return false;
  std::copy(table->huffval, table->huffval + count, h.values.begin());
  // Codes of each length follow each other; the next length starts at twice the last code + 1.
  int code = 0, k = 0;
  std::vector<std::pair<int, int>> codes;  // (length, code) in symbol order
  for (int l = 1; l <= 16; ++l) {
    const int n = table->bits[l];
    h.valueOffset[l] = k - code;
    for (int i = 0; i < n; ++i, ++k, ++code) codes.emplace_back(l, code);
    if (code > (1 << l)) return false;  // more codes than the length holds
    h.maxCode[l] = n ? code - 1 : -1;
    code <<= 1;
  }
  h.maxCode[17] = 0x7FFFFFFF;
  if (isDc)
    h.dc.assign(kLookSize, 0);
  else
    h.ac.assign(kLookSize, 0);
  for (int i = 0; i < count; ++i) {
    const auto [len, c] = codes[static_cast<size_t>(i)];
    if (len > kLook) continue;
    const int sym = h.values[static_cast<size_t>(i)];
    const int s = sym & 15;
    const int first = c << (kLook - len), last = first + (1 << (kLook - len));
    if (isDc) {
      if (sym > 15 || len + sym > kLook) continue;
      for (int e = first; e < last; ++e) {
        const int extra = sym ? (e >> (kLook - len - sym)) & ((1 << sym) - 1) : 0;
        h.dc[static_cast<size_t>(e)] =
            static_cast<int32_t>(static_cast<uint32_t>(Extend(extra, sym)) << 8) | (len + sym);
      }
    } else {
      if (len + s > kLook) continue;
      const int r = sym >> 4;
      const int step = s ? r + 1 : r == 15 ? 16 : 64;
      for (int e = first; e < last; ++e) h.ac[static_cast<size_t>(e)] = static_cast<uint16_t>((len + s) | (step << 5));
    }
  }
  return true;
}

// The entropy-coded bytes, MSB first, with stuffed zero bytes dropped. At a marker it gives
// zero bits and counts them, so that the caller can tell whether it read past the data.
class TBits {
 public:
  TBits(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

  uint64_t Peek() const { return m_acc; }
  int Count() const { return m_bits; }
  void Drop(int n)
  {
    m_acc <<= n;
    m_bits -= n;
  }
  // At least 57 bits afterwards.
  void Fill()
  {
    if (m_end - m_p >= 8) {
      uint64_t w;
      std::memcpy(&w, m_p, 8);
      const uint64_t x = ~w;
      if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
        // No 0xFF among the next eight bytes: they go in whole. Bits below the count are the
        // following bytes' and are written again unchanged by the next fill.
        m_acc |= __builtin_bswap64(w) >> m_bits;
        const int bytes = (63 - m_bits) >> 3;
        m_p += bytes;
        m_bits += bytes << 3;
        return;
      }
    }
    if (m_bits > 0)
      m_acc &= ~0ull << (64 - m_bits);
    else
      m_acc = 0;
    while (m_bits <= 56) {
      uint64_t byte = 0;
      if (m_p < m_end && !m_atMarker) {
        byte = *m_p;
        if (byte == 0xFF) {
          if (m_end - m_p >= 2 && m_p[1] == 0x00) {
            m_p += 2;
          } else {
            m_atMarker = true;
            byte = 0;
            m_padding += 8;
          }
        } else {
          ++m_p;
        }
      } else {
        m_padding += 8;
      }
      m_acc |= byte << (56 - m_bits);
      m_bits += 8;
    }
  }
  // Whether every bit read so far came from the data (none of the zeros given at a marker).
  bool WithinData() const { return m_bits >= m_padding; }
  // Whether the data is used up, but for the padding of its last byte, at the end marker.
  bool AtEnd() const { return AtMarker(0xD9); }
  // Steps over the restart marker that should follow the bits of an interval; false when the
  // next thing is not restart marker number n or the bits ran into a marker early.
  bool Restart(int n)
  {
    if (!AtMarker(0xD0 + (n & 7))) return false;
    m_p += 2;
    m_acc = 0;
    m_bits = 0;
    m_padding = 0;
    m_atMarker = false;
    return true;
  }

 private:
  // Whether only the last byte's padding is left before marker (0xFF, code).
  bool AtMarker(int code) const
  {
    return WithinData() && m_bits - m_padding < 8 && m_end - m_p >= 2 && m_p[0] == 0xFF && m_p[1] == code;
  }

  const uint8_t* m_p;
  const uint8_t* m_end;
  uint64_t m_acc = 0;
  int m_bits = 0;
  int m_padding = 0;
  bool m_atMarker = false;
};

// Symbol of a code longer than the table looks at (or with too many extra bits); -1 for a code
// that is not in the table. Takes the code's bits.
int SlowSymbol(TBits& bits, const THuffman& h)
{
  const uint64_t acc = bits.Peek();
  for (int l = 1; l <= 16; ++l) {
    const int32_t code = static_cast<int32_t>(acc >> (64 - l));
    if (code <= h.maxCode[static_cast<size_t>(l)]) {
      bits.Drop(l);
      return h.values[static_cast<size_t>(code + h.valueOffset[static_cast<size_t>(l)]) & 255];
    }
  }
  return -1;
}

// The next DC difference; false for a code not in the table.
inline bool DecodeDc(TBits& bits, const THuffman& h, int& diff)
{
  if (bits.Count() < 32) bits.Fill();
  const int32_t e = h.dc[bits.Peek() >> (64 - kLook)];
  if (e & 0xFF) {
    bits.Drop(e & 0xFF);
    diff = e >> 8;
    return true;
  }
  const int s = SlowSymbol(bits, h);
  if (s < 0 || s > 15) return false;
  if (s == 0) {
    diff = 0;
    return true;
  }
  diff = Extend(static_cast<int>(bits.Peek() >> (64 - s)), s);
  bits.Drop(s);
  return true;
}

// Steps over the 63 AC terms of a block; false for a code not in the table.
inline bool SkipAc(TBits& bits, const THuffman& h)
{
  int k = 1;
  while (k < 64) {
    if (bits.Count() < 32) bits.Fill();
    // Two codes of the table fit in the 32 bits there are at least.
    uint16_t e = h.ac[bits.Peek() >> (64 - kLook)];
    if (e) {
      bits.Drop(e & 31);
      k += e >> 5;
      if (k >= 64) break;
      e = h.ac[bits.Peek() >> (64 - kLook)];
      if (e) {
        bits.Drop(e & 31);
        k += e >> 5;
        continue;
      }
    }
    if (bits.Count() < 32) bits.Fill();
    const int rs = SlowSymbol(bits, h);
    if (rs < 0) return false;
    const int r = rs >> 4, s = rs & 15;
    if (s == 0) {
      if (r != 15) break;
      k += 16;
      continue;
    }
    bits.Drop(s);
    k += r + 1;
  }
  return true;
}

uint8_t Clamp(int v)
{
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// JFIF's YCbCr to RGB with 16 fraction bits, rounded.
constexpr int Fix(double x)
{
  return static_cast<int>(x * 65536 + 0.5);
}

}  // namespace

bool IEDecodeJpegEighth(const jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, TIEBitmap& image,
                        bool shadedChroma)
{
  if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8) return false;
  const int nc = cinfo.num_components;
  if (cinfo.comps_in_scan != nc || cinfo.Ss != 0 || cinfo.Se != 63 || cinfo.Ah != 0 || cinfo.Al != 0) return false;
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE && nc == 1;
  const bool ycc = cinfo.jpeg_color_space == JCS_YCbCr && nc == 3;
  const bool rgb = cinfo.jpeg_color_space == JCS_RGB && nc == 3;
  if (!grey && !ycc && !rgb) return false;
  const int width = static_cast<int>(cinfo.image_width), height = static_cast<int>(cinfo.image_height);
  if (width <= 0 || height <= 0) return false;

  struct TComponent {
    int h, v;            // sampling factors
    int fx = 1, fy = 1;  // output pixels a block covers across and down
    int across, down;    // blocks of the component in the scan
    int q0;              // the DC quantiser
    int dcTable, acTable;
    int pred = 0;
    std::vector<uint8_t> plane;  // one value a block
  };
  std::array<TComponent, 3> comps;
  int hMax = 1, vMax = 1;
  for (int c = 0; c < nc; ++c) {
    const jpeg_component_info* ci = cinfo.cur_comp_info[c];
    if (!ci || ci != &cinfo.comp_info[c]) return false;  // the scan lists the components in order
    hMax = std::max(hMax, ci->h_samp_factor);
    vMax = std::max(vMax, ci->v_samp_factor);
  }
  const int mcuAcross = nc == 1 ? (width + 7) / 8 : (width + 8 * hMax - 1) / (8 * hMax);
  const int mcuDown = nc == 1 ? (height + 7) / 8 : (height + 8 * vMax - 1) / (8 * vMax);
  std::array<THuffman, 4> dcTables, acTables;
  std::array<bool, 4> dcMade{}, acMade{};
  int blocksInMcu = 0;
  for (int c = 0; c < nc; ++c) {
    const jpeg_component_info* ci = cinfo.cur_comp_info[c];
    TComponent& k = comps[static_cast<size_t>(c)];
    k.h = nc == 1 ? 1 : ci->h_samp_factor;
    k.v = nc == 1 ? 1 : ci->v_samp_factor;
    // A subsampled component's block covers several output pixels, which libjpeg's reduced
    // decoding shades from its first AC terms; here they take the block's DC value alone, a
    // difference of the chroma's fine detail that a thumbnail reduced further does not show.
    if (hMax % k.h != 0 || vMax % k.v != 0) return false;
    k.fx = hMax / k.h;
    k.fy = vMax / k.v;
    if (k.fx > 1 && k.fy > 1 && !shadedChroma) return false;
    blocksInMcu += k.h * k.v;
    k.across = mcuAcross * k.h;
    k.down = mcuDown * k.v;
    if (ci->quant_tbl_no < 0 || ci->quant_tbl_no >= NUM_QUANT_TBLS) return false;
    const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[ci->quant_tbl_no];
    if (!q) return false;
    k.q0 = q->quantval[0];
    k.dcTable = ci->dc_tbl_no;
    k.acTable = ci->ac_tbl_no;
    if (k.dcTable < 0 || k.dcTable > 3 || k.acTable < 0 || k.acTable > 3) return false;
    if (!dcMade[static_cast<size_t>(k.dcTable)]) {
      if (!BuildHuffman(cinfo.dc_huff_tbl_ptrs[k.dcTable], true, dcTables[static_cast<size_t>(k.dcTable)]))
        return false;
      dcMade[static_cast<size_t>(k.dcTable)] = true;
    }
    if (!acMade[static_cast<size_t>(k.acTable)]) {
      if (!BuildHuffman(cinfo.ac_huff_tbl_ptrs[k.acTable], false, acTables[static_cast<size_t>(k.acTable)]))
        return false;
      acMade[static_cast<size_t>(k.acTable)] = true;
    }
    k.plane.resize(static_cast<size_t>(k.across) * static_cast<size_t>(k.down));
  }
  if (blocksInMcu > 10) return false;

  // The block order of one MCU: component, row and column within it.
  struct TBlock {
    TComponent* comp;
    const THuffman* dc;
    const THuffman* ac;
    int dx, dy;
  };
  std::array<TBlock, 10> order{};
  int nBlocks = 0;
  for (int c = 0; c < nc; ++c) {
    TComponent& k = comps[static_cast<size_t>(c)];
    for (int y = 0; y < k.v; ++y)
      for (int x = 0; x < k.h; ++x)
        order[static_cast<size_t>(nBlocks++)] = {&k, &dcTables[static_cast<size_t>(k.dcTable)],
                                                 &acTables[static_cast<size_t>(k.acTable)], x, y};
  }

  TBits bits(data, size);
  const unsigned interval = cinfo.restart_interval;
  unsigned left = interval;
  int restarts = 0;
  for (int my = 0; my < mcuDown; ++my) {
    for (int mx = 0; mx < mcuAcross; ++mx) {
      if (interval) {
        if (left == 0) {
          if (!bits.Restart(restarts++)) return false;
          for (int c = 0; c < nc; ++c) comps[static_cast<size_t>(c)].pred = 0;
          left = interval;
        }
        --left;
      }
      for (int b = 0; b < nBlocks; ++b) {
        const TBlock& blk = order[static_cast<size_t>(b)];
        int diff;
        if (!DecodeDc(bits, *blk.dc, diff)) return false;
        TComponent& k = *blk.comp;
        k.pred += diff;
        if (!SkipAc(bits, *blk.ac)) return false;
        // A flat block: DC × Q0 / 8, rounded, around the middle grey. Damaged data can push the
        // value far out of range; as in libjpeg, the coefficient is kept in 16 bits and the
        // result wraps at ±512 before it is clamped, so that such pictures come out the same.
        const int v = (static_cast<int16_t>(k.pred) * k.q0 + 4) >> 3;
        k.plane[static_cast<size_t>(my * k.v + blk.dy) * static_cast<size_t>(k.across) +
                static_cast<size_t>(mx * k.h + blk.dx)] = Clamp(((v + 512) & 1023) - 512 + 128);
      }
    }
  }
  // The scan must end in the end marker: anything else (damage, more scans, a height given
  // after the data) is libjpeg's to judge.
  if (!bits.AtEnd()) return false;

  const int ow = (width + 7) / 8, oh = (height + 7) / 8;
  image.Allocate(ow, oh, grey ? ie8g : ie24RGB);
  if (grey) {
    for (int y = 0; y < oh; ++y)
      std::memcpy(image.Row(y), &comps[0].plane[static_cast<size_t>(y) * static_cast<size_t>(comps[0].across)],
                  static_cast<size_t>(ow));
    return true;
  }
  // Each component's values spread over the output pixels their blocks cover. A block that
  // covers 2 × 2 pixels (4:2:0) is shaded: each pixel weighs its own block 3 : 1 against the
  // neighbour on its side in each direction (a triangle filter), close to what libjpeg's
  // reduced decoding makes of the block's first AC terms. Other factors repeat the value, as
  // libjpeg does.
  std::array<std::vector<uint8_t>, 3> wide;
  std::vector<int> column;
  const auto rowOf = [&](int c, int y) -> const uint8_t* {
    const TComponent& k = comps[static_cast<size_t>(c)];
    const size_t stride = static_cast<size_t>(k.across);
    const int r0 = y / k.fy;
    if (k.fx == 1 && k.fy == 1) return k.plane.data() + static_cast<size_t>(r0) * stride;
    const int rows = std::min(k.down, (oh + k.fy - 1) / k.fy), cols = std::min(k.across, (ow + k.fx - 1) / k.fx);
    const bool shade = k.fx == 2 && k.fy == 2;
    const int r1 = !shade ? r0 : (y & 1) ? std::min(r0 + 1, rows - 1) : std::max(r0 - 1, 0);
    const uint8_t* near = k.plane.data() + static_cast<size_t>(r0) * stride;
    const uint8_t* far = k.plane.data() + static_cast<size_t>(r1) * stride;
    column.resize(static_cast<size_t>(cols));
    for (int j = 0; j < cols; ++j) column[static_cast<size_t>(j)] = 3 * near[j] + far[j];  // 4 × the value
    std::vector<uint8_t>& w = wide[static_cast<size_t>(c)];
    w.resize(static_cast<size_t>(ow));
    for (int x = 0; x < ow; ++x) {
      const int j0 = x / k.fx;
      const int j1 = !shade ? j0 : (x & 1) ? std::min(j0 + 1, cols - 1) : std::max(j0 - 1, 0);
      const int v16 = 3 * column[static_cast<size_t>(j0)] + column[static_cast<size_t>(j1)];  // 16 × the value
      w[static_cast<size_t>(x)] = static_cast<uint8_t>((v16 + 8) >> 4);
    }
    return w.data();
  };
  constexpr int kCrR = Fix(1.402), kCbB = Fix(1.772), kCbG = Fix(0.34414), kCrG = Fix(0.71414);
  for (int y = 0; y < oh; ++y) {
    const uint8_t* p0 = rowOf(0, y);
    const uint8_t* p1 = rowOf(1, y);
    const uint8_t* p2 = rowOf(2, y);
    uint8_t* out = image.Row(y);
    for (int x = 0; x < ow; ++x, out += 3) {
      const int a = p0[x], b = p1[x], c = p2[x];
      if (rgb) {
        out[0] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>(b);
        out[2] = static_cast<uint8_t>(a);
      } else {
        const int cb = b - 128, cr = c - 128;
        out[2] = Clamp(a + ((kCrR * cr + 32768) >> 16));
        out[1] = Clamp(a + ((-kCbG * cb - kCrG * cr + 32768) >> 16));
        out[0] = Clamp(a + ((kCbB * cb + 32768) >> 16));
      }
    }
  }
  return true;
}
