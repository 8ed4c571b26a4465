// TDataModuleHelp: the items of the Help menu and what they open.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <functional>

// The product identifier: it names the help file and enters the mail and web links.
extern const char* const ProductIdentifier;
// The maker's support address and web site (with a trailing slash).
extern const char* const MakerMailAddress;
extern const char* const MakerWebSite;

// The folder of the program file, with a trailing slash.
QString ApplicationFolder();

// Hands a file or address to the desktop's default action (xdg-open) without waiting for it.
// A failure is shown with the system's error text in an error message with an OK button; one
// known at once also makes the result false.
bool OpenDocument(const QString& target);
// The command that carries the default action out; tests replace it. Receives the target
// and returns an empty text when it started, or the error text.
extern std::function<QString(const QString& target)> DefaultActionRunner;

class TDataModuleHelp : public QObject {
  Q_OBJECT

 public:
  explicit TDataModuleHelp(QObject* parent = nullptr);
  ~TDataModuleHelp() override;

  // The help manual <product identifier>.html: beside the program, else in the installed data
  // folder ../share/irismender/.
  static QString HelpFileName();

  QMenu* pmHelp;
  QAction* miHelp;
  QAction* miWriteUs;
  QAction* miWebSite;
  QAction* miAbout;

  // Opens the manual in the desktop's browser; when none can be started, in a window of its own.
  void miHelpClick();
  // The manual in a window of the program's own (a QTextBrowser named "HelpBrowser").
  QTextBrowser* ShowManualWindow();
  void miWriteUsClick();
  void miWebSiteClick();
  void miAboutClick();

 private:
  QPointer<QTextBrowser> m_manual;
};
