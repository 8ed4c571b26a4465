// Red-blue exchange of 24-bit pixels, with a shuffle of five pixels at a time where SSSE3 exists.
#include "ChannelSwap.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
// Five pixels (15 bytes) per step: 16 bytes are loaded and stored, the 16th unchanged, so a step
// needs one byte beyond its pixels; returns how many pixels it did.
__attribute__((target("ssse3"))) size_t SwapSsse3(const uint8_t* src, uint8_t* dst, size_t pixels)
{
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 0;
  for (; 3 * i + 64 <= 3 * pixels; i += 20) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 15));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 30));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 45));
    // In place, each store only ever covers bytes the later loads of this step have read.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 15), _mm_shuffle_epi8(b, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 30), _mm_shuffle_epi8(c, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 45), _mm_shuffle_epi8(d, order));
  }
  for (; 3 * i + 16 <= 3 * pixels; i += 5) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
  }
  return i;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void IESwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels)
{
  size_t i = 0;
#if defined(__x86_64__)
  if (kHasSsse3) i = SwapSsse3(src, dst, pixels);
#endif
  for (; i < pixels; ++i) {
    const uint8_t first = src[3 * i], middle = src[3 * i + 1], last = src[3 * i + 2];
    dst[3 * i] = last;
    dst[3 * i + 1] = middle;
    dst[3 * i + 2] = first;
  }
}
