// The GDI playback engine.
#include "GdiPlayer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace {

// At most this many states are kept. SaveDC calls beyond that are dropped, and RestoreDC then sees
// fewer states.
constexpr int kMaxSavedStates = 1024;
// Upper limit on the pixel size of text, whatever the font height and transform.
constexpr double kMaxFontPixels = 8192;

// Stock objects of EMF (index with the high bit set).
enum {
  // Values used by SelectStockObject, given without the high bit.
  WHITE_BRUSH = 0,
  LTGRAY_BRUSH,
  GRAY_BRUSH,
  DKGRAY_BRUSH,
  BLACK_BRUSH,
  NULL_BRUSH,
  WHITE_PEN,
  BLACK_PEN,
  NULL_PEN,
  DC_BRUSH = 18,
  DC_PEN = 19,
};

Qt::BrushStyle Hatch(int hatch)
{
  // Hatch styles 0..4 map to Qt patterns. Any other value draws a diagonal cross.
  switch (hatch) {
    case 0:
      return Qt::HorPattern;
    case 1:
      return Qt::VerPattern;
    case 2:
      return Qt::FDiagPattern;
    case 3:
      return Qt::BDiagPattern;
    case 4:
      return Qt::CrossPattern;
    default:
      return Qt::DiagCrossPattern;
  }
}

bool Finite(const QTransform& t)
{
  // Rejects entries that are non-finite or larger than 1e12, and singular transforms. Callers then
  // keep the transform they already had.
  for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
    if (!std::isfinite(v) || std::fabs(v) > 1e12) return false;
  return t.isInvertible();
}

// Angle in degrees, counter-clockwise as seen, of p around the centre of box.
double AngleOf(const QRectF& box, const QPointF& p)
{
  const QPointF c = box.center();
  const double rx = box.width() / 2, ry = box.height() / 2;
  if (rx == 0 || ry == 0) return 0;
  // Radii normalise the point to the ellipse, and y is negated because raster y grows downward. A
  // point right of centre gives 0, one above gives 90. A zero radius gives 0.
  return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180.0 / M_PI;
}

}  // namespace

TGdiPlayer::TGdiPlayer(int width, int height, const QRectF& frame, int objectCount, double pixelsPerMm)
    : m_image(width, height, QImage::Format_ARGB32_Premultiplied), m_pixelsPerMm(pixelsPerMm)
{
  m_image.fill(Qt::transparent);
  // The budget is 64 per pixel, but never less than 64 * 1024 * 1024. For 4000 x 3000 pixels it is
  // 768,000,000.
  m_budget = std::max(64.0 * width * height, 64.0 * 1024 * 1024);
  m_painter = std::make_unique<QPainter>(&m_image);
  m_painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  // Maps the frame onto the image. A frame 200 wide drawn into 1000 pixels scales x by 5.
  m_toRaster = QTransform::fromTranslate(-frame.left(), -frame.top()) *
               QTransform::fromScale(width / frame.width(), height / frame.height());
  // A negative object count gives no slots at all, and every slot access is then ignored.
  m_objects.resize(static_cast<size_t>(std::max(0, objectCount)));
  // QFont needs a QGuiApplication. Without one, Text only fills ETO_OPAQUE rectangles.
  m_text = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  m_dc.pen = TGdiPen{0, 0, Qt::black};
  m_dc.brush = TGdiBrush{0, Qt::white, 0, {}};
  ApplyTransform();
}

TGdiPlayer::~TGdiPlayer() = default;

// Returns the first empty slot index, or -1 when every slot is taken.
int TGdiPlayer::LowestFreeSlot() const
{
  for (size_t i = 0; i < m_objects.size(); ++i)
    if (!m_objects[i]) return static_cast<int>(i);
  return -1;
}

void TGdiPlayer::SetObject(int slot, TGdiObject object)
{
  // An out-of-range slot is ignored, and an occupied slot is replaced.
  if (slot >= 0 && slot < Slots()) m_objects[slot] = std::make_unique<TGdiObject>(std::move(object));
}

