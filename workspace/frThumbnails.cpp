// The thumbnail strip.
#include "frThumbnails.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QRunnable>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "ImageFiles.h"
#include "PathUtils.h"
#include "frShell.h"
#include "Resample.h"
#include "ThumbnailCache.h"

namespace {

// The frame artwork: 162 × 159 with the picture window (18, 29)–(140, 119).
constexpr QSize kArtSize(162, 159);
constexpr QRect kWindow(QPoint(18, 29), QPoint(139, 118));  // 122 × 90

// The artwork, recoloured by adding (component − 255) to every component.
QImage FrameArt(QColor tint)
{
  QImage art(kArtSize, QImage::Format_ARGB32_Premultiplied);
  art.fill(Qt::transparent);
  QPainter p(&art);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(170, 170, 170), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(6.5, 14.5, 148, 138), 8, 8);
  p.setPen(QPen(QColor(210, 210, 210), 1));
  p.setBrush(QColor(250, 250, 250));
  p.drawRect(QRectF(kWindow).adjusted(-2.5, -2.5, 2.5, 2.5));
  p.end();
  // Each offset is zero or negative, so a white tint leaves the art unchanged. With (215, 235,
  // 255), an opaque grey of 170 becomes (130, 150, 170).
  const int dr = tint.red() - 255, dg = tint.green() - 255, db = tint.blue() - 255;
  for (int y = 0; y < art.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(art.scanLine(y));
    for (int x = 0; x < art.width(); ++x) {
      const QRgb c = line[x];
      const int a = qAlpha(c);
      // Fully transparent pixels are skipped. For a half-covered edge pixel with alpha 128 and red
      // 128, a tint red of 215 gives 128 + (−40·128/255) = 128 − 20 = 108, which keeps red no
      // higher than alpha.
      if (!a) continue;
      // Premultiplied: scale the addition by the alpha.
      line[x] = qRgba(std::clamp(qRed(c) + dr * a / 255, 0, 255), std::clamp(qGreen(c) + dg * a / 255, 0, 255),
                      std::clamp(qBlue(c) + db * a / 255, 0, 255), a);
    }
  }
  return art;
}

// Shortens text at a word boundary with "..." until it fits width.
QString ElideAtWord(const QFontMetrics& fm, const QString& text, int width)
{
  // Text that already fits comes back unchanged, with no ellipsis.
  if (fm.horizontalAdvance(text) <= width) return text;
  QString t = text;
  while (!t.isEmpty()) {
    // Each pass cuts before the last space, dot, underscore or hyphen, so "holiday_photo.jpg"
    // tries "holiday_photo..." and then "holiday...". With no such separator, or one only at index
    // 0, one character is dropped instead, so t always gets shorter and the loop ends.
    qsizetype cut = t.lastIndexOf(QRegularExpression("[\\s._-]"));
    if (cut <= 0) cut = t.size() - 1;
    t = t.left(cut);
    if (fm.horizontalAdvance(t + "...") <= width) return t + "...";
  }
  // Reached only when even one character plus "..." is too wide; Qt's right elision then gives
  // whatever fits.
  return fm.elidedText(text, Qt::ElideRight, width);
}

