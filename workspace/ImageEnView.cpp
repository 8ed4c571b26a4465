// TImageEnView: display, zoom and scrolling, and the mouse tools that build selections.
#include "ImageEnView.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "IEConvert.h"
#include "QImageDisplayBitmap.h"

namespace {

// Side of the square handles drawn at the selection box's corners, in client pixels; HandleAt
// accepts a press up to this distance from a corner on each axis, twice the drawn half-size.
constexpr int kHandleSize = 7;
// Beyond this size a Lanczos enlargement is not kept; the view falls back to plain pixels.
constexpr int64_t kMaxFilteredPixels = 4096LL * 4096;
// Pictures above this size are reduced quickly first, then smoothly when the zoom settles.
constexpr int64_t kQuickScalePixels = 4000000;

// The picture's polygons in client coordinates.
QPainterPath OutlinePath(const std::vector<TPoint>& points, const std::function<QPointF(double, double)>& map)
{
  QPainterPath path;
  // Odd-even filling makes an area covered by two polygons a hole, so a polygon lying inside
  // another cuts it out of the outline and out of the MarkOuter shading.
  path.setFillRule(Qt::OddEvenFill);
  // True while the current polygon has no vertex yet; the next real point then starts a new
  // subpath with moveTo.
  bool start = true;
  for (const TPoint& p : points) {
    // SelectionBreak separates the polygons in the point list. A leading break or two breaks in a
    // row add nothing, because start is still true and no subpath is open.
    if (p == SelectionBreak) {
      if (!start) path.closeSubpath();
      start = true;
      continue;
    }
    // map turns picture coordinates into client coordinates, so the path is built at the current
    // zoom and scroll.
    const QPointF c = map(p.x, p.y);
    if (start)
      path.moveTo(c);
    else
      path.lineTo(c);
    start = false;
  }
  // The last polygon has no trailing break; it is closed here. Example: A,B,C,Break,D,E,F gives
  // two closed triangles.
  if (!start) path.closeSubpath();
  return path;
}

}  // namespace

TImageEnView::TImageEnView(QWidget* parent) : QAbstractScrollArea(parent)
{
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::ClickFocus);
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole client area with the background before drawing anything else, so Qt
  // need not erase the viewport first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Single shot of 200 ms, restarted by each quick reduction in paintEvent, so the smooth pass
  // starts only after 200 ms without another quick one.
  m_smoothTimer.setSingleShot(true);
  m_smoothTimer.setInterval(200);
  // The smooth reduction of a large picture takes a second for 48 megapixels: it runs on a
  // worker, and the quick one stays on screen until it arrives.
  connect(&m_smoothTimer, &QTimer::timeout, this, [this] {
    // The cache was dropped meanwhile (new picture, new zoom or filter); the next paint builds a
    // new one and starts this timer again if needed.
    if (!m_cacheValid) return;
    // The picture and the target size are taken here on the GUI thread; the worker gets only these
    // values and never touches the view's members.
    const QImage source = DisplayImage();
    const QSize size = m_cache.size();
    // Raising the generation makes a result of any earlier reduction still running be thrown away
    // when it arrives.
    const quint64 generation = ++m_smoothGeneration;
    // The view may be destroyed before the worker ends; the QPointer then turns null and the
    // result is dropped.
    QPointer<TImageEnView> self(this);
    QThreadPool::globalInstance()->start([self, source, size, generation] {
      const QImage smooth = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      // The result is queued to the view's thread with the view as context, so m_cache is only
      // written on the GUI thread.
      QMetaObject::invokeMethod(
          self.data(),
          [self, smooth, generation] {
            // The result is dropped when the view is gone, a newer reduction or Update raised the
            // generation, the cache was invalidated, or the display size no longer matches the
            // scaled image.
            if (!self || generation != self->m_smoothGeneration || !self->m_cacheValid ||
                self->m_cache.size() != smooth.size())
              return;
            // The smooth image replaces the quick one at the same size; no relayout is needed,
            // only a repaint.
            self->m_cache = smooth;
            self->viewport()->update();
          },
          Qt::QueuedConnection);
    });
  });
  // Each 120 ms tick shifts the dashes by one pixel; the offset wraps at 8, the length of the
  // 4-on, 4-off pattern, so the cycle joins without a jump.
  m_antsTimer.setInterval(120);
  connect(&m_antsTimer, &QTimer::timeout, this, [this] {
    m_antsOffset = (m_antsOffset + 1) % 8;
    // The timer keeps running while animation is on; a repaint is only asked for when an outline
    // is actually shown.
    if (m_selection.HasSelection() && m_selectionVisible) viewport()->update();
  });
}