void TGdiPlayer::SelectObject(int slot)
{
  // Selecting a slot copies the object into the DC state. Only pens, brushes and fonts change
  // anything.
  if (slot < 0 || slot >= Slots() || !m_objects[slot]) return;
  const TGdiObject& o = *m_objects[slot];
  if (auto* p = std::get_if<TGdiPen>(&o)) m_dc.pen = *p;
  if (auto* b = std::get_if<TGdiBrush>(&o)) m_dc.brush = *b;
  if (auto* f = std::get_if<TGdiFont>(&o)) m_dc.font = *f;
}

void TGdiPlayer::SelectStockObject(int id)
{
  static const int greys[] = {255, 192, 128, 64, 0};
  // Indexes the grey table by stock id from white to black.
  if (id >= WHITE_BRUSH && id <= BLACK_BRUSH) m_dc.brush = TGdiBrush{0, QColor(greys[id], greys[id], greys[id]), 0, {}};
  if (id == NULL_BRUSH) m_dc.brush = TGdiBrush{1, Qt::white, 0, {}};
  if (id == WHITE_PEN) m_dc.pen = TGdiPen{0, 0, Qt::white};
  if (id == BLACK_PEN) m_dc.pen = TGdiPen{0, 0, Qt::black};
  // Pen style 5 and brush style 1 are the ones that Pen and Brush turn into NoPen and NoBrush.
  if (id == NULL_PEN) m_dc.pen = TGdiPen{5, 0, Qt::black};
  if (id == DC_BRUSH) m_dc.brush = TGdiBrush{0, Qt::white, 0, {}};
  if (id == DC_PEN) m_dc.pen = TGdiPen{0, 0, Qt::black};
  // These ids, except 15, reset the font to its default.
  if (id >= 10 && id <= 17 && id != 15) m_dc.font = TGdiFont{};
}

void TGdiPlayer::DeleteObject(int slot)
{
  if (slot >= 0 && slot < Slots()) m_objects[slot].reset();
}

QTransform TGdiPlayer::PageTransform() const
{
  double sx = 1, sy = 1;
  const int mode = m_dc.mapMode;
  // In the metric modes the scale is pixelsPerMm times the millimetres per unit, and y is flipped.
  // For the first mode in the range, 0.1 mm per unit at 4 pixels per mm gives sx = 0.4 and sy =
  // -0.4. Any other mode keeps scale 1.
  if (mode >= gdi::MM_LOMETRIC && mode <= gdi::MM_TWIPS) {
    static const double mmPerUnit[] = {0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
    sx = m_pixelsPerMm * mmPerUnit[mode - gdi::MM_LOMETRIC];
    sy = -sx;
  } else if (mode == gdi::MM_ISOTROPIC || mode == gdi::MM_ANISOTROPIC) {
    if (m_dc.windowExt.x() != 0 && m_dc.windowExt.y() != 0) {
      sx = m_dc.viewportExt.x() / m_dc.windowExt.x();
      sy = m_dc.viewportExt.y() / m_dc.windowExt.y();
    }
    // Isotropic mode uses the smaller magnitude for both axes but keeps each sign. A viewport of
    // 100 x -50 over a window of 10 x 10 gives 10 and -5, which become 5 and -5.
    if (mode == gdi::MM_ISOTROPIC) {
      const double s = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
  }
  // Translates by the window origin, then scales, then moves to the viewport origin.
  return QTransform::fromTranslate(-m_dc.windowOrg.x(), -m_dc.windowOrg.y()) * QTransform::fromScale(sx, sy) *
         QTransform::fromTranslate(m_dc.viewportOrg.x(), m_dc.viewportOrg.y());
}

void TGdiPlayer::ApplyTransform()
{
  // The full chain is world, then page, then raster. If the result is not Finite, the painter
  // keeps its previous transform.
  const QTransform t = m_dc.world * PageTransform() * m_toRaster;
  if (Finite(t)) m_painter->setWorldTransform(t);
}

void TGdiPlayer::ApplyClip()
{
  // m_dc.clip is held in raster pixels, so it is set under an identity transform, and the
  // painter's transform is then restored.
  const QTransform keep = m_painter->worldTransform();
  m_painter->resetTransform();
  if (m_dc.clipped)
    m_painter->setClipPath(m_dc.clip);
  else
    m_painter->setClipping(false);
  m_painter->setWorldTransform(keep);
}

void TGdiPlayer::SetMapMode(int mode)
{
  // Modes outside MM_TEXT..MM_ANISOTROPIC are ignored.
  if (mode < gdi::MM_TEXT || mode > gdi::MM_ANISOTROPIC) return;
  m_dc.mapMode = mode;
  ApplyTransform();
}

void TGdiPlayer::SetWindowOrg(double x, double y)
{
  m_dc.windowOrg = {x, y};
  ApplyTransform();
}

void TGdiPlayer::SetWindowExt(double x, double y)
{
  // Zero extents are rejected, so the extents kept are always the last non-zero ones.
  if (x == 0 || y == 0) return;
  m_dc.windowExt = {x, y};
  ApplyTransform();
}

void TGdiPlayer::SetViewportOrg(double x, double y)
{
  m_dc.viewportOrg = {x, y};
  ApplyTransform();
}

void TGdiPlayer::SetViewportExt(double x, double y)
{
  if (x == 0 || y == 0) return;
  m_dc.viewportExt = {x, y};
  ApplyTransform();
}

void TGdiPlayer::OffsetWindowOrg(double dx, double dy)
{
  SetWindowOrg(m_dc.windowOrg.x() + dx, m_dc.windowOrg.y() + dy);
}

void TGdiPlayer::OffsetViewportOrg(double dx, double dy)
{
  SetViewportOrg(m_dc.viewportOrg.x() + dx, m_dc.viewportOrg.y() + dy);
}

void TGdiPlayer::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
  // A zero denominator is ignored. A zero numerator produces a zero extent, which the setter then
  // rejects.
  if (xDenom == 0 || yDenom == 0) return;
  SetWindowExt(m_dc.windowExt.x() * xNum / xDenom, m_dc.windowExt.y() * yNum / yDenom);
}

void TGdiPlayer::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
  if (xDenom == 0 || yDenom == 0) return;
  SetViewportExt(m_dc.viewportExt.x() * xNum / xDenom, m_dc.viewportExt.y() * yNum / yDenom);
}