// Draws each row as frame art, then the centred thumbnail or a "?" for a failed read, then the
// caption. Both art images are built once in the constructor rather than on every paint.
class TThumbnailDelegate : public QStyledItemDelegate {
 public:
  explicit TThumbnailDelegate(QObject* parent)
      : QStyledItemDelegate(parent), m_plain(FrameArt(Qt::white)), m_selected(FrameArt(QColor(215, 235, 255)))
  {
  }
  // Every row has the same size, which matches setUniformItemSizes(true) in the frame.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return kArtSize; }
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override
  {
    const auto* model = static_cast<const TThumbnailModel*>(idx.model());
    // Painting a row queues its read, so rows drawn before the frame reports visible rows still
    // get thumbnails. Request ignores rows it has already started.
    model->Request(idx.row());
    const QPoint origin = opt.rect.topLeft();
    p->drawImage(origin, (opt.state & QStyle::State_Selected) ? m_selected : m_plain);
    const QImage img = idx.data(Qt::DecorationRole).value<QImage>();
    const QRect window = kWindow.translated(origin);
    if (!img.isNull()) {
      // Thumbnails carry their device pixel ratio, so centring uses the logical size. A 120 × 90
      // image in the 122 × 90 window lands 1 pixel in from the left and flush with the top.
      const QSize size = img.deviceIndependentSize().toSize();
      const QPoint at(window.left() + (window.width() - size.width()) / 2,
                      window.top() + (window.height() - size.height()) / 2);
      p->drawImage(at, img);
    } else if (idx.data(Qt::UserRole + 1).toBool()) {
      p->setPen(QColor(160, 160, 160));
      p->drawText(window, Qt::AlignCenter, "?");
    }
    // The caption: one line centred over 130 pixels, its bottom 110 pixels below the window's top.
    const QString caption = idx.data(Qt::DisplayRole).toString();
    const QRect text(window.topLeft(), QSize(130, 110));
    p->setPen(opt.palette.color(QPalette::Text));
    p->setFont(opt.font);
    p->drawText(text, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine,
                ElideAtWord(opt.fontMetrics, caption, text.width()));
  }

 private:
  QImage m_plain, m_selected;
};

}  // namespace

namespace {

// The size that fits w × h into box keeping the aspect ratio, in integers: the limiting side fills
// the box exactly (a scale factor in floating point came out a pixel short, 121.99... truncated).
QSize FitSize(int w, int h, QSize box)
{
  // Pictures that already fit are never enlarged.
  if (w <= box.width() && h <= box.height()) return {w, h};
  const int64_t bw = box.width(), bh = box.height();
  // Cross-multiplying in 64 bits compares aspect ratios without rounding or overflow. For 4000 ×
  // 3000 into 122 × 90, 360000 < 366000, so the height limits and the result is 4000·90/3000 = 120
  // × 90. The short side never drops below 1, so 5000 × 2 becomes 122 × 1.
  if (int64_t(w) * bh >= int64_t(h) * bw) return {box.width(), static_cast<int>(std::max<int64_t>(1, h * bw / w))};
  return {static_cast<int>(std::max<int64_t>(1, w * bh / h)), box.height()};
}

// Source rows hold 3 bytes per pixel in blue, green, red order, the layout FitThumbnail writes.
// Callers must therefore have converted the bitmap to ie24RGB first.
QImage ToQImage(TIEBitmap& pic)
{
  const int w = pic.Width(), h = pic.Height();
  QImage out(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = pic.Row(y);
    auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
  }
  return out;
}

// Reduces a thumbnail with Lanczos-3 to fit box (never enlarged); transparency lies on white.
QImage FitThumbnail(const QImage& image, QSize box)
{
  // The conversion gives an image of the right size and format. When the source has alpha, that
  // content is replaced by white with the original painted over it, so transparent areas end up
  // white.
  QImage opaque = image.convertToFormat(QImage::Format_RGB32);
  if (image.hasAlphaChannel()) {
    opaque.fill(Qt::white);
    QPainter p(&opaque);
    p.drawImage(0, 0, image);
  }
  const QSize to = FitSize(opaque.width(), opaque.height(), box);
  // A cached thumbnail already within the box is returned as is, with no copy or resampling.
  if (to == opaque.size()) return opaque;
  TIEBitmap pic;
  pic.SetFileThreshold(INT64_MAX);
  pic.Allocate(opaque.width(), opaque.height(), ie24RGB);
  // Pixels are copied in blue, green, red byte order, the order ToQImage reads back.
  for (int y = 0; y < opaque.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(opaque.constScanLine(y));
    uint8_t* d = pic.Row(y);
    for (int x = 0; x < opaque.width(); ++x) {
      d[3 * x] = static_cast<uint8_t>(qBlue(s[x]));
      d[3 * x + 1] = static_cast<uint8_t>(qGreen(s[x]));
      d[3 * x + 2] = static_cast<uint8_t>(qRed(s[x]));
    }
  }
  TIEBitmap small;
  small.SetFileThreshold(INT64_MAX);
  IEResampleLanczos3(pic, small, to.width(), to.height());
  return ToQImage(small);
}

// Lowers the calling worker thread below the interface thread once, so that on a busy machine
// the interface thread gets a processor first while the strip fills.
void LowerWorkerPriority()
{
  // The thread_local initialiser runs once per pool thread, so each worker is reniced only on its
  // first read. On Linux, setpriority with a thread id from gettid changes that thread alone, here
  // to niceness 10.
  thread_local const bool lowered = [] {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    return true;
  }();
  (void)lowered;
}

}  // namespace

