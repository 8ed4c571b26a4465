// A thumbnail of the strip read from a 6000 x 4000 JPEG without an embedded thumbnail (the
// common case for edited photos).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchUtil.h"
#include "ImageFiles.h"
#include "frThumbnails.h"

namespace {

const std::string& BigJpeg()
{
  static const std::string path = [] {
    TIEBitmap b;
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(6000, 4000, ie24RGB);
    FillPhotoLike(b);
    const std::string p = BenchTempPath("big.jpg");
    if (!SaveToFile(p, b)) std::abort();
    return p;
  }();
  return path;
}

void BM_ThumbnailOfBigJpeg(benchmark::State& state)
{
  const QString file = QString::fromStdString(BigJpeg());
  for (auto _ : state) {
    const QImage t = ReadThumbnail(file, QSize(122, 90));
    if (t.width() != 122) state.SkipWithError("unexpected thumbnail size");
    benchmark::DoNotOptimize(t.constBits());
  }
}

}  // namespace

BENCHMARK(BM_ThumbnailOfBigJpeg)->Name("Thumbnail/jpeg-6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(BigJpeg().c_str());
  return 0;
}