void TGdiPlayer::SetWorldTransform(const QTransform& t)
{
  if (!Finite(t)) return;
  m_dc.world = t;
  ApplyTransform();
}

void TGdiPlayer::ModifyWorldTransform(const QTransform& t, int mode)
{
  // Modes 1 to 4 are handled and any other mode is ignored. With Qt's row-vector order, mode 2
  // applies t before the current world transform and mode 3 applies it after.
  if (mode == 1) SetWorldTransform(QTransform());
  if (mode == 2) SetWorldTransform(t * m_dc.world);
  if (mode == 3) SetWorldTransform(m_dc.world * t);
  if (mode == 4) SetWorldTransform(t);
}

void TGdiPlayer::SaveDC()
{
  if (m_saved.size() < kMaxSavedStates) m_saved.push_back(m_dc);
}

void TGdiPlayer::RestoreDC(int n)
{
  const int count = static_cast<int>(m_saved.size());
  // A positive n selects the nth save counting from 1. A negative n counts back from the newest.
  // With 3 saves, n = -1 restores index 2 and leaves 2 saves; n = 1 restores index 0 and leaves
  // none.
  const int index = n < 0 ? count + n : n - 1;
  if (n == 0 || index < 0 || index >= count) return;
  m_dc = m_saved[index];
  m_saved.resize(index);
  // The painter does not follow m_dc, so both the transform and the clip are applied again after a
  // restore.
  ApplyTransform();
  ApplyClip();
}

void TGdiPlayer::IntersectClipRect(const QRectF& r)
{
  QPainterPath p;
  p.addRect(r.normalized());
  // The rectangle is in logical units and is mapped to raster pixels before it is combined with
  // the clip.
  SelectClipRegion(m_painter->worldTransform().map(p), gdi::RGN_AND);
}

void TGdiPlayer::ExcludeClipRect(const QRectF& r)
{
  QPainterPath p;
  p.addRect(r.normalized());
  SelectClipRegion(m_painter->worldTransform().map(p), gdi::RGN_DIFF);
}

