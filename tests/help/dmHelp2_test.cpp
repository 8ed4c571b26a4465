// The help module: the Help item follows the manual's presence; shell failures are reported.
#include "dmHelp2.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include "Msg.h"

TEST(HelpModule, ItemsAndTheManual)
{
  const QString manual = TDataModuleHelp::HelpFileName();
  QFile::remove(manual);
  {
    TDataModuleHelp help;
    EXPECT_FALSE(help.miHelp->isVisible());
    EXPECT_FALSE(help.miHelp->isEnabled());
    std::vector<QString> shown;
    for (QAction* a : help.pmHelp->actions())
      if (!a->isSeparator() && a->isVisible()) shown.push_back(a->text());
    EXPECT_EQ(shown, (std::vector<QString>{"Write Us", "Web Site", "About"}));
  }
  QFile f(manual);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  {
    TDataModuleHelp help;
    EXPECT_TRUE(help.miHelp->isVisible());
    EXPECT_EQ(help.miHelp->shortcut(), QKeySequence(Qt::Key_F1));
  }
  QFile::remove(manual);
}

TEST(HelpModule, EveryItemHasAnIcon)
{
  TDataModuleHelp help;
  for (QAction* a : {help.miHelp, help.miWriteUs, help.miWebSite, help.miAbout}) {
    const QImage img = a->icon().pixmap(16, 16).toImage();
    ASSERT_EQ(img.size(), QSize(16, 16)) << a->objectName().toStdString();
    int painted = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) painted += qAlpha(img.pixel(x, y)) > 128;
    EXPECT_GT(painted, 40) << a->objectName().toStdString();
  }
}

TEST(HelpModule, LinksAndFailures)
{
  std::vector<QString> opened;
  DefaultActionRunner = [&](const QString& target) {
    opened.push_back(target);
    return target.startsWith("https") ? QString("no browser here") : QString();
  };
  QString shownText;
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
  EXPECT_EQ(opened[0], QString("mailto:%1?subject=irismender").arg(MakerMailAddress));
  EXPECT_EQ(opened[1], QString(MakerWebSite) + "irismender/");
  EXPECT_EQ(shownText, "Error: no browser here");
}
