// TIEBitmap copies: CopyAreaTo of a 1000 × 1000 block and CopyFrom between file-stored buffers;
// a photo-sized buffer allocated and written once, as a decoder does.
#include <benchmark/benchmark.h>

#include "BenchUtil.h"
#include "IEBitmap.h"

#include <cstring>

namespace {

void BM_CopyAreaTo(benchmark::State& state)
{
  TIEBitmap src, dst;
  src.Allocate(2000, 2000, ie24RGB);
  dst.Allocate(2000, 2000, ie24RGB);
  FillPhotoLike(src);
  for (auto _ : state) {
    src.CopyAreaTo(dst, 500, 500, 250, 250, 1000, 1000);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1000LL * 1000 * 3);
}

void BM_CopyFromFileToFile(benchmark::State& state)
{
  // 6000 × 4000 × 3 = 72 MB.
  TIEBitmap src, dst;
  src.SetFileThreshold(0);
  dst.SetFileThreshold(0);
  src.Allocate(6000, 4000, ie24RGB);
  FillPhotoLike(src);
  for (auto _ : state) {
    dst.CopyFrom(src);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src.RowLen() * src.Height());
}

void BM_AllocateAndWrite(benchmark::State& state)
{
  // 72 MB in memory, every row written once and the buffer released: the cost a decoder pays
  // for its destination besides decoding.
  for (auto _ : state) {
    TIEBitmap b;
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(6000, 4000, ie24RGB);
    for (int y = 0; y < b.Height(); ++y) std::memset(b.Row(y), y, static_cast<size_t>(b.RowLen()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 72000000LL);
}

}  // namespace

BENCHMARK(BM_AllocateAndWrite)->Name("Allocate+write/memory/72MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAreaTo)->Name("CopyAreaTo/1000x1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFromFileToFile)->Name("CopyFrom/file-to-file/72MB")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