void TGdiPlayer::SelectClipRegion(const QPainterPath& raster, int mode)
{
  QPainterPath whole;
  whole.addRect(QRectF(m_image.rect()));
  // When there is no clip, the whole image stands in as the current region for the combination.
  const QPainterPath current = m_dc.clipped ? m_dc.clip : whole;
  switch (mode) {
    case gdi::RGN_AND:
      m_dc.clip = current.intersected(raster);
      break;
    case gdi::RGN_OR:
      m_dc.clip = current.united(raster);
      break;
    case gdi::RGN_XOR:
      m_dc.clip = current.united(raster).subtracted(current.intersected(raster));
      break;
    case gdi::RGN_DIFF:
      m_dc.clip = current.subtracted(raster);
      break;
    case gdi::RGN_COPY:
      m_dc.clip = raster;
      break;
    default:
      // An unknown mode leaves the clip and its state unchanged.
      return;
  }
  m_dc.clipped = true;
  ApplyClip();
}

void TGdiPlayer::ResetClip()
{
  m_dc.clipped = false;
  ApplyClip();
}

void TGdiPlayer::SelectClipPath(int mode)
{
  QPainterPath p = m_path;
  p.setFillRule(m_dc.fillMode == gdi::WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  SelectClipRegion(m_painter->worldTransform().map(p), mode);
  // The recorded path is used up by this call.
  m_path = QPainterPath();
}

QPen TGdiPlayer::Pen() const
{
  // The low nibble is the line style: 5 means no pen, 0..4 pick a dash style, anything else is
  // solid. The masks at 0xF00 and 0xF000 pick caps and joins, with round as the default.
  const int style = m_dc.pen.style & 0xF;
  if (style == 5) return QPen(Qt::NoPen);
  QPen pen(m_dc.pen.color, m_dc.pen.width);
  static const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};
  pen.setStyle(style < 5 ? styles[style] : Qt::SolidLine);
  const int cap = m_dc.pen.style & 0xF00, join = m_dc.pen.style & 0xF000;
  pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
  pen.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
  // A width of 0 or less gives a cosmetic pen, drawn as a thin line whatever the transform.
  if (m_dc.pen.width <= 0) pen.setCosmetic(true);
  return pen;
}

QBrush TGdiPlayer::Brush() const
{
  // Style 1 is no brush, 2 is hatched, and 3 is the pattern image, falling back to the colour when
  // there is none. Anything else is a solid colour.
  switch (m_dc.brush.style) {
    case 1:
      return QBrush(Qt::NoBrush);
    case 2:
      return QBrush(m_dc.brush.color, Hatch(m_dc.brush.hatch));
    case 3:
      if (!m_dc.brush.pattern.isNull()) return QBrush(m_dc.brush.pattern);
      return QBrush(m_dc.brush.color);
    default:
      return QBrush(m_dc.brush.color);
  }
}

void TGdiPlayer::Spend(const QRectF& userRect, double penWidth)
{
  // Adds the device-space area of the bounding box, widened by penWidth and cut to the image, to
  // m_painted.
  const QRectF device =
      m_painter->worldTransform().mapRect(userRect).adjusted(-penWidth, -penWidth, penWidth, penWidth);
  const QRectF covered = device.intersected(QRectF(m_image.rect()));
  if (!covered.isEmpty()) m_painted += covered.width() * covered.height();
}