TImageEnView::~TImageEnView()
{
  // The processing object is owned through m_proc and outlives this body; it is told here that the
  // view is going away before both are destroyed.
  if (m_proc) m_proc->AttachView(nullptr);
}

TImageEnProc& TImageEnView::Proc()
{
  // Created lazily, so a view that never processes has no processing object and no undo list.
  if (!m_proc) {
    m_proc = std::make_unique<TImageEnProc>();
    m_proc->AttachView(this);
    // The sender argument is ignored; progress and finish are forwarded as the view's own signals.
    m_proc->OnProgress = [this](void*, int per) { emit progress(per); };
    m_proc->OnFinishWork = [this](void*) { emit finishWork(); };
  }
  return *m_proc;
}

void TImageEnView::ShowBitmap(TIEBitmap* picture)
{
  // nullptr goes back to the view's own bitmap; Update then rebuilds the caches and resizes the
  // selection to the new picture.
  m_shown = picture ? picture : &m_ownBitmap;
  Update();
}

void TImageEnView::ViewUpdate()
{
  // Called through the IImageEnView interface after a processing step changed the picture; the
  // repaint is scheduled before imageChanged goes out.
  Update();
  emit imageChanged();
}

void TImageEnView::SetAutoFit(bool on)
{
  m_autoFit = on;
  Relayout();
}

void TImageEnView::SetZoom(double zoom)
{
  // The negated test also rejects NaN. AutoFit is left as it is, so with AutoFit on Relayout
  // replaces this zoom with the fit zoom at once.
  if (!(zoom > 0)) return;
  m_geo.Zoom = zoom;
  Relayout();
}

void TImageEnView::SetZoomAt(double zoom, QPoint at)
{
  if (!(zoom > 0)) return;
  // The picture point under at before the change, in picture pixels. Example: OffsetX 0, Zoom 100,
  // at.x 100 gives px 100.
  const double px = (at.x() - m_geo.OffsetX()) * 100.0 / m_geo.Zoom;
  const double py = (at.y() - m_geo.OffsetY()) * 100.0 / m_geo.Zoom;
  // An explicit zoom at a point ends auto-fitting, or Relayout would overwrite it.
  m_autoFit = false;
  m_geo.Zoom = zoom;
  // Scroll is chosen so that px*zoom/100 - ScrollX equals at.x; continuing the example at zoom
  // 200, ScrollX becomes 100. The clamp keeps lround within int range; Relayout's ClampScroll may
  // still change these values near the picture's edges.
  m_geo.ScrollX = static_cast<int>(std::lround(std::clamp(px * zoom / 100.0 - at.x(), -1e9, 1e9)));
  m_geo.ScrollY = static_cast<int>(std::lround(std::clamp(py * zoom / 100.0 - at.y(), -1e9, 1e9)));
  Relayout();
}

void TImageEnView::Update()
{
  ++m_smoothGeneration;  // a reduction under way shows the old picture
  // The selection's mask is resized to the new picture before anything is drawn on it.
  SyncSelectionSize();
  // Both the converted copy and the scaled cache are stale for a new picture; they are rebuilt
  // lazily by the next paint.
  m_sourceValid = false;
  m_cacheValid = false;
  Relayout();
}

void TImageEnView::Fit()
{
  // The zoom is set once from the sizes of this moment; AutoFit stays off, so later resizes do not
  // refit.
  m_geo.PictureWidth = m_shown->Width();
  m_geo.PictureHeight = m_shown->Height();
  m_geo.ClientWidth = viewport()->width();
  m_geo.ClientHeight = viewport()->height();
  m_geo.Zoom = m_geo.FitZoom();
  Relayout();
}

void TImageEnView::SetBackground(const QColor& c)
{
  m_background = c;
  viewport()->update();
}

void TImageEnView::SetBackgroundEndColor(const QColor& c)
{
  m_backgroundEnd = c;
  viewport()->update();
}

