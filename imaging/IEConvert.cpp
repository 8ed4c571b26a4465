// Pixel-kind conversions. 8-bit sources pass through 16-bit RGB without loss (v × 257), so
// the conversions of 1-bit, palette and grey pictures to ie24RGB are exact.
#include "IEConvert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Converts pixels between kinds by going through 16-bit R, G, B triples: ToRgb16 widens one row of
// any kind into triples, and FromRgb16 packs triples into the target kind. Palette targets look up
// each colour with PaletteMapper, which finds the nearest palette entry and remembers the answer.
// IEConvertBitmap first fills an ie8p target's palette with BuildPalette. That pass reads every
// source row: it keeps an exact colour list when there are at most 256 colours, and otherwise runs
// median cut. It then converts row by row. IEConvertRow converts a single row against a palette
// the caller supplies.
inline uint16_t To16(int v8) { return static_cast<uint16_t>(v8 * 257); }
// Rounds to the nearest 8-bit value and exactly undoes To16: 25700 gives (25700 + 128) / 257 =
// 100, and 65535 gives 255.
inline uint8_t To8(uint32_t v16) { return static_cast<uint8_t>((v16 + 128) / 257); }
// Weights 0.299, 0.587 and 0.114 are scaled to thousandths, and +500 rounds. White gives (1000 ×
// 65535 + 500) / 1000 = 65535, and the largest product still fits 32 bits.
inline uint32_t Luma16(uint32_t r, uint32_t g, uint32_t b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// Expects linear light; values outside 0..1 from out-of-gamut Lab colours are clamped first.
double LinearToSrgb(double c)
{
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

// Uses the CIE epsilon 216/24389 and kappa 24389/27, so both branches meet smoothly at the
// threshold.
double LabF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
double LabFInv(double f) { return f * f * f > 216.0 / 24389.0 ? f * f * f : (116.0 * f - 16.0) * 27.0 / 24389.0; }

// The L byte is rescaled from 0..255 to 0..100, and a and b are read as signed bytes. For {255, 0,
// 0}: fy = 1, so X, Y and Z equal the white point, and all three outputs come out near 65535.
void LabToRgb16(const uint8_t* p, uint16_t* out)
{
  const double L = p[0] * 100.0 / 255.0;
  const double a = static_cast<int8_t>(p[1]);
  const double b = static_cast<int8_t>(p[2]);
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  const double X = kXn * LabFInv(fx), Y = kYn * LabFInv(fy), Z = kZn * LabFInv(fz);
  const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
  const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
  const double bl = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
  out[0] = static_cast<uint16_t>(std::lround(LinearToSrgb(r) * 65535.0));
  out[1] = static_cast<uint16_t>(std::lround(LinearToSrgb(g) * 65535.0));
  out[2] = static_cast<uint16_t>(std::lround(LinearToSrgb(bl) * 65535.0));
}

// L is clamped to 0..255, and a and b to the signed-byte range, because saturated colours can have
// a or b beyond ±127.
void Rgb16ToLab(const uint16_t* in, uint8_t* p)
{
  const double r = SrgbToLinear(in[0] / 65535.0), g = SrgbToLinear(in[1] / 65535.0), b = SrgbToLinear(in[2] / 65535.0);
  const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = LabF(X / kXn), fy = LabF(Y / kYn), fz = LabF(Z / kZn);
  const double L = 116.0 * fy - 16.0;
  p[0] = static_cast<uint8_t>(std::clamp(std::lround(L * 255.0 / 100.0), 0L, 255L));
  p[1] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(500.0 * (fx - fy)), -128L, 127L)));
  p[2] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(200.0 * (fy - fz)), -128L, 127L)));
}

