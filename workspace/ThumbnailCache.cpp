// The freedesktop thumbnail cache: keys, validation, atomic PNG entries.
#include "ThumbnailCache.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef IRIS_VERSION
#define IRIS_VERSION "0"
#endif

namespace {

// Smallest first. Find and ThumbSizeForBox rely on this order to pick the smallest size that is
// large enough.
constexpr TThumbSize kSizes[] = {TThumbSize::Normal, TThumbSize::Large, TThumbSize::XLarge};

// Creates dir and its missing parents with mode 0700; true when it exists as a folder.
bool MakePrivateFolders(const QByteArray& dir)
{
  struct stat st {};
  // An existing path counts only when it is a folder; a file of that name makes the call fail.
  if (::stat(dir.constData(), &st) == 0) return S_ISDIR(st.st_mode);
  const qsizetype slash = dir.lastIndexOf('/');
  // Parents are made first, recursively; slash > 0 stops before the root.
  if (slash > 0 && !MakePrivateFolders(dir.left(slash))) return false;
  // EEXIST covers another process making the same folder between the stat and the mkdir.
  return ::mkdir(dir.constData(), 0700) == 0 || errno == EEXIST;
}

bool ParseInt(const QString& text, int64_t& out)
{
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (ok) {
    out = v;
    return true;
  }
  // Some programs write the time with a fraction of a second.
  const double d = text.trimmed().toDouble(&ok);
  if (!ok) return false;
  // The cast drops the fraction, so "12.75" reads as 12.
  out = static_cast<int64_t>(d);
  return true;
}

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  // Frees whatever was made, in any state WritePng leaves it, including after a libpng error.
  ~PngWriteState()
  {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

// The libpng calls: libpng leaves by longjmp, so nothing here has a destructor.
bool WritePngWithLibpng(PngWriteState& s, const QImage& image, bool alpha, png_text* text, int textCount)
{
  // libpng jumps back here on an error, and setjmp then returns nonzero. The caller's
  // PngWriteState frees the structures and the file.
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_text(s.png, s.info, text, textCount);
  png_write_info(s.png, s.info);
  // Rows go out as stored, because the conversion to RGB888 or RGBA8888 gives the byte order of
  // the PNG colour type.
  for (int y = 0; y < image.height(); ++y) png_write_row(s.png, const_cast<png_bytep>(image.constScanLine(y)));
  png_write_end(s.png, s.info);
  return true;
}

// Writes image as an 8-bit RGB (or RGBA when it has alpha) PNG to fd, which it closes, with the
// text keys as uncompressed tEXt chunks before the pixels.
bool WritePng(int fd, const QImage& source, const std::vector<std::pair<QByteArray, QByteArray>>& keys)
{
  const bool alpha = source.hasAlphaChannel();
  const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  // The text entries point into the byte arrays of keys, which outlive the write.
  std::vector<png_text> text(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    text[i] = {};
    text[i].compression = PNG_TEXT_COMPRESSION_NONE;
    text[i].key = const_cast<char*>(keys[i].first.constData());
    text[i].text = const_cast<char*>(keys[i].second.constData());
    text[i].text_length = static_cast<size_t>(keys[i].second.size());
  }
  PngWriteState s;
  s.file = ::fdopen(fd, "wb");
  // Once fdopen succeeds, the FILE owns fd and closes it; only on failure must fd be closed here.
  if (!s.file) {
    ::close(fd);
    return false;
  }
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s.png) return false;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return false;
  if (!WritePngWithLibpng(s, image, alpha, text.data(), static_cast<int>(text.size()))) return false;
  // The structures are freed and the file taken out of s before closing, so the destructor does
  // neither twice and the close result can be checked.
  png_destroy_write_struct(&s.png, &s.info);
  s.png = nullptr;
  FILE* f = s.file;
  s.file = nullptr;
  const bool flushed = std::fflush(f) == 0;
  // A failure to flush or to close counts as a failed write, so a cut-short entry is never renamed
  // into place.
  return std::fclose(f) == 0 && flushed;
}

}  // namespace

