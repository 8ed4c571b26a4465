// The eye finder on photo-like pictures with rendered faces: FindPupil from a click on a
// 24-megapixel photo, FindRedEyes on 6, 24 and 96 megapixels. CPU time counts every thread of
// the process (OpenCV may run its detectors on several), so it is the time of one core.
#include <benchmark/benchmark.h>

#include <map>

#include "BenchUtil.h"
#include "EyeFinder.h"
#include "EyeRender.h"

namespace {

// A photo of the given size with photo-like content and four faces with red eyes, pupils of
// 3 to 20 px radius; kept across runs.
TIEBitmap& Photo(int width, int height)
{
  static std::map<std::pair<int, int>, TIEBitmap> photos;
  TIEBitmap& b = photos[{width, height}];
  if (b.IsEmpty()) {
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(width, height, ie24RGB);
    FillPhotoLike(b);
    const eyerender::Rgb skin{215, 160, 135};
    const double pupils[] = {3, 6, 12, 20};
    for (int i = 0; i < 4; ++i) {
      const double r = pupils[i], cx = width * (0.2 + 0.2 * i), cy = height * 0.4;
      const double eyeGap = r * 14, faceW = eyeGap * 2.2, faceH = faceW * 1.3;
      eyerender::Paint(b, int(cx - faceW / 2), int(cy - faceH * 0.4), int(cx + faceW / 2), int(cy + faceH * 0.6),
                       [&](double x, double y) {
                         const double u = (x - cx) / (faceW / 2), v = (y - cy - faceH * 0.1) / (faceH / 2);
                         return u * u + v * v <= 1 ? skin : eyerender::Rgb{90, 110, 140};
                       });
      for (double side : {-0.5, 0.5}) {
        eyerender::Eye e;
        e.cx = cx + side * eyeGap, e.cy = cy, e.pupil = r;
        eyerender::PaintEye(b, e, skin);
      }
    }
  }
  return b;
}

void BM_FindPupil(benchmark::State& state)
{
  TIEBitmap& photo = Photo(6000, 4000);
  // A click 0.7 radii off the 12 px pupil of the third face.
  const int x = static_cast<int>(6000 * 0.6 - 0.5 * 12 * 14 + 8), y = static_cast<int>(4000 * 0.4);
  for (auto _ : state) {
    std::optional<TPupil> p = FindPupil(photo, x, y);
    if (!p) state.SkipWithError("no pupil found");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_FindPupil)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FindRedEyes(benchmark::State& state)
{
  const int megapixels = static_cast<int>(state.range(0));
  const int width = megapixels == 6 ? 3000 : megapixels == 24 ? 6000 : 12000;
  TIEBitmap& photo = Photo(width, width * 2 / 3);
  size_t found = 0;
  for (auto _ : state) {
    const std::vector<TPupil> eyes = FindRedEyes(photo);
    found = eyes.size();
    benchmark::DoNotOptimize(eyes);
  }
  state.counters["eyes"] = static_cast<double>(found);
}
BENCHMARK(BM_FindRedEyes)->Arg(6)->Arg(24)->Arg(96)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
