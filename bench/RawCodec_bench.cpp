// Camera raw: developing the Nikon D1 sample (2012 × 1324) and reading its preview, through the front.
#include <benchmark/benchmark.h>

#include <string>

#include "IEBitmap.h"
#include "ImageFiles.h"

namespace {

// The sample comes from under IRIS_TEST_DATA, and every iteration reads it again from disk.
const std::string kNef = std::string(IRIS_TEST_DATA) + "/formats/raw/r_nikon_d1.nef";

void BM_RawDevelop(benchmark::State& state)
{
  for (auto _ : state) {
    TIEBitmap image;
    LoadFromFile(kNef, image);
    benchmark::DoNotOptimize(image.Row(0));
  }
}

void BM_RawPreview(benchmark::State& state)
{
  TIEReadOptions options;
  // With UseThumbnail the embedded preview is read instead of the developed raw data, which is why
  // the name gives 160x120.
  options.UseThumbnail = true;
  for (auto _ : state) {
    TIEBitmap image;
    LoadFromFile(kNef, image, options);
    benchmark::DoNotOptimize(image.Row(0));
  }
}

}  // namespace

// MinTime(3) keeps developing for at least three seconds, so that the slow decode gets several
// iterations.
BENCHMARK(BM_RawDevelop)->Name("RAW/develop/NEF-2012x1324")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RawPreview)->Name("RAW/preview/NEF-160x120")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
