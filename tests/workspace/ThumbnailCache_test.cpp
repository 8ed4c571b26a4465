// The shared thumbnail cache: keys, validity, entries other programs can read and entries they
// made, failures, and the strip and dialogs reading through it.
#include "ThumbnailCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

#include "TestUtil.h"
#include "frThumbnails.h"

namespace {

// A path and the file URI it must turn into.
struct UriCase {
  const char* path;
  const char* uri;
};

class FileUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(FileUriTest, EscapesLikeTheDesktop)
{
  EXPECT_EQ(TThumbnailCache::FileUri(QString::fromUtf8(GetParam().path)).toStdString(), GetParam().uri);
}

// The cases cover a plain path, a space escaped as %20, non-ASCII UTF-8 bytes escaped one byte at
// a time in upper-case hex, reserved and unsafe characters escaped, and the punctuation that must
// stay as it is.
INSTANTIATE_TEST_SUITE_P(Paths, FileUriTest,
                         testing::Values(UriCase{"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
                                         UriCase{"/tmp/two words.jpg", "file:///tmp/two%20words.jpg"},
                                         UriCase{"/tmp/\xc3\xa9t\xc3\xa9.jpg", "file:///tmp/%C3%A9t%C3%A9.jpg"},
                                         UriCase{"/a;b#c?d%e[f]{g}<h>^|\"`.jpg",
                                                 "file:///a%3Bb%23c%3Fd%25e%5Bf%5D%7Bg%7D%3Ch%3E%5E%7C%22%60.jpg"},
                                         UriCase{"/keep!$&'()*+,-.:=@_~.jpg", "file:///keep!$&'()*+,-.:=@_~.jpg"}));

TEST(ThumbnailCache, FileNameIsTheMd5OfTheUri)
{
  // The example of the freedesktop standard.
  EXPECT_EQ(TThumbnailCache::FileNameOf("file:///home/jens/photos/me.png").toStdString(),
            "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

// The cases mark the borders. Both sides within 128 stay Normal. A 176 square or 244 × 180 needs
// Large, and 400 × 300 needs XLarge.
TEST(ThumbnailCache, SizeFollowsTheBoxInDevicePixels)
{
  EXPECT_EQ(ThumbSizeForBox({122, 90}), TThumbSize::Normal);
  EXPECT_EQ(ThumbSizeForBox({128, 128}), TThumbSize::Normal);
  EXPECT_EQ(ThumbSizeForBox({244, 180}), TThumbSize::Large);  // the strip on a screen of ratio 2
  EXPECT_EQ(ThumbSizeForBox({176, 176}), TThumbSize::Large);
  EXPECT_EQ(ThumbSizeForBox({400, 300}), TThumbSize::XLarge);
}

TEST(ThumbnailCache, DefaultRootFollowsXdgCacheHome)
{
  // The old value is put back at the end so later tests calling DefaultRoot see the real cache
  // home. A failing EXPECT does not return early, so the restore still runs.
  const QByteArray old = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", "/somewhere/cache");
  EXPECT_EQ(TThumbnailCache::DefaultRoot().toStdString(), "/somewhere/cache/thumbnails");
  // An empty XDG_CACHE_HOME counts as unset and falls back to the home folder's .cache.
  qputenv("XDG_CACHE_HOME", "");
  EXPECT_EQ(TThumbnailCache::DefaultRoot(), QDir::homePath() + "/.cache/thumbnails");
  qputenv("XDG_CACHE_HOME", old);
}

// The chunks of a PNG file: type and, for tEXt, key and value.
struct PngChunks {
  std::vector<std::string> types;
  std::map<std::string, std::string> text;
};

// Walks the chunks after the 8-byte PNG signature. Each chunk is a 4-byte big-endian length n, a
// 4-byte type, n data bytes and a 4-byte CRC, so the next chunk starts 12 + n bytes on. A file
// that cannot be opened gives empty lists.
PngChunks ReadChunks(const QString& path)
{
  QFile f(path);
  PngChunks out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QByteArray d = f.readAll();
  // The loop stops once fewer than 12 bytes remain, so a truncated chunk header is not read.
  for (qsizetype i = 8; i + 12 <= d.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(d.constData() + i);
    const uint32_t n = (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    const std::string type(d.constData() + i + 4, 4);
    out.types.push_back(type);
    if (type == "tEXt") {
      const QByteArray body = d.mid(i + 8, n);
      const qsizetype nul = body.indexOf('\0');
      // A tEXt body is key, NUL, value. For example "Thumb::MTime", NUL, "1000000000" gives the
      // key "Thumb::MTime" with the value "1000000000". A repeated key keeps the later value.
      out.text[body.left(nul).toStdString()] = body.mid(nul + 1).toStdString();
    }
    i += 12 + n;
  }
  return out;
}

// Sets both access and modification time. The ASSERT inside this void helper ends only the helper,
// not the calling test.
void SetMTime(const QString& path, time_t t)
{
  const utimbuf times{t, t};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Returns only the permission bits. If stat fails, the zeroed struct makes the result 0.
int ModeOf(const QString& path)
{
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

// Each test gets a fresh temporary folder with a photos folder. The cache root under
// cache/thumbnails is not created here, so the tests see the cache create it with its own modes.
class ThumbnailCacheFiles : public testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.path() + "/cache/thumbnails";
    m_photos = m_dir.path() + "/photos";
    ASSERT_TRUE(QDir().mkpath(m_photos));
  }
  // A 600 × 400 picture, red above and blue below.
  QString Photo(const QString& name)
  {
    // At 600 × 400, a thumbnail 128 wide is 128 × 85 (400 × 128 / 600 = 85.3), and one 122 wide is
    // 122 × 81.
    QImage img(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 600; ++x) img.setPixel(x, y, y < 200 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QString path = m_photos + "/" + name;
    EXPECT_TRUE(img.save(path));
    return path;
  }
  // The path where the cache should keep the entry for file in the size folder named folder
  // ("normal", "large").
  QString EntryOf(const QString& folder, const QString& file) const
  {
    return m_root + "/" + folder + "/" + TThumbnailCache::FileNameOf(TThumbnailCache::FileUri(file));
  }

  QTemporaryDir m_dir;
  QString m_root, m_photos;
};

TEST_F(ThumbnailCacheFiles, MadeThumbnailIsStoredByTheRulesAndReadByOthers)
{
  const QString photo = Photo("holiday photo.png");
  const TThumbnailCache cache(m_root);
  const QImage shown = ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache);
  // The 600 × 400 photo reduced to the 122 × 90 box is width-bound: 400 × 122 / 600 = 81.3, so 81.
  ASSERT_EQ(shown.size(), QSize(122, 81));

  const QString entry = EntryOf("normal", photo);
  ASSERT_TRUE(QFile::exists(entry));
  // The entry is readable by the owner only, and the root and size folder are 0700.
  EXPECT_EQ(ModeOf(entry), 0600);
  EXPECT_EQ(ModeOf(m_root), 0700);
  EXPECT_EQ(ModeOf(m_root + "/normal"), 0700);
  EXPECT_EQ(QDir(m_root + "/normal").entryList(QDir::Files).size(), 1);  // no temporary file left

  // The keys as plain tEXt chunks before the pixels.
  const PngChunks chunks = ReadChunks(entry);
  // types[0] is the header chunk, so tEXt at index 1 means the keys come before the image data.
  ASSERT_GE(chunks.types.size(), 3u);
  EXPECT_EQ(chunks.types[1], "tEXt");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &st), 0);
  EXPECT_EQ(chunks.text.at("Thumb::URI"), "file://" + m_photos.toStdString() + "/holiday%20photo.png");
  // Thumb::MTime holds whole seconds of the photo's modification time, and Thumb::Size its byte
  // count.
  EXPECT_EQ(chunks.text.at("Thumb::MTime"), std::to_string(st.st_mtim.tv_sec));
  EXPECT_EQ(chunks.text.at("Thumb::Size"), std::to_string(st.st_size));
  EXPECT_EQ(chunks.text.at("Thumb::Image::Width"), "600");
  EXPECT_EQ(chunks.text.at("Thumb::Image::Height"), "400");
  // rfind at position 0 is a prefix test on the Software value.
  EXPECT_EQ(chunks.text.at("Software").rfind("Iris Mender ", 0), 0u);

  // An independent decoder sees a 128 × 85 picture, red above and blue below.
  // Debian's Python, which has Pillow, before any other on the path.
  QProcess py;
  // Pillow decodes the stored entry and prints its size and two pixels, one near the top and one
  // near the bottom. The entry is stored at the Normal size of 128 × 85, while the image returned
  // for display is 122 × 81.
  py.start(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
           {"-c",
            "import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
            "print(im.size[0], im.size[1], *im.getpixel((64, 5)), *im.getpixel((64, 80)))",
            entry});
  // Times out after 30 seconds. If python3 cannot start, the assertion or the empty output fails
  // the test.
  ASSERT_TRUE(py.waitForFinished(30000));
  EXPECT_EQ(QString(py.readAllStandardOutput()).trimmed().toStdString(), "128 85 255 0 0 0 0 255");
}

TEST_F(ThumbnailCacheFiles, EntryIsValidOnlyForTheUnchangedFile)
{
  const QString photo = Photo("a.png");
  const TThumbnailCache cache(m_root);
  TThumbSource source;
  ASSERT_TRUE(TThumbnailCache::Examine(photo, source));
  QImage thumb(128, 85, QImage::Format_RGB32);
  thumb.fill(Qt::green);
  // A plain green 128 × 85 picture is stored with the photo's real 600 × 400 dimensions as the
  // image keys.
  ASSERT_TRUE(cache.Store(source, thumb, TThumbSize::Normal, {600, 400}));
  EXPECT_FALSE(cache.Find(source, TThumbSize::Normal).isNull());
  // A larger folder serves a smaller size, never the other way round.
  EXPECT_TRUE(cache.Find(source, TThumbSize::Large).isNull());

  // A change of one second in MTime, or of one byte in Size, is enough to make the entry invalid.
  TThumbSource touched = source;
  touched.MTime += 1;
  EXPECT_TRUE(cache.Find(touched, TThumbSize::Normal).isNull());
  TThumbSource grown = source;
  grown.Size += 1;
  EXPECT_TRUE(cache.Find(grown, TThumbSize::Normal).isNull());

  // A thumbnail larger than its folder's size is refused.
  EXPECT_FALSE(cache.Store(source, QImage(200, 100, QImage::Format_RGB32), TThumbSize::Normal, {600, 400}));
  // Files inside the cache get no thumbnails.
  TThumbSource inside = source;
  // A path under the cache's own normal folder.
  inside.Path = m_root + "/normal/x.png";
  EXPECT_FALSE(cache.Store(inside, thumb, TThumbSize::Normal, {600, 400}));
}

TEST_F(ThumbnailCacheFiles, ChangedFileGetsANewThumbnail)
{
  const QString photo = Photo("b.png");
  const TThumbnailCache cache(m_root);
  // Fixed modification times make the stored MTime predictable. The entry's name depends only on
  // the URI, so after the change the same file is rewritten with the new time.
  SetMTime(photo, 1000000000);
  ASSERT_FALSE(ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache).isNull());
  const QString entry = EntryOf("normal", photo);
  EXPECT_EQ(ReadChunks(entry).text.at("Thumb::MTime"), "1000000000");
  SetMTime(photo, 1000000100);
  ASSERT_FALSE(ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache).isNull());
  EXPECT_EQ(ReadChunks(entry).text.at("Thumb::MTime"), "1000000100");
}

// A thumbnail another program left in the cache (its keys after the pixels, with its own
// Software) is shown as it is: the photo itself, which would not even decode, is never read.
TEST_F(ThumbnailCacheFiles, ThumbnailOfAnotherProgramIsUsedAsItIs)
{
  const QString photo = m_photos + "/photo.jpg";
  {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 5000 'x' bytes are not a JPEG, so any attempt to read the photo itself would fail.
    f.write(QByteArray(5000, 'x'));  // the size the entry states
  }
  // This time matches the entry's keys, together with the 5000-byte size, so the entry is valid
  // for this file.
  SetMTime(photo, 1234567890);
  ASSERT_TRUE(QDir().mkpath(m_root + "/normal"));
  const QString entry = EntryOf("normal", photo);
  ASSERT_TRUE(QFile::copy(QString::fromStdString(testutil::TestData("thumbnails/other-program-128x96.png")), entry));
  // The entry's bytes are kept to check afterwards that the cache did not rewrite it.
  const QByteArray before = [&] {
    QFile f(entry);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();

  const TThumbnailCache cache(m_root);
  const QImage shown = ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache);
  // Height-bound: 128 × 90 / 96 = 120.
  ASSERT_EQ(shown.size(), QSize(120, 90));  // 128 × 96 reduced to the window's height
  const QColor green(shown.pixel(100, 80));
  // The tolerance of 2 allows for filtering during the reduction.
  EXPECT_NEAR(green.red(), 0x30, 2);
  EXPECT_NEAR(green.green(), 0xa0, 2);
  EXPECT_NEAR(green.blue(), 0x40, 2);
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  // No failure entry appears even though the photo would not decode.
  EXPECT_FALSE(QDir(m_root + "/fail").exists());
}

TEST_F(ThumbnailCacheFiles, UnreadableFileGetsAFailureEntryOnce)
{
  const QString photo = m_photos + "/broken.png";
  {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A PNG signature followed by garbage: the file looks like a PNG but cannot be decoded.
    f.write("\x89PNG\r\n\x1a\n garbage");
  }
  SetMTime(photo, 1100000000);
  const TThumbnailCache cache(m_root);
  EXPECT_TRUE(ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache).isNull());
  // The failure entry sits in a folder of this program under fail and uses the same MD5 file name
  // as a thumbnail.
  const QString fail = m_root + "/" + TThumbnailCache::FailFolderName() + "/" +
                       TThumbnailCache::FileNameOf(TThumbnailCache::FileUri(photo));
  ASSERT_TRUE(QFile::exists(fail));
  EXPECT_TRUE(TThumbnailCache::FailFolderName().startsWith("fail/iris-mender-"));
  EXPECT_EQ(ModeOf(fail), 0600);
  const PngChunks chunks = ReadChunks(fail);
  // The failure entry records the time and URI, so it holds only for that version of the file.
  EXPECT_EQ(chunks.text.at("Thumb::MTime"), "1100000000");
  EXPECT_EQ(chunks.text.at("Thumb::URI"), TThumbnailCache::FileUri(photo).toStdString());

