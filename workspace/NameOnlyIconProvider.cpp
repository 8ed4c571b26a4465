// The folder browser's icon provider.
#include "NameOnlyIconProvider.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

// Every kind maps to one of the style's standard icons, so nothing about the entry itself is read;
// with no application style available an empty icon is returned.
QIcon TNameOnlyIconProvider::icon(IconType type) const
{
  QStyle* style = QApplication::style();
  if (!style) return {};
  switch (type) {
    case Folder:
      return style->standardIcon(QStyle::SP_DirIcon);
    case Drive:
      return style->standardIcon(QStyle::SP_DriveHDIcon);
    case Computer:
      return style->standardIcon(QStyle::SP_ComputerIcon);
    case Trashcan:
      return style->standardIcon(QStyle::SP_TrashIcon);
    case Network:
      return style->standardIcon(QStyle::SP_DriveNetIcon);
    // Desktop, File and any other kind get the plain file icon.
    default:
      return style->standardIcon(QStyle::SP_FileIcon);
  }
}

QIcon TNameOnlyIconProvider::icon(const QFileInfo& info) const
{
  // The entry's kind comes from the model's cached stat, which never blocks.
  return icon(info.isDir() ? Folder : File);
}

QString TNameOnlyIconProvider::type(const QFileInfo& info) const
{
  // Only the suffix is looked at: "photo.jpg" gives "JPG File", "README" gives "File".
  if (info.isDir()) return QStringLiteral("Folder");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
}
