// Red-blue exchange of a 24-megapixel picture's rows against the plain byte loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "ChannelSwap.h"

namespace {

// 6000 × 4000 is 24 megapixels, 72 MB per buffer at 3 bytes a pixel.
constexpr size_t kWidth = 6000, kHeight = 4000;

void BM_SwapPlainLoop(benchmark::State& state)
{
  // Every source byte is 90, and the destination is a separate buffer, so neither side works in
  // place.
  std::vector<uint8_t> src(3 * kWidth * kHeight, 90), dst(src.size());
  for (auto _ : state) {
    for (size_t y = 0; y < kHeight; ++y) {
      const uint8_t* s = src.data() + 3 * kWidth * y;
      uint8_t* d = dst.data() + 3 * kWidth * y;
      for (size_t x = 0; x < kWidth; ++x) {
        // Bytes 0 and 2 of each pixel trade places; the middle byte is copied as it is.
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
    // Nothing reads dst, so these two calls stop the compiler from dropping its stores.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void BM_SwapRedBlue(benchmark::State& state)
{
  std::vector<uint8_t> src(3 * kWidth * kHeight, 90), dst(src.size());
  for (auto _ : state) {
    for (size_t y = 0; y < kHeight; ++y)
      IESwapRedBlue(src.data() + 3 * kWidth * y, dst.data() + 3 * kWidth * y, kWidth);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_SwapPlainLoop)->Name("SwapRedBlue/plain-loop/6000x4000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwapRedBlue)->Name("SwapRedBlue/6000x4000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
