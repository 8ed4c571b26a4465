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
#include <set>
#include <vector>

#include "Codec.h"
#include "ThumbnailCache.h"

// One entry of the strip: full file name, caption and, once read, the reduced picture.
struct TThumbnailEntry {
  QString FileName;
  QString Caption;
  QImage Thumbnail;
  bool Requested = false;
  bool Failed = false;
};

// The entries. Thumbnails are read on worker threads, the visible entries first, in list order,
// then the others in list order; the interface thread only places the finished images.
class TThumbnailModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TThumbnailModel(QObject* parent = nullptr);
  ~TThumbnailModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void SetEntries(std::vector<TThumbnailEntry> entries);
  const std::vector<TThumbnailEntry>& Entries() const { return m_entries; }
  // Asks for the thumbnail of a row that is being shown, ahead of the rows not shown.
  void Request(int row) const;
  // The rows the view shows now (first > last when unknown); they are read first.
  void SetVisibleRows(int first, int last);
  // The picture window in logical pixels and the screen's device pixel ratio.
  void SetBox(QSize box, qreal devicePixelRatio);
  // The shared thumbnail cache the reads look in and fill; none when null.
  void SetCache(std::shared_ptr<const TThumbnailCache> cache);
  // How many pictures are read at once (2 at first).
  void SetWorkerCount(int count) { m_pool.setMaxThreadCount(count); }
  // Waits until every started read has finished (for tests and shutdown).
  void WaitForReads();
  // Whether every entry has its thumbnail or its failure.
  bool AllRead() const { return m_done == m_entries.size(); }

 signals:
  // Every entry of the current folder has been read.
  void allRead();

 private:
  void Pump();
  int NextRow();
  void Deliver(quint64 generation, int row, const QImage& image, bool failed, const QString& error);

  std::vector<TThumbnailEntry> m_entries;
  QHash<int, QString> m_errors;  // why the pictures of failed rows could not be read
  quint64 m_generation = 0;
  QThreadPool m_pool;
  int m_inFlight = 0;
  size_t m_done = 0;
  size_t m_cursor = 0;  // rows before it have all been started
  int m_visibleFirst = 0, m_visibleLast = -1;
  std::set<int> m_wanted;
  QSize m_box;
  qreal m_dpr = 1;
  std::shared_ptr<const TThumbnailCache> m_cache;
};

// Reads a picture for the strip: turned upright, an embedded preview when there is one, reduced
// with Lanczos-3 to fit box (never enlarged). Returns a null image when it cannot be read, with
// the reader's message in *error when given. With fullSize, also gives the picture's size as stored.
QImage ReadThumbnail(const QString& fileName, QSize box, TIEPictureSize* fullSize = nullptr, QString* error = nullptr);

// ReadThumbnail through the shared cache: a valid cached thumbnail (of any program) when there
// is one, otherwise the picture is read and its thumbnail stored (a failure entry when it cannot
// be read). box is in logical pixels; the image has devicePixelRatio and fits box × that ratio.
// Without a cache, or for a file inside the cache, it is ReadThumbnail.
QImage ReadCachedThumbnail(const QString& fileName, QSize box, qreal devicePixelRatio, const TThumbnailCache* cache,
                           QString* error = nullptr);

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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the model which entries the view shows, once the view has settled.
  void UpdateVisibleRows();
  void TellVisibleRows();
  bool m_visibleUpdatePending = false;
};
