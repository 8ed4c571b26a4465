// The folder browser.
#include "frShell.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ImageFiles.h"
#include "NameOnlyIconProvider.h"
#include "PathUtils.h"

namespace {

// The models only borrow their icon provider, and their worker threads may ask it until the
// models are gone: one provider lives for the whole program.
QAbstractFileIconProvider* FolderIconProvider()
{
  static auto* provider = new TNameOnlyIconProvider;
  return provider;
}

}  // namespace

bool TKnownFormatFilter::filterAcceptsRow(int row, const QModelIndex& parent) const
{
  auto* fs = qobject_cast<QFileSystemModel*>(sourceModel());
  const QModelIndex idx = sourceModel()->index(row, 0, parent);
  if (!fs) return true;
  if (fs->isDir(idx)) {
    // The model keeps the folders it has met on the way (the one listed before moving up the
    // tree, say); only the listed folder and those above it belong here.
    const QString path = fs->filePath(idx);
    return path == m_folder || path == "/" || m_folder.startsWith(path + "/");
  }
  // The file's real name decides, not the name shown.
  return IsKnownFormat(fs->filePath(idx).toStdString());
}

void TKnownFormatFilter::SetFolder(const QString& folder)
{
  m_folder = folder;
  invalidateFilter();
}

TShellFrame::TShellFrame(QWidget* parent) : QWidget(parent)
{
  setObjectName("ShellFrame");
  m_folders = new QFileSystemModel(this);
  // Browsing never reads a file's content (special files under /proc or /dev can block).
  m_folders->setIconProvider(FolderIconProvider());
  m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  m_folders->setRootPath("/");
  m_files = new QFileSystemModel(this);
  m_files->setIconProvider(FolderIconProvider());
  m_files->setFilter(QDir::Files | QDir::Hidden);
  m_filter = new TKnownFormatFilter(this);
  m_filter->setSourceModel(m_files);

  ShellTree = new TQuietFocusTreeView(this);
  ShellTree->setObjectName("ShellTree");
  ShellTree->setModel(m_folders);
  for (int c = 1; c < m_folders->columnCount(); ++c) ShellTree->hideColumn(c);
  ShellTree->setHeaderHidden(true);
  ShellTree->setSortingEnabled(true);
  ShellTree->sortByColumn(0, Qt::AscendingOrder);
  ShellTree->setRootIndex(m_folders->index("/"));

  ShellList = new TQuietFocusListView(this);
  ShellList->setObjectName("ShellList");
  // The list gets its model with the first focused folder; until then it is empty.
  ShellList->setSelectionMode(QAbstractItemView::SingleSelection);
  ShellList->setEditTriggers(QAbstractItemView::NoEditTriggers);

  m_splitter = new QSplitter(Qt::Vertical, this);
  m_splitter->setObjectName("ElSplitter1");
  m_splitter->setHandleWidth(5);
  m_splitter->addWidget(ShellTree);
  m_splitter->addWidget(ShellList);
  m_splitter->setSizes({209, 300});
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(m_splitter);

  connect(ShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (!current.isValid()) return;
    ShowFolderInList(m_folders->filePath(current));
    emit shellTreeItemFocused();
  });
  // The folder model fills in and sorts as it reads: a folder set in code stays in sight until
  // the user moves around the tree.
  auto reveal = [this] {
    if (m_reveal && ShellTree->currentIndex().isValid()) ShellTree->scrollTo(ShellTree->currentIndex());
  };
  connect(m_folders, &QFileSystemModel::directoryLoaded, this, reveal);
  connect(m_folders, &QAbstractItemModel::layoutChanged, this, reveal);
  connect(m_folders, &QAbstractItemModel::rowsInserted, this, reveal);
  ShellTree->viewport()->installEventFilter(this);
  ShellTree->installEventFilter(this);
  connect(ShellTree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { m_reveal = false; });
  // A focused file that leaves the folder (deleted or renamed by another program) takes the
  // focus with it: the selection model would otherwise move it to a neighbour and raise the
  // item-focused event, opening another photo and dropping the shown one's corrections. This
  // runs before the selection model sees the removal, as it is connected before the list has
  // its model.
  connect(m_filter, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex& parent, int first, int last) {
            QItemSelectionModel* sel = ShellList->selectionModel();
            if (!sel) return;
            const QModelIndex current = sel->currentIndex();
            if (!current.isValid() || current.parent() != parent || current.row() < first || current.row() > last)
              return;
            const QSignalBlocker quiet(sel);
            sel->clear();
            ShellList->viewport()->update();
          });
  connect(m_files, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    if (path == m_listFolder) TrySelect();
  });
}

void TShellFrame::ShowFolderInList(const QString& folder)
{
  if (!ShellList->model()) {
    ShellList->setModel(m_filter);
    connect(ShellList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
              if (current.isValid()) emit shellListItemFocused();
            });
  }
  m_listFolder = folder;
  m_filter->SetFolder(QFileInfo(folder).absoluteFilePath());
  const QModelIndex root = m_files->setRootPath(folder);
  ShellList->setRootIndex(m_filter->mapFromSource(root));
}

QString TShellFrame::GetCurrentFolder() const
{
  const QModelIndex idx = ShellTree->currentIndex();
  return idx.isValid() ? m_folders->filePath(idx) : QStringLiteral("~");
}

void TShellFrame::SetCurrentFolder(const QString& Path)
{
  if (Path.isEmpty() || Path == "~") return;
  const QFileInfo info(Path);
  if (!info.isDir()) return;
  const QModelIndex idx = m_folders->index(info.absoluteFilePath());
  if (!idx.isValid()) return;
  for (QModelIndex p = idx.parent(); p.isValid(); p = p.parent()) ShellTree->expand(p);
  ShellTree->setCurrentIndex(idx);
  ShellTree->scrollTo(idx);
  m_reveal = true;
}

bool TShellFrame::eventFilter(QObject* watched, QEvent* event)
{
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      m_reveal = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

QString TShellFrame::GetFocusedFile() const
{
  if (!ShellList->model()) return {};
  const QModelIndex idx = ShellList->currentIndex();
  return idx.isValid() ? m_files->filePath(m_filter->mapToSource(idx)) : QString();
}

void TShellFrame::SelectFile(const QString& FileName)
{
  // The list may still be reading its folder: the selection is made again once it has.
  m_pendingSelect = FileName;
  TrySelect();
}

bool TShellFrame::TrySelect()
{
  if (m_pendingSelect.isEmpty() || !ShellList->model()) return false;
  const QString FileName = m_pendingSelect;
  bool found = false;
  const QSignalBlocker quiet(ShellList->selectionModel());
  const QModelIndex root = ShellList->rootIndex();
  for (int r = 0; r < m_filter->rowCount(root); ++r) {
    const QModelIndex idx = m_filter->index(r, 0, root);
    const QString path = m_files->filePath(m_filter->mapToSource(idx));
    if (SameTextAscii(path, FileName)) {
      ShellList->setCurrentIndex(idx);
      ShellList->scrollTo(idx);
      found = true;
      break;
    }
  }
  ShellList->viewport()->update();
  if (found) m_pendingSelect.clear();
  return found;
}

void TShellFrame::RefreshList()
{
  if (m_listFolder.isEmpty()) return;
  // A fresh look at the folder: the model watches it, but a file written a moment ago may not
  // have been reported yet.
  m_files->setRootPath(QString());
  ShowFolderInList(m_listFolder);
}
