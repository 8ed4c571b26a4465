// TNavigationFrame: the eye-region pane. Shows the document's region (the square of the photo
// under the eye marker) enlarged and lets the user mark the eye in it with the selection tools;
// each completed selection goes to the document, which corrects it.
#pragma once

#include <QAction>
#include <QToolBar>
#include <QWidget>

#include "ImageEnView.h"

class PhotoDocument;
class THelpStrip;

class TNavigationFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TNavigationFrame(PhotoDocument* document, QWidget* parent = nullptr);

  TImageEnView* View() const { return m_view; }

  // Applies the first checked of the rectangle, polygon, ellipse and wand tools.
  void miSelectClick();
  void bnSelectLassoClick();
  void bnNoSelectionClick();
  void ViewSelectionChange();

  // The tool commands; the main window's Selection menu shows these same actions.
  QAction* bnNoSelection;
  QAction* bnSelectRect;
  QAction* bnSelectPoly;
  QAction* bnSelectCircle;
  QAction* bnSelectLasso;
  QAction* bnMagicWand;
  // A click picks the red pupil under it.
  QAction* bnAuto;

 signals:
  // The selection tool changed (OnToolChange).
  void toolChange();

 private:
  void RegionChanged();
  void DocumentSelectionChanged();
  void ViewMouseDown(QMouseEvent* event);

  PhotoDocument* m_doc;
  THelpStrip* m_help;
  QToolBar* m_toolbar;
  TImageEnView* m_view;
  int m_wheelRest = 0;
  bool m_handing = false;  // the pane itself is handing its selection to the document
};
