// TImageEnView: the image view of the workspace. Shows a TIEBitmap zoomed, fitted and
// scrolled, draws and edits its selection with the mouse tools, and owns the picture, the
// selection and the processing object with the undo list.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QTimer>
#include <memory>
#include <vector>

#include "IEBitmap.h"
#include "IESelection.h"
#include "ImageEnProc.h"
#include "Resample.h"
#include "ViewGeometry.h"

// Mouse interactions of a view; a view holds a set of them.
enum TIEMouseInteractItem : unsigned {
  miSelect = 1,  // rectangle
  miSelectPolygon = 2,
  miSelectCircle = 4,  // ellipse
  miSelectLasso = 8,
  miSelectMagicWand = 16,
};

// Selection options of the view besides the selection's own iesoCutBorders and iesoMarkOuter.
inline constexpr unsigned iesoAnimated = 4;    // the outline's dashes move
inline constexpr unsigned iesoSizeable = 8;    // corner handles resize the selection
inline constexpr unsigned iesoMoveable = 16;   // dragging inside the selection moves it
inline constexpr unsigned iesoCanScroll = 32;  // the view may scroll while a selection is made

// What the view does by itself when the mouse wheel turns.
enum TIEWheelAction : int { iewaNone = 0, iewaScroll = 1, iewaZoom = 2 };

class TImageEnView : public QAbstractScrollArea, public IImageEnView {
  Q_OBJECT

 public:
  explicit TImageEnView(QWidget* parent = nullptr);
  ~TImageEnView() override;

  // The picture; a display-bitmap view paints its rows without a copy.
  TIEBitmap& IEBitmap() { return *m_shown; }
  // Shows (and selects on, and processes) a picture owned elsewhere, which must outlive the view
  // or be handed back with nullptr; nullptr returns to the view's own picture.
  void ShowBitmap(TIEBitmap* picture);
  // The processing object, created and attached on first request with the view's progress
  // and finish events.
  TImageEnProc& Proc();
  TIESelection& Selection() { return m_selection; }
  const TIESelection& Selection() const { return m_selection; }

  // IImageEnView
  TIEBitmap& ViewBitmap() override { return *m_shown; }
  TIESelection& ViewSelection() override { return m_selection; }
  void ViewUpdate() override;

  bool AutoFit() const { return m_autoFit; }
  void SetAutoFit(bool on);
  // Display scale in percent; 0 or less is ignored.
  double Zoom() const { return m_geo.Zoom; }
  void SetZoom(double zoom);
  // Sets the zoom keeping the picture point under the client point at where it is.
  void SetZoomAt(double zoom, QPoint at);
  // Recomputes the display (applies AutoFit) after a change of the picture and repaints.
  void Update();
  // Fits the picture once, now.
  void Fit();
  int BitmapToScreenX(int x) const { return m_geo.BitmapToScreenX(x); }
  int BitmapToScreenY(int y) const { return m_geo.BitmapToScreenY(y); }
  int ScreenToBitmapX(int x) const { return m_geo.ScreenToBitmapX(x); }
  int ScreenToBitmapY(int y) const { return m_geo.ScreenToBitmapY(y); }
  const TViewGeometry& Geometry() const { return m_geo; }

  QColor Background() const { return m_background; }
  void SetBackground(const QColor& c);
  // The second colour of a gradient background; invalid for a plain one.
  QColor BackgroundEndColor() const { return m_backgroundEnd; }
  void SetBackgroundEndColor(const QColor& c);
  TIEWheelAction WheelAction() const { return m_wheelAction; }
  void SetWheelAction(TIEWheelAction a) { m_wheelAction = a; }
  TResampleFilter ZoomFilter() const { return m_zoomFilter; }
  void SetZoomFilter(TResampleFilter f);