QString ThumbSizeFolder(TThumbSize size)
{
  switch (size) {
    case TThumbSize::Normal:
      return QStringLiteral("normal");
    case TThumbSize::Large:
      return QStringLiteral("large");
    case TThumbSize::XLarge:
      return QStringLiteral("x-large");
  }
  // Reached only for a value outside the enumeration.
  return QStringLiteral("normal");
}

TThumbSize ThumbSizeForBox(QSize deviceBox)
{
  // The larger side decides. A box of 300 by 200 device pixels gets the first size whose value is
  // at least 300, and a box larger than every size gets XLarge.
  const int side = std::max(deviceBox.width(), deviceBox.height());
  for (TThumbSize s : kSizes)
    if (side <= static_cast<int>(s)) return s;
  return TThumbSize::XLarge;
}

// Trailing slashes are trimmed, keeping a lone "/", so paths built as root + '/' + ... have a
// single separator.
TThumbnailCache::TThumbnailCache(const QString& root) : m_root(root.isEmpty() ? DefaultRoot() : root)
{
  while (m_root.size() > 1 && m_root.endsWith('/')) m_root.chop(1);
}

QString TThumbnailCache::DefaultRoot()
{
  // XDG_CACHE_HOME when set, else ~/.cache, with "thumbnails" below it.
  const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
  if (!xdg.isEmpty()) return QFile::decodeName(xdg) + "/thumbnails";
  return QDir::homePath() + "/.cache/thumbnails";
}

QString TThumbnailCache::FileUri(const QString& absolutePath)
{
  static const char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = QFile::encodeName(absolutePath);
  QByteArray out("file://");
  out.reserve(out.size() + bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters, digits and the listed punctuation are kept. '/' is among them, so the path keeps
    // its shape. c != 0 is needed because strchr would match the terminating null.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       (c != 0 && std::strchr("!$&'()*+,-./:=@_~", c) != nullptr);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Every other byte, including each byte of a multi-byte character, becomes '%' and two
      // upper-case hex digits: a space gives %20.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return QString::fromLatin1(out);
}

QString TThumbnailCache::FileNameOf(const QString& uri)
{
  // The entry name is the MD5 of the URI as 32 lower-case hex digits plus ".png", the same in
  // every size folder.
  return QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex()) + ".png";
}

QString TThumbnailCache::FailFolderName()
{
  return QStringLiteral("fail/iris-mender-" IRIS_VERSION);
}

