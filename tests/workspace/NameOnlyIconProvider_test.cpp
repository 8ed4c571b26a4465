// The folder browser's icon provider answers from the entry's kind and name, never its content.
#include "NameOnlyIconProvider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

TEST(NameOnlyIconProvider, TypeComesFromTheNameNotTheContent)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // PNG content under a name that says otherwise: a content sniffer calls it a PNG image.
  QFile file(dir.filePath("photo.dat"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  file.close();
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));

  const TNameOnlyIconProvider provider;
  EXPECT_EQ(provider.type(QFileInfo(dir.filePath("photo.dat"))), "DAT File");
  EXPECT_EQ(provider.type(QFileInfo(dir.filePath("sub"))), "Folder");
  EXPECT_FALSE(provider.icon(QFileInfo(dir.filePath("photo.dat"))).isNull());
}

TEST(NameOnlyIconProvider, ASpecialFileNeverBlocks)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath("pipe.jpg");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // Opening a FIFO for reading without a writer would hang the test right here.
  const TNameOnlyIconProvider provider;
  EXPECT_EQ(provider.type(QFileInfo(fifo)), "JPG File");
  EXPECT_FALSE(provider.icon(QFileInfo(fifo)).isNull());
}