// One row into R, G, B triples of 16 bits.
void ToRgb16(const uint8_t* s, TIEPixelKind kind, const uint8_t* pal, uint16_t* o, int w)
{
  for (int x = 0; x < w; ++x, o += 3) {
    switch (kind) {
      case ie1g: {
        // Bit 7 of each byte is the leftmost pixel, and a set bit is white.
        const uint16_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0;
        o[0] = o[1] = o[2] = v;
        break;
      }
      case ie8p: {
        // Without a palette every index reads as black. Entries are stored blue, green, red, hence
        // the reversed order.
        const uint8_t* e = pal ? pal + 3 * s[x] : nullptr;
        o[0] = e ? To16(e[2]) : 0;
        o[1] = e ? To16(e[1]) : 0;
        o[2] = e ? To16(e[0]) : 0;
        break;
      }
      case ie8g:
        o[0] = o[1] = o[2] = To16(s[x]);
        break;
      case ie16g: {
        uint16_t v;
        std::memcpy(&v, s + 2 * x, 2);
        o[0] = o[1] = o[2] = v;
        break;
      }
      case ie24RGB:
        o[0] = To16(s[3 * x + 2]);
        o[1] = To16(s[3 * x + 1]);
        o[2] = To16(s[3 * x]);
        break;
      case ie32f: {
        float f;
        std::memcpy(&f, s + 4 * x, 4);
        // NaN reads as black, and values outside 0..1 are clamped.
        const double c = std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), 0.0, 1.0);
        o[0] = o[1] = o[2] = static_cast<uint16_t>(std::lround(c * 65535.0));
        break;
      }
      case ieCMYK: {
        const uint8_t* p = s + 4 * x;
        const uint32_t k = 255 - p[3];
        // Each channel is (255 − ink) × (255 − K) / 255, widened by 257. With no ink at all this
        // gives (255 × 255 × 257 + 127) / 255 = 65535.
        for (int c = 0; c < 3; ++c) o[c] = static_cast<uint16_t>(((255 - p[c]) * k * 257 + 127) / 255);
        break;
      }
      case ieRGB48:
        std::memcpy(o, s + 6 * x, 6);
        break;
      case ieCIELab:
        LabToRgb16(s + 3 * x, o);
        break;
      case ieNone:
        o[0] = o[1] = o[2] = 0;
        break;
    }
  }
}

// Nearest palette entry by squared distance, remembered per colour.
class PaletteMapper {
 public:
  explicit PaletteMapper(const uint8_t* pal) : m_pal(pal) {}
  uint8_t Map(uint8_t r, uint8_t g, uint8_t b)
  {
    // The 24-bit colour serves as the cache key, so each distinct colour is searched only once per
    // mapper.
    const uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    auto it = m_cache.find(key);
    if (it != m_cache.end()) return it->second;
    // On equal distances the lowest index wins, and an exact match stops the search. Without a
    // palette every colour maps to 0.
    int best = 0, bestD = INT32_MAX;
    for (int i = 0; i < 256 && m_pal; ++i) {
      const int db = m_pal[3 * i] - b, dg = m_pal[3 * i + 1] - g, dr = m_pal[3 * i + 2] - r;
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestD) {
        bestD = d;
        best = i;
        if (d == 0) break;
      }
    }
    m_cache.emplace(key, static_cast<uint8_t>(best));
    return static_cast<uint8_t>(best);
  }

 private:
  const uint8_t* m_pal;
  std::unordered_map<uint32_t, uint8_t> m_cache;
};

