// TPreviewFrame: the preview pane. Corrects each completed selection of the eye-region pane
// at once, tints it with a colour lens on request, and carries Apply, Undo, Save and Save as.
#pragma once

#include <QAction>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <memory>

#include "ColorLens.h"
#include "ImageEnView.h"

class THelpStrip;

class TPreviewFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TPreviewFrame(QWidget* parent = nullptr);

  TImageEnView* View() const { return m_view; }
  // The preview right after red-eye removal, before any lens; nullptr until the first correction.
  TIEBitmap* Corrected() const { return m_corrected.get(); }

  // Copies source's picture and selection, removes red eyes inside the selection and keeps the
  // result for the lenses.
  void ShowCorrection(TImageEnView& source);
  // Returns to the kept red-eye result and tints its selection with the lens (hue and
  // saturation both above 0); nothing before the first correction.
  void ApplyLens(const TEffectRec& effect);

  QAction* miApply;
  QAction* miUndo;
  QAction* miSave;
  QAction* miSaveAs;

 private:
  THelpStrip* m_help;
  QWidget* m_toolbar;
  QToolButton* m_saveButton;
  TImageEnView* m_view;
  std::unique_ptr<TIEBitmap> m_corrected;
};