bool TThumbnailCache::Examine(const QString& path, TThumbSource& source)
{
  // Relative parts and ".." are resolved first, so one file always gives one URI and one key.
  const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  struct stat st {};
  if (::stat(QFile::encodeName(abs).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  source.Path = abs;
  source.Uri = FileUri(abs);
  // Only whole seconds are kept; the MTime key holds the same and is compared with this.
  source.MTime = static_cast<int64_t>(st.st_mtim.tv_sec);
  source.Size = static_cast<int64_t>(st.st_size);
  return true;
}

bool TThumbnailCache::Holds(const QString& path) const
{
  const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The added '/' keeps a sibling folder whose name merely starts with the root from counting as
  // inside the cache.
  return abs.startsWith(m_root + '/');
}

namespace {

// Reads a cache entry and checks it against the file; null when it is missing or stale.
QImage ReadValid(const QString& entry, const TThumbSource& source)
{
  QImageReader reader(entry, "png");
  if (!reader.canRead()) return {};
  // The keys usually come before the pixels: a stale entry is then refused undecoded.
  QString mtime = reader.text("Thumb::MTime");
  QString size = reader.text("Thumb::Size");
  QImage image;
  // Keys stored after the pixels are read only from the decoded image.
  if (mtime.isEmpty()) {
    if (!reader.read(&image)) return {};
    mtime = image.text("Thumb::MTime");
    size = image.text("Thumb::Size");
  }
  int64_t t = 0, n = 0;
  if (!ParseInt(mtime, t) || t != source.MTime) return {};
  // The Size key may be missing; when present, it must parse and match.
  if (!size.isEmpty() && (!ParseInt(size, n) || n != source.Size)) return {};
  // The image is decoded here only when the keys were read without decoding.
  if (image.isNull() && !reader.read(&image)) return {};
  return image;
}

}  // namespace

QImage TThumbnailCache::Find(const TThumbSource& source, TThumbSize size) const
{
  const QString name = FileNameOf(source.Uri);
  for (TThumbSize s : kSizes) {
    // Only sizes at least as large as the one asked for are tried, smallest first. The first valid
    // entry wins, so a stale entry falls through to larger ones.
    if (static_cast<int>(s) < static_cast<int>(size)) continue;
    const QString entry = m_root + '/' + ThumbSizeFolder(s) + '/' + name;
    if (!QFileInfo::exists(entry)) continue;
    QImage image = ReadValid(entry, source);
    if (!image.isNull()) return image;
  }
  return {};
}

bool TThumbnailCache::HasFailed(const TThumbSource& source) const
{
  const QString entry = m_root + '/' + FailFolderName() + '/' + FileNameOf(source.Uri);
  if (!QFileInfo::exists(entry)) return false;
  QImageReader reader(entry, "png");
  QImage image;
  QString mtime = reader.text("Thumb::MTime");
  // A failure mark counts only for the same modification time, so a changed file is tried again.
  if (mtime.isEmpty() && reader.read(&image)) mtime = image.text("Thumb::MTime");
  int64_t t = 0;
  return ParseInt(mtime, t) && t == source.MTime;
}

bool TThumbnailCache::Store(const TThumbSource& source, const QImage& thumb, TThumbSize size, QSize imageSize) const
{
  // A thumbnail larger than its size allows is refused, and so is any file inside the cache, so
  // thumbnails of cache entries are never stored.
  if (thumb.isNull() || std::max(thumb.width(), thumb.height()) > static_cast<int>(size) || Holds(source.Path))
    return false;
  return WriteEntry(m_root + '/' + ThumbSizeFolder(size), source, thumb, imageSize);
}

bool TThumbnailCache::StoreFailure(const TThumbSource& source) const
{
  if (Holds(source.Path)) return false;
  // A failure entry is a 1 by 1 transparent picture carrying only the keys, with no image size.
  QImage empty(1, 1, QImage::Format_ARGB32);
  empty.fill(Qt::transparent);
  return WriteEntry(m_root + '/' + FailFolderName(), source, empty, {});
}

bool TThumbnailCache::WriteEntry(const QString& folder, const TThumbSource& source, const QImage& image,
                                 QSize imageSize) const
{
  const QByteArray dir = QFile::encodeName(folder);
  if (!MakePrivateFolders(dir)) return false;
  const QByteArray target = dir + '/' + QFile::encodeName(FileNameOf(source.Uri));
  // Another program may read or write the same entry: it only ever sees a whole file.
  QByteArray temp = target + ".iris-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  std::vector<std::pair<QByteArray, QByteArray>> keys = {
      {"Thumb::URI", source.Uri.toLatin1()},
      {"Thumb::MTime", QByteArray::number(static_cast<qlonglong>(source.MTime))},
      {"Thumb::Size", QByteArray::number(static_cast<qlonglong>(source.Size))},
      {"Software", "Iris Mender " IRIS_VERSION},
  };
  // The original's dimensions are written only when known and non-empty.
  if (imageSize.isValid() && !imageSize.isEmpty()) {
    keys.emplace_back("Thumb::Image::Width", QByteArray::number(imageSize.width()));
    keys.emplace_back("Thumb::Image::Height", QByteArray::number(imageSize.height()));
  }
  if (!WritePng(fd, image, keys) || ::rename(temp.constData(), target.constData()) != 0) {
    ::unlink(temp.constData());
    return false;
  }
  return true;
}
