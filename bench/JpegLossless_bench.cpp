// Saving a 6000 x 4000 JPEG photo with two corrected eyes (at the row given as first argument):
// from the source (only the MCUs around the eyes coded again, the others copied) against coding
// the whole photo again as the save does, and, for a source coded otherwise than the save codes
// (second argument: progressive, arithmetic, optimised tables), against coding the whole photo
// that way too. Each iteration runs every side in turn, writing over the same existing file, so
// the ratios hold when the machine's speed drifts.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "BenchUtil.h"
#include "ImageEnProc.h"
#include "ImageFiles.h"
#include "SafeWrite.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Coding { kBaseline, kProgressive, kArithmetic, kOptimised };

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

struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

[[noreturn]] void JumpExit(j_common_ptr c)
{
  std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1);
}

void SetCoding(jpeg_compress_struct& c, Coding coding)
{
  if (coding == kProgressive) jpeg_simple_progression(&c);
  if (coding == kArithmetic) c.arith_code = TRUE;
  if (coding == kOptimised) c.optimize_coding = TRUE;
}

// The baseline file at path coded again, coefficient for coefficient, with coding; false when
// libjpeg cannot.
bool Transcode(const std::string& path, Coding coding)
{
  const std::string temp = path + ".coded";
  FILE* in = std::fopen(path.c_str(), "rb");
  FILE* out = std::fopen(temp.c_str(), "wb");
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  JumpErr err{};
  d.err = c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JumpExit;
  volatile bool ok = false;
  if (in && out && !setjmp(err.jump)) {
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
    jpeg_stdio_dest(&c, out);
    jpeg_copy_critical_parameters(&d, &c);
    SetCoding(c, coding);
    jpeg_write_coefficients(&c, coefs);
    jpeg_finish_compress(&c);
    ok = true;
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

// Codes the whole picture (B, G, R bytes) as the source was coded: quality 80, 4:2:0, with
// coding, written safely to path as a save is.
void CodeWhole(const std::string& path, TIEBitmap& picture, Coding coding)
{
  IEWriteFileSafely(path, [&](const std::string& temp) {
    FILE* out = std::fopen(temp.c_str(), "wb");
    jpeg_compress_struct c{};
    JumpErr err{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpExit;
    if (out && !setjmp(err.jump)) {
      jpeg_create_compress(&c);
      jpeg_stdio_dest(&c, out);
      c.image_width = static_cast<JDIMENSION>(picture.Width());
      c.image_height = static_cast<JDIMENSION>(picture.Height());
      c.in_color_space = JCS_EXT_BGR;
      c.input_components = 3;
      jpeg_set_defaults(&c);
      jpeg_set_quality(&c, 80, TRUE);
      SetCoding(c, coding);
      jpeg_start_compress(&c, TRUE);
      while (c.next_scanline < c.image_height) {
        JSAMPROW row = picture.Row(static_cast<int>(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
      }
      jpeg_finish_compress(&c);
    }
    jpeg_destroy_compress(&c);
    if (out) std::fclose(out);
  });
}

void BM_SaveCorrectedJpeg(benchmark::State& state)
{
  const std::string source = BenchTempPath("photo.jpg"), out = BenchTempPath("saved.jpg");
  const Coding coding = static_cast<Coding>(state.range(1));
  View view;
  TIEMetadata metadata;
  {
    TIEBitmap photo;
    photo.SetFileThreshold(INT64_MAX);
    photo.Allocate(6000, 4000, ie24RGB);
    FillPhotoLike(photo);
    if (!SaveToFile(source, photo)) state.SkipWithError("no JPEG writer");
    if (coding != kBaseline && !Transcode(source, coding)) state.SkipWithError("libjpeg cannot code so");
  }
  TIEReadOptions options;
  options.Metadata = &metadata;
  view.picture.SetFileThreshold(INT64_MAX);
  LoadFromFile(source, view.picture, options);
  view.selection.SetPictureSize(view.picture.Width(), view.picture.Height());
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.AutoUndo = false;
  // The eyes' row: where a portrait has them, and at the bottom, where the most must be read.
  const int eyeY = static_cast<int>(state.range(0));
  for (const int x : {2400, 3500}) {
    view.selection.SelectEllipse(x, eyeY, 30, 30, false);
    proc.RemoveRedEyes();
  }
  const TIEChanges eyes = proc.Changes();
  const TIEChanges whole{{}, true};
  // Every side first runs once untimed, so each replaces an existing file from the start.
  SaveToFile(out, view.picture, metadata, whole);
  SaveToFile(out, view.picture, metadata, eyes);
  if (coding != kBaseline) CodeWhole(out, view.picture, coding);
  double kept = 0, recoded = 0, same = 0, keptCpu = 0, recodedCpu = 0, sameCpu = 0;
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
    if (coding != kBaseline) {
      CodeWhole(out, view.picture, coding);
      same += Seconds(t2, Clock::now());
      sameCpu += CpuSeconds() - c2;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kept_ms"] = 1000 * kept / n;
  state.counters["recoded_ms"] = 1000 * recoded / n;
  state.counters["kept_cpu_ms"] = 1000 * keptCpu / n;
  state.counters["recoded_cpu_ms"] = 1000 * recodedCpu / n;
  state.counters["kept_over_recoded_cpu"] = keptCpu / recodedCpu;
  if (coding != kBaseline) {
    // Coding the whole photo the way the source is coded.
    state.counters["same_coding_cpu_ms"] = 1000 * sameCpu / n;
    state.counters["kept_over_same_coding_cpu"] = keptCpu / sameCpu;
  }
  std::remove(source.c_str());
  std::remove(out.c_str());
}
BENCHMARK(BM_SaveCorrectedJpeg)
    ->ArgNames({"eyes_row", "coding"})
    ->Args({1600, kBaseline})
    ->Args({3900, kBaseline})
    ->Args({1600, kProgressive})
    ->Args({1600, kArithmetic})
    ->Args({3900, kOptimised})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