void TGdiPlayer::Draw(const QPainterPath& shape, bool fill, bool stroke)
{
  // While a path is being recorded, shapes are collected in logical units instead of being drawn.
  if (m_recording) {
    m_path.addPath(shape);
    return;
  }
  // The margin uses only the x scale m11, plus 2 pixels.
  Spend(shape.boundingRect(), stroke ? m_painter->worldTransform().m11() * Pen().widthF() + 2 : 0);
  QPainterPath path = shape;
  path.setFillRule(m_dc.fillMode == gdi::WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  if (fill) {
    // Hatches leave gaps that an opaque background mode fills with the background colour.
    if (m_dc.brush.style == 2 && m_dc.bkMode == gdi::OPAQUE) m_painter->fillPath(path, m_dc.bkColour);
    m_painter->fillPath(path, Brush());
  }
  if (stroke) m_painter->strokePath(path, Pen());
}

void TGdiPlayer::MoveTo(const QPointF& p)
{
  m_dc.current = p;
  // The current position always moves, and while recording a new subpath also starts here.
  if (m_recording) m_path.moveTo(p);
}

void TGdiPlayer::LineTo(const QPointF& p)
{
  if (m_recording) {
    // If the recorded path is still empty, it starts from the current position.
    if (m_path.elementCount() == 0) m_path.moveTo(m_dc.current);
    m_path.lineTo(p);
  } else {
    QPainterPath path(m_dc.current);
    path.lineTo(p);
    Draw(path, false, true);
  }
  m_dc.current = p;
}

void TGdiPlayer::Polyline(const QPolygonF& points)
{
  if (points.size() < 2) return;
  QPainterPath path;
  path.addPolygon(points);
  Draw(path, false, true);
}

void TGdiPlayer::PolylineTo(const QPolygonF& points)
{
  // Outside recording, each segment is drawn on its own through LineTo.
  for (const QPointF& p : points) LineTo(p);
}

void TGdiPlayer::Polygon(const QPolygonF& points)
{
  if (points.size() < 2) return;
  QPainterPath path;
  path.addPolygon(points);
  path.closeSubpath();
  Draw(path, true, true);
}

void TGdiPlayer::PolyPolygon(const std::vector<QPolygonF>& polygons)
{
  QPainterPath path;
  for (const QPolygonF& p : polygons) {
    if (p.size() < 2) continue;
    path.addPolygon(p);
    path.closeSubpath();
  }
  Draw(path, true, true);
}

void TGdiPlayer::PolyPolyline(const std::vector<QPolygonF>& lines)
{
  QPainterPath path;
  for (const QPolygonF& p : lines)
    if (p.size() >= 2) path.addPolygon(p);
  Draw(path, false, true);
}

void TGdiPlayer::PolyBezier(const QPolygonF& points, bool fromCurrent)
{
  if (!fromCurrent && points.isEmpty()) return;
  // Points come in threes: two control points and an end point, with leftovers ignored.
  // fromCurrent starts at the current position. With 7 points this draws two curves, sets the
  // current position to points[5] and ignores points[6].
  QPainterPath path(fromCurrent ? m_dc.current : points[0]);
  int i = fromCurrent ? 0 : 1;
  for (; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
  if (fromCurrent && i > 0) m_dc.current = points[i - 1];
  if (m_recording && fromCurrent) {
    // Continues the figure being recorded.
    if (m_path.elementCount() == 0) m_path.moveTo(path.elementAt(0));
    for (int k = 0; k + 2 < i; k += 3) m_path.cubicTo(points[k], points[k + 1], points[k + 2]);
    return;
  }
  Draw(path, false, true);
}

void TGdiPlayer::Rectangle(const QRectF& r)
{
  QPainterPath path;
  path.addRect(r.normalized());
  Draw(path, true, true);
}

void TGdiPlayer::RoundRect(const QRectF& r, const QSizeF& corner)
{
  QPainterPath path;
  // corner holds the full ellipse size, so it is halved to give radii.
  path.addRoundedRect(r.normalized(), std::fabs(corner.width()) / 2, std::fabs(corner.height()) / 2);
  Draw(path, true, true);
}

void TGdiPlayer::Ellipse(const QRectF& r)
{
  QPainterPath path;
  path.addEllipse(r.normalized());
  Draw(path, true, true);
}

void TGdiPlayer::Arc(const QRectF& rawBox, const QPointF& start, const QPointF& end, gdi::ArcKind kind)
{
  const QRectF box = rawBox.normalized();
  if (box.isEmpty()) return;
  const double a0 = AngleOf(box, start);
  double sweep = AngleOf(box, end) - a0;
  // The sweep is never zero, so equal start and end angles draw a full 360 degrees. From 0 to 90
  // gives 90 counter-clockwise and -270 clockwise.
  if (m_dc.clockwise) {
    while (sweep >= 0) sweep -= 360;
  } else {
    while (sweep <= 0) sweep += 360;
  }
  QPainterPath path;
  if (kind == gdi::kPie) {
    path.moveTo(box.center());
    path.arcTo(box, a0, sweep);
    path.closeSubpath();
  } else if (kind == gdi::kArcTo) {
    path.moveTo(m_dc.current);
    path.arcTo(box, a0, sweep);
    // The current position moves to the end of the arc.
    m_dc.current = path.currentPosition();
  } else {
    path.arcMoveTo(box, a0);
    path.arcTo(box, a0, sweep);
    if (kind == gdi::kChord) path.closeSubpath();
  }
  const bool closed = kind == gdi::kPie || kind == gdi::kChord;
  Draw(path, closed, true);
}

void TGdiPlayer::SetPixel(const QPointF& p, const QColor& c)
{
  const QPointF d = m_painter->worldTransform().map(p);
  const int x = static_cast<int>(std::floor(d.x())), y = static_cast<int>(std::floor(d.y()));
  if (x < 0 || y < 0 || x >= m_image.width() || y >= m_image.height()) return;
  // SetPixel bypasses pen, brush and Spend, and tests the clip at the pixel's centre.
  if (m_dc.clipped && !m_dc.clip.contains(QPointF(x + 0.5, y + 0.5))) return;
  const QTransform keep = m_painter->worldTransform();
  m_painter->resetTransform();
  m_painter->fillRect(QRect(x, y, 1, 1), c);
  m_painter->setWorldTransform(keep);
}

void TGdiPlayer::Text(const QPointF& at, const QString& text, const std::vector<double>& dx, int options,
                      const QRectF* rect)
{
  const QTransform t = m_painter->worldTransform();
  if (rect && (options & gdi::ETO_OPAQUE)) m_painter->fillRect(rect->normalized(), m_dc.bkColour);
  if (!m_text || text.isEmpty()) return;
  // Text is laid out in raster pixels at the font's transformed size and turned by its escapement.
  const QPointF origin = (m_dc.textAlign & 1) ? m_dc.current : at;
  const QPointF p = t.map(origin);
  const double unitY = QLineF(t.map(QPointF(0, 0)), t.map(QPointF(0, 1))).length();
  const double unitX = QLineF(t.map(QPointF(0, 0)), t.map(QPointF(1, 0))).length();
  // The size is the font height times the length of one logical unit on y. A height of -20 with
  // unitY 2 gives 40 pixels. A non-positive or NaN result falls back to 12 units.
  double size = std::fabs(m_dc.font.height) * unitY;
  if (m_dc.font.height > 0) size *= 0.8;  // a positive height is the cell, not the character
  if (!(size >= 1)) size = std::max(1.0, 12 * unitY);
  size = std::min(size, kMaxFontPixels);
  QFont font(m_dc.font.face.isEmpty() ? QStringLiteral("Sans Serif") : m_dc.font.face);
  font.setPixelSize(static_cast<int>(std::lround(size)));
  // A weight of 0 means 400.
  font.setWeight(static_cast<QFont::Weight>(std::clamp(m_dc.font.weight ? m_dc.font.weight : 400, 1, 1000)));
  font.setItalic(m_dc.font.italic);
  font.setUnderline(m_dc.font.underline);
  font.setStrikeOut(m_dc.font.strikeOut);
  const QFontMetricsF metrics(font);
  std::vector<double> advance(static_cast<size_t>(text.size()));
  double width = 0;
  for (int i = 0; i < text.size(); ++i) {
    // dx values are logical units, scaled by unitX. Characters without a dx entry use the font's
    // advance.
    advance[i] = i < static_cast<int>(dx.size()) ? dx[i] * unitX : metrics.horizontalAdvance(text[i]);
    width += advance[i];
  }
  const int horizontal = m_dc.textAlign & 6, vertical = m_dc.textAlign & 24;
  // Horizontal bits 6 centre the text and 2 align it right, otherwise it is left-aligned. Vertical
  // bits 24 put the baseline at the origin, 8 the bottom, otherwise the top.
  const double x0 = horizontal == 6 ? -width / 2 : horizontal == 2 ? -width : 0;
  const double y0 = vertical == 24 ? 0 : vertical == 8 ? -metrics.descent() : metrics.ascent();

  // Saving and restoring keeps the text clip, rotation and font from carrying over to later
  // drawing.
  m_painter->save();
  m_painter->resetTransform();
  if (rect && (options & gdi::ETO_CLIPPED)) {
    QPainterPath clip;
    clip.addRect(rect->normalized());
    m_painter->setClipPath(t.map(clip), m_dc.clipped ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  m_painter->translate(p);
  // The escapement turns counter-clockwise as seen; a mapping that flips y flips it back.
  const bool flipped = t.m22() < 0;
  m_painter->rotate(-(flipped ? -1 : 1) * m_dc.font.escapement / 10.0);
  m_painter->setFont(font);
  // The background box is skipped when an ETO_OPAQUE rectangle has already been filled.
  if (m_dc.bkMode == gdi::OPAQUE && !(rect && (options & gdi::ETO_OPAQUE)))
    m_painter->fillRect(QRectF(x0, y0 - metrics.ascent(), width, metrics.height()), m_dc.bkColour);
  m_painter->setPen(m_dc.textColour);
  double x = x0;
  // Without dx the string is drawn in one piece, so Qt does the spacing. With dx each character is
  // placed on its own.
  if (dx.empty()) {
    m_painter->drawText(QPointF(x0, y0), text);
  } else {
    for (int i = 0; i < text.size(); ++i) {
      m_painter->drawText(QPointF(x, y0), QString(text[i]));
      x += advance[i];
    }
  }
  m_painter->restore();
  // The new current position is the text's raster width along x, mapped back to logical units.
  if (m_dc.textAlign & 1) m_dc.current = t.inverted().map(p + QPointF(width, 0));
}

void TGdiPlayer::PatBlt(const QRectF& r, uint32_t rop)
{
  QPainterPath path;
  path.addRect(r.normalized());
  // Nothing is drawn or recorded while a path is being recorded. Unlisted raster operations fill
  // with the current brush.
  if (m_recording) return;
  Spend(r.normalized());
  switch (rop) {
    case 0x00000042:  // BLACKNESS
      m_painter->fillPath(path, Qt::black);
      break;
    case 0x00FF0062:  // WHITENESS
      m_painter->fillPath(path, Qt::white);
      break;
    case 0x00550009:  // DSTINVERT
      m_painter->save();
      m_painter->setCompositionMode(QPainter::RasterOp_NotDestination);
      m_painter->fillPath(path, Qt::black);
      m_painter->restore();
      break;
    case 0x00AA0029:  // D: nothing changes
      break;
    default:
      m_painter->fillPath(path, Brush());
  }
}

void TGdiPlayer::StretchImage(const QRectF& dest, const QImage& image, const QRectF& src, uint32_t rop, double opacity)
{
  // src is in image pixels and is scaled onto dest. Unlisted raster operations use ordinary
  // source-over drawing.
  if (image.isNull() || src.width() == 0 || src.height() == 0 || m_recording) return;
  Spend(dest.normalized());
  m_painter->save();
  m_painter->setOpacity(std::clamp(opacity, 0.0, 1.0));
  switch (rop) {
    case 0x008800C6:  // SRCAND
      m_painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
      break;
    case 0x00EE0086:  // SRCPAINT
      m_painter->setCompositionMode(QPainter::RasterOp_SourceOrDestination);
      break;
    case 0x00660046:  // SRCINVERT
      m_painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      break;
    case 0x00330008:  // NOTSRCCOPY
      m_painter->setCompositionMode(QPainter::RasterOp_NotSource);
      break;
    default:
      break;
  }
  m_painter->translate(dest.topLeft());
  m_painter->scale(dest.width() / src.width(), dest.height() / src.height());
  m_painter->drawImage(QPointF(0, 0), image, src);
  m_painter->restore();
}

void TGdiPlayer::BeginPath()
{
  // Clears any earlier recording. Shapes drawn from now on go into m_path.
  m_recording = true;
  m_path = QPainterPath();
}

void TGdiPlayer::AbortPath()
{
  m_recording = false;
  m_path = QPainterPath();
}

void TGdiPlayer::CloseFigure()
{
  if (m_recording) m_path.closeSubpath();
}

void TGdiPlayer::FillPath()
{
  // m_recording must be cleared before Draw, otherwise Draw would add the path to itself instead
  // of painting it.
  m_recording = false;
  Draw(m_path, true, false);
  m_path = QPainterPath();
}

void TGdiPlayer::StrokePath()
{
  m_recording = false;
  Draw(m_path, false, true);
  m_path = QPainterPath();
}

void TGdiPlayer::StrokeAndFillPath()
{
  m_recording = false;
  Draw(m_path, true, true);
  m_path = QPainterPath();
}

QImage TGdiPlayer::Finish()
{
  // After end() the painter draws nothing, so this is the last call on the player.
  m_painter->end();
  return m_image;
}
