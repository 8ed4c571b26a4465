// TraceWandOutline on a round patch of 200 × 200 and of 2000 × 2000 pixels.
#include <benchmark/benchmark.h>

#include "IEBitmap.h"
#include "WandOutline.h"

namespace {

void BM_Wand(benchmark::State& state)
{
  const int side = static_cast<int>(state.range(0));
  TIEBitmap pic;
  // A 10-pixel margin on each side keeps the round patch off the picture's edges.
  pic.Allocate(side + 20, side + 20, ie24RGB);
  // For side 200 the picture is 220 × 220, with centre 110 and radius 100.
  const int c = (side + 20) / 2, r = side / 2;
  for (int y = 0; y < pic.Height(); ++y) {
    uint8_t* p = pic.Row(y);
    for (int x = 0; x < pic.Width(); ++x, p += 3) {
      const bool in = (x - c) * (x - c) + (y - c) * (y - c) <= r * r;
      // Pixels in the disc and outside it differ in the first and last channels, which gives the
      // wand a sharp border.
      p[0] = in ? 40 : 200, p[1] = 40, p[2] = in ? 200 : 30;
    }
  }
  size_t n = 0;
  // The trace starts at the disc centre, and the vertex count of the last run is reported.
  for (auto _ : state) n = TraceWandOutline(pic, c, c, 25, true).size();
  state.counters["vertices"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_Wand)->Name("TraceWandOutline")->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
