// Saving a 6000 x 4000 JPEG photo with two corrected eyes: from the source's coefficients (only
// the MCUs around the eyes coded again) against coding the whole photo again as the source was
// coded. Each iteration runs both sides in turn, so the ratio counter holds when the machine's
// speed drifts.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>

#include "BenchUtil.h"
#include "ImageEnProc.h"
#include "ImageFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
  return std::chrono::duration<double>(b - a).count();
}

// The processor time this thread has used, in seconds: wall time on a shared machine also counts
// the other programs' turns.
double CpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The view the command line corrects in.
class View : public IImageEnView {
 public:
  TIEBitmap& ViewBitmap() override { return picture; }
  TIESelection& ViewSelection() override { return selection; }
  void ViewUpdate() override {}
  TIEBitmap picture;
  TIESelection selection;
};

void BM_SaveCorrectedJpeg(benchmark::State& state)
{
  const std::string source = BenchTempPath("photo.jpg"), out = BenchTempPath("saved.jpg");
  View view;
  TIEMetadata metadata;
  {
    TIEBitmap photo;
    photo.SetFileThreshold(INT64_MAX);
    photo.Allocate(6000, 4000, ie24RGB);
    FillPhotoLike(photo);
    if (!SaveToFile(source, photo)) state.SkipWithError("no JPEG writer");
  }
  TIEReadOptions options;
  options.Metadata = &metadata;
  view.picture.SetFileThreshold(INT64_MAX);
  LoadFromFile(source, view.picture, options);
  view.selection.SetPictureSize(view.picture.Width(), view.picture.Height());
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.AutoUndo = false;
  for (const int x : {2400, 3500}) {
    view.selection.SelectEllipse(x, 1600, 30, 30, false);
    proc.RemoveRedEyes();
  }
  const TIEChanges eyes = proc.Changes();
  const TIEChanges whole{{}, true};
  double kept = 0, recoded = 0, keptCpu = 0, recodedCpu = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    SaveToFile(out, view.picture, metadata, eyes);
    const auto t1 = Clock::now();
    const double c1 = CpuSeconds();
    SaveToFile(out, view.picture, metadata, whole);
    const auto t2 = Clock::now();
    const double c2 = CpuSeconds();
    kept += Seconds(t0, t1);
    recoded += Seconds(t1, t2);
    keptCpu += c1 - c0;
    recodedCpu += c2 - c1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kept_ms"] = 1000 * kept / n;
  state.counters["recoded_ms"] = 1000 * recoded / n;
  state.counters["kept_cpu_ms"] = 1000 * keptCpu / n;
  state.counters["recoded_cpu_ms"] = 1000 * recodedCpu / n;
  state.counters["kept_over_recoded_cpu"] = keptCpu / recodedCpu;
  std::remove(source.c_str());
  std::remove(out.c_str());
}
BENCHMARK(BM_SaveCorrectedJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
