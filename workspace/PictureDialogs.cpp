// The picture dialogs.
#include "PictureDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <memory>

#include "DialogFilters.h"
#include "ImageFiles.h"
#include "Msg.h"
#include "ThumbnailCache.h"
#include "frThumbnails.h"

namespace {

// A preview of the file under the cursor, to the right of the dialog's file list.
void AddPreview(QFileDialog& dialog)
{
  // The grid exists only in Qt's own non-native dialog layout; with any other layout the dialog
  // gets no preview.
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (!grid) return;
  auto* preview = new QLabel(&dialog);
  preview->setObjectName("Preview");
  preview->setFixedSize(180, 180);
  preview->setAlignment(Qt::AlignCenter);
  preview->setFrameShape(QFrame::StyledPanel);
  // The label takes a new column to the right of the existing ones and spans every row but the
  // last, so the bottom row stays as it was.
  grid->addWidget(preview, 1, grid->columnCount(), grid->rowCount() - 1, 1);
  // The preview is read on a worker thread through the shared thumbnail cache; only the newest
  // request's picture is shown.
  auto cache = std::make_shared<const TThumbnailCache>();
  // A ticket counter shared by the handler and its jobs. Each change of file takes the next
  // number, and a finished job shows its picture only while its number is still the newest, so a
  // slow read of an earlier file never replaces a later one.
  auto latest = std::make_shared<int>(0);
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview, cache, latest](const QString& path) {
    const int ticket = ++*latest;
    // Clearing at once means a folder or an unreadable file leaves the pane blank rather than
    // showing the previous file.
    preview->setPixmap(QPixmap());
    if (!QFileInfo(path).isFile()) return;
    const qreal dpr = preview->devicePixelRatioF();
    // The label may be destroyed, for instance when the dialog closes, before the read ends; the
    // QPointer is then null and the result is dropped.
    QPointer<QLabel> guard(preview);
    QThreadPool::globalInstance()->start([guard, path, dpr, cache, latest, ticket] {
      // 176 fits inside the 180-pixel framed label, and dpr lets the cache pick a picture sharp at
      // the screen's density. The shared pointer keeps the cache alive while jobs still run after
      // the dialog is gone.
      const QImage img = ReadCachedThumbnail(path, QSize(176, 176), dpr, cache.get());
      // Queued to the application object, so the pixmap is made and set on the GUI thread.
      QMetaObject::invokeMethod(
          qApp,
          [guard, img, latest, ticket] {
            if (guard && ticket == *latest && !img.isNull()) guard->setPixmap(QPixmap::fromImage(img));
          },
          Qt::QueuedConnection);
    });
  });
}

QStringList QtFilters(const std::vector<TIEDialogFilter>& filters)
{
  QStringList out;
  // Keeps the order of filters, so an index into the result is also an index into the table.
  for (const auto& f : filters) out << QtFilterOf(f.Caption);
  return out;
}

}  // namespace

QString QtFilterOf(const std::string& caption)
{
  QString c = QString::fromStdString(caption);
  const qsizetype open = c.lastIndexOf('(');
  // Only the text from the last '(' on is changed, so the caption's own wording keeps any ';'. For
  // example, "JPEG Bitmap (*.jpg;*.jpeg)" becomes "JPEG Bitmap (*.jpg *.jpeg)". A caption without
  // '(' is returned as it is.
  if (open >= 0) c = c.left(open) + c.mid(open).replace(';', ' ');
  return c;
}

QString ExecuteOpenPictureDialog(QWidget* parent)
{
  QFileDialog dialog(parent);
  // AddPreview needs the non-native dialog to find its grid layout.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const QStringList filters = QtFilters(IEOpenDialogFilters());
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.value(0));
  AddPreview(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString ExecuteSavePictureDialog(QWidget* parent, const QString& FileName)
{
  const std::vector<TIEDialogFilter> types = IESaveDialogFilters();
  const QStringList filters = QtFilters(types);
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(filters);
  const QFileInfo current(FileName);
  if (!FileName.isEmpty()) {
    dialog.setDirectory(current.absolutePath());
    dialog.selectFile(current.fileName());
  }
  const std::string ext = IEExtractFileExt(FileName.toLower().toStdString());
  // A name typed without extension gets the selected type's main one, before the dialog asks
  // about overwriting.
  auto suffixFor = [&](const QString& filter) {
    const qsizetype i = filters.indexOf(filter);
    // The main extension comes with its leading dot, which mid(1) removes because Qt adds its own.
    // A filter not in the list leaves the suffix as it was.
    if (i >= 0) dialog.setDefaultSuffix(QString::fromStdString(IEFilterMainExt(types[static_cast<size_t>(i)])).mid(1));
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, suffixFor);
  // The index is taken as one-based. When it falls outside the list, value() gives an empty
  // string, so no listed filter is preselected and suffixFor sets no suffix.
  const QString preselected = filters.value(IEFilterIndexOf(types, ext) - 1);
  dialog.selectNameFilter(preselected);
  suffixFor(preselected);
  AddPreview(dialog);
  // Refusing a read-only file reopens the same dialog, with the user's folder and name kept, until
  // a writable or new name is picked or the dialog is cancelled.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().first();
    const QFileInfo info(chosen);
    if (info.exists() && !info.isWritable()) {
      ShowMessageForm(QObject::tr("%1 is read-only.").arg(chosen), mtError);
      continue;
    }
    return chosen;
  }
}
