// Thumbnails: read upright whatever the file's row order, reduced but never enlarged.
#include "frThumbnails.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "QtWait.h"
#include "TestUtil.h"

namespace {

// A picture red in its top half and blue in its bottom half, written by Qt as PNG and turned
// into other formats by ImageMagick (BMP stores its rows bottom-up).
std::string TwoHalves(const std::string& ext, int w, int h)
{
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  const std::string png = testutil::TempDir() + "/halves.png";
  img.save(QString::fromStdString(png));
  if (ext == "png") return png;
  const std::string out = testutil::TempDir() + "/halves." + ext;
  const std::string cmd = "convert '" + png + "' '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

}  // namespace

TEST(ReadThumbnail, UprightAndReducedToTheBox)
{
  for (const char* ext : {"png", "bmp", "pcx", "tif", "jpg"}) {
    for (auto [w, h] : {std::pair{40, 20}, {600, 300}, {182, 91}}) {
      const std::string file = TwoHalves(ext, w, h);
      ASSERT_FALSE(file.empty()) << ext;
      const QImage t = ReadThumbnail(QString::fromStdString(file), QSize(122, 90));
      ASSERT_FALSE(t.isNull()) << ext;
      EXPECT_EQ(t.width(), w <= 122 ? w : 122) << ext;  // small pictures keep their size
      const QColor top(t.pixel(t.width() / 2, 1)), bottom(t.pixel(t.width() / 2, t.height() - 2));
      EXPECT_GT(top.red(), 200) << ext << " " << w;
      EXPECT_LT(top.blue(), 60) << ext << " " << w;
      EXPECT_GT(bottom.blue(), 200) << ext << " " << w;
      EXPECT_LT(bottom.red(), 60) << ext << " " << w;
    }
  }
}

// A folder of thousands of pictures with a corrupt one, one deleted before its thumbnail is read,
// and entries that must stay out (hidden, not a picture, a folder named like one).
TEST(ThumbnailFrame, LargeFolderWithBrokenAndVanishingFiles)
{
  QTemporaryDir dir;
  const QString folder = dir.path();
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(folder + "/p0000.png"));
  for (int i = 1; i < 3000; ++i)
    ASSERT_TRUE(QFile::link(folder + "/p0000.png", folder + QString("/p%1.png").arg(i, 4, 10, QChar('0'))));
  for (const char* name : {"/bad.png", "/.hidden.png", "/notes.txt"}) {
    QFile f(folder + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x89PNG\r\n\x1a\n garbage");
  }
  QDir(folder).mkdir("sub.png");

  auto frame = std::make_unique<TThumbnailFrame>();
  frame->resize(1000, 184);
  frame->show();
  frame->LoadFolder(folder);
  const auto& entries = frame->Model->Entries();
  ASSERT_EQ(entries.size(), 3001u);
  auto rowOf = [&](const QString& name) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].Caption == name) return static_cast<int>(i);
    return -1;
  };
  const int badRow = rowOf("bad.png"), goneRow = rowOf("p2999.png");
  ASSERT_GE(badRow, 0);
  ASSERT_EQ(entries[static_cast<size_t>(badRow)].FileName, folder + "/bad.png");
  ASSERT_TRUE(QFile::remove(folder + "/p2999.png"));
  for (int row : {badRow, goneRow}) {
    frame->View->scrollTo(frame->Model->index(row));
    ASSERT_EVENTUALLY(frame->Model->Entries()[static_cast<size_t>(row)].Failed);
    EXPECT_TRUE(frame->Model->Entries()[static_cast<size_t>(row)].Thumbnail.isNull());
  }
  const int goodRow = rowOf("p1500.png");
  frame->View->scrollTo(frame->Model->index(goodRow));
  ASSERT_EVENTUALLY(!frame->Model->Entries()[static_cast<size_t>(goodRow)].Thumbnail.isNull());
  EXPECT_EQ(frame->Model->Entries()[static_cast<size_t>(goodRow)].Thumbnail.size(), QSize(122, 81));

  // Folder changes and the end of the strip while reads are under way.
  frame->View->scrollToBottom();
  QApplication::processEvents();
  frame->LoadFolder(folder + "/sub.png");
  EXPECT_EQ(frame->Model->rowCount(), 0);
  frame->LoadFolder(folder);
  frame->View->scrollTo(frame->Model->index(10));
  QApplication::processEvents();
  frame.reset();
  QTest::qWait(50);  // reads that finish now find no strip to deliver to
}

// The entries shown are read first, in list order, then the others in list order; a second
// visit shows every thumbnail from the shared cache without reading the pictures.
TEST(ThumbnailFrame, ReadsShownEntriesFirstThenTheRestAndCachesThem)
{
  QTemporaryDir dir;
  const QString folder = dir.path();
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(Qt::red);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(img.save(folder + QString("/p%1.png").arg(i, 2, 10, QChar('0'))));

  auto frame = std::make_unique<TThumbnailFrame>();
  frame->resize(700, 184);
  frame->show();
  frame->Model->SetWorkerCount(1);  // one read at a time: deliveries come in the order of reading
  std::vector<int> order;
  QObject::connect(frame->Model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex&) { order.push_back(from.row()); });
  frame->LoadFolder(folder);
  std::vector<std::pair<QString, int>> names;
  for (size_t i = 0; i < frame->Model->Entries().size(); ++i)
    names.emplace_back(frame->Model->Entries()[i].Caption, static_cast<int>(i));
  frame->View->scrollTo(frame->Model->index(20), QAbstractItemView::PositionAtTop);
  ASSERT_EVENTUALLY(frame->Model->AllRead());
  ASSERT_EQ(order.size(), 40u);

  const QRect area = frame->View->viewport()->rect();
  const int first = frame->View->indexAt(QPoint(1, area.center().y())).row();
  const int last = frame->View->indexAt(QPoint(area.right() - 1, area.center().y())).row();
  ASSERT_GE(first, 15);
  ASSERT_GT(last, first);
  std::vector<int> expected;
  for (int r = first; r <= last; ++r) expected.push_back(r);
  for (int r = 0; r < 40; ++r)
    if (r < first || r > last) expected.push_back(r);
  EXPECT_EQ(order, expected);

  // Every picture left its thumbnail in the cache; the second visit reads only those.
  const QString normal = TThumbnailCache::DefaultRoot() + "/normal";
  for (const auto& [name, row] : names) {
    const QString entry = normal + "/" + TThumbnailCache::FileNameOf(TThumbnailCache::FileUri(folder + "/" + name));
    ASSERT_TRUE(QFile::exists(entry)) << name.toStdString();
    QImage marked(128, 85, QImage::Format_RGB32);
    marked.fill(Qt::green);
    QImage old(entry);
    for (const QString& key : old.textKeys()) marked.setText(key, old.text(key));
    ASSERT_TRUE(marked.save(entry, "png"));
  }
  frame->LoadFolder(folder);
  ASSERT_EVENTUALLY(frame->Model->AllRead());
  for (const auto& e : frame->Model->Entries()) {
    ASSERT_FALSE(e.Thumbnail.isNull());
    EXPECT_EQ(QColor(e.Thumbnail.pixel(60, 40)).green(), 255) << e.Caption.toStdString();
  }
}
