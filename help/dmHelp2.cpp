// The help module.
#include "dmHelp2.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "Msg.h"
#include "SvgIcon.h"
#include "UniAbout2.h"

const char* const ProductIdentifier = "irismender";
const char* const MakerMailAddress = "support@tidewright-research.com";
const char* const MakerWebSite = "https://www.tidewright-research.com/";

namespace {

// xdg-open's exit codes, for a message when it prints nothing itself.
QString XdgOpenError(int code)
{
  switch (code) {
    case 1:
      return QCoreApplication::translate("Help", "The address is not valid.");
    case 2:
      return QCoreApplication::translate("Help", "The file does not exist.");
    case 3:
      return QCoreApplication::translate("Help", "No program is set up to open it.");
    default:
      return QCoreApplication::translate("Help", "The program that should open it failed.");
  }
}

QString RunXdgOpen(const QString& target)
{
  // The target is one argument, never a command line. The window does not wait for the
  // handler: on desktops where xdg-open runs the browser itself, it returns only when that
  // closes. A failure it reports later is shown then.
  auto* p = new QProcess(qApp);
  QObject::connect(p, &QProcess::finished, p, [p](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) {
      const QString err = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
      ShowMessageForm(err.isEmpty() ? XdgOpenError(code) : err, mtError, MsgButtons({mbOK}));
    }
    p->deleteLater();
  });
  const QString program = QStandardPaths::findExecutable("xdg-open");
  if (program.isEmpty()) {
    p->deleteLater();
    return QCoreApplication::translate("Help", "No program is set up to open it: xdg-open is not installed.");
  }
  // Only the error text is of use; a browser's chatter goes nowhere.
  p->setStandardOutputFile(QProcess::nullDevice());
  p->start(program, {target});
  if (!p->waitForStarted(5000)) {
    const QString err = p->errorString();
    p->disconnect();
    p->deleteLater();
    return err.isEmpty() ? XdgOpenError(3) : err;
  }
  return {};
}

// A 16 x 16 menu icon from the module's resources.
QIcon ItemIcon(const QString& name)
{
  return RenderSvgIcon(QStringLiteral(":/help/%1.svg").arg(name), 16);
}

}  // namespace

std::function<QString(const QString&)> DefaultActionRunner = RunXdgOpen;

QString ApplicationFolder()
{
  QString dir = QCoreApplication::applicationDirPath();
  if (!dir.endsWith('/')) dir += '/';
  return dir;
}

bool OpenDocument(const QString& target)
{
  const QString error = DefaultActionRunner(target);
  if (error.isEmpty()) return true;
  ShowMessageForm(error, mtError, MsgButtons({mbOK}));
  return false;
}

QString TDataModuleHelp::HelpFileName()
{
  // Beside the program in a build tree; in <prefix>/share/irismender/ when installed.
  const QString name = QString(ProductIdentifier) + ".html";
  const QString installed = QDir::cleanPath(ApplicationFolder() + "../share/irismender/" + name);
  if (!QFileInfo::exists(ApplicationFolder() + name) && QFileInfo::exists(installed)) return installed;
  return ApplicationFolder() + name;
}

TDataModuleHelp::TDataModuleHelp(QObject* parent) : QObject(parent)
{
  Q_INIT_RESOURCE(help);
  setObjectName("DataModuleHelp");
  pmHelp = new QMenu(tr("&Help"));
  pmHelp->setObjectName("pmHelp");
  miHelp = pmHelp->addAction(tr("Help"));
  miHelp->setObjectName("miHelp");
  miHelp->setIcon(ItemIcon("help"));
  miHelp->setShortcut(QKeySequence(Qt::Key_F1));
  pmHelp->addSeparator();
  miWriteUs = pmHelp->addAction(tr("Write Us"));
  miWriteUs->setObjectName("miWriteUs");
  miWriteUs->setIcon(ItemIcon("mail"));
  miWebSite = pmHelp->addAction(tr("Web Site"));
  miWebSite->setObjectName("miWebSite");
  miWebSite->setIcon(ItemIcon("web"));
  pmHelp->addSeparator();
  miAbout = pmHelp->addAction(tr("About"));
  miAbout->setObjectName("miAbout");
  miAbout->setIcon(ItemIcon("about"));
  connect(miHelp, &QAction::triggered, this, &TDataModuleHelp::miHelpClick);
  connect(miWriteUs, &QAction::triggered, this, &TDataModuleHelp::miWriteUsClick);
  connect(miWebSite, &QAction::triggered, this, &TDataModuleHelp::miWebSiteClick);
  connect(miAbout, &QAction::triggered, this, &TDataModuleHelp::miAboutClick);

  const bool exists = QFileInfo::exists(HelpFileName());
  miHelp->setVisible(exists);
  miHelp->setEnabled(exists);
  // A message's Help button opens the manual, as the Help item does.
  ApplicationHelp = [this] {
    if (miHelp->isEnabled()) miHelpClick();
  };
}

TDataModuleHelp::~TDataModuleHelp()
{
  ApplicationHelp = nullptr;
  delete m_manual.data();
  delete pmHelp;
}

void TDataModuleHelp::miHelpClick()
{
  // No browser to start: the manual is shown all the same, never a dead end.
  if (DefaultActionRunner(HelpFileName()).isEmpty()) return;
  ShowManualWindow();
}

QTextBrowser* TDataModuleHelp::ShowManualWindow()
{
  if (!m_manual) {
    m_manual = new QTextBrowser;
    m_manual->setObjectName("HelpBrowser");
    m_manual->setWindowTitle(tr("Iris Mender Help"));
    m_manual->setOpenExternalLinks(true);
    m_manual->resize(760, 640);
  }
  m_manual->setSource(QUrl::fromLocalFile(HelpFileName()));
  m_manual->show();
  m_manual->raise();
  m_manual->activateWindow();
  return m_manual;
}

void TDataModuleHelp::miWriteUsClick()
{
  OpenDocument(QString("mailto:%1?subject=%2").arg(MakerMailAddress, ProductIdentifier));
}

void TDataModuleHelp::miWebSiteClick()
{
  OpenDocument(QString(MakerWebSite) + ProductIdentifier + "/");
}

void TDataModuleHelp::miAboutClick()
{
  // Centred on the window the menu was chosen from.
  TUniAboutDlg dlg(QApplication::activeWindow());
  dlg.exec();
}