QImage ReadThumbnail(const QString& fileName, QSize box, TIEPictureSize* fullSize, QString* error)
{
  TIEBitmap pic;
  pic.SetFileThreshold(INT64_MAX);
  TIEReadOptions options;
  options.AutoRotate = true;
  // An embedded preview is taken only for boxes no larger than 200 × 200; larger boxes decode the
  // picture itself.
  options.UseThumbnail = box.width() <= 200 && box.height() <= 200;
  // A photo many times the box is decoded reduced: a 24-megapixel JPEG reads 64 times fewer pixels.
  options.ReduceTo = std::max(box.width(), box.height());
  // Stays null when the caller does not want the stored size.
  options.FullSize = fullSize;
  try {
    // An empty bitmap after a reported success also counts as a failure, so callers see either a
    // null image or a usable one.
    if (!LoadFromFile(fileName.toStdString(), pic, options) || pic.IsEmpty()) {
      if (error) *error = QObject::tr("%1: not a picture this program reads").arg(fileName);
      return {};
    }
  } catch (const std::exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return {};
  }
  // ToQImage reads three bytes per pixel, so any other pixel kind is converted first.
  if (pic.PixelKind() != ie24RGB) pic.ConvertTo(ie24RGB);
  const QSize to = FitSize(pic.Width(), pic.Height(), box);
  if (to != QSize(pic.Width(), pic.Height())) {
    TIEBitmap small;
    small.SetFileThreshold(INT64_MAX);
    IEResampleLanczos3(pic, small, to.width(), to.height());
    return ToQImage(small);
  }
  return ToQImage(pic);
}

QImage ReadCachedThumbnail(const QString& fileName, QSize box, qreal devicePixelRatio, const TThumbnailCache* cache,
                           QString* error)
{
  // A ratio of zero or below is treated as 1. The box is scaled to device pixels, so 122 × 90 at
  // 1.5 becomes 183 × 135, and each side stays at least 1.
  const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const QSize deviceBox(std::max(1, qRound(box.width() * dpr)), std::max(1, qRound(box.height() * dpr)));
  QImage out;
  TThumbSource source;
  // The cache is bypassed when there is none, when the file cannot be examined, or when the file
  // lies inside the cache itself, so the cache's own entries are not cached again.
  if (!cache || !TThumbnailCache::Examine(fileName, source) || cache->Holds(source.Path)) {
    out = ReadThumbnail(fileName, deviceBox, nullptr, error);
  } else {
    // Cached images come in fixed sizes. ThumbSizeForBox picks one for the device box, and its
    // integer value is the side used for a fresh read.
    const TThumbSize size = ThumbSizeForBox(deviceBox);
    const int side = static_cast<int>(size);
    const QImage cached = cache->Find(source, size);
    if (!cached.isNull()) {
      // A cached image may be larger than the device box, so it is fitted again.
      out = FitThumbnail(cached, deviceBox);
    } else if (cache->HasFailed(source)) {
      if (error) *error = QObject::tr("%1: could not be read when last tried, and has not changed since").arg(fileName);
    } else {
      TIEPictureSize full;
      // The fresh read targets the cache size rather than the device box, so the stored entry
      // matches what Find looks up for this size. It is then fitted to the device box below.
      const QImage made = ReadThumbnail(fileName, QSize(side, side), &full, error);
      if (made.isNull()) {
        // The failure is stored so later lookups report it through HasFailed instead of reading
        // again.
        cache->StoreFailure(source);
      } else {
        // Pictures no larger than a thumbnail read faster than a cache entry would.
        if (full.Width > side || full.Height > side) cache->Store(source, made, size, {full.Width, full.Height});
        out = FitThumbnail(made, deviceBox);
      }
    }
  }
  // With the ratio set, deviceIndependentSize gives the delegate the logical size to centre.
  if (!out.isNull()) out.setDevicePixelRatio(dpr);
  return out;
}

