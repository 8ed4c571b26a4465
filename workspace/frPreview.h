// TPreviewFrame: the preview pane. Shows the document's corrected region and carries the
// Apply, Undo, Redo, Save and Save as commands, enabled as the document allows them.
#pragma once

#include <QAction>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include "ImageEnView.h"

class PhotoDocument;
class THelpStrip;

class TPreviewFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TPreviewFrame(PhotoDocument* document, QWidget* parent = nullptr);

  TImageEnView* View() const { return m_view; }

  // The commands; the main window's menus show these same actions. Apply, Undo and Redo run on
  // the document; Save and Save as are bound by the main window, which owns the dialogs.
  QAction* miApply;
  QAction* miUndo;
  QAction* miRedo;
  QAction* miSave;
  QAction* miSaveAs;

 private:
  void UpdateCommands();

  PhotoDocument* m_doc;
  THelpStrip* m_help;
  QWidget* m_toolbar;
  QToolButton* m_saveButton;
  TImageEnView* m_view;
};