void TImageEnView::SetZoomFilter(TResampleFilter f)
{
  m_zoomFilter = f;
  // Only the scaled cache depends on the filter; the next paint rebuilds it with the new one.
  m_cacheValid = false;
  viewport()->update();
}

void TImageEnView::SetMouseInteract(unsigned items)
{
  // A set of TIEMouseInteractItem bits; 0 turns the mouse tools off, as mousePressEvent then
  // returns early.
  m_interact = items;
  m_gesture = Gesture::None;
  m_gesturePoints.clear();
  viewport()->update();
}

void TImageEnView::SetSelectionOptions(unsigned options)
{
  m_selectionOptions = options;
  // Only the two bits the selection uses itself are passed to it; the view's own bits stay in
  // m_selectionOptions.
  m_selection.Options = options & (iesoCutBorders | iesoMarkOuter);
  if (options & iesoAnimated)
    m_antsTimer.start();
  else
    m_antsTimer.stop();
  viewport()->update();
}

void TImageEnView::SetSelectionVisible(bool on)
{
  m_selectionVisible = on;
  viewport()->update();
}

void TImageEnView::ClearSelection()
{
  // No selectionChanged is emitted here; the signal is kept for selections the user completes with
  // the mouse.
  m_selection.ClearSelection();
  m_gesture = Gesture::None;
  m_gesturePoints.clear();
  viewport()->update();
}

void TImageEnView::Assign(TImageEnView& source)
{
  // The copy goes into the bitmap this view shows, which after ShowBitmap is a picture owned
  // elsewhere.
  m_shown->CopyFrom(*source.m_shown);
  m_background = source.m_background;
  m_backgroundEnd = source.m_backgroundEnd;
  Update();
}

void TImageEnView::SyncSelectionSize()
{
  // An empty picture counts as 0 by 0, whatever its width and height report, matching Relayout.
  m_selection.SetPictureSize(m_shown->IsEmpty() ? 0 : m_shown->Width(), m_shown->IsEmpty() ? 0 : m_shown->Height());
}

void TImageEnView::Relayout()
{
  // Scroll bars shown or hidden here resize the viewport at once; that is no outside move.
  ++m_layoutDepth;
  // The guard lowers the depth on every way out of the method, exceptions included, so resizeEvent
  // never stays muted.
  const auto done = qScopeGuard([this] { --m_layoutDepth; });
  // The geometry is refreshed from the picture and the viewport each time, so it is correct after
  // resizes and scroll bar changes.
  m_geo.PictureWidth = m_shown->IsEmpty() ? 0 : m_shown->Width();
  m_geo.PictureHeight = m_shown->IsEmpty() ? 0 : m_shown->Height();
  m_geo.ClientWidth = viewport()->width();
  m_geo.ClientHeight = viewport()->height();
  if (m_autoFit) m_geo.Zoom = m_geo.FitZoom();
  // Only a zoom change is caught here; a display size that changed for another reason is caught in
  // paintEvent by comparing sizes.
  if (m_geo.Zoom != m_cacheZoom) m_cacheValid = false;
  // Scroll values are brought into range for the new zoom and sizes before they are given to the
  // bars.
  m_geo.ClampScroll();
  UpdateScrollBars();
  viewport()->update();
}

void TImageEnView::UpdateScrollBars()
{
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  // The bars' own signals must flow (the scroll area shows and hides them on rangeChanged);
  // only their echo back into the scroll position is kept out.
  m_settingBars = true;
  // The bars' range is measured in client pixels of the zoomed picture, from 0 to the largest
  // scroll the geometry allows.
  h->setRange(0, m_geo.MaxScrollX());
  h->setPageStep(std::max(1, m_geo.ClientWidth));
  h->setSingleStep(20);
  // setValue can emit valueChanged and reach scrollContentsBy; m_settingBars makes that call
  // return without touching m_geo.
  h->setValue(m_geo.ScrollX);
  v->setRange(0, m_geo.MaxScrollY());
  v->setPageStep(std::max(1, m_geo.ClientHeight));
  v->setSingleStep(20);
  v->setValue(m_geo.ScrollY);
  m_settingBars = false;
  // Bars that appeared or vanished change the client area: fit again to the new one.
  if (viewport()->width() != m_geo.ClientWidth || viewport()->height() != m_geo.ClientHeight) {
    // Only one nested pass is run: if that pass changes the bars again, no further pass follows.
    if (!m_relayingOut) {
      m_relayingOut = true;
      Relayout();
      m_relayingOut = false;
    }
  }
}