// The default box is the frame art's window; LoadFolder sets it again along with the view's device
// pixel ratio.
TThumbnailModel::TThumbnailModel(QObject* parent)
    : QAbstractListModel(parent), m_box(kWindow.size()), m_cache(std::make_shared<TThumbnailCache>())
{
  // Pump keeps exactly this many reads in flight; SetWorkerCount can change the number.
  m_pool.setMaxThreadCount(2);
}

TThumbnailModel::~TThumbnailModel()
{
  // Reads not yet started are dropped first, so waitForDone waits only for those already running.
  m_pool.clear();
  m_pool.waitForDone();
}

int TThumbnailModel::rowCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant TThumbnailModel::data(const QModelIndex& index, int role) const
{
  // Rows past the end of the entries give an empty value.
  if (!index.isValid() || index.row() >= static_cast<int>(m_entries.size())) return {};
  const TThumbnailEntry& e = m_entries[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return e.Caption;
    // A picture that cannot be read says why.
    case Qt::ToolTipRole: return e.Failed ? e.FileName + "\n" + m_errors.value(index.row()) : e.FileName;
    case Qt::DecorationRole: return e.Thumbnail;
    // UserRole gives the full path. UserRole + 1 gives the failed flag the delegate uses to draw
    // "?".
    case Qt::UserRole: return e.FileName;
    case Qt::UserRole + 1: return e.Failed;
    default: return {};
  }
}

void TThumbnailModel::SetEntries(std::vector<TThumbnailEntry> entries)
{
  beginResetModel();
  ++m_generation;  // reads of the old entries are dropped when they arrive
  // Old reads not yet started are discarded. Running ones finish, but Deliver drops them by
  // generation without touching the counters, which is why m_inFlight can restart at 0.
  m_pool.clear();
  m_entries = std::move(entries);
  m_errors.clear();
  m_inFlight = 0;
  m_done = 0;
  m_cursor = 0;
  // Row numbers requested for the old list would point into the new one, so they are forgotten.
  m_wanted.clear();
  m_visibleFirst = 0;
  // With first > last, no row counts as visible until the view reports its rows.
  m_visibleLast = -1;
  endResetModel();
  // Nothing is read until the view says what it shows.
}

void TThumbnailModel::Request(int row) const
{
  // Request is const because the delegate calls it from paint through a const model. It changes
  // only the read queue, never what data() returns.
  auto* self = const_cast<TThumbnailModel*>(this);
  // Rows out of range or already started are ignored, so repeated paints queue a row only once.
  if (row < 0 || row >= static_cast<int>(m_entries.size()) || m_entries[static_cast<size_t>(row)].Requested) return;
  self->m_wanted.insert(row);
  self->Pump();
}

void TThumbnailModel::SetVisibleRows(int first, int last)
{
  // Clamped to the entries. With an empty list, last becomes −1 and no visible row is taken.
  m_visibleFirst = std::max(0, first);
  m_visibleLast = std::min(last, static_cast<int>(m_entries.size()) - 1);
  Pump();
}

void TThumbnailModel::SetBox(QSize box, qreal devicePixelRatio)
{
  // Only reads started after this use the new box and ratio, since each read copies them when it
  // starts.
  m_box = box;
  m_dpr = devicePixelRatio;
}

void TThumbnailModel::SetCache(std::shared_ptr<const TThumbnailCache> cache)
{
  // Reads already running keep their own reference to the previous cache.
  m_cache = std::move(cache);
}

