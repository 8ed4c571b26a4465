// TViewFrame: the photo view with its zoom and magnify controls and the eye marker, a square
// of Magnify client pixels whose part of the photo the eye-region pane shows enlarged. Shows
// the document's photo and tells the document where the eye point and the region are.
#pragma once

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <string>

#include "Codec.h"
#include "ImageEnView.h"

class PhotoDocument;
class THelpStrip;

class TViewFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TViewFrame(PhotoDocument* document, QWidget* parent = nullptr);

  TImageEnView* View() const { return m_view; }
  // The pane's tool bar, where the main window adds commands of its own.
  QToolBar* ToolBar() const { return m_toolbar; }
  PhotoDocument* Document() const { return m_doc; }
  // Centre of the eye square in the view's client coordinates (kept by the document).
  QPoint EyePoint() const;

  // Cuts the region under the square into the document and repaints the marker.
  void UpdateEyeRegion();
  void UpdateMagnifyControls();
  void UpdateZoomControls();
  // Moves the eye point to the candidate, kept inside the photo as shown so that the whole
  // square lies on it.
  void PlaceEyePoint(int X, int Y);
  // Sets the zoom keeping the photo pixel under the client point (x, y) where it is.
  void ZoomAt(double zoom, QPoint at);

  void miZoomInClick();
  void miZoomOutClick();
  void miZoomFitClick();
  void ZoomPresetClick(int preset);
  void tbZoomChange(int position);
  void miMagnifyInClick();
  void miMagnifyOutClick();
  void tbMagnifyChange(int position);
  void seMagnifyValueChange(int value);
  void ViewMouseDown(QMouseEvent* event);
  void ViewKeyDown(QKeyEvent* event);
  void ViewMouseWheel(QWheelEvent* event);
  void ViewPaint(QPainter& canvas);
  // Keeps the marker on the photo when the view was resized or scrolled.
  void ViewDisplayMoved(const TViewGeometry& before);

  static const int ZoomPresets[9];

  QAction* miZoomIn;
  QAction* miZoomOut;
  QAction* miZoomFit;
  QToolButton* miZoom;
  QAction* miZoomFit2;
  QSlider* tbZoom;
  QAction* miMagnifyIn;
  QAction* miMagnifyOut;
  QSlider* tbMagnify;
  QSpinBox* seMagnify;

 signals:
  // Raised after every zoom change (OnAdjustZoom).
  void adjustZoom();
  // Page Up (-1) or Page Down (+1) in the photo view: the previous or next photo of the folder.
  void stepPhoto(int step);

 private:
  // The candidate point kept inside the photo as shown, h view pixels from each edge.
  QPoint OnPhoto(int X, int Y) const;

  THelpStrip* m_help;
  QToolBar* m_toolbar;
  void PhotoOpened();

  PhotoDocument* m_doc;
  TImageEnView* m_view;
  int m_wheelRest = 0;  // wheel turn short of a whole notch
};

// The zoom as the drop-down shows it: at most two decimals, no trailing zeros, the locale's
// decimal separator, then " %".
QString FormatZoom(double zoom);
