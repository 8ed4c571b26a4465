// PSD load and save of a 6000 × 4000 photo-like picture, through the front, with and without alpha.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchUtil.h"
#include "IEBitmap.h"
#include "ImageFiles.h"

namespace {

void Picture(TIEBitmap& picture, bool alpha)
{
  picture.Allocate(6000, 4000, ie24RGB);
  FillPhotoLike(picture);
  if (!alpha) return;
  TIEBitmap& a = *picture.AlphaPlane();
  // Rows 0 to 1999 get alpha 255 and rows 2000 to 3999 get 128, each row taking Width() bytes, so
  // the alpha plane has two flat halves.
  for (int y = 0; y < a.Height(); ++y) std::memset(a.Row(y), y < 2000 ? 255 : 128, a.Width());
}

void BM_PsdSave(benchmark::State& state)
{
  TIEBitmap picture;
  // The benchmark argument is 0 or 1 and turns into the alpha flag here.
  Picture(picture, state.range(0));
  const std::string path = BenchTempPath("save.psd");
  // Every iteration writes the same path again, and the result of SaveToFile is not checked.
  for (auto _ : state) SaveToFile(path, picture);
  std::remove(path.c_str());
}

void BM_PsdLoad(benchmark::State& state)
{
  TIEBitmap picture;
  Picture(picture, state.range(0));
  const std::string path = BenchTempPath("load.psd");
  // The file is written once, outside the timed loop, so only reading is timed.
  SaveToFile(path, picture);
  for (auto _ : state) {
    // A fresh bitmap on each iteration means its allocation is timed too.
    TIEBitmap loaded;
    LoadFromFile(path, loaded);
    benchmark::DoNotOptimize(loaded.Row(0));
  }
  std::remove(path.c_str());
}

}  // namespace

// Arg 0 and Arg 1 run each case without and with alpha, and ArgName labels the runs "alpha".
BENCHMARK(BM_PsdSave)
    ->Name("PSD/save/6000x4000")
    ->Arg(0)
    ->Arg(1)
    ->ArgName("alpha")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PsdLoad)
    ->Name("PSD/load/6000x4000")
    ->Arg(0)
    ->Arg(1)
    ->ArgName("alpha")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
