// FillPolygons of an ellipse selection on a 4000 × 4000 mask.
#include <benchmark/benchmark.h>

#include "IESelection.h"

namespace {

void BM_FillEllipse(benchmark::State& state)
{
  TIESelection sel;
  sel.SetPictureSize(4000, 4000);
  sel.SelectEllipse(2000, 2000, 1900, 1500, false);
  // The vertices are copied once outside the loop, so only clearing and filling are timed.
  const std::vector<TPoint> points = sel.Points();
  TIEMask& mask = sel.Mask();
  for (auto _ : state) {
    // Each fill starts from an empty mask; the clearing counts in the time.
    mask.ClearMask();
    mask.FillPolygons(1, points);
    benchmark::ClobberMemory();
  }
  // Reported so the time can be read against the polygon's size.
  state.counters["vertices"] = static_cast<double>(points.size());
}

}  // namespace

BENCHMARK(BM_FillEllipse)->Name("FillPolygons/ellipse/4000x4000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
