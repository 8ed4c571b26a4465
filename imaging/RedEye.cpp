// RedEyePixels. Whether a pixel is red depends on R only through t = R / d × w, which grows
// with R for fixed blue and green; a table of the largest non-red R per (blue, green) pair,
// built once from the very same double arithmetic, rejects the non-red pixels with one
// lookup. Red pixels take the plain formula, so the output equals it byte for byte.
#include "RedEye.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline double Weight(int b, int g)
{
  const double q = g <= 1 ? static_cast<double>(b) : static_cast<double>(b) / static_cast<double>(g);
  return std::max(0.5, std::min(1.5, std::sqrt(q)));
}

inline int Divisor(int b, int g)
{
  const int d = g + b;
  return d < 1 ? 1 : d;
}

// Round to nearest, ties to even, for 0 <= v < 2^52: adding 2^52 leaves no fraction bits, so
// the addition itself rounds, in the default rounding mode, without a library call.
inline uint8_t RoundByteFast(double v)
{
  constexpr double kMagic = 4503599627370496.0;
  const double sum = v + kMagic;
  return static_cast<uint8_t>(sum - kMagic);
}

inline uint8_t RoundByte(double v)
{
  return static_cast<uint8_t>(std::nearbyint(v));  // ties to even under the default rounding mode
}

// The correction of a pixel already known to be red, from its t.
template <uint8_t (*Round)(double)>
inline void Correct(uint8_t* p, double t)
{
  double m = 1.775 - (0.75 * t + 0.25);
  if (m < 0) m = 0;
  const double s = m * m;
  p[2] = Round(p[2] * s);
  p[0] = Round(p[0] * (1 - (1 - s) / 2));
  p[1] = Round(p[1] * (1 - (1 - s) / 4));
}

struct Tables {
  uint8_t maxPlainR[65536];  // index (b << 8) | g: the largest R with t <= 0.7
  double weight[65536];
};

const Tables& GetTables()
{
  static Tables* tables = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    tables = new Tables;
    for (int b = 0; b < 256; ++b)
      for (int g = 0; g < 256; ++g) {
        const double w = Weight(b, g);
        const double d = Divisor(b, g);
        // t(R) = R / d × w is non-decreasing in R: search the last R that is not red.
        int lo = 0, hi = 255;  // R = 0 gives t = 0, never red
        while (lo < hi) {
          const int mid = (lo + hi + 1) / 2;
          if (mid / d * w > 0.7)
            hi = mid - 1;
          else
            lo = mid;
        }
        tables->maxPlainR[(b << 8) | g] = static_cast<uint8_t>(lo);
        tables->weight[(b << 8) | g] = w;
      }
  });
  return *tables;
}

}  // namespace

void RedEyePixelPlain(uint8_t* p)
{
  const int B = p[0], G = p[1], R = p[2];
  double d = G + B;
  if (d < 1) d = 1;
  const double q = G <= 1 ? static_cast<double>(B) : static_cast<double>(B) / G;
  const double w = std::max(0.5, std::min(1.5, std::sqrt(q)));
  const double t = R / d * w;
  if (!(t > 0.7)) return;
  Correct<RoundByte>(p, t);
}

namespace {

#if defined(__x86_64__)
// The same with four lanes on processors with AVX2; chosen at run time.
__attribute__((target("avx2"))) int CorrectListedAvx2(uint8_t* row, const int* idx, int n, const Tables& tab)
{
  const __m256d c1775 = _mm256_set1_pd(1.775), c075 = _mm256_set1_pd(0.75), c025 = _mm256_set1_pd(0.25);
  const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5), quarter = _mm256_set1_pd(0.25);
  const __m256d zero = _mm256_setzero_pd(), magic = _mm256_set1_pd(4503599627370496.0);
  int i = 0;
  alignas(16) int rb[4], gb[4], bb[4];
  for (; i + 3 < n; i += 4) {
    uint8_t* p[4] = {row + idx[i], row + idx[i + 1], row + idx[i + 2], row + idx[i + 3]};
    const __m256d R = _mm256_set_pd(p[3][2], p[2][2], p[1][2], p[0][2]);
    const __m256d G = _mm256_set_pd(p[3][1], p[2][1], p[1][1], p[0][1]);
    const __m256d B = _mm256_set_pd(p[3][0], p[2][0], p[1][0], p[0][0]);
    const __m256d d = _mm256_set_pd(Divisor(p[3][0], p[3][1]), Divisor(p[2][0], p[2][1]), Divisor(p[1][0], p[1][1]),
                                    Divisor(p[0][0], p[0][1]));
    const __m256d w = _mm256_set_pd(tab.weight[(p[3][0] << 8) | p[3][1]], tab.weight[(p[2][0] << 8) | p[2][1]],
                                    tab.weight[(p[1][0] << 8) | p[1][1]], tab.weight[(p[0][0] << 8) | p[0][1]]);
    const __m256d t = _mm256_mul_pd(_mm256_div_pd(R, d), w);
    __m256d m = _mm256_sub_pd(c1775, _mm256_add_pd(_mm256_mul_pd(c075, t), c025));
    m = _mm256_max_pd(m, zero);
    const __m256d sq = _mm256_mul_pd(m, m);
    const __m256d rest = _mm256_sub_pd(one, sq);
    const __m256d nr = _mm256_mul_pd(R, sq);
    const __m256d nb = _mm256_mul_pd(B, _mm256_sub_pd(one, _mm256_mul_pd(rest, half)));
    const __m256d ng = _mm256_mul_pd(G, _mm256_sub_pd(one, _mm256_mul_pd(rest, quarter)));
    _mm_store_si128(reinterpret_cast<__m128i*>(rb), _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(nr, magic), magic)));
    _mm_store_si128(reinterpret_cast<__m128i*>(bb), _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(nb, magic), magic)));
    _mm_store_si128(reinterpret_cast<__m128i*>(gb), _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(ng, magic), magic)));
    for (int k = 0; k < 4; ++k) {
      p[k][0] = static_cast<uint8_t>(bb[k]);
      p[k][1] = static_cast<uint8_t>(gb[k]);
      p[k][2] = static_cast<uint8_t>(rb[k]);
    }
  }
  return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Corrects the red pixels listed in idx (column offsets into row), two at a time with SSE2.
