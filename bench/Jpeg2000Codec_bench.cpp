// JPEG 2000 (lossless JP2) load and save of a 6000 × 4000 photo-like picture, through the front.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchUtil.h"
#include "IEBitmap.h"
#include "ImageFiles.h"

namespace {

void BM_Jp2Save(benchmark::State& state)
{
  TIEBitmap picture;
  picture.Allocate(6000, 4000, ie24RGB);
  FillPhotoLike(picture);
  // A name unique to this process, so parallel runs do not write the same file.
  const std::string path = BenchTempPath("save.jp2");
  // Each iteration writes over the same file; SaveToFile's result is not checked.
  for (auto _ : state) SaveToFile(path, picture);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    std::fseek(f, 0, SEEK_END);
    // ftell at the end gives the last written file's size in bytes; dividing by 1e6 reports it in
    // MB.
    state.counters["file_MB"] = std::ftell(f) / 1e6;
    std::fclose(f);
  }
  std::remove(path.c_str());
}

void BM_Jp2Load(benchmark::State& state)
{
  TIEBitmap picture;
  picture.Allocate(6000, 4000, ie24RGB);
  FillPhotoLike(picture);
  const std::string path = BenchTempPath("load.jp2");
  // Saved once, untimed, so the loop measures loading alone.
  SaveToFile(path, picture);
  for (auto _ : state) {
    // A new bitmap each iteration, so every load also pays for its own allocation.
    TIEBitmap loaded;
    LoadFromFile(path, loaded);
    benchmark::DoNotOptimize(loaded.Row(0));
  }
  std::remove(path.c_str());
}

}  // namespace

// Two iterations each, fixed.
BENCHMARK(BM_Jp2Save)->Name("JP2/save/6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Jp2Load)->Name("JP2/load/6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