int TThumbnailModel::NextRow()
{
  // Rows are chosen in this order: the first unstarted visible row, then the lowest requested row,
  // then the first unstarted row from the cursor on. Requested rows leave m_wanted as they are
  // examined, and numbers past the end are dropped.
  auto open = [this](int row) { return !m_entries[static_cast<size_t>(row)].Requested; };
  for (int row = m_visibleFirst; row <= m_visibleLast; ++row)
    if (open(row)) return row;
  while (!m_wanted.empty()) {
    const int row = *m_wanted.begin();
    m_wanted.erase(m_wanted.begin());
    if (row < static_cast<int>(m_entries.size()) && open(row)) return row;
  }
  while (m_cursor < m_entries.size() && !open(static_cast<int>(m_cursor))) ++m_cursor;
  return m_cursor < m_entries.size() ? static_cast<int>(m_cursor) : -1;
}

void TThumbnailModel::Pump()
{
  // As many reads under way as there are workers, so that a newly shown entry waits for at
  // most one read per worker.
  while (m_inFlight < m_pool.maxThreadCount()) {
    const int row = NextRow();
    if (row < 0) return;
    TThumbnailEntry& e = m_entries[static_cast<size_t>(row)];
    // The row is marked before its read starts, so NextRow never picks it twice.
    e.Requested = true;
    ++m_inFlight;
    // Everything the worker needs is copied here, and the shared pointer keeps the cache alive
    // even if SetCache replaces it meanwhile.
    const QString file = e.FileName;
    const quint64 generation = m_generation;
    const QSize box = m_box;
    const qreal dpr = m_dpr;
    std::shared_ptr<const TThumbnailCache> cache = m_cache;
    QPointer<TThumbnailModel> guard(this);
    m_pool.start([guard, file, generation, row, box, dpr, cache] {
      LowerWorkerPriority();
      QString error;
      const QImage img = ReadCachedThumbnail(file, box, dpr, cache.get(), &error);
      // The model may be gone once the read ends. This check and the one in the queued call both
      // stop delivery to a destroyed model.
      if (!guard) return;
      // The result is queued to the thread the model lives in, so Deliver and all model state run
      // there, not on the worker.
      QMetaObject::invokeMethod(
          guard.data(),
          [guard, generation, row, img, error] {
            if (guard) guard->Deliver(generation, row, img, img.isNull(), error);
          },
          Qt::QueuedConnection);
    });
  }
}

void TThumbnailModel::Deliver(quint64 generation, int row, const QImage& image, bool failed, const QString& error)
{
  // Results for an earlier list, or for a row now past the end, are dropped without touching the
  // counters, which SetEntries has already reset.
  if (generation != m_generation || row >= static_cast<int>(m_entries.size())) return;
  --m_inFlight;
  ++m_done;
  TThumbnailEntry& e = m_entries[static_cast<size_t>(row)];
  e.Thumbnail = image;
  e.Failed = failed;
  if (failed) m_errors.insert(row, error);
  const QModelIndex idx = index(row);
  emit dataChanged(idx, idx);
  // Each delivery frees a worker, so the next row starts at once. With 3 entries and 2 workers,
  // rows 0 and 1 start first, delivering row 0 starts row 2, and after the third delivery m_done
  // is 3.
  Pump();
  // allRead is raised only from here, so an empty list never emits it.
  if (AllRead()) emit allRead();
}

void TThumbnailModel::WaitForReads()
{
  // This waits only for the workers. Their results arrive as queued calls, so Deliver runs only
  // once the event loop processes them.
  m_pool.waitForDone();
}

