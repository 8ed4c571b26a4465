// The help module: the Help item follows the manual's presence; shell failures are reported.
#include "dmHelp2.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "Msg.h"

// The manual file is removed first, so the first module is built without it.
TEST(HelpModule, ItemsAndTheManual)
{
  const QString manual = TDataModuleHelp::HelpFileName();
  QFile::remove(manual);
  {
    TDataModuleHelp help;
    // With no manual present, the Help item is both hidden and disabled.
    EXPECT_FALSE(help.miHelp->isVisible());
    EXPECT_FALSE(help.miHelp->isEnabled());
    std::vector<QString> shown;
    // Collects the texts of the visible, non-separator actions in menu order.
    for (QAction* a : help.pmHelp->actions())
      if (!a->isSeparator() && a->isVisible()) shown.push_back(a->text());
    EXPECT_EQ(shown, (std::vector<QString>{"Write Us", "Web Site", "About"}));
  }
  // An empty file is enough: only the manual's presence decides whether Help is shown.
  QFile f(manual);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  {
    TDataModuleHelp help;
    EXPECT_TRUE(help.miHelp->isVisible());
    EXPECT_EQ(help.miHelp->shortcut(), QKeySequence(Qt::Key_F1));
  }
  // The manual is removed again so later tests start without it.
  QFile::remove(manual);
}

// Keeps the runner of the default action and PATH as they were; records every message shown.
class HelpShell : public testing::Test {
 protected:
  // SetUp saves DefaultActionRunner and PATH, and TearDown puts them back, so a test that replaces
  // either does not affect the next one.
  void SetUp() override
  {
    m_runner = DefaultActionRunner;
    m_path = qgetenv("PATH");
    // The watch timer only runs once a test starts it. Every 5 ms it records any modal message
    // form as "title: text" and closes it with mrOk, so a form never blocks the test.
    m_watch.setInterval(5);
    QObject::connect(&m_watch, &QTimer::timeout, [this] {
      if (auto* f = qobject_cast<TMessageForm*>(QApplication::activeModalWidget())) {
        shown.push_back((f->windowTitle() + ": " + f->findChild<QLabel*>("Message")->text()).toStdString());
        f->done(mrOk);
      }
    });
  }
  void TearDown() override
  {
    DefaultActionRunner = m_runner;
    qputenv("PATH", m_path);
  }
  // Puts an xdg-open of the given shell body alone on PATH (no script at all when empty).
  void FakeXdgOpen(const QString& body)
  {
    // An empty body writes no script, so PATH points at a directory without xdg-open, as if it
    // were not installed.
    if (!body.isEmpty()) {
      QFile script(m_bin.filePath("xdg-open"));
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      // The body runs under /bin/sh, where $1 is the target and $0 is the script's own path.
      script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
      script.close();
      // The owner's execute bit is needed for the script to be run from PATH.
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // PATH is replaced entirely, so only the fake xdg-open (or none) can be found until TearDown
    // restores it.
    qputenv("PATH", m_bin.path().toLocal8Bit());
  }
  std::vector<std::string> shown;  // as text, so a failure prints it
  QTimer m_watch;
  // The temporary directory holds the fake script and the args file, and it is deleted together
  // with the fixture.
  QTemporaryDir m_bin;

 private:
  // m_runner holds the runner saved in SetUp.
  std::function<QString(const QString&)> m_runner;
  QByteArray m_path;
};

TEST_F(HelpShell, XdgOpenFailuresShowItsErrorText)
{
  // The handler's own complaint arrives after the menu has returned; success shows nothing.
  struct Case {
    const char* script;
    bool known;  // the failure is known before OpenDocument returns
    std::string message;
  } cases[] = {
      {"", true, "Error: No program is set up to open it: xdg-open is not installed."},
      {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", false,
       "Error: xdg-open: no method available for opening 'https://example.org/a b'"},
      {"exit 4", false, "Error: The program that should open it failed."},
      {"echo \"$#:$1\" > \"${0%/*}/args\"; exit 0", false, ""},
  };
  m_watch.start();
  for (const auto& c : cases) {
    shown.clear();
    // The previous case's script is removed, so the empty case really has no xdg-open.
    QFile::remove(m_bin.filePath("xdg-open"));
    FakeXdgOpen(c.script);
    // OpenDocument returns false only when the failure is known immediately (no xdg-open).
    // Otherwise it returns true, and any failure arrives later as a message form.
    EXPECT_EQ(OpenDocument("https://example.org/a b"), !c.known) << c.script;
    if (c.message.empty()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(m_bin.filePath("args")); }, 5000));
      // The extra 50 ms lets a late message reach the 5 ms watch before the test checks that none
      // was shown.
      QTest::qWait(50);
      EXPECT_TRUE(shown.empty()) << c.script;
    } else {
      // Waits up to 5 s for the watch to record the message of the delayed failure. The text comes
      // from the script's stderr, or is a generic text when the script exits with an error and
      // prints nothing.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 5000)) << c.script;
      EXPECT_EQ(shown, std::vector<std::string>{c.message});
    }
  }
  // The target reaches the handler as one argument, blanks and all.
  QFile args(m_bin.filePath("args"));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // "1:" means the URL arrived as a single argument, with its blank kept instead of splitting it
  // in two.
  EXPECT_EQ(args.readAll().trimmed(), "1:https://example.org/a b");
}

