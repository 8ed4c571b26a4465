// The undo list: StoreUndo of a 6000 × 4000 picture against a plain write of the same bytes
// into a file in the temporary folder, and Undo of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "BenchUtil.h"
#include "ImageEnProc.h"
#include "TempFiles.h"

namespace {

TImageEnProc& Proc()
{
  // Built once, on the first call, and shared by every benchmark here; the threshold of INT64_MAX
  // keeps the 72 MB picture in memory.
  static TImageEnProc* proc = [] {
    auto* p = new TImageEnProc;
    p->IEBitmap().SetFileThreshold(INT64_MAX);
    p->IEBitmap().Allocate(6000, 4000, ie24RGB);
    FillPhotoLike(p->IEBitmap());
    return p;
  }();
  return *proc;
}

void BM_StoreUndo(benchmark::State& state)
{
  TImageEnProc& proc = Proc();
  for (auto _ : state) {
    proc.StoreUndo();
    state.PauseTiming();
    // Clearing is untimed, so each StoreUndo starts from an empty list.
    proc.ClearUndo();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * proc.IEBitmap().RowLen() * proc.IEBitmap().Height());
}

void BM_PlainFileCopy(benchmark::State& state)
{
  TImageEnProc& proc = Proc();
  TIEBitmap& pic = proc.IEBitmap();
  // 6000 px of 3 bytes is 18000 bytes a row, times 4000 rows: 72,000,000 bytes.
  const int64_t size = pic.RowLen() * pic.Height();
  // The memory block is contiguous (rows bottom-up); its first byte is the bottom row's.
  const uint8_t* data = pic.Row(pic.Height() - 1);
  const std::string path = IETempFolder() + "/bench-plain-copy.tmp";
  for (auto _ : state) {
    // O_EXCL makes the open need a missing file, which the unlink after each iteration ensures.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    int64_t done = 0;
    while (done < size) {
      // At most 1 << 30 bytes per call; a partial write is continued from where it stopped, and n
      // of 0 or less ends the loop.
      const ssize_t n = ::write(fd, data + done, static_cast<size_t>(std::min<int64_t>(size - done, 1 << 30)));
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
    // Removing the file is left out of the timing.
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_Undo(benchmark::State& state)
{
  TImageEnProc& proc = Proc();
  // One undo step is stored before the loop, so only Undo is timed; the list is cleared after it
  // for the benchmarks that share the picture.
  proc.StoreUndo();
  for (auto _ : state) {
    proc.Undo();
    benchmark::ClobberMemory();
  }
  proc.ClearUndo();
  state.SetBytesProcessed(state.iterations() * proc.IEBitmap().RowLen() * proc.IEBitmap().Height());
}

void BM_Colorize(benchmark::State& state)
{
  TImageEnProc& proc = Proc();
  // Switched off for the loop and back on after, as the processor is shared with the other
  // benchmarks.
  proc.AutoUndo = false;
  for (auto _ : state) {
    proc.Colorize(244, 15, 1.1);
    benchmark::ClobberMemory();
  }
  proc.AutoUndo = true;
  // A rate that does not vary per iteration: 24 megapixels times the iterations over the time,
  // which gives megapixels per second.
  state.counters["Mpx/s"] = benchmark::Counter(6000.0 * 4000 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_StoreUndo)->Name("StoreUndo/6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileCopy)->Name("PlainFileCopy/6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Undo)->Name("Undo/6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Colorize)->Name("Colorize/6000x4000")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
