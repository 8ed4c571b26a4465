// TViewFrame: the photo view with its zoom and magnify controls and the eye marker, a square
// of Magnify client pixels whose part of the photo the eye-region pane shows enlarged. Owns
// the photo's undo list and file name.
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

class TNavigationFrame;
class THelpStrip;
struct TEyeRegion;

class TViewFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TViewFrame(QWidget* parent = nullptr);

  TImageEnView* View() const { return m_view; }
  // Centre of the eye square in the view's client coordinates.
  QPoint EyePoint;
  // Full path of the photo shown; empty when none.
  std::string FileName;
  // The shown photo's metadata, written into the files it is saved as where the format allows.
  TIEMetadata Metadata;

  TNavigationFrame* NavigationFrame() const { return m_navigation; }
  // Stores the pane and lets the wheel over it change the square's size too.
  void SetNavigationFrame(TNavigationFrame* frame);

  void UpdateEyeRegion();
  void UpdateMagnifyControls();
  void UpdateZoomControls();
  // Moves the eye point to the candidate, kept inside the photo as shown so that the whole
  // square lies on it.
  void PlaceEyePoint(int X, int Y);

  // Reads the photo (turned upright), fits it and starts a new undo history; a file that cannot
  // be read empties the view and FileName without a message.
  void LoadPhoto(const std::string& Name);
  // Writes the photo to Name (FileName when empty) and starts a new undo history. Throws
  // EImageFileError when the file cannot be written; nothing changes then.
  void SavePhoto(std::string Name);

  // Stores an undo copy of the photo and writes the preview into it at the region's place.
  void ApplyCorrection(TImageEnView& previewView, const TEyeRegion& region);
  // Takes the newest undo copy back and removes it.
  void UndoCorrection();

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

 private:
  // The candidate point kept inside the photo as shown, h view pixels from each edge.
  QPoint OnPhoto(int X, int Y) const;

  THelpStrip* m_help;
  QToolBar* m_toolbar;
  TImageEnView* m_view;
  TNavigationFrame* m_navigation = nullptr;
  int m_wheelRest = 0;  // wheel turn short of a whole notch
};

// The zoom as the drop-down shows it: at most two decimals, no trailing zeros, the locale's
// decimal separator, then " %".
QString FormatZoom(double zoom);
