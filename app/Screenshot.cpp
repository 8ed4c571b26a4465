// irismender-screenshot: shows the main window with an eye of a photo being corrected and saves
// a picture of the window, for the README. Run under Xvfb by scripts/screenshot.sh.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdio>

#include "MainForm.h"
#include "PhotoDocument.h"
#include "QImageDisplayBitmap.h"
#include "dmHelp2.h"
#include "frView.h"

namespace {

// Runs the event loop for ms milliseconds, or until done holds.
template <class Done>
void Wait(int ms, Done done)
{
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && !done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 5) {
    std::fprintf(stderr, "usage: irismender-screenshot PHOTO X Y OUT.png\n");
    return 2;
  }
  // The settings of whoever runs it stay untouched.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  QApplication::setApplicationName("Iris Mender");
  InstallQImageDisplayBitmaps();
  const QString photo = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);

  TDataModuleHelp help;
  TMainForm window(&help);
  if (QScreen* screen = QApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
  window.showMaximized();
  Wait(500, [] { return false; });
  window.OpenGivenPhoto(photo);
  Wait(10000, [&] { return window.Document->HasPhoto() && !window.Document->IsBusy(); });
  if (!window.Document->HasPhoto()) {
    std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
    return 1;
  }
  // The Auto tool on the eye: the region, its selection and the corrected preview.
  window.miAuto->trigger();
  TImageEnView* view = window.ViewFrame->View();
  window.ViewFrame->PlaceEyePoint(view->BitmapToScreenX(x), view->BitmapToScreenY(y));
  window.Document->SelectPupilAt(x, y, false);
  Wait(1500, [] { return false; });  // thumbnails and the smooth reduction arrive
  if (!window.grab().save(QString::fromLocal8Bit(argv[4]))) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[4]);
    return 1;
  }
  return 0;
}