TThumbnailFrame::TThumbnailFrame(QWidget* parent) : QWidget(parent)
{
  setObjectName("ThumbnailFrame");
  auto* pnView = new QFrame(this);
  pnView->setObjectName("pnView");
  pnView->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Model = new TThumbnailModel(this);
  View = new TQuietFocusListView(pnView);
  View->setObjectName("View");
  View->setModel(Model);
  View->setItemDelegate(new TThumbnailDelegate(View));
  // Icon mode, left-to-right flow without wrapping, and a static layout make one horizontal row,
  // scrolled by the horizontal bar watched below.
  View->setViewMode(QListView::IconMode);
  View->setFlow(QListView::LeftToRight);
  View->setWrapping(false);
  View->setMovement(QListView::Static);
  View->setSelectionMode(QAbstractItemView::SingleSelection);
  View->setUniformItemSizes(true);
  View->setFrameShape(QFrame::NoFrame);
  View->setSpacing(0);
  QPalette pal = View->palette();
  pal.setColor(QPalette::Base, Qt::white);
  View->setPalette(pal);
  auto* inner = new QVBoxLayout(pnView);
  inner->setContentsMargins(1, 1, 1, 1);
  inner->addWidget(View);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(pnView);
  // Scrolling and a change of scroll range both change which rows are visible.
  connect(View->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TThumbnailFrame::UpdateVisibleRows);
  connect(View->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &TThumbnailFrame::UpdateVisibleRows);
  // For the same reason, the viewport's resize and show events are caught in eventFilter.
  View->viewport()->installEventFilter(this);
  // Only a valid current row is reported. SelectFile blocks these signals, so choosing a row from
  // code does not raise viewImageSelect.
  connect(View->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) emit viewImageSelect(current.row());
  });
}

bool TThumbnailFrame::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == View->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    UpdateVisibleRows();
  // The event is never consumed, so the view still handles it.
  return QWidget::eventFilter(watched, event);
}

void TThumbnailFrame::UpdateVisibleRows()
{
  // Asked once per turn of the event loop, after scrolling and layout have settled.
  if (m_visibleUpdatePending) return;
  // Several triggers within one turn collapse into a single zero-delay timer call.
  m_visibleUpdatePending = true;
  QTimer::singleShot(0, this, [this] {
    m_visibleUpdatePending = false;
    TellVisibleRows();
  });
}

void TThumbnailFrame::TellVisibleRows()
{
  const QRect area = View->viewport()->rect();
  const int mid = area.center().y();
  // Probes 1 pixel inside the left and right edges at mid-height. The strip is a single row, so
  // these hit the first and last entries shown.
  const QModelIndex first = View->indexAt(QPoint(area.left() + 1, mid));
  if (!first.isValid()) return;  // not laid out yet: the painted entries ask for themselves
  const QModelIndex last = View->indexAt(QPoint(area.right() - 1, mid));
  // When the right probe lands on empty space past the last entry, the last row is taken.
  Model->SetVisibleRows(first.row(), last.isValid() ? last.row() : Model->rowCount() - 1);
}

void TThumbnailFrame::LoadFolder(const QString& Folder)
{
  // Set before the entries, so even the first reads use the view's device pixel ratio.
  Model->SetBox(kWindow.size(), View->devicePixelRatioF());
  View->setUpdatesEnabled(false);
  // Repainting resumes however the filling ends.
  struct Resume {
    QListView* view;
    ~Resume() { view->setUpdatesEnabled(true); }
  } resume{View};
  std::vector<TThumbnailEntry> entries;
  // "~" and an empty name both give an empty strip.
  if (Folder != "~" && !Folder.isEmpty()) {
    QDir dir(Folder);
    const QString prefix = IncludeTrailingSlash(Folder);
    // Files only, hidden and system ones excluded, in the order the file system gives them.
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
      const QString full = prefix + name;
      if (!IsKnownFormat(full.toStdString())) continue;
      // Each entry gets the full path as its file name and the bare name as its caption, with no
      // thumbnail yet and neither flag set.
      entries.push_back({full, name, {}, false, false});
    }
  }
  Model->SetEntries(std::move(entries));
}

void TThumbnailFrame::SelectFile(const QString& FileName)
{
  // currentChanged is blocked, so selecting here never emits viewImageSelect.
  const QSignalBlocker quiet(View->selectionModel());
  const auto& entries = Model->Entries();
  // The first matching entry wins; with no match, the current selection stays as it was.
  for (size_t i = 0; i < entries.size(); ++i)
    if (SameTextAscii(entries[i].FileName, FileName)) {
      View->setCurrentIndex(Model->index(static_cast<int>(i)));
      View->scrollTo(Model->index(static_cast<int>(i)));
      break;
    }
  // Repaints the viewport so the selected row's frame art is drawn again.
  View->viewport()->update();
}
