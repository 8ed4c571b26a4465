// TShellFrame: the folder browser, a folder tree above a list of the focused folder's
// readable pictures.
#pragma once

#include <QFileSystemModel>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTreeView>
#include <QWidget>

// Admits the folder model's files whose names pass the known-format test, and of its folders
// only the listed folder and those above it, through which the list reaches its root.
class TKnownFormatFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  // The folder whose files are listed.
  void SetFolder(const QString& folder);

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  QString m_folder;
};

// Item views that do not make an item current just because they got the keyboard focus, so
// that tabbing into them opens nothing.
template <class View>
class TQuietFocus : public View {
 public:
  using View::View;

 protected:
  void focusInEvent(QFocusEvent* event) override
  {
    QItemSelectionModel* sel = this->selectionModel();
    const bool had = sel && sel->currentIndex().isValid();
    const QSignalBlocker quiet(sel);
    View::focusInEvent(event);
    if (sel && !had && sel->currentIndex().isValid()) sel->clearCurrentIndex();
  }
};
using TQuietFocusListView = TQuietFocus<QListView>;
using TQuietFocusTreeView = TQuietFocus<QTreeView>;

class TShellFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TShellFrame(QWidget* parent = nullptr);

  // The focused folder's full path, or "~" when no folder is focused.
  QString GetCurrentFolder() const;
  // Focuses the folder's node, expanding the tree; a path that does not name a folder changes
  // nothing.
  void SetCurrentFolder(const QString& Path);
  // The full path of the list's focused file, or empty.
  QString GetFocusedFile() const;
  // Focuses the list item whose full path equals FileName (ASCII case ignored) without raising
  // the list's item-focused event.
  void SelectFile(const QString& FileName);
  // Reads the focused folder's file list again.
  void RefreshList();

  QTreeView* ShellTree;
  QListView* ShellList;

 signals:
  void shellTreeItemFocused();
  void shellListItemFocused();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowFolderInList(const QString& folder);
  bool TrySelect();

  QFileSystemModel* m_folders;
  QFileSystemModel* m_files;
  TKnownFormatFilter* m_filter;
  QSplitter* m_splitter;
  QString m_listFolder;
  QString m_pendingSelect;  // a file to select once the list has read its folder
  bool m_reveal = false;    // keep the focused folder in sight while the tree fills in
};
