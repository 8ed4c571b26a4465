// TMainForm: the main window. Holds every pane, owns the main menu and wires the panes to
// each other; most commands forward to a pane.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>

class TDataModuleHelp;
class TEffectsFrame;
class TExplorerBar;
class TExplorerGroup;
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

  void UpdateCommands();
  void OpenPhoto(const QString& FileName);
  // A photo named from outside the browser (dropped on the window): the browser and the
  // strip move to its folder and focus it, then it is opened. One that cannot be shown is an
  // error.
  void OpenGivenPhoto(const QString& FileName);
  void SyncSelectionMenu();
  void ViewFrameAdjustZoom();
  void ExplorerBarResize(int height);

  void miOpenClick();
  void miSaveClick();
  void miSaveAsClick();
  // The part of Save as after the dialog: saves under name, then brings the browser and the
  // strip to the new file when it went into the folder they show.
  void SaveAsChosen(const QString& name);
  void miExitClick();
  void miApplyClick();
  void miUndoClick();
  void miDeselectClick();
  void miSelectRectClick();
  void miSelectPolyClick();
  void miSelectEllipseClick();
  void miSelectLassoClick();
  void miMagicWandClick();
  void EffectsFrameTreeItemFocused();
  void ShellFrameShellTreeItemFocused();
  void ShellFrameShellListItemFocused();
  void ThumbnailFrameViewImageSelect(int idx);
  void LoadDesktop();
  void SaveDesktop();

  // The number of the save dialog's file type to preselect for an extension (lower case, dot
  // included).
  static int FilterIndexOf(const QString& Ext);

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
  QAction* miApply;
  QAction* miUndo;
  // The Help menu: the help module's pmHelp itself, linked into the bar.
  QMenu* miHelp;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  bool m_shown = false;
  TDataModuleHelp* m_help;
};