// Each lane does the same IEEE double operations as the scalar formula (halving and quartering
// are exact as products), so the bytes match.
void CorrectListed(uint8_t* row, const int* idx, int n, const Tables& tab)
{
  int i = 0;
#if defined(__x86_64__)
  if (kHasAvx2) i = CorrectListedAvx2(row, idx, n, tab);
  const __m128d c1775 = _mm_set1_pd(1.775), c075 = _mm_set1_pd(0.75), c025 = _mm_set1_pd(0.25);
  const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), quarter = _mm_set1_pd(0.25);
  const __m128d zero = _mm_setzero_pd(), magic = _mm_set1_pd(4503599627370496.0);
  for (; i + 1 < n; i += 2) {
    uint8_t* p = row + idx[i];
    uint8_t* q = row + idx[i + 1];
    const int bg0 = (p[0] << 8) | p[1], bg1 = (q[0] << 8) | q[1];
    const __m128d R = _mm_set_pd(q[2], p[2]);
    const __m128d G = _mm_set_pd(q[1], p[1]);
    const __m128d B = _mm_set_pd(q[0], p[0]);
    const __m128d d = _mm_set_pd(Divisor(q[0], q[1]), Divisor(p[0], p[1]));
    const __m128d w = _mm_set_pd(tab.weight[bg1], tab.weight[bg0]);
    const __m128d t = _mm_mul_pd(_mm_div_pd(R, d), w);
    __m128d m = _mm_sub_pd(c1775, _mm_add_pd(_mm_mul_pd(c075, t), c025));
    m = _mm_max_pd(m, zero);
    const __m128d sq = _mm_mul_pd(m, m);
    const __m128d rest = _mm_sub_pd(one, sq);
    const __m128d nr = _mm_mul_pd(R, sq);
    const __m128d nb = _mm_mul_pd(B, _mm_sub_pd(one, _mm_mul_pd(rest, half)));
    const __m128d ng = _mm_mul_pd(G, _mm_sub_pd(one, _mm_mul_pd(rest, quarter)));
    const __m128i ir = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(nr, magic), magic));
    const __m128i ib = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(nb, magic), magic));
    const __m128i ig = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(ng, magic), magic));
    p[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(ib));
    p[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(ig));
    p[2] = static_cast<uint8_t>(_mm_cvtsi128_si32(ir));
    q[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(ib, 1)));
    q[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(ig, 1)));
    q[2] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(ir, 1)));
  }
#endif
  for (; i < n; ++i) {
    uint8_t* p = row + idx[i];
    const double t = p[2] / static_cast<double>(Divisor(p[0], p[1])) * tab.weight[(p[0] << 8) | p[1]];
    Correct<RoundByteFast>(p, t);
  }
}

}  // namespace

void RedEyePixels(TIEBitmap& image, int x1, int y1, int x2, int y2, const TIEProgressEvent& onProgress, void* sender)
{
  x2 = std::min(x2, image.Width());
  y2 = std::min(y2, image.Height());
  if (y2 <= y1) return;
  const Tables& tab = GetTables();
  const double per = 100.0 / ((y2 - y1) - 0.5);
  constexpr int kChunk = 256;
  int idx[kChunk];
  for (int y = y1; y < y2; ++y) {
    uint8_t* row = image.Row(y);
    // First find the red pixels of a stretch with one lookup each, then correct them together.
    for (int x0 = std::max(x1, 0); x0 < x2; x0 += kChunk) {
      const int end = std::min(x2, x0 + kChunk);
      int n = 0;
      for (int x = x0; x < end; ++x) {
        const uint8_t* p = row + 3 * x;
        if (p[2] > tab.maxPlainR[(p[0] << 8) | p[1]]) idx[n++] = 3 * x;
      }
      if (n) CorrectListed(row, idx, n, tab);
    }
    if (onProgress) onProgress(sender, static_cast<int>((y - y1 + 1) * per));
  }
}
