// TMainForm: the main window. Holds the photo document and every pane, which watch the
// document; owns the main menu (made of the panes' own actions), the file commands with their
// dialogs, and the question before unsaved changes are dropped.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>

class TDataModuleHelp;
class TEffectsFrame;
class TExplorerBar;
class TExplorerGroup;
class PhotoDocument;
class TNavigationFrame;
class TPreviewFrame;
class TShellFrame;
class TThumbnailFrame;
class TViewFrame;
class QTreeWidgetItem;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // help: the help module whose popup menu becomes the Help menu (not owned).
  explicit TMainForm(TDataModuleHelp* help, QWidget* parent = nullptr);

  // The per-user settings folder, ending with a separator.
  QString DataFolder;

  // Opens a photo on a worker thread after asking about unsaved changes; the panes follow
  // the document when it is read. A file that cannot be read is reported and the shown photo
  // stays. Returns false when the user cancelled.
  bool OpenPhoto(const QString& FileName);
  // A photo named from outside the browser (dropped on the window): the browser and the
  // strip move to its folder and focus it, then it is opened. One that cannot be shown is an
  // error.
  void OpenGivenPhoto(const QString& FileName);
  // Asks "Save changes to NAME?" when the photo has unsaved changes: Save saves it (false when
  // that fails), Discard goes on, Cancel returns false.
  bool MaybeSave();
  // The previous (step -1) or next (+1) photo of the strip's folder.
  void StepPhoto(int step);
  void ExplorerBarResize(int height);

  void miOpenClick();
  void miSaveClick();
  void miSaveAsClick();
  // The part of Save as after the dialog: saves under name, then brings the browser and the
  // strip to the new file when it went into the folder they show.
  void SaveAsChosen(const QString& name);
  void miExitClick();
  // Finds every red eye of the photo (with a progress bar) and lists them for correction.
  void miFindRedEyesClick();
  void ShellFrameShellTreeItemFocused();
  void ShellFrameShellListItemFocused();
  void ThumbnailFrameViewImageSelect(int idx);
  void LoadDesktop();
  void SaveDesktop();

  // The number of the save dialog's file type to preselect for an extension (lower case, dot
  // included).
  static int FilterIndexOf(const QString& Ext);

  // The photo and all that is shown of it; the panes watch it.
  PhotoDocument* Document;
  TShellFrame* ShellFrame;
  TViewFrame* ViewFrame;
  TThumbnailFrame* ThumbnailFrame;
  TNavigationFrame* NavigationFrame;
  TPreviewFrame* PreviewFrame;
  TEffectsFrame* EffectsFrame;
  TExplorerBar* ExplorerBar;
  TExplorerGroup* ebgSelection;
  TExplorerGroup* ebgPreview;
  TExplorerGroup* ebgEffects;

  QMenuBar* tbMenu;
  QAction* miOpen;
  QAction* miSave;
  QAction* miSaveAs;
  QAction* miExit;
  QAction* miZoomIn;
  QAction* miZoomOut;
  QAction* miZoomFit;
  QAction* miMagnifyIn;
  QAction* miMagnifyOut;
  QAction* miDeselect;
  QAction* miSelectRect;
  QAction* miSelectPoly;
  QAction* miSelectEllipse;
  QAction* miSelectLasso;
  QAction* miMagicWand;
  QAction* miAuto;
  QAction* miFindRedEyes;
  QAction* miApply;
  QAction* miUndo;
  QAction* miRedo;
  // View menu: shows or hides the Effects group.
  QAction* miShowEffects;
  // The Help menu: the help module's pmHelp itself, linked into the bar.
  QMenu* miHelp;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  void UpdateTitle();
  // The shown photo selected again in the browser and the strip, after another was refused.
  void SelectShownFile();
  void Busy(bool busy);
  void OpenFailed(const QString& name, const QString& message);
  void Saved(const QString& name);
  void ReportError(const QString& message);
  bool m_shown = false;
  QProgressBar* m_progress;
  QString m_saveAsName;  // the name Save as is writing, for bringing the browser to it
  TDataModuleHelp* m_help;
};
