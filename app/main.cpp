// Iris Mender: the program's entry point.
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <exception>

#include "MainForm.h"
#include "Msg.h"
#include "QImageDisplayBitmap.h"
#include "dmHelp2.h"
#include "xInterfaced.h"

namespace {

// The global error handler: an error that leaves an event handler is shown, and the program
// goes on with the state the handler left.
class TIrisApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override
  {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowMessageForm(QString::fromLocal8Bit(e.what()), mtError);
    } catch (...) {
      ShowMessageForm(tr("An unexpected error occurred."), mtError);
    }
    return false;
  }
};

// A termination signal closes the window as the user would, so the settings are stored and
// the pictures' temporary files are deleted. The handler only writes to a pipe.
int g_signalPipe[2] = {-1, -1};

int RunMainWindow(QApplication& app);

void OnTerminate(int)
{
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv)
{
  TIrisApplication app(argc, argv);
  QApplication::setApplicationName("Iris Mender");
  QApplication::setDesktopFileName("irismender");
  QApplication::setWindowIcon(QIcon(":/app/irismender.svg"));
  InstallQImageDisplayBitmaps();
  // Objects of the settings store still alive at the end are reported in a message box while
  // the application still exists; after it, on standard error.
  TxSetLiveObjectWarning([](const std::string& caption, const std::string& text) {
    if (!QCoreApplication::instance()) {
      std::fprintf(stderr, "%s%s", caption.c_str(), text.c_str());
      return;
    }
    TMessageForm* form = CreateMessageForm(QString::fromStdString(text), mtCustom, MsgButtons({mbOK}));
    form->setWindowTitle(QString::fromStdString(caption));
    form->exec();
    delete form;
  });
  const int rc = RunMainWindow(app);
  // The library's own check at process end would come after the application is gone: check
  // now, once.
  TxCheckLiveObjects();
  TxSetLiveObjectWarning([](const std::string&, const std::string&) {});
  return rc;
}

namespace {

int RunMainWindow(QApplication& app)
{
  TDataModuleHelp help;
  TMainForm window(&help);
  // Without a window manager a maximised window keeps its size: fill the screen ourselves.
  if (QScreen* screen = QApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
  window.showMaximized();
  // A photo named on the command line (as the desktop's "Open With" passes it) opens at once;
  // one that cannot be opened is reported like any other error.
  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) {
    const QString photo = args.at(1);
    QTimer::singleShot(0, &window, [&window, photo] { window.OpenGivenPhoto(photo); });
  }

  if (::pipe(g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
      char c;
      [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
      window.close();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  }
  return app.exec();
}

}  // namespace
