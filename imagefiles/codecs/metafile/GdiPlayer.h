// A small GDI playback engine on QPainter: the drawing model that WMF and EMF records replay
// (objects, device context state, window/viewport mapping, shapes, text, bitmaps, paths, clips).
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTransform>
#include <memory>
#include <variant>
#include <vector>

struct TGdiPen {
  int style = 0;  // PS_* style, end cap and join bits
  double width = 0;
  QColor color = Qt::black;
};

struct TGdiBrush {
  int style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, or 3 for a bitmap pattern
  QColor color = Qt::white;
  int hatch = 0;
  QImage pattern;
};

struct TGdiFont {
  double height = -16, width = 0;
  int escapement = 0;  // tenths of a degree, counter-clockwise
  int weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  int charset = 0;
  QString face;
};

// A palette, region or other object the engine does not draw with; it still takes its slot.
struct TGdiPlaceholder {};

using TGdiObject = std::variant<TGdiPlaceholder, TGdiPen, TGdiBrush, TGdiFont>;

// GDI constants the records use.
namespace gdi {
enum MapMode {
  MM_TEXT = 1,
  MM_LOMETRIC,
  MM_HIMETRIC,
  MM_LOENGLISH,
  MM_HIENGLISH,
  MM_TWIPS,
  MM_ISOTROPIC,
  MM_ANISOTROPIC
};
enum { TRANSPARENT = 1, OPAQUE = 2 };
enum { ALTERNATE = 1, WINDING = 2 };
enum { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };
enum { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum ArcKind { kArc, kChord, kPie, kArcTo };
// The colour of a COLORREF (0x00bbggrr).
inline QColor Colour(uint32_t ref)
{
  return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}
}  // namespace gdi

class TGdiPlayer {
 public:
  // A transparent raster of width × height onto which the device rectangle frame is mapped.
  // objectCount is the size of the object table; pixelsPerMm the device's resolution, used by the
  // metric and English mapping modes. Text is drawn only when a QGuiApplication exists.
  TGdiPlayer(int width, int height, const QRectF& frame, int objectCount, double pixelsPerMm);
  ~TGdiPlayer();

  // Object table. Out-of-range or empty slots are ignored, as GDI fails such calls.
  int Slots() const { return static_cast<int>(m_objects.size()); }
  int LowestFreeSlot() const;
  void SetObject(int slot, TGdiObject object);
  void SelectObject(int slot);
  void SelectStockObject(int id);
  void DeleteObject(int slot);

  // Device context state.
  void SetMapMode(int mode);
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy);
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  // EMF world transforms; mode 1 identity, 2 left multiply, 3 right multiply, 4 set.
  void SetWorldTransform(const QTransform& t);
  void ModifyWorldTransform(const QTransform& t, int mode);
  void SetTextColor(const QColor& c) { m_dc.textColour = c; }
  void SetBkColor(const QColor& c) { m_dc.bkColour = c; }
  void SetBkMode(int mode) { m_dc.bkMode = mode; }
  void SetPolyFillMode(int mode) { m_dc.fillMode = mode; }
  void SetTextAlign(int align) { m_dc.textAlign = align; }
  void SetArcDirection(int dir) { m_dc.clockwise = dir == 2; }
  void SaveDC();
  // n < 0: that many levels back; n > 0: the n-th saved state. Bad levels are ignored.
  void RestoreDC(int n);

  // Clipping, in logical units (rectangles) or device units (regions).
  void IntersectClipRect(const QRectF& r);
  void ExcludeClipRect(const QRectF& r);
  void SelectClipRegion(const QPainterPath& device, int mode);
  void ResetClip();
  void SelectClipPath(int mode);

  // Drawing, in logical units.
  void MoveTo(const QPointF& p);
  void LineTo(const QPointF& p);
  void Polyline(const QPolygonF& points);
  void PolylineTo(const QPolygonF& points);
  void Polygon(const QPolygonF& points);
  void PolyPolygon(const std::vector<QPolygonF>& polygons);
  void PolyPolyline(const std::vector<QPolygonF>& lines);
  void PolyBezier(const QPolygonF& points, bool fromCurrent);
  void Rectangle(const QRectF& r);
  void RoundRect(const QRectF& r, const QSizeF& corner);
  void Ellipse(const QRectF& r);
  void Arc(const QRectF& box, const QPointF& start, const QPointF& end, gdi::ArcKind kind);
  void SetPixel(const QPointF& p, const QColor& c);
  void Text(const QPointF& at, const QString& text, const std::vector<double>& dx, int options, const QRectF* rect);
  // Fills r with the brush (PATCOPY), black, white, or inverts it, by raster operation.
  void PatBlt(const QRectF& r, uint32_t rop);
  // Draws the src part (pixels, top-down) of image into dest (logical), mirrored by negative sizes.
  void StretchImage(const QRectF& dest, const QImage& image, const QRectF& src, uint32_t rop, double opacity = 1);

  // Paths.
  void BeginPath();
  void EndPath() { m_recording = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();

  // Maps device units of the played file onto the raster.
  const QTransform& DeviceToRaster() const { return m_toRaster; }
  // The picture drawn so far.
  QImage Finish();
  // Whether the drawing so far has painted more than a reasonable number of times over the
  // raster: a small file of many huge shapes would otherwise keep a reader busy for minutes.
  bool OverBudget() const { return m_painted > m_budget; }

 private:
  struct DC {
    TGdiPen pen;
    TGdiBrush brush;
    TGdiFont font;
    QColor textColour = Qt::black, bkColour = Qt::white;
    int bkMode = gdi::OPAQUE, fillMode = gdi::ALTERNATE, textAlign = 0, mapMode = gdi::MM_TEXT;
    bool clockwise = false;
    QPointF windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
    QTransform world;
    QPointF current{0, 0};
    bool clipped = false;
    QPainterPath clip;  // raster pixels
  };

  QTransform PageTransform() const;
  void ApplyTransform();
  void ApplyClip();
  QPen Pen() const;
  QBrush Brush() const;
  // Draws or, while a path is recorded, adds to the path.
  void Draw(const QPainterPath& path, bool fill, bool stroke);

  QImage m_image;
  // Pixels painted so far, counted by the raster area each shape covers, against the limit.
  double m_painted = 0;
  double m_budget = 0;
  void Spend(const QRectF& userRect, double penWidth = 0);
  std::unique_ptr<QPainter> m_painter;
  QTransform m_toRaster;
  double m_pixelsPerMm;
  std::vector<std::unique_ptr<TGdiObject>> m_objects;
  DC m_dc;
  std::vector<DC> m_saved;
  bool m_recording = false;
  QPainterPath m_path;
  bool m_text;
};