TEST(HelpModule, EveryItemHasAnIcon)
{
  TDataModuleHelp help;
  for (QAction* a : {help.miHelp, help.miWriteUs, help.miWebSite, help.miAbout}) {
    // Each icon is rendered at 16 × 16 pixels, and the size is checked before the pixels are read.
    const QImage img = a->icon().pixmap(16, 16).toImage();
    ASSERT_EQ(img.size(), QSize(16, 16)) << a->objectName().toStdString();
    int painted = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) painted += qAlpha(img.pixel(x, y)) > 128;
    EXPECT_GT(painted, 40) << a->objectName().toStdString();
  }
}

TEST_F(HelpShell, LinksAndFailures)
{
  std::vector<QString> opened;
  // The fake runner records every target. It returns an error text for https targets and an empty
  // string, meaning success, for the others.
  DefaultActionRunner = [&](const QString& target) {
    opened.push_back(target);
    return target.startsWith("https") ? QString("no browser here") : QString();
  };
  QString shownText;
  // Only the failing web-site call shows a modal form. The timer fires inside that form's loop and
  // records it before closing it.
  QTimer::singleShot(0, [&] {
    if (auto* f = qobject_cast<TMessageForm*>(QApplication::activeModalWidget())) {
      shownText = f->windowTitle() + ": " + f->findChild<QLabel*>("Message")->text();
      f->done(mrOk);
    }
  });
  TDataModuleHelp help;
  help.miWriteUsClick();
  help.miWebSiteClick();
  ASSERT_EQ(opened.size(), 2u);
  // Write Us opens a mailto link that carries the subject.
  EXPECT_EQ(opened[0], QString("mailto:%1?subject=irismender").arg(MakerMailAddress));
  EXPECT_EQ(opened[1], QString(MakerWebSite) + "irismender/");
  // The error form shows the runner's text under the "Error" title.
  EXPECT_EQ(shownText, "Error: no browser here");
}

TEST_F(HelpShell, MessageHelpButtonOpensTheManualAndStaysOpen)
{
  const QString manual = TDataModuleHelp::HelpFileName();
  QFile f(manual);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  std::vector<QString> opened;
  // This runner records the target and always succeeds.
  DefaultActionRunner = [&](const QString& target) {
    opened.push_back(target);
    return QString();
  };
  bool stayedOpen = false;
  {
    // The module lives in its own scope, so it is destroyed before the checks that follow.
    TDataModuleHelp help;
    QTimer::singleShot(0, [&] {
      auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
      if (!form) return;
      // Clicking Help hands the manual's path to the runner. The form must still be visible
      // afterwards.
      QTest::mouseClick(form->findChild<QPushButton*>("Help"), Qt::LeftButton);
      stayedOpen = form->isVisible();
      // OK then ends the form with mrOk.
      QTest::mouseClick(form->findChild<QPushButton*>("OK"), Qt::LeftButton);
    });
    EXPECT_EQ(ShowMessageForm("Read on?", mtInformation, MsgButtons({mbOK, mbHelp})), mrOk);
  }
  QFile::remove(manual);
  EXPECT_TRUE(stayedOpen);
  // Exactly one target was opened, and it is the manual's file path.
  EXPECT_EQ(opened, std::vector<QString>{manual});
  EXPECT_FALSE(ApplicationHelp);  // gone with the module
}

TEST_F(HelpShell, ManualOpensInAWindowOfItsOwnWithoutABrowser)
{
  const QString manual = TDataModuleHelp::HelpFileName();
  QFile f(manual);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A small HTML manual whose heading is looked for in the viewer's text.
  f.write("<html><head><title>Manual</title></head><body><h1>Marking an eye</h1></body></html>");
  f.close();
  // This runner always fails, as if no program could open the file.
  DefaultActionRunner = [](const QString&) { return QString("No program is set up to open it."); };
  m_watch.start();
  {
    TDataModuleHelp help;
    // Triggering Help with a failing runner is expected to show the manual in a visible top-level
    // QTextBrowser named "HelpBrowser".
    help.miHelp->trigger();
    QTextBrowser* browser = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "HelpBrowser" && top->isVisible()) browser = qobject_cast<QTextBrowser*>(top);
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Marking an eye"));
    // The 50 ms wait gives the 5 ms watch time to catch any message form.
    QTest::qWait(50);
    EXPECT_TRUE(shown.empty());  // no dead-end error message
  }
  QFile::remove(manual);
}
