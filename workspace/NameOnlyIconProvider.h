// Icons and type names for the folder browser's models, decided by the entry's kind and name
// alone: the platform's provider sniffs file contents, which on the interface thread can block
// for good (a FIFO, a device, /proc/kmsg).
#pragma once

#include <QAbstractFileIconProvider>

class TNameOnlyIconProvider : public QAbstractFileIconProvider {
 public:
  // The folder or file icon of the desktop theme; never opens the entry.
  QIcon icon(IconType type) const override;
  QIcon icon(const QFileInfo& info) const override;
  // "Folder", or the upper-case extension and " File" ("File" without one); never opens it.
  QString type(const QFileInfo& info) const override;
};
