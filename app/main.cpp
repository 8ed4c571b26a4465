// Iris Mender: the program's entry point.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "QImageDisplayBitmap.h"

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QApplication::setApplicationName("Iris Mender");
  InstallQImageDisplayBitmaps();

  QMainWindow window;
  window.setWindowTitle("Iris Mender");
  auto* label = new QLabel(QObject::tr("Iris Mender"), &window);
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.showMaximized();
  return app.exec();
}