namespace {
bool SamePlace(const TViewGeometry& a, const TViewGeometry& b)
{
  // Same zoom and same picture origin means the picture lies in the same place on screen, whatever
  // the scroll bars show.
  return a.Zoom == b.Zoom && a.OffsetX() == b.OffsetX() && a.OffsetY() == b.OffsetY();
}
}  // namespace

void TImageEnView::resizeEvent(QResizeEvent* event)
{
  QAbstractScrollArea::resizeEvent(event);
  const TViewGeometry before = m_geo;
  // Resizes caused by Relayout's own bar changes arrive with m_layoutDepth above 0 and are not
  // reported as outside moves.
  const bool outside = m_layoutDepth == 0;
  Relayout();
  // Listeners are told only when the picture really moved; before lets them map old client
  // positions to the new place.
  if (outside && !SamePlace(before, m_geo)) emit displayMoved(before);
}

void TImageEnView::scrollContentsBy(int, int)
{
  // The view's own bar update echoes here; the geometry already holds those values.
  if (m_settingBars) return;
  const TViewGeometry before = m_geo;
  // dx and dy are not used: the scroll is read from the bars and the whole viewport is repainted.
  m_geo.ScrollX = horizontalScrollBar()->value();
  m_geo.ScrollY = verticalScrollBar()->value();
  viewport()->update();
  if (!SamePlace(before, m_geo)) emit displayMoved(before);
}

QImage TImageEnView::DisplayImage()
{
  // A picture kept in a QImage display bitmap is handed out as it is, without conversion into
  // m_source.
  if (m_shown->Location() == ieTBitmap && m_shown->DisplayBitmap()) {
    if (auto* q = dynamic_cast<QImageDisplayBitmap*>(m_shown->DisplayBitmap())) return q->Image();
  }
  // Otherwise the picture is converted once into m_source and reused until Update marks it stale.
  if (!m_sourceValid) {
    m_source = QImage();
    const int w = m_shown->Width(), h = m_shown->Height();
    if (!m_shown->IsEmpty()) {
      // Rows of ie24RGB are copied unchanged into Format_BGR888, so that pixel kind has this byte
      // layout here; other kinds are converted row by row through IEConvertRow.
      m_source = QImage(w, h, QImage::Format_BGR888);
      // Each row is first copied into this buffer of RowLen bytes, and the copy or conversion
      // reads from the buffer.
      std::vector<uint8_t> row(static_cast<size_t>(m_shown->RowLen()));
      for (int y = 0; y < h; ++y) {
        std::memcpy(row.data(), m_shown->Row(y), row.size());
        if (m_shown->PixelKind() == ie24RGB)
          std::memcpy(m_source.scanLine(y), row.data(), static_cast<size_t>(w) * 3);
        else
          IEConvertRow(row.data(), m_shown->PixelKind(), m_shown->Palette(), m_source.scanLine(y), ie24RGB, nullptr, w);
      }
    }
    m_sourceValid = true;
  }
  return m_source;
}

QPointF TImageEnView::PictureToClient(double x, double y) const
{
  // Zoom is in percent. Example: Zoom 200 puts picture pixel 10 at OffsetX + 20.
  return {m_geo.OffsetX() + x * m_geo.Zoom / 100.0, m_geo.OffsetY() + y * m_geo.Zoom / 100.0};
}

TPoint TImageEnView::ClientToPicture(const QPoint& p) const
{
  // Vertices lie on pixel corners: take the corner nearest to the mouse.
  const double x = (p.x() - m_geo.OffsetX()) * 100.0 / m_geo.Zoom;
  const double y = (p.y() - m_geo.OffsetY()) * 100.0 / m_geo.Zoom;
  // Rounding to the nearest integer gives the nearest pixel corner. Example: Zoom 200, OffsetX 0,
  // client x 5 gives 2.5, which lround makes 3. The clamp keeps the result inside int32 range.
  return {static_cast<int32_t>(std::lround(std::clamp(x, -1e9, 1e9))),
          static_cast<int32_t>(std::lround(std::clamp(y, -1e9, 1e9)))};
}

