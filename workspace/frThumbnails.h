// TThumbnailFrame: the strip of framed thumbnails of the current folder's readable pictures.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QWidget>
#include <memory>
#include <vector>

// One entry of the strip: full file name, caption and, once read, the reduced picture.
struct TThumbnailEntry {
  QString FileName;
  QString Caption;
  QImage Thumbnail;
  bool Requested = false;
  bool Failed = false;
};

// The entries; thumbnails are read on worker threads when an entry is first shown.
class TThumbnailModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TThumbnailModel(QObject* parent = nullptr);
  ~TThumbnailModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void SetEntries(std::vector<TThumbnailEntry> entries);
  const std::vector<TThumbnailEntry>& Entries() const { return m_entries; }
  // Starts reading the thumbnail of row if that has not begun.
  void Request(int row) const;
  // Waits until every started read has finished (for tests and shutdown).
  void WaitForReads();

 private:
  void Deliver(quint64 generation, int row, const QImage& image, bool failed, const QString& error);

  std::vector<TThumbnailEntry> m_entries;
  QHash<int, QString> m_errors;  // why the pictures of failed rows could not be read
  quint64 m_generation = 0;
  QThreadPool m_pool;
};

// Reads a picture for the strip: turned upright, an embedded preview when there is one, reduced
// with Lanczos-3 to fit box (never enlarged). Returns a null image when it cannot be read, with
// the reader's message in *error when given.
QImage ReadThumbnail(const QString& fileName, QSize box, QString* error = nullptr);

class TThumbnailFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TThumbnailFrame(QWidget* parent = nullptr);

  // Replaces the entries with the folder's readable pictures (no hidden or system files, no
  // folders), in the order the file system lists them.
  void LoadFolder(const QString& Folder);
  // Selects the entry whose file name equals FileName (ASCII case ignored) without raising
  // the image-select event.
  void SelectFile(const QString& FileName);

  QListView* View;
  TThumbnailModel* Model;

 signals:
  // The user chose entry idx (OnImageSelect).
  void viewImageSelect(int idx);
};
