// The main window: layout, menus, wiring and the commands that tie the panes together.
#include "MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QVBoxLayout>
#include <stdexcept>

#include "DesktopSettings.h"
#include "DialogFilters.h"
#include "ExplorerBar.h"
#include "ImageFiles.h"
#include "PathUtils.h"
#include "PictureDialogs.h"
#include "dmHelp2.h"
#include "frEffects.h"
#include "frNavigate.h"
#include "frPreview.h"
#include "frShell.h"
#include "frThumbnails.h"
#include "frView.h"

TMainForm::TMainForm(TDataModuleHelp* help, QWidget* parent) : QMainWindow(parent), m_help(help)
{
  setObjectName("MainForm");
  resize(706, 598);

  // Menus.
  tbMenu = new QMenuBar(this);
  tbMenu->setObjectName("tbMenu");
  setMenuBar(tbMenu);
  auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& keys = {}) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!keys.isEmpty()) a->setShortcut(keys);
    return a;
  };
  QMenu* file = tbMenu->addMenu(tr("&File"));
  file->setObjectName("File1");
  miOpen = item(file, "miOpen", tr("&Open"), QKeySequence(Qt::CTRL | Qt::Key_O));
  miSave = item(file, "miSave", tr("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S));
  miSaveAs = item(file, "miSaveAs", tr("Save as..."));
  file->addSeparator()->setObjectName("N1");
  miExit = item(file, "miExit", tr("E&xit"), QKeySequence(Qt::ALT | Qt::Key_X));
  QMenu* image = tbMenu->addMenu(tr("&Image"));
  image->setObjectName("miImage");
  miZoomIn = item(image, "miZoomIn", tr("Zoom in"));
  miZoomOut = item(image, "miZoomOut", tr("Zoom out"));
  miZoomFit = item(image, "miZoomFit", tr("Zoom to fit"));
  miZoomFit->setCheckable(true);
  image->addSeparator();
  miMagnifyIn = item(image, "miMagnifyIn", tr("Magnify in"));
  miMagnifyOut = item(image, "miMagnifyOut", tr("Magnify out"));
  QMenu* selection = tbMenu->addMenu(tr("&Selection"));
  selection->setObjectName("miSelection");
  miDeselect = item(selection, "miDeselect", tr("Deselect"));
  selection->addSeparator();
  miSelectRect = item(selection, "miSelectRect", tr("Select rectangle"));
  miSelectPoly = item(selection, "miSelectPoly", tr("Select polygon"));
  miSelectEllipse = item(selection, "miSelectEllipse", tr("Select ellipse"));
  miSelectLasso = item(selection, "miSelectLasso", tr("Select lasso"));
  miMagicWand = item(selection, "miMagicWand", tr("Magic wand"));
  for (QAction* a : {miSelectRect, miSelectPoly, miSelectEllipse, miSelectLasso, miMagicWand}) a->setCheckable(true);
  QMenu* previewMenu = tbMenu->addMenu(tr("&Preview"));
  previewMenu->setObjectName("miPreview");
  miApply = item(previewMenu, "miApply", tr("Apply"));
  miUndo = item(previewMenu, "miUndo", tr("Undo"));

  // Panes.
  ShellFrame = new TShellFrame;
  ViewFrame = new TViewFrame;
  ThumbnailFrame = new TThumbnailFrame;
  ThumbnailFrame->setFixedHeight(184);
  NavigationFrame = new TNavigationFrame;
  PreviewFrame = new TPreviewFrame;
  EffectsFrame = new TEffectsFrame;
  ExplorerBar = new TExplorerBar;
  ExplorerBar->setFixedWidth(244);
  ebgSelection = new TExplorerGroup("ebgSelection", tr("Selection"), NavigationFrame);
  ebgPreview = new TExplorerGroup("ebgPreview", tr("Preview"), PreviewFrame);
  ebgEffects = new TExplorerGroup("ebgEffects", tr("Effects"), EffectsFrame);
  ExplorerBar->AddGroup(ebgSelection);
  ExplorerBar->AddGroup(ebgPreview);
  ExplorerBar->AddGroup(ebgEffects);
  ebgEffects->hide();

  auto* pnView = new QWidget;
  pnView->setObjectName("pnView");
  auto* upper = new QHBoxLayout;
  upper->setContentsMargins(0, 0, 0, 0);
  upper->setSpacing(0);
  upper->addWidget(ViewFrame, 1);
  upper->addWidget(ExplorerBar);
  auto* viewLay = new QVBoxLayout(pnView);
  viewLay->setContentsMargins(0, 0, 0, 0);
  viewLay->setSpacing(0);
  viewLay->addLayout(upper, 1);
  viewLay->addWidget(ThumbnailFrame);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName("ElSplitter1");
  splitter->setHandleWidth(7);
  splitter->addWidget(ShellFrame);
  splitter->addWidget(pnView);
  splitter->setStretchFactor(1, 1);
  // The browser snaps away; the photo area never does.
  splitter->setCollapsible(1, false);
  splitter->setSizes({181, 525});
  setCentralWidget(splitter);
  auto* status = new QStatusBar(this);
  status->setObjectName("ElStatusBar1");
  status->setSizeGripEnabled(true);
  setStatusBar(status);

  // Items bound in the form, then the wiring of the creation event.
  connect(miOpen, &QAction::triggered, this, &TMainForm::miOpenClick);
  connect(miSave, &QAction::triggered, this, &TMainForm::miSaveClick);
  connect(miSaveAs, &QAction::triggered, this, &TMainForm::miSaveAsClick);
  connect(miExit, &QAction::triggered, this, &TMainForm::miExitClick);
  connect(miZoomIn, &QAction::triggered, ViewFrame, &TViewFrame::miZoomInClick);
  connect(miZoomOut, &QAction::triggered, ViewFrame, &TViewFrame::miZoomOutClick);
  connect(miZoomFit, &QAction::triggered, ViewFrame, &TViewFrame::miZoomFitClick);
  connect(miMagnifyIn, &QAction::triggered, ViewFrame, &TViewFrame::miMagnifyInClick);
  connect(miMagnifyOut, &QAction::triggered, ViewFrame, &TViewFrame::miMagnifyOutClick);
  connect(miDeselect, &QAction::triggered, this, &TMainForm::miDeselectClick);
  connect(miSelectRect, &QAction::triggered, this, &TMainForm::miSelectRectClick);
  connect(miSelectPoly, &QAction::triggered, this, &TMainForm::miSelectPolyClick);
  connect(miSelectEllipse, &QAction::triggered, this, &TMainForm::miSelectEllipseClick);
  connect(miSelectLasso, &QAction::triggered, this, &TMainForm::miSelectLassoClick);
  connect(miMagicWand, &QAction::triggered, this, &TMainForm::miMagicWandClick);
  connect(miApply, &QAction::triggered, this, &TMainForm::miApplyClick);
  connect(miUndo, &QAction::triggered, this, &TMainForm::miUndoClick);
  connect(PreviewFrame->miApply, &QAction::triggered, this, &TMainForm::miApplyClick);
  connect(PreviewFrame->miUndo, &QAction::triggered, this, &TMainForm::miUndoClick);
  connect(PreviewFrame->miSave, &QAction::triggered, this, &TMainForm::miSaveClick);
  connect(PreviewFrame->miSaveAs, &QAction::triggered, this, &TMainForm::miSaveAsClick);
  connect(EffectsFrame->Tree(), &QTreeWidget::currentItemChanged, this, &TMainForm::EffectsFrameTreeItemFocused);
  connect(EffectsFrame->Tree(), &QTreeWidget::itemClicked, this, &TMainForm::EffectsFrameTreeItemFocused);
  connect(ShellFrame, &TShellFrame::shellTreeItemFocused, this, &TMainForm::ShellFrameShellTreeItemFocused);
  connect(ShellFrame, &TShellFrame::shellListItemFocused, this, &TMainForm::ShellFrameShellListItemFocused);
  connect(ExplorerBar, &TExplorerBar::resized, this, &TMainForm::ExplorerBarResize);
  // A photo dragged from a file manager is opened in its folder.
  setAcceptDrops(true);
  FormCreate();
}

void TMainForm::FormCreate()
{
  setWindowTitle(QApplication::applicationName());
  // The Help menu is the help module's own menu, items and all. Its entry in the bar keeps
  // the name the menu gave it: the module's Help item is the one named miHelp.
  miHelp = nullptr;
  if (m_help) {
    miHelp = m_help->pmHelp;
    tbMenu->addMenu(miHelp);
  }
  ViewFrame->SetNavigationFrame(NavigationFrame);
  DataFolder = DesktopDataFolder();
  connect(ThumbnailFrame, &TThumbnailFrame::viewImageSelect, this, &TMainForm::ThumbnailFrameViewImageSelect);
  NavigationFrame->PreviewTarget = PreviewFrame;
  connect(NavigationFrame, &TNavigationFrame::toolChange, this, &TMainForm::SyncSelectionMenu);
  connect(ViewFrame, &TViewFrame::adjustZoom, this, &TMainForm::ViewFrameAdjustZoom);
}

void TMainForm::showEvent(QShowEvent* event)
{
  QMainWindow::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  LoadDesktop();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
  SaveDesktop();
  QMainWindow::closeEvent(event);
}

namespace {

// The one local file a drag carries, or nothing.
QString DraggedFile(const QMimeData* data)
{
  if (!data || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  return urls.first().toLocalFile();
}

}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
  const QString file = DraggedFile(event->mimeData());
  if (!file.isEmpty() && IsKnownFormat(file.toStdString())) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
  const QString file = DraggedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  OpenGivenPhoto(file);
}

void TMainForm::UpdateCommands()
{
  const bool undo = ViewFrame->View()->Proc().UndoCount() > 0;
  PreviewFrame->miUndo->setEnabled(undo);
  miUndo->setEnabled(PreviewFrame->miUndo->isEnabled());
  miSave->setEnabled(miUndo->isEnabled());
  PreviewFrame->miSave->setEnabled(miSave->isEnabled());
}

void TMainForm::OpenPhoto(const QString& FileName)
{
  ViewFrame->LoadPhoto(FileName.toStdString());
  UpdateCommands();
}

void TMainForm::OpenGivenPhoto(const QString& FileName)
{
  const QFileInfo info(FileName);
  const QString file = info.absoluteFilePath();
  // The user named this file: unlike a file met while browsing, one that cannot be shown is
  // reported.
  if (!info.isFile()) throw std::runtime_error((file + tr(": no such file")).toStdString());
  if (!IsKnownFormat(file.toStdString()))
    throw std::runtime_error((file + tr(": not a kind of picture this program opens")).toStdString());
  ShellFrame->SetCurrentFolder(info.absolutePath());
  ShellFrame->SelectFile(file);
  ThumbnailFrame->SelectFile(file);
  OpenPhoto(file);
  if (ViewFrame->FileName.empty()) throw std::runtime_error((file + tr(": the picture cannot be read")).toStdString());
}

void TMainForm::SyncSelectionMenu()
{
  miSelectRect->setChecked(NavigationFrame->bnSelectRect->isChecked());
  miSelectPoly->setChecked(NavigationFrame->bnSelectPoly->isChecked());
  miSelectEllipse->setChecked(NavigationFrame->bnSelectCircle->isChecked());
  miSelectLasso->setChecked(NavigationFrame->bnSelectLasso->isChecked());
  miMagicWand->setChecked(NavigationFrame->bnMagicWand->isChecked());
}

void TMainForm::ViewFrameAdjustZoom()
{
  miZoomFit->setChecked(ViewFrame->View()->AutoFit());
}

void TMainForm::ExplorerBarResize(int height)
{
  ebgSelection->setFixedHeight(std::max(height / 2 - 16, 200));
  ebgPreview->setFixedHeight(std::max(height / 2 - 16, 140));
}

void TMainForm::miOpenClick()
{
  const QString name = ExecuteOpenPictureDialog(this);
  if (!name.isEmpty()) OpenPhoto(name);
}

void TMainForm::miSaveClick()
{
  ViewFrame->SavePhoto({});
  UpdateCommands();
}

int TMainForm::FilterIndexOf(const QString& Ext)
{
  return ::FilterIndexOf(Ext.toStdString());
}

void TMainForm::miSaveAsClick()
{
  const QString current = QString::fromStdString(ViewFrame->FileName);
  const QString chosen = ExecuteSavePictureDialog(this, current);
  if (chosen.isEmpty()) return;
  const QString ext = QString::fromStdString(IEExtractFileExt(current.toStdString()));
  SaveAsChosen(QString::fromStdString(AddDefaultExt(chosen.toStdString(), ext.toStdString())));
}

void TMainForm::SaveAsChosen(const QString& name)
{
  ViewFrame->SavePhoto(name.toStdString());
  UpdateCommands();
  const QString folder = IncludeTrailingSlash(ShellFrame->GetCurrentFolder());
  if (ExtractFilePath(name).compare(folder, Qt::CaseInsensitive) == 0) {
    ShellFrame->RefreshList();
    ThumbnailFrame->LoadFolder(ShellFrame->GetCurrentFolder());
    ThumbnailFrame->SelectFile(name);
    ShellFrame->SelectFile(name);
  }
}

void TMainForm::miExitClick()
{
  close();
}

void TMainForm::miApplyClick()
{
  ViewFrame->ApplyCorrection(*PreviewFrame->View(), NavigationFrame->Region());
  UpdateCommands();
}

void TMainForm::miUndoClick()
{
  ViewFrame->UndoCorrection();
  UpdateCommands();
}

void TMainForm::miDeselectClick()
{
  NavigationFrame->bnNoSelectionClick();
}

void TMainForm::miSelectRectClick()
{
  NavigationFrame->bnSelectRect->setChecked(true);
  NavigationFrame->miSelectClick();
}

void TMainForm::miSelectPolyClick()
{
  NavigationFrame->bnSelectPoly->setChecked(true);
  NavigationFrame->miSelectClick();
}

void TMainForm::miSelectEllipseClick()
{
  NavigationFrame->bnSelectCircle->setChecked(true);
  NavigationFrame->miSelectClick();
}

void TMainForm::miSelectLassoClick()
{
  NavigationFrame->bnSelectLasso->setChecked(true);
  NavigationFrame->bnSelectLassoClick();
}

void TMainForm::miMagicWandClick()
{
  NavigationFrame->bnMagicWand->setChecked(true);
  NavigationFrame->miSelectClick();
}

void TMainForm::EffectsFrameTreeItemFocused()
{
  const TEffectRec* effect = EffectsFrame->EffectOf(EffectsFrame->Tree()->currentItem());
  if (effect) PreviewFrame->ApplyLens(*effect);
}

void TMainForm::ShellFrameShellTreeItemFocused()
{
  ThumbnailFrame->LoadFolder(ShellFrame->GetCurrentFolder());
}

void TMainForm::ShellFrameShellListItemFocused()
{
  const QString file = ShellFrame->GetFocusedFile();
  ThumbnailFrame->SelectFile(file);
  OpenPhoto(file);
}

void TMainForm::ThumbnailFrameViewImageSelect(int idx)
{
  const auto& entries = ThumbnailFrame->Model->Entries();
  if (idx < 0 || idx >= static_cast<int>(entries.size())) return;
  const QString file = entries[static_cast<size_t>(idx)].FileName;
  ShellFrame->SelectFile(file);
  OpenPhoto(file);
}