void TImageEnView::paintEvent(QPaintEvent*)
{
  QPainter p(viewport());
  const QRect client = viewport()->rect();
  // A valid end colour gives a vertical gradient from the background at the top to the end colour
  // at the bottom.
  if (m_backgroundEnd.isValid()) {
    QLinearGradient g(0, 0, 0, client.height());
    g.setColorAt(0, m_background);
    g.setColorAt(1, m_backgroundEnd);
    p.fillRect(client, g);
  } else {
    p.fillRect(client, m_background);
  }

  // Nothing is drawn for an empty picture or a display size of 0 in either direction.
  if (!m_shown->IsEmpty() && m_geo.DisplayWidth() > 0 && m_geo.DisplayHeight() > 0) {
    const QRect target(m_geo.OffsetX(), m_geo.OffsetY(), m_geo.DisplayWidth(), m_geo.DisplayHeight());
    // Lanczos applies only up to 4096 by 4096 display pixels (16,777,216); a larger display uses
    // plain scaling.
    const bool filtered =
        m_zoomFilter == rfLanczos3 && static_cast<int64_t>(target.width()) * target.height() <= kMaxFilteredPixels;
    if (filtered || m_geo.Zoom < 100.0) {
      // The size check catches resizes of a fitted view, where the zoom may be unchanged but the
      // target is not.
      if (!m_cacheValid || m_cache.size() != target.size()) {
        // Lanczos runs only on ie24RGB pictures; other kinds are reduced with QImage scaling
        // instead.
        if (filtered && m_shown->PixelKind() == ie24RGB) {
          TIEBitmap scaled;
          scaled.SetFileThreshold(INT64_MAX);
          IEResampleLanczos3(*m_shown, scaled, target.width(), target.height());
          m_cache = QImage(target.width(), target.height(), QImage::Format_BGR888);
          for (int y = 0; y < target.height(); ++y)
            std::memcpy(m_cache.scanLine(y), scaled.Row(y), static_cast<size_t>(target.width()) * 3);
        } else {
          // A large picture is first reduced quickly and smoothly once the zoom holds still, so
          // resizing a fitted view stays fluid.
          const bool large = int64_t(m_shown->Width()) * m_shown->Height() > kQuickScalePixels;
          const bool smooth = !large || m_smoothNow;
          m_cache = DisplayImage().scaled(target.size(), Qt::IgnoreAspectRatio,
                                          smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
          // Restarting the timer puts the smooth pass off while the size keeps changing; the new
          // generation discards a worker result for an older size.
          if (!smooth) {
            ++m_smoothGeneration;
            m_smoothTimer.start();
          }
        }
        m_smoothNow = false;
        // Recording the zoom lets Relayout see a later zoom change and drop the cache.
        m_cacheZoom = m_geo.Zoom;
        m_cacheValid = true;
      }
      // The cache already has the display size, so it is drawn at 1:1 with no further scaling.
      p.drawImage(target.topLeft(), m_cache);
    } else {
      // An enlargement without Lanczos, or beyond its limit, lets QPainter scale the picture to
      // the target rectangle.
      p.drawImage(QRectF(target), DisplayImage());
    }
  }

  DrawSelection(p);
  // paintOver comes after the selection, so listeners draw on top of everything the view drew.
  emit paintOver(p);
}

QRectF TImageEnView::BoxOnScreen() const
{
  const TIESelection::TBox& b = m_selection.PointBox();
  // The selection's point box in client coordinates; the sizing handles sit on its corners.
  return QRectF(PictureToClient(b.Left, b.Top), PictureToClient(b.Right, b.Bottom)).normalized();
}

void TImageEnView::DrawSelection(QPainter& p)
{
  const auto map = [this](double x, double y) { return PictureToClient(x, y); };
  // Without antialiasing the one-pixel outline stays one pixel wide on pixel rows.
  p.setRenderHint(QPainter::Antialiasing, false);
  if (m_selectionVisible && m_selection.HasSelection() && !m_selection.Points().empty()) {
    const QPainterPath path = OutlinePath(m_selection.Points(), map);
    // With iesoMarkOuter the displayed picture outside the selection is covered with a
    // half-transparent black dot pattern.
    if (m_selection.Options & iesoMarkOuter) {
      QPainterPath outside;
      outside.addRect(QRectF(m_geo.OffsetX(), m_geo.OffsetY(), m_geo.DisplayWidth(), m_geo.DisplayHeight()));
      outside = outside.subtracted(path);
      p.fillPath(outside, QBrush(QColor(0, 0, 0, 110), Qt::Dense4Pattern));
    }
    // A solid white line goes under black dashes, so the outline shows on both dark and light
    // pictures.
    p.setPen(QPen(Qt::white, 1));
    p.drawPath(path);
    QPen ants(Qt::black, 1, Qt::CustomDashLine);
    ants.setDashPattern({4, 4});
    ants.setDashOffset(m_antsOffset);
    p.setPen(ants);
    p.drawPath(path);
    // Handles are drawn only for sizeable selections and are hidden while any gesture is under
    // way, a resize included.
    if ((m_selectionOptions & iesoSizeable) && m_gesture == Gesture::None) {
      const QRectF box = BoxOnScreen();
      p.setPen(Qt::black);
      p.setBrush(Qt::white);
      for (const QPointF& c : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
        p.drawRect(QRectF(c.x() - kHandleSize / 2.0, c.y() - kHandleSize / 2.0, kHandleSize, kHandleSize));
      p.setBrush(Qt::NoBrush);
    }
  }
  // The shape being drawn.
  QPen rubber(Qt::black, 1, Qt::DashLine);
  p.setPen(rubber);
  switch (m_gesture) {
    case Gesture::Rectangle:
      // The rubber rectangle spans from the press corner to the current one, normalized for drags
      // up or left.
      p.drawRect(QRectF(map(m_press.x, m_press.y), map(m_current.x, m_current.y)).normalized());
      break;
    case Gesture::Ellipse: {
      const QPointF c = map(m_press.x, m_press.y);
      const QPointF e = map(m_current.x, m_current.y);
      // The ellipse is centred on the press point with radii to the current point, the same figure
      // SelectEllipse gets on release.
      p.drawEllipse(c, std::fabs(e.x() - c.x()), std::fabs(e.y() - c.y()));
      break;
    }
    case Gesture::Polygon:
    case Gesture::Lasso: {
      QPolygonF poly;
      for (const TPoint& v : m_gesturePoints) poly << map(v.x, v.y);
      // A polygon also shows the segment from its last vertex to the mouse; a lasso shows only the
      // points already traced.
      if (m_gesture == Gesture::Polygon) poly << map(m_current.x, m_current.y);
      p.drawPolyline(poly);
      break;
    }
    default:
      break;
  }
}

int TImageEnView::HandleAt(const QPoint& pos) const
{
  // -1 means no handle: the options lack iesoSizeable or there is no selection.
  if (!(m_selectionOptions & iesoSizeable) || !m_selection.HasSelection()) return -1;
  const QRectF box = BoxOnScreen();
  const QPointF corners[4] = {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()};
  // Indexes are 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right, the order
  // ResizeSelection reads; for a tiny box the first corner in range wins.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(pos.x() - corners[i].x()) <= kHandleSize && std::fabs(pos.y() - corners[i].y()) <= kHandleSize)
      return i;
  return -1;
}

void TImageEnView::mousePressEvent(QMouseEvent* event)
{
  // Every press is reported first, before any of the checks below.
  emit viewMouseDown(event);
  if (event->button() != Qt::LeftButton || m_interact == 0 || m_shown->IsEmpty()) return;
  const TPoint at = ClientToPicture(event->position().toPoint());
  // Shift adds the new shape to the selection instead of replacing it.
  m_extend = event->modifiers() & Qt::ShiftModifier;
  m_pressClient = event->position().toPoint();
  m_press = m_current = at;

  // While a polygon is being drawn, each press adds a vertex; it is completed by a double click.
  if (m_gesture == Gesture::Polygon) {
    m_gesturePoints.push_back(at);
    viewport()->update();
    return;
  }
  // Handles are checked before moving or starting a new shape, so a press on a corner always
  // resizes.
  m_handle = HandleAt(m_pressClient);
  if (m_handle >= 0) {
    m_gesture = Gesture::Resize;
    // The outline and box at the start are kept, so each resize step scales from them and rounding
    // does not build up.
    m_savedPoints = m_selection.Points();
    m_savedBox = m_selection.PointBox();
    return;
  }
  // The pressed bitmap pixel, used to test the mask and as the magic wand's seed.
  const int px = ScreenToBitmapX(m_pressClient.x()), py = ScreenToBitmapY(m_pressClient.y());
  // Moving needs the option, no Shift, a selection, a press on a selected pixel, and the wand tool
  // being off, so a wand click inside a selection selects anew.
  if ((m_selectionOptions & iesoMoveable) && !m_extend && m_selection.HasSelection() &&
      m_selection.Mask().GetPixel(px, py) && !(m_interact & miSelectMagicWand)) {
    m_gesture = Gesture::Move;
    return;
  }
  // With several tool bits set, the first of rectangle, ellipse, polygon, lasso, wand in this
  // order is used.
  if (m_interact & miSelect) {
    m_gesture = Gesture::Rectangle;
  } else if (m_interact & miSelectCircle) {
    m_gesture = Gesture::Ellipse;
  } else if (m_interact & miSelectPolygon) {
    m_gesture = Gesture::Polygon;
    m_gesturePoints = {at};
  } else if (m_interact & miSelectLasso) {
    m_gesture = Gesture::Lasso;
    m_gesturePoints = {at};
  } else if (m_interact & miSelectMagicWand) {
    // The wand selects at once with no gesture; the before and after states are compared so
    // selectionChanged goes out only on a real change.
    const auto before = m_selection.Points();
    const bool had = m_selection.HasSelection();
    m_selection.SelectMagicWand(*m_shown, px, py, m_extend);
    if (m_selection.Points() != before || m_selection.HasSelection() != had) FinishGesture(true);
  }
  viewport()->update();
}

void TImageEnView::mouseMoveEvent(QMouseEvent* event)
{
  if (m_gesture == Gesture::None) return;
  const TPoint at = ClientToPicture(event->position().toPoint());
  switch (m_gesture) {
    case Gesture::Rectangle:
    case Gesture::Ellipse:
    case Gesture::Polygon:
      m_current = at;
      break;
    case Gesture::Lasso:
      // A new lasso point is added only when the nearest pixel corner changed, so the list has no
      // repeats in a row.
      if (!(at == m_gesturePoints.back())) m_gesturePoints.push_back(at);
      break;
    case Gesture::Move: {
      // The move is the integer picture distance since the last applied position; m_current
      // advances only when the selection really moved.
      const int dx = at.x - m_current.x, dy = at.y - m_current.y;
      if (dx || dy) {
        m_selection.MoveSelection(dx, dy);
        m_current = at;
      }
      break;
    }
    case Gesture::Resize:
      ResizeSelection(event->position().toPoint());
      break;
    case Gesture::None:
      break;
  }
  viewport()->update();
}

void TImageEnView::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) return;
  // Rectangles and ellipses take the release point as their last corner, even if no move event
  // reported it.
  if (m_gesture == Gesture::Rectangle || m_gesture == Gesture::Ellipse)
    m_current = ClientToPicture(event->position().toPoint());
  // The selection counts as changed when there was one before or there is one now, so drawing
  // nothing over nothing emits no signal.
  const bool had = m_selection.HasSelection();
  switch (m_gesture) {
    case Gesture::Rectangle:
      m_selection.SelectRectangle(m_press.x, m_press.y, m_current.x, m_current.y, m_extend);
      FinishGesture(had || m_selection.HasSelection());
      break;
    case Gesture::Ellipse:
      m_selection.SelectEllipse(m_press.x, m_press.y, m_current.x - m_press.x, m_current.y - m_press.y, m_extend);
      FinishGesture(had || m_selection.HasSelection());
      break;
    case Gesture::Lasso:
      m_selection.SelectLasso(m_gesturePoints, m_extend);
      FinishGesture(had || m_selection.HasSelection());
      break;
    case Gesture::Move:
    case Gesture::Resize:
      // A move counts as a change when the mouse ended elsewhere than the press; a resize always
      // counts.
      FinishGesture(!(m_current == m_press) || m_gesture == Gesture::Resize);
      break;
    default:
      break;  // a polygon goes on until a double click
  }
}

