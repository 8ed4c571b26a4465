// The main window: layout, menus, the file commands and the question about unsaved changes.
#include "MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QThreadPool>
#include <QVBoxLayout>
#include <stdexcept>

#include "DesktopSettings.h"
#include "DialogFilters.h"
#include "ExplorerBar.h"
#include "FindRedEyes.h"
#include "Icons.h"
#include "ImageFiles.h"
#include "Msg.h"
#include "PathUtils.h"
#include "PhotoDocument.h"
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
  // The document exists before the panes, as most of them are built with it.
  Document = new PhotoDocument(this);

  // Panes.
  ShellFrame = new TShellFrame;
  ViewFrame = new TViewFrame(Document);
  ThumbnailFrame = new TThumbnailFrame;
  ThumbnailFrame->setFixedHeight(184);
  NavigationFrame = new TNavigationFrame(Document);
  PreviewFrame = new TPreviewFrame(Document);
  EffectsFrame = new TEffectsFrame(Document);
  ExplorerBar = new TExplorerBar;
  ExplorerBar->setFixedWidth(244);
  ebgSelection = new TExplorerGroup("ebgSelection", tr("Selection"), NavigationFrame);
  ebgPreview = new TExplorerGroup("ebgPreview", tr("Preview"), PreviewFrame);
  ebgEffects = new TExplorerGroup("ebgEffects", tr("Effects"), EffectsFrame);
  ExplorerBar->AddGroup(ebgSelection);
  ExplorerBar->AddGroup(ebgPreview);
  ExplorerBar->AddGroup(ebgEffects);
  // The Effects group stays hidden until View > Effects is checked.
  ebgEffects->hide();

  // Menus, made of the panes' own actions: one action per command.
  tbMenu = new QMenuBar(this);
  tbMenu->setObjectName("tbMenu");
  setMenuBar(tbMenu);
  // Makes a new action in the menu, named for lookup by object name, with an optional shortcut.
  auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& keys = {}) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!keys.isEmpty()) a->setShortcut(keys);
    return a;
  };
  // Puts a pane's existing action into the menu, so the menu item and the pane's button are one
  // QAction with shared enabled and checked state; setShortcuts replaces the action's shortcuts.
  auto shared = [](QMenu* menu, QAction* a, QList<QKeySequence> keys = {}) {
    menu->addAction(a);
    if (!keys.isEmpty()) a->setShortcuts(keys);
    return a;
  };
  QMenu* file = tbMenu->addMenu(tr("&File"));
  file->setObjectName("File1");
  miOpen = item(file, "miOpen", tr("&Open"), QKeySequence(Qt::CTRL | Qt::Key_O));
  miSave = shared(file, PreviewFrame->miSave, {QKeySequence(Qt::CTRL | Qt::Key_S)});
  miSaveAs = shared(file, PreviewFrame->miSaveAs, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
  file->addSeparator()->setObjectName("N1");
  miExit = item(file, "miExit", tr("E&xit"));
  // Exit has two shortcuts, Alt+X and Ctrl+Q.
  miExit->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_X), QKeySequence(Qt::CTRL | Qt::Key_Q)});
  QMenu* image = tbMenu->addMenu(tr("&Image"));
  image->setObjectName("miImage");
  miZoomIn = shared(image, ViewFrame->miZoomIn,
                    {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  miZoomOut = shared(image, ViewFrame->miZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
  miZoomFit = shared(image, ViewFrame->miZoomFit, {QKeySequence(Qt::CTRL | Qt::Key_0)});
  image->addSeparator();
  miMagnifyIn = shared(image, ViewFrame->miMagnifyIn);
  miMagnifyOut = shared(image, ViewFrame->miMagnifyOut);
  QMenu* selection = tbMenu->addMenu(tr("&Selection"));
  selection->setObjectName("miSelection");
  miDeselect = shared(selection, NavigationFrame->bnNoSelection);
  selection->addSeparator();
  miSelectRect = shared(selection, NavigationFrame->bnSelectRect);
  miSelectPoly = shared(selection, NavigationFrame->bnSelectPoly);
  miSelectEllipse = shared(selection, NavigationFrame->bnSelectCircle);
  miSelectLasso = shared(selection, NavigationFrame->bnSelectLasso);
  miMagicWand = shared(selection, NavigationFrame->bnMagicWand);
  miAuto = shared(selection, NavigationFrame->bnAuto);
  QMenu* previewMenu = tbMenu->addMenu(tr("&Preview"));
  previewMenu->setObjectName("miPreview");
  miApply = shared(previewMenu, PreviewFrame->miApply);
  miUndo = shared(previewMenu, PreviewFrame->miUndo, {QKeySequence(Qt::CTRL | Qt::Key_Z)});
  miRedo = shared(previewMenu, PreviewFrame->miRedo,
                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  previewMenu->addSeparator();
  miFindRedEyes = item(previewMenu, "miFindRedEyes", tr("&Find red eyes"), QKeySequence(Qt::CTRL | Qt::Key_E));
  miFindRedEyes->setIcon(LoadIcon("find-eyes"));
  ViewFrame->ToolBar()->addSeparator();
  // The same action sits in the menu and on the view's tool bar, so both are enabled and disabled
  // together.
  ViewFrame->ToolBar()->addAction(miFindRedEyes);
  QMenu* view = tbMenu->addMenu(tr("&View"));
  view->setObjectName("miView");
  miShowEffects = item(view, "miShowEffects", tr("&Effects"));
  miShowEffects->setCheckable(true);
  connect(miShowEffects, &QAction::toggled, this, [this](bool on) { ebgEffects->setVisible(on); });

  auto* pnView = new QWidget;
  pnView->setObjectName("pnView");
  // The view and the Explorer Bar side by side, with the thumbnails below them across the full
  // width.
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
  // Extra width from resizing the window goes to the photo area, not the folder browser.
  splitter->setStretchFactor(1, 1);
  // The browser snaps away; the photo area never does.
  splitter->setCollapsible(1, false);
  // The two starting sizes add up to the window's starting width of 706.
  splitter->setSizes({181, 525});
  setCentralWidget(splitter);
  auto* status = new QStatusBar(this);
  status->setObjectName("ElStatusBar1");
  status->setSizeGripEnabled(true);
  setStatusBar(status);
  m_progress = new QProgressBar(status);
  m_progress->setObjectName("pbProgress");
  // A range of 0 to 0 makes the bar a busy indicator with no percentage; it is shown only while
  // the document is busy.
  m_progress->setRange(0, 0);
  m_progress->setMaximumWidth(160);
  m_progress->hide();
  status->addPermanentWidget(m_progress);

  connect(miOpen, &QAction::triggered, this, &TMainForm::miOpenClick);
  connect(miSave, &QAction::triggered, this, &TMainForm::miSaveClick);
  connect(miSaveAs, &QAction::triggered, this, &TMainForm::miSaveAsClick);
  connect(miExit, &QAction::triggered, this, &TMainForm::miExitClick);
  connect(miFindRedEyes, &QAction::triggered, this, &TMainForm::miFindRedEyesClick);
  connect(Document, &PhotoDocument::notice, this,
          [this](const QString& text) { statusBar()->showMessage(text, 6000); });
  connect(Document, &PhotoDocument::commandsChanged, this,
          [this] { miFindRedEyes->setEnabled(Document->HasPhoto() && !Document->IsBusy()); });
  miFindRedEyes->setEnabled(false);
  connect(ShellFrame, &TShellFrame::shellTreeItemFocused, this, &TMainForm::ShellFrameShellTreeItemFocused);
  connect(ShellFrame, &TShellFrame::shellListItemFocused, this, &TMainForm::ShellFrameShellListItemFocused);
  connect(ExplorerBar, &TExplorerBar::resized, this, &TMainForm::ExplorerBarResize);
  connect(ViewFrame, &TViewFrame::stepPhoto, this, &TMainForm::StepPhoto);
  connect(Document, &PhotoDocument::fileNameChanged, this, &TMainForm::UpdateTitle);
  connect(Document, &PhotoDocument::modifiedChanged, this, &TMainForm::UpdateTitle);
  connect(Document, &PhotoDocument::busyChanged, this, &TMainForm::Busy);
  connect(Document, &PhotoDocument::openFailed, this, &TMainForm::OpenFailed);
  connect(Document, &PhotoDocument::saveFailed, this,
          [this](const QString&, const QString& message) { ReportError(message); });
  connect(Document, &PhotoDocument::saved, this, &TMainForm::Saved);
  connect(Document, &PhotoDocument::opened, this, [this](const QString& name) {
    statusBar()->showMessage(tr("Opened %1").arg(QDir::toNativeSeparators(name)), 4000);
  });
  // A photo dragged from a file manager is opened in its folder.
  setAcceptDrops(true);
  FormCreate();
}

void TMainForm::FormCreate()
{
  UpdateTitle();
  // The Help menu is the help module's own menu, items and all. Its entry in the bar keeps
  // the name the menu gave it: the module's Help item is the one named miHelp.
  miHelp = nullptr;
  // Without a help module the bar has no Help menu and miHelp stays null.
  if (m_help) {
    miHelp = m_help->pmHelp;
    tbMenu->addMenu(miHelp);
  }
  DataFolder = DesktopDataFolder();
  connect(ThumbnailFrame, &TThumbnailFrame::viewImageSelect, this, &TMainForm::ThumbnailFrameViewImageSelect);
}

void TMainForm::UpdateTitle()
{
  if (Document->FileName().isEmpty()) {
    setWindowTitle(QApplication::applicationName());
    setWindowModified(false);
    return;
  }
  // Qt replaces the [*] mark with an asterisk while the window is marked modified, and hides it
  // otherwise.
  setWindowTitle(QFileInfo(Document->FileName()).fileName() + "[*] - " + QApplication::applicationName());
  setWindowModified(Document->IsModified());
}

void TMainForm::Busy(bool busy)
{
  // Each true pushes an override cursor and each false pops one, so busy and idle must alternate
  // for the cursor to end normal.
  if (busy) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_progress->show();
  } else {
    QApplication::restoreOverrideCursor();
    m_progress->hide();
  }
}

void TMainForm::ReportError(const QString& message)
{
  ShowMessageForm(message, mtError);
}

void TMainForm::showEvent(QShowEvent* event)
{
  QMainWindow::showEvent(event);
  // The desktop is loaded only on the first show; later shows skip it.
  if (m_shown) return;
  m_shown = true;
  LoadDesktop();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
  // A photo being written is finished first; changes not saved are asked about.
  if (Document->IsBusy() || !MaybeSave()) {
    // A busy document blocks closing; the user has to close again once it is done.
    event->ignore();
    return;
  }
  // The desktop is saved only when the close really goes on.
  SaveDesktop();
  QMainWindow::closeEvent(event);
}

bool TMainForm::MaybeSave()
{
  // Returns true when the caller may drop the photo. There is nothing to ask without a photo or
  // without changes.
  if (!Document->HasPhoto() || !Document->IsModified()) return true;
  QMessageBox box(QMessageBox::Warning, QApplication::applicationName(),
                  tr("Save changes to %1?").arg(QFileInfo(Document->FileName()).fileName()),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName("SaveChanges");
  box.setInformativeText(tr("The corrections are lost if you don't save them."));
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save:
      try {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // The guard restores the cursor before the catch runs, also when Save throws.
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        Document->Save();
      } catch (const std::exception& e) {
        ReportError(QString::fromStdString(e.what()));
        // A failed save returns false, so the caller keeps the photo and its changes.
        return false;
      }
      return true;
    case QMessageBox::Discard:
      return true;
    default:
      // Cancel, or closing the box, stops the caller.
      return false;
  }
}

namespace {

// The one local file a drag carries, or nothing.
QString DraggedFile(const QMimeData* data)
{
  if (!data || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  // Only a drag of exactly one local file is taken; several files or a remote address give an
  // empty string.
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  return urls.first().toLocalFile();
}

}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
  const QString file = DraggedFile(event->mimeData());
  // The drag is accepted only for a kind of picture the program opens, so other files show a
  // refused drop.
  if (!file.isEmpty() && IsKnownFormat(file.toStdString())) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
  const QString file = DraggedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  OpenGivenPhoto(file);
}

bool TMainForm::OpenPhoto(const QString& FileName)
{
  // Returns false when nothing was started. True means only that loading began; a failure arrives
  // later through openFailed.
  if (FileName.isEmpty() || Document->IsBusy()) return false;
  if (!MaybeSave()) {
    // The browser and thumbnails go back to the file that is still shown, undoing the selection
    // that asked for the new one.
    SelectShownFile();
    return false;
  }
  Document->BeginLoad(FileName);
  return true;
}

void TMainForm::OpenFailed(const QString&, const QString& message)
{
  // The browser selection goes back to the photo that is still shown.
  SelectShownFile();
  ReportError(message);
}

void TMainForm::SelectShownFile()
{
  const QString shown = Document->FileName();
  ShellFrame->SelectFile(shown);
  ThumbnailFrame->SelectFile(shown);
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
  if (!MaybeSave()) return;
  // The browser moves to the file's folder only after the save question was answered.
  ShellFrame->SetCurrentFolder(info.absolutePath());
  ShellFrame->SelectFile(file);
  ThumbnailFrame->SelectFile(file);
  Document->BeginLoad(file);
}

void TMainForm::StepPhoto(int step)
{
  const auto& entries = ThumbnailFrame->Model->Entries();
  if (entries.empty()) return;
  int at = -1;
  for (size_t i = 0; i < entries.size(); ++i)
    if (SameTextAscii(entries[i].FileName, Document->FileName())) at = static_cast<int>(i);
  // A photo not in the list steps to the first entry for a forward step and the last for a
  // backward one. Example: 5 entries, shown at 4, step +1 gives 5, outside the list, so nothing
  // opens.
  const int next = at < 0 ? (step > 0 ? 0 : static_cast<int>(entries.size()) - 1) : at + step;
  if (next < 0 || next >= static_cast<int>(entries.size())) return;
  const QString file = entries[static_cast<size_t>(next)].FileName;
  if (!OpenPhoto(file)) return;
  ThumbnailFrame->SelectFile(file);
  ShellFrame->SelectFile(file);
}

void TMainForm::ExplorerBarResize(int height)
{
  // Each group gets half the bar less 16 pixels, at least 200 and 140. Example: height 600 gives
  // 284 and 284; height 300 gives 200 and 140.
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
  if (!Document->HasPhoto()) return;
  // An empty name tells Saved that this was a plain save, so the browser is not reloaded.
  m_saveAsName.clear();
  Document->BeginSave();
}

int TMainForm::FilterIndexOf(const QString& Ext)
{
  return ::FilterIndexOf(Ext.toStdString());
}

void TMainForm::miSaveAsClick()
{
  if (!Document->HasPhoto()) return;
  const QString current = Document->FileName();
  const QString chosen = ExecuteSavePictureDialog(this, current);
  if (chosen.isEmpty()) return;
  const QString ext = QString::fromStdString(IEExtractFileExt(current.toStdString()));
  // A chosen name without an extension is given the extension of the current file.
  SaveAsChosen(QString::fromStdString(AddDefaultExt(chosen.toStdString(), ext.toStdString())));
}

void TMainForm::SaveAsChosen(const QString& name)
{
  if (!Document->HasPhoto()) return;
  // The name is remembered so that Saved recognises the end of this Save As.
  m_saveAsName = name;
  Document->BeginSave(name);
}

void TMainForm::Saved(const QString& name)
{
  statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(name)), 4000);
  // Every save shows its message; only the completion of the pending Save As goes on.
  if (m_saveAsName != name) return;
  m_saveAsName.clear();
  const QString folder = IncludeTrailingSlash(ShellFrame->GetCurrentFolder());
  // A file saved into the browsed folder is new to its lists, so the list and thumbnails are
  // reloaded and the file is selected in both.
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

void TMainForm::miFindRedEyesClick()
{
  if (!Document->HasPhoto() || Document->IsBusy()) return;
  // The finder reads the photo on a worker thread while a progress bar runs; the photo does not
  // change meanwhile, as the progress window is modal.
  QProgressDialog progress(tr("Finding red eyes..."), QString(), 0, 100, this);
  progress.setObjectName("FindRedEyesProgress");
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  progress.setValue(0);
  // A local event loop keeps the window painting and the bar moving while the worker runs.
  QEventLoop loop;
  // The result is shared by the worker and this method, so it stays valid on both sides until both
  // are done.
  auto found = std::make_shared<std::vector<TPupil>>();
  // Progress values are queued to the dialog; if it has gone, the QPointer is null and they are
  // skipped.
  QPointer<QProgressDialog> bar(&progress);
  TIEBitmap* photo = &Document->Photo();
  QThreadPool::globalInstance()->start([&loop, found, bar, photo] {
    *found = PhotoDocument::FindRedEyesIn(*photo, [bar](int percent) {
      QMetaObject::invokeMethod(
          bar,
          [bar, percent] {
            if (bar) bar->setValue(percent);
          },
          Qt::QueuedConnection);
    });
    // quit is queued, so it runs inside loop.exec even when the worker ends before exec starts.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  progress.reset();
  if (found->empty()) {
    statusBar()->showMessage(tr("No red eyes found on this photo."), 6000);
    return;
  }
  // The found pupils move into the document, where the red-eye dialog finds them.
  Document->SetFoundEyes(std::move(*found));
  TFindRedEyesForm form(Document, this);
  form.exec();
}

void TMainForm::ShellFrameShellTreeItemFocused()
{
  // Choosing a folder in the tree loads its pictures into the thumbnail strip.
  ThumbnailFrame->LoadFolder(ShellFrame->GetCurrentFolder());
}

void TMainForm::ShellFrameShellListItemFocused()
{
  const QString file = ShellFrame->GetFocusedFile();
  // The thumbnails are reselected only when opening started, as OpenPhoto already reset the
  // selection otherwise.
  if (!OpenPhoto(file)) return;
  ThumbnailFrame->SelectFile(file);
}

void TMainForm::ThumbnailFrameViewImageSelect(int idx)
{
  const auto& entries = ThumbnailFrame->Model->Entries();
  // An index outside the thumbnail list is ignored.
  if (idx < 0 || idx >= static_cast<int>(entries.size())) return;
  const QString file = entries[static_cast<size_t>(idx)].FileName;
  if (!OpenPhoto(file)) return;
  ShellFrame->SelectFile(file);
}