void FromRgb16(const uint16_t* in, uint8_t* d, TIEPixelKind kind, PaletteMapper* mapper, int w)
{
  // Clears the packed bytes first, because the loop below only ORs white bits in.
  if (kind == ie1g) std::memset(d, 0, static_cast<size_t>((w + 7) / 8));
  for (int x = 0; x < w; ++x, in += 3) {
    switch (kind) {
      case ie1g:
        // Luma at half range (32768) or above becomes a white bit.
        if (Luma16(in[0], in[1], in[2]) >= 32768) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case ie8p:
        d[x] = mapper ? mapper->Map(To8(in[0]), To8(in[1]), To8(in[2])) : 0;
        break;
      case ie8g:
        d[x] = To8(Luma16(in[0], in[1], in[2]));
        break;
      case ie16g: {
        const uint16_t v = static_cast<uint16_t>(Luma16(in[0], in[1], in[2]));
        std::memcpy(d + 2 * x, &v, 2);
        break;
      }
      case ie24RGB:
        d[3 * x] = To8(in[2]);
        d[3 * x + 1] = To8(in[1]);
        d[3 * x + 2] = To8(in[0]);
        break;
      case ie32f: {
        const float f = static_cast<float>(Luma16(in[0], in[1], in[2]) / 65535.0);
        std::memcpy(d + 4 * x, &f, 4);
        break;
      }
      case ieCMYK: {
        const int r = To8(in[0]), g = To8(in[1]), b = To8(in[2]);
        // K is 255 − max, and each ink is (max − c) / max scaled to 255 and rounded. For r = 255,
        // g = 128, b = 0 this gives K = 0, C = 0, M = (127 × 255 + 127) / 255 = 127 and Y = 255.
        const int mx = std::max({r, g, b});
        uint8_t* p = d + 4 * x;
        p[3] = static_cast<uint8_t>(255 - mx);
        // Pure black carries all of it in K, and this branch also avoids dividing by zero.
        if (mx == 0) {
          p[0] = p[1] = p[2] = 0;
        } else {
          p[0] = static_cast<uint8_t>(((mx - r) * 255 + mx / 2) / mx);
          p[1] = static_cast<uint8_t>(((mx - g) * 255 + mx / 2) / mx);
          p[2] = static_cast<uint8_t>(((mx - b) * 255 + mx / 2) / mx);
        }
        break;
      }
      case ieRGB48:
        std::memcpy(d + 6 * x, in, 6);
        break;
      case ieCIELab:
        Rgb16ToLab(in, d + 3 * x);
        break;
      case ieNone:
        break;
    }
  }
}

// Median cut over a 5-bit-per-channel histogram.
struct Box {
  // Inclusive bounds in 5-bit bin units (0..31 per channel); count is the number of pixels inside.
  int lo[3], hi[3];
  uint64_t count;
};

