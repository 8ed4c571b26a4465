// The thumbnail strip filling a folder of photos, first visit (empty thumbnail cache) and second
// visit (every thumbnail cached), with the longest stall of the interface thread while it fills.
// IRIS_STRIP_FOLDER names a folder of one's own photos to time instead of the made ones; then
// each benchmark runs once, so that a whole-process timing of one visit is possible, and the
// cache in $XDG_CACHE_HOME (which must be set) is left as it is: the caller empties it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "BenchUtil.h"
#include "ImageFiles.h"
#include "frThumbnails.h"

namespace {

const QString& MadeFolder()
{
  static const QString folder = [] {
    const QString dir = QString::fromStdString(BenchTempPath("strip"));
    QDir().mkpath(dir);
    TIEBitmap b;
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(3000, 2000, ie24RGB);
    FillPhotoLike(b);
    for (int i = 0; i < 8; ++i)
      if (!SaveToFile((dir + QString("/photo%1.jpg").arg(i)).toStdString(), b)) std::abort();
    return dir;
  }();
  return folder;
}

QString Folder()
{
  const char* own = std::getenv("IRIS_STRIP_FOLDER");
  return own && *own ? QString::fromLocal8Bit(own) : MadeFolder();
}

// The longest time the interface thread spent on one event (with what it set off), in ns.
qint64 g_longestEvent = 0;

class TTimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override
  {
    if (m_depth++ > 0) {
      const bool done = QApplication::notify(receiver, event);
      --m_depth;
      return done;
    }
    QElapsedTimer t;
    t.start();
    const bool done = QApplication::notify(receiver, event);
    g_longestEvent = std::max(g_longestEvent, t.nsecsElapsed());
    --m_depth;
    return done;
  }

 private:
  int m_depth = 0;
};

// Fills a shown strip from folder; returns the longest gap between ticks of a 2 ms timer on the
// interface thread, less the period, in milliseconds (what a user would feel, the waits for a
// processor included), and in busy the longest time the thread spent on one event.
double FillStrip(const QString& folder, int& failed, double& busy)
{
  TThumbnailFrame frame;
  frame.resize(1200, 184);
  frame.show();
  QEventLoop loop;
  QObject::connect(frame.Model, &TThumbnailModel::allRead, &loop, &QEventLoop::quit);
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(2);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  g_longestEvent = 0;
  clock.start();
  tick.start();
  frame.LoadFolder(folder);
  if (!frame.Model->AllRead()) loop.exec();
  tick.stop();
  busy = g_longestEvent / 1e6;
  failed = 0;
  for (const auto& e : frame.Model->Entries()) failed += e.Failed;
  return std::max(0.0, longest / 1e6 - 2.0);
}

void ClearCache()
{
  if (std::getenv("IRIS_STRIP_FOLDER")) return;
  QDir(TThumbnailCache::DefaultRoot()).removeRecursively();
}

void BM_StripFirstVisit(benchmark::State& state)
{
  const QString folder = Folder();
  double stall = 0, busy = 0, b = 0;
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearCache();
    state.ResumeTiming();
    stall = std::max(stall, FillStrip(folder, failed, b));
    busy = std::max(busy, b);
  }
  state.counters["longest_stall_ms"] = stall;
  state.counters["longest_busy_ms"] = busy;
  state.counters["failed"] = failed;
}

void BM_StripSecondVisit(benchmark::State& state)
{
  const QString folder = Folder();
  int failed = 0;
  double stall = 0, busy = 0, b = 0;
  if (!std::getenv("IRIS_STRIP_FOLDER")) {
    ClearCache();
    FillStrip(folder, failed, b);  // the first visit fills the cache
  }
  for (auto _ : state) {
    stall = std::max(stall, FillStrip(folder, failed, b));
    busy = std::max(busy, b);
  }
  state.counters["longest_stall_ms"] = stall;
  state.counters["longest_busy_ms"] = busy;
  state.counters["failed"] = failed;
}

}  // namespace

int main(int argc, char** argv)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The made photos and their thumbnails stay out of the desktop's own cache.
  const bool own = std::getenv("IRIS_STRIP_FOLDER") != nullptr;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (own && !(cache && *cache)) {
    std::fprintf(stderr, "IRIS_STRIP_FOLDER needs XDG_CACHE_HOME set\n");
    return 2;
  }
  if (!own) setenv("XDG_CACHE_HOME", BenchTempPath("cache").c_str(), 1);
  TTimedApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  auto* first = benchmark::RegisterBenchmark("Strip/first-visit", BM_StripFirstVisit);
  auto* second = benchmark::RegisterBenchmark("Strip/second-visit", BM_StripSecondVisit);
  for (auto* b : {first, second}) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    if (own) b->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  if (!own) {
    QDir(MadeFolder()).removeRecursively();
    ClearCache();
  }
  return 0;
}