  unsigned MouseInteract() const { return m_interact; }
  // Sets the mouse tools; a pending gesture is dropped.
  void SetMouseInteract(unsigned items);
  // iesoAnimated, iesoSizeable, iesoMoveable, iesoCanScroll and the selection's own
  // iesoCutBorders and iesoMarkOuter.
  unsigned SelectionOptions() const { return m_selectionOptions; }
  void SetSelectionOptions(unsigned options);
  bool SelectionVisible() const { return m_selectionVisible; }
  void SetSelectionVisible(bool on);
  // Drops the selection (outline, point list, mask) and any pending gesture; no event.
  void ClearSelection();
  int WandTolerance() const { return m_selection.WandTolerance; }
  void SetWandTolerance(int t) { m_selection.WandTolerance = t; }
  bool WandMaxFilter() const { return m_selection.WandMaxFilter; }
  void SetWandMaxFilter(bool on) { m_selection.WandMaxFilter = on; }

  // Takes over another view's picture (a copy), background and zoom filter, then refreshes.
  void Assign(TImageEnView& source);

 signals:
  // The user completed a selection with the mouse.
  void selectionChanged();
  // The picture changed through the processing object or Update.
  void imageChanged();
  // After the view has painted itself: draw over it.
  void paintOver(QPainter& painter);
  void viewMouseDown(QMouseEvent* event);
  // A key while the view has the focus; set the event accepted to consume it.
  void viewKeyDown(QKeyEvent* event);
  // The wheel; set the event accepted to mark it handled.
  void viewMouseWheel(QWheelEvent* event);
  // The picture moved on screen because the view was resized or scrolled, not through a call
  // of the view's own operations; before is where it lay until then.
  void displayMoved(const TViewGeometry& before);
  void progress(int percent);
  void finishWork();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  enum class Gesture { None, Rectangle, Ellipse, Polygon, Lasso, Move, Resize };

  void Relayout();
  void UpdateScrollBars();
  void SyncSelectionSize();
  QImage DisplayImage();
  QPointF PictureToClient(double x, double y) const;
  TPoint ClientToPicture(const QPoint& p) const;
  void DrawSelection(QPainter& p);
  QRectF BoxOnScreen() const;
  int HandleAt(const QPoint& p) const;
  void FinishGesture(bool changed);
  void ResizeSelection(const QPoint& to);

  TIEBitmap m_ownBitmap;
  TIEBitmap* m_shown = &m_ownBitmap;
  TIESelection m_selection;
  std::unique_ptr<TImageEnProc> m_proc;
  TViewGeometry m_geo;
  bool m_autoFit = false;
  QColor m_background = Qt::white;
  QColor m_backgroundEnd;
  TIEWheelAction m_wheelAction = iewaZoom;
  TResampleFilter m_zoomFilter = rfNone;
  unsigned m_interact = 0;
  unsigned m_selectionOptions = 0;
  bool m_selectionVisible = true;
  bool m_settingBars = false;  // the view itself is setting the scroll bars
  bool m_relayingOut = false;  // a layout pass caused by the bars is running
  int m_layoutDepth = 0;       // a layout pass of the view's own is running

  // Painting cache: the picture as a QImage at the display size, rebuilt when it is stale.
  QImage m_cache;
  double m_cacheZoom = -1;
  bool m_cacheValid = false;
  QImage m_source;  // a converted copy for buffers that are not display bitmaps
  bool m_sourceValid = false;
  QTimer m_smoothTimer;  // smooth reduction of a large picture once the zoom holds still
  bool m_smoothNow = false;
  quint64 m_smoothGeneration = 0;  // a smooth reduction delivers only while this is unchanged

  // The gesture in progress.
  Gesture m_gesture = Gesture::None;
  bool m_extend = false;
  QPoint m_pressClient;
  TPoint m_press{};
  TPoint m_current{};
  std::vector<TPoint> m_gesturePoints;
  std::vector<TPoint> m_savedPoints;  // the outline when a resize began
  TIESelection::TBox m_savedBox;
  int m_handle = -1;
  QTimer m_antsTimer;
  int m_antsOffset = 0;
};
