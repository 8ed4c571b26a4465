// How long the interface thread stands still while a 48-megapixel JPEG is opened and saved in
// the photo workspace: the largest gap between ticks of a 1 ms timer on that thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "BenchUtil.h"
#include "ImageFiles.h"
#include "PhotoDocument.h"
#include "QImageDisplayBitmap.h"
#include "frNavigate.h"
#include "frPreview.h"
#include "frView.h"

namespace {

const std::string& Jpeg48()
{
  static const std::string path = [] {
    TIEBitmap b;
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(8000, 6000, ie24RGB);
    FillPhotoLike(b);
    const std::string p = BenchTempPath("photo48.jpg");
    if (!SaveToFile(p, b)) std::abort();
    return p;
  }();
  return path;
}

QApplication& App()
{
  static int argc = 1;
  static char name[] = "PhotoDocument_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* a = new QApplication(argc, argv);
    InstallQImageDisplayBitmaps();
    return a;
  }();
  return *app;
}

// Runs the event loop until done() holds, returning the largest gap between timer ticks in ms
// and the whole time in *total.
template <class Done>
double LargestStall(Done done, double* total)
{
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, worst = 0;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  tick.start();
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  QApplication::processEvents();  // the repaint after the last step
  worst = std::max(worst, clock.nsecsElapsed() - last);
  *total = clock.nsecsElapsed() / 1e6;
  return worst / 1e6;
}

void BM_OpenAndSave48Megapixels(benchmark::State& state)
{
  App();
  const QString file = QString::fromStdString(Jpeg48());
  const QString out = QString::fromStdString(BenchTempPath("photo48-saved.jpg"));
  PhotoDocument doc;
  TViewFrame view(&doc);
  TNavigationFrame navigation(&doc);
  TPreviewFrame preview(&doc);
  view.resize(1200, 800);
  view.show();
  navigation.show();
  preview.show();
  double openStall = 0, saveStall = 0, openTime = 0, saveTime = 0;
  for (auto _ : state) {
    bool opened = false, saved = false;
    QObject::connect(
        &doc, &PhotoDocument::opened, &doc, [&] { opened = true; }, Qt::SingleShotConnection);
    QObject::connect(
        &doc, &PhotoDocument::saved, &doc, [&] { saved = true; }, Qt::SingleShotConnection);
    double t = 0;
    QTimer::singleShot(0, &doc, [&] { doc.BeginLoad(file); });
    openStall = std::max(openStall, LargestStall([&] { return opened; }, &t));
    openTime = t;
    QTimer::singleShot(0, &doc, [&] { doc.BeginSave(out); });
    saveStall = std::max(saveStall, LargestStall([&] { return saved; }, &t));
    saveTime = t;
  }
  state.counters["open_stall_ms"] = openStall;
  state.counters["save_stall_ms"] = saveStall;
  state.counters["open_ms"] = openTime;
  state.counters["save_ms"] = saveTime;
}

}  // namespace

BENCHMARK(BM_OpenAndSave48Megapixels)
    ->Name("Workspace/open-save-jpeg-8000x6000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_MAIN();
