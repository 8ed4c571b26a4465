// TNavigationFrame: the eye-region pane. Shows the square of the photo under the eye marker
// enlarged and lets the user mark the eye in it with five selection tools; each completed
// selection goes on to the preview pane.
#pragma once

#include <QAction>
#include <QToolBar>
#include <QWidget>
#include <cstdint>

#include "ImageEnView.h"

class TPreviewFrame;
class THelpStrip;

// Where the pane's picture was cut from the photo, in photo pixels; Right and Bottom inclusive.
struct TEyeRegion {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TEyeRegion&, const TEyeRegion&) = default;
};

class TNavigationFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TNavigationFrame(QWidget* parent = nullptr);

  TImageEnView* View() const { return m_view; }
  const TEyeRegion& Region() const { return m_region; }
  TPreviewFrame* PreviewTarget = nullptr;

  // Cuts the square of Magnify client pixels around (X, Y) of source's view from its picture.
  void ShowRegion(TImageEnView& source, int X, int Y);
  // Applies the first checked of the rectangle, polygon, circle and wand tools.
  void miSelectClick();
  void bnSelectLassoClick();
  void bnNoSelectionClick();
  void ViewSelectionChange();

  QAction* bnNoSelection;
  QAction* bnSelectRect;
  QAction* bnSelectPoly;
  QAction* bnSelectCircle;
  QAction* bnSelectLasso;
  QAction* bnMagicWand;

 signals:
  // The selection tool changed (OnToolChange).
  void toolChange();

 private:
  THelpStrip* m_help;
  QToolBar* m_toolbar;
  TImageEnView* m_view;
  TEyeRegion m_region;
};
