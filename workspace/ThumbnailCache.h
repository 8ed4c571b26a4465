// The freedesktop thumbnail cache that desktop programs share: finding a valid thumbnail of a
// file, storing the ones we make and remembering the files we could not read.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>

// The cache's sizes: the longest side of the thumbnails in each folder.
enum class TThumbSize : int { Normal = 128, Large = 256, XLarge = 512 };

// The folder name of a size: "normal", "large" or "x-large".
QString ThumbSizeFolder(TThumbSize size);
// The smallest cache size whose thumbnails cover a box of that many device pixels: normal up
// to 128, large up to 256, x-large above.
TThumbSize ThumbSizeForBox(QSize deviceBox);

// What the cache keys and validates a thumbnail by.
struct TThumbSource {
  QString Path;       // absolute path
  QString Uri;        // its file URI
  int64_t MTime = 0;  // modification time, whole seconds
  int64_t Size = 0;   // bytes
};

class TThumbnailCache {
 public:
  // The cache in root (the folder that holds normal/, large/...); DefaultRoot() when empty.
  explicit TThumbnailCache(const QString& root = {});

  // $XDG_CACHE_HOME/thumbnails, or $HOME/.cache/thumbnails when that is unset or empty.
  static QString DefaultRoot();
  // The URI the cache keys a local file by: "file://" and the absolute path, each byte other
  // than ASCII letters, digits and !$&'()*+,-./:=@_~ written as %XX (upper-case hex).
  static QString FileUri(const QString& absolutePath);
  // The file name of a URI's thumbnail in every folder: the MD5 of the URI in lower-case hex
  // and ".png".
  static QString FileNameOf(const QString& uri);
  // The failure folder of this program: fail/iris-mender-<version>.
  static QString FailFolderName();

  const QString& Root() const { return m_root; }
  // Describes path for the cache; false when the file cannot be examined.
  static bool Examine(const QString& path, TThumbSource& source);
  // Whether path lies inside the cache, whose files never get thumbnails.
  bool Holds(const QString& path) const;

  // A valid thumbnail of source (its Thumb::MTime, and Thumb::Size when present, match the
  // file) from the folder of size or of a larger one, made by any program; null when there is
  // none.
  QImage Find(const TThumbSource& source, TThumbSize size) const;
  // Whether this program's failure entry for the unchanged file exists.
  bool HasFailed(const TThumbSource& source) const;
  // Writes thumb (already no larger than size) as source's thumbnail, with the picture's full
  // size imageSize: a PNG written to a temporary name and renamed, mode 0600, in folders of mode
  // 0700. False when the cache cannot be written; the cache is then as it was.
  bool Store(const TThumbSource& source, const QImage& thumb, TThumbSize size, QSize imageSize) const;
  // Writes this program's failure entry for source (an empty PNG with the required keys).
  bool StoreFailure(const TThumbSource& source) const;

 private:
  bool WriteEntry(const QString& folder, const TThumbSource& source, const QImage& image, QSize imageSize) const;

  QString m_root;
};