void BuildPalette(TIEBitmap& src, uint8_t* pal)
{
  // Palette entries with no box or an empty box stay black.
  std::memset(pal, 0, 768);
  const int w = src.Width(), h = src.Height();
  std::vector<uint16_t> rgb(static_cast<size_t>(w) * 3);
  // Exact palette when the picture has at most 256 colours.
  std::unordered_map<uint32_t, int> exact;
  // Holds 32 × 32 × 32 bins indexed as r5 << 10 | g5 << 5 | b5.
  std::vector<uint32_t> hist(32768, 0);
  bool fits = true;
  for (int y = 0; y < h; ++y) {
    ToRgb16(src.Row(y), src.PixelKind(), src.Palette(), rgb.data(), w);
    for (int x = 0; x < w; ++x) {
      const int r = To8(rgb[3 * x]), g = To8(rgb[3 * x + 1]), b = To8(rgb[3 * x + 2]);
      hist[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)]++;
      if (fits) {
        const uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        if (!exact.count(key)) {
          // Indices follow first appearance. The 257th distinct colour ends the exact attempt, but
          // the histogram still counts every pixel.
          if (exact.size() == 256)
            fits = false;
          else
            exact.emplace(key, static_cast<int>(exact.size()));
        }
      }
    }
  }
  if (fits) {
    for (auto& [key, i] : exact) {
      pal[3 * i] = key & 0xFF;
      pal[3 * i + 1] = (key >> 8) & 0xFF;
      pal[3 * i + 2] = (key >> 16) & 0xFF;
    }
    return;
  }
  // Recounts a box and shrinks its bounds to the occupied bins; an empty box keeps its old bounds
  // with count 0.
  auto countBox = [&](Box& bx) {
    bx.count = 0;
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    for (int r = bx.lo[0]; r <= bx.hi[0]; ++r)
      for (int g = bx.lo[1]; g <= bx.hi[1]; ++g)
        for (int b = bx.lo[2]; b <= bx.hi[2]; ++b) {
          const uint32_t n = hist[(r << 10) | (g << 5) | b];
          if (!n) continue;
          bx.count += n;
          const int c[3] = {r, g, b};
          for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], c[i]);
            hi[i] = std::max(hi[i], c[i]);
          }
        }
    if (bx.count)
      for (int i = 0; i < 3; ++i) {
        bx.lo[i] = lo[i];
        bx.hi[i] = hi[i];
      }
  };
  std::vector<Box> boxes{{{0, 0, 0}, {31, 31, 31}, 0}};
  countBox(boxes[0]);
  while (boxes.size() < 256) {
    // Split the most populous box that can still be split, along its longest side.
    int pick = -1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      // A box that spans a single bin cannot be split.
      if (b.lo[0] == b.hi[0] && b.lo[1] == b.hi[1] && b.lo[2] == b.hi[2]) continue;
      if (pick < 0 || b.count > boxes[pick].count) pick = static_cast<int>(i);
    }
    if (pick < 0) break;
    Box b = boxes[pick];
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (b.hi[i] - b.lo[i] > b.hi[axis] - b.lo[axis]) axis = i;
    // Median along the axis.
    std::vector<uint64_t> slice(32, 0);
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int c[3] = {r, g, bl};
          slice[c[axis]] += hist[(r << 10) | (g << 5) | bl];
        }
    uint64_t acc = 0;
    int cut = b.lo[axis];
    // Stops at the first value where the running total reaches half. Because v stays below hi,
    // both halves are non-empty ranges. Slices {10, 1, 1, 10} over 2..5 with count 22 give cut =
    // 3, splitting into 2..3 and 4..5.
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      acc += slice[v];
      cut = v;
      if (acc * 2 >= b.count) break;
    }
    Box a = b, c = b;
    a.hi[axis] = cut;
    c.lo[axis] = cut + 1;
    countBox(a);
    countBox(c);
    // The first half replaces the box in place and the second is appended, so a box's index
    // becomes its palette index.
    boxes[pick] = a;
    boxes.push_back(c);
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    uint64_t sum[3] = {0, 0, 0};
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const uint64_t n = hist[(r << 10) | (g << 5) | bl];
          // Each bin counts at its centre (bin × 8 + 4), and dividing by count gives the weighted
          // mean colour.
          sum[0] += n * (r * 8 + 4);
          sum[1] += n * (g * 8 + 4);
          sum[2] += n * (bl * 8 + 4);
        }
    if (!b.count) continue;
    pal[3 * i + 2] = static_cast<uint8_t>(std::min<uint64_t>(255, sum[0] / b.count));
    pal[3 * i + 1] = static_cast<uint8_t>(std::min<uint64_t>(255, sum[1] / b.count));
    pal[3 * i] = static_cast<uint8_t>(std::min<uint64_t>(255, sum[2] / b.count));
  }
}

}  // namespace

void IEConvertRow(const uint8_t* src, TIEPixelKind srcKind, const uint8_t* srcPalette, uint8_t* dst,
                  TIEPixelKind dstKind, const uint8_t* dstPalette, int width)
{
  // A fresh mapper is made per call, so its colour cache does not carry over between rows.
  // dstPalette must already hold the target colours.
  std::vector<uint16_t> rgb(static_cast<size_t>(width) * 3);
  ToRgb16(src, srcKind, srcPalette, rgb.data(), width);
  PaletteMapper mapper(dstPalette);
  FromRgb16(rgb.data(), dst, dstKind, &mapper, width);
}

void IEConvertBitmap(TIEBitmap& src, TIEBitmap& dst)
{
  const int w = src.Width(), h = src.Height();
  // Overwrites the palette of an ie8p target that already has a palette array, computing it from
  // the whole source before any row is converted.
  if (dst.PixelKind() == ie8p && dst.Palette()) BuildPalette(src, dst.Palette());
  std::vector<uint16_t> rgb(static_cast<size_t>(w) * 3);
  PaletteMapper mapper(dst.Palette());
  // Rows are written with the source's width and height, so dst must already be allocated with at
  // least that size and its target kind.
  for (int y = 0; y < h; ++y) {
    ToRgb16(src.Row(y), src.PixelKind(), src.Palette(), rgb.data(), w);
    FromRgb16(rgb.data(), dst.Row(y), dst.PixelKind(), &mapper, w);
  }
}