void TImageEnView::mouseDoubleClickEvent(QMouseEvent* event)
{
  if (m_gesture != Gesture::Polygon) {
    // Outside a polygon, a double click acts as another press, so each click of a quick pair is
    // handled.
    mousePressEvent(event);
    return;
  }
  // The double click's place is the last vertex (the press before it may have added it already).
  m_gesturePoints.push_back(ClientToPicture(event->position().toPoint()));
  std::vector<TPoint> pts;
  // Vertices repeated in a row are dropped; the press before the double click and the double click
  // itself often give the same corner twice.
  for (const TPoint& p : m_gesturePoints)
    if (pts.empty() || !(p == pts.back())) pts.push_back(p);
  const bool had = m_selection.HasSelection();
  m_selection.SelectPolygon(pts, m_extend);
  FinishGesture(had || m_selection.HasSelection());
}

void TImageEnView::FinishGesture(bool changed)
{
  // Ends every gesture the same way: no gesture, no rubber points, a repaint, and the signal only
  // on a change.
  m_gesture = Gesture::None;
  m_gesturePoints.clear();
  viewport()->update();
  if (changed) emit selectionChanged();
}

void TImageEnView::ResizeSelection(const QPoint& to)
{
  // Scale the outline from the box it had when the drag began to the box with the dragged corner.
  const TIESelection::TBox& b = m_savedBox;
  const TPoint at = ClientToPicture(to);
  double l = b.Left, t = b.Top, r = b.Right, bo = b.Bottom;
  // Handles 0 and 2 move the left edge, 1 and 3 the right; handles 0 and 1 move the top, 2 and 3
  // the bottom.
  if (m_handle == 0 || m_handle == 2)
    l = at.x;
  else
    r = at.x;
  if (m_handle == 0 || m_handle == 1)
    t = at.y;
  else
    bo = at.y;
  // A box under one pixel wide or high is skipped; the selection keeps the shape of the last
  // accepted step.
  if (std::fabs(r - l) < 1 || std::fabs(bo - t) < 1) return;
  // A saved box of zero width or height keeps that axis unscaled. Example: box 10 to 30 with its
  // left edge dragged to 0 gives sx 30/20 = 1.5, and point x 20 goes to 0 + 10*1.5 = 15. Dragging
  // past the opposite edge gives a negative factor and mirrors the outline.
  const double sx = (b.Right - b.Left) ? (r - l) / (b.Right - b.Left) : 1.0;
  const double sy = (b.Bottom - b.Top) ? (bo - t) / (b.Bottom - b.Top) : 1.0;
  std::vector<TPoint> pts;
  for (const TPoint& p : m_savedPoints) {
    // Breaks between polygons pass through unchanged, so a multi-part selection keeps its parts.
    if (p == SelectionBreak) {
      pts.push_back(p);
      continue;
    }
    pts.push_back({static_cast<int32_t>(std::lround(l + (p.x - b.Left) * sx)),
                   static_cast<int32_t>(std::lround(t + (p.y - b.Top) * sy))});
  }
  // The scaled outline replaces the selection rather than being added to it.
  m_selection.SelectPolygon(pts, false);
  m_current = at;
}

void TImageEnView::keyPressEvent(QKeyEvent* event)
{
  // The event starts ignored, so a viewKeyDown listener has to accept it to consume the key.
  event->ignore();
  emit viewKeyDown(event);
  if (event->isAccepted()) return;
  // Escape drops an unfinished shape without changing the selection or emitting selectionChanged.
  if (event->key() == Qt::Key_Escape && m_gesture != Gesture::None) {
    m_gesture = Gesture::None;
    m_gesturePoints.clear();
    viewport()->update();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TImageEnView::wheelEvent(QWheelEvent* event)
{
  // As with keys, a viewMouseWheel listener consumes the wheel by accepting the event.
  event->ignore();
  emit viewMouseWheel(event);
  if (event->isAccepted()) return;
  switch (m_wheelAction) {
    case iewaNone:
      event->ignore();
      break;
    case iewaScroll:
      QAbstractScrollArea::wheelEvent(event);
      break;
    case iewaZoom:
      m_autoFit = false;
      // Each step multiplies by 1.25 or by 0.8, its inverse, so 100 goes to 125 and back to 100. A
      // y delta of 0, from a horizontal wheel, zooms out.
      SetZoom(m_geo.Zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
      event->accept();
      break;
  }
}
