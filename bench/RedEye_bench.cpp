// RedEyePixels on a 6000 × 4000 picture, in memory and in a temporary file, against the
// plain per-pixel formula.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchUtil.h"
#include "RedEye.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// Source picture per content, kept across runs; each run copies it into a fresh target.
TIEBitmap& Source(bool red)
{
  // Both statics are filled only on first request, and IsEmpty marks one that is not yet filled.
  static TIEBitmap photo, allRed;
  TIEBitmap& b = red ? allRed : photo;
  if (b.IsEmpty()) {
    // With the largest threshold the source always stays in memory, whichever target it is copied
    // to.
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(kW, kH, ie24RGB);
    red ? FillAllRed(b) : FillPhotoLike(b);
  }
  return b;
}

void PlainLoop(TIEBitmap& b)
{
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Row(y);
    // The pointer steps 3 bytes per pixel, one 24-bit RGB pixel at a time.
    for (int x = 0; x < b.Width(); ++x, p += 3) RedEyePixelPlain(p);
  }
}

template <bool Red, bool InFile, bool Plain>
void BM_RedEye(benchmark::State& state)
{
  TIEBitmap target;
  // A threshold of 0 puts the target in a temporary file, and INT64_MAX keeps it in memory.
  target.SetFileThreshold(InFile ? 0 : INT64_MAX);
  for (auto _ : state) {
    // The copy from the source is left out of the timing, so each run corrects untouched pixels.
    state.PauseTiming();
    target.CopyFrom(Source(Red));
    state.ResumeTiming();
    if (Plain)
      PlainLoop(target);
    else
      RedEyePixels(target, 0, 0, kW, kH);
    // ClobberMemory keeps the writes to the target from being optimised away.
    benchmark::ClobberMemory();
  }
  // The iteration-invariant rate multiplies 24 Mpx by the iteration count and divides by the time,
  // so 100 ms per run gives 240 Mpx/s.
  state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_RedEye<false, false, false>)->Name("RedEyePixels/photo/memory")->Unit(benchmark::kMillisecond)->UseRealTime();
// The plain loop runs only in memory, so there are no file variants for it.
BENCHMARK(BM_RedEye<false, false, true>)->Name("PlainLoop/photo/memory")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedEye<true, false, false>)->Name("RedEyePixels/allred/memory")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedEye<true, false, true>)->Name("PlainLoop/allred/memory")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedEye<false, true, false>)->Name("RedEyePixels/photo/file")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedEye<true, true, false>)->Name("RedEyePixels/allred/file")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