  // Repaired behind the cache's back but with the same time: the failure stands.
  QImage good(300, 200, QImage::Format_RGB32);
  good.fill(Qt::red);
  ASSERT_TRUE(good.save(photo, "png"));
  SetMTime(photo, 1100000000);
  // The saved picture changed the file's size, yet with the same time the failure still stands. A
  // size change alone does not bring a new try.
  EXPECT_TRUE(ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache).isNull());
  // A newer file is tried again.
  SetMTime(photo, 1100000500);
  EXPECT_FALSE(ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache).isNull());
}

TEST_F(ThumbnailCacheFiles, UnwritableCacheStillShowsTheThumbnail)
{
  const QString photo = Photo("c.png");
  // A file where the cache folder should be.
  QFile blocker(m_dir.path() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const TThumbnailCache cache(m_dir.path() + "/blocked/thumbnails");
  // The thumbnail is still made and returned at its box size.
  EXPECT_EQ(ReadCachedThumbnail(photo, QSize(122, 90), 1, &cache).size(), QSize(122, 81));
}

// At ratio 2 the 122 × 90 box is 244 × 180 device pixels, so Large. 400 × 244 / 600 = 162.7 gives
// 244 × 162. The ratio 2 lets it draw at 122 × 81 logical pixels.
TEST_F(ThumbnailCacheFiles, HighDensityScreensUseTheLargeFolder)
{
  const QString photo = Photo("d.png");
  const TThumbnailCache cache(m_root);
  const QImage shown = ReadCachedThumbnail(photo, QSize(122, 90), 2, &cache);
  EXPECT_EQ(shown.size(), QSize(244, 162));
  EXPECT_EQ(shown.devicePixelRatio(), 2);
  EXPECT_TRUE(QFile::exists(EntryOf("large", photo)));
  EXPECT_FALSE(QFile::exists(EntryOf("normal", photo)));
}

}  // namespace
