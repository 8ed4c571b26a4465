// The About dialog's parts: effect label styles and schemes, the jumping caption, the dancer's
// figure and the version line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTest>

#include "Dancing.h"
#include "LblEffct.h"
#include "UniAbout2.h"
#include "dmHelp2.h"
#include "xJmpLbl.h"

TEST(LabelEffect, StylesSetDirectionsDepthsAndHighlight)
{
  // A fresh label starts raised, in the csWindows scheme, with 20-point grey text.
  TLabelEffect l;
  EXPECT_EQ(l.EffectStyle(), esRaised);
  EXPECT_EQ(l.ColourScheme(), csWindows);
  EXPECT_EQ(l.font().pointSize(), 20);
  EXPECT_EQ(l.FontColour(), QColor(128, 128, 128));

  struct Case {
    TEffectStyle style;
    TEffectDirection dh;
    int depthH;
    TEffectDirection ds;
    int depthS;
  } cases[] = {{esNone, edNone, 0, edNone, 0},
               {esSunken, edDownRight, 1, edUpLeft, 1},
               {esShadow, edNone, 0, edDownRight, 2},
               {esFlying, edDownRight, 1, edDownRight, 5},
               {esRaised, edUpLeft, 1, edDownRight, 1}};
  // All cases run on one label in turn, so each style must replace every direction and depth the
  // previous style left.
  for (const auto& c : cases) {
    l.SetEffectStyle(c.style);
    EXPECT_EQ(l.DirectionHighlight(), c.dh) << c.style;
    EXPECT_EQ(l.DepthHighlight(), c.depthH) << c.style;
    EXPECT_EQ(l.DirectionShadow(), c.ds) << c.style;
    EXPECT_EQ(l.DepthShadow(), c.depthS) << c.style;
  }
  l.SetEffectStyle(esFlying);
  EXPECT_EQ(l.ColourHighlight(), QColor(0, 0, 0));  // the scheme's shadow
  EXPECT_EQ(l.ColourScheme(), csWindows);            // a setter's own change keeps the scheme
  // Setting a depth by hand no longer matches any named style, so the style turns to esCustom.
  l.SetDepthShadow(3);
  EXPECT_EQ(l.EffectStyle(), esCustom);
}

TEST(LabelEffect, SchemesAndCustomColours)
{
  TLabelEffect l;
  // A scheme sets highlight, shadow, text and custom shadow colours together.
  l.SetColourScheme(csSteel);
  EXPECT_EQ(l.ColourHighlight(), QColor(0, 255, 255));
  EXPECT_EQ(l.ColourShadow(), QColor(0, 0, 128));
  EXPECT_EQ(l.FontColour(), QColor(0, 128, 128));
  EXPECT_EQ(l.CustomShadow(), QColor(0, 0, 128));
  // Setting a colour by hand switches the scheme to csCustom. Choosing csCustom later keeps
  // whatever colours the previous scheme copied in.
  l.SetColourShadow(QColor(1, 2, 3));
  EXPECT_EQ(l.ColourScheme(), csCustom);
  EXPECT_EQ(l.CustomShadow(), QColor(1, 2, 3));
  l.SetColourScheme(csBlood);
  l.SetColourScheme(csCustom);
  EXPECT_EQ(l.ColourHighlight(), QColor(255, 128, 128));  // copied in by csBlood
}

TEST(LabelEffect, DrawsShadowHighlightAndText)
{
  TLabelEffect l;
  l.resize(60, 40);
  l.SetCaption("I");
  // An opaque background of known grey, so the grab can be searched for the exact csBlood shadow,
  // highlight and text colours.
  l.SetTransparent(false);
  l.SetColor(QColor(200, 200, 200));
  l.SetColourScheme(csBlood);
  const QImage img = l.grab().toImage();
  bool shadow = false, highlight = false, text = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      shadow |= c == QColor(128, 0, 0);
      highlight |= c == QColor(255, 128, 128);
      text |= c == QColor(255, 0, 0);
    }
  EXPECT_TRUE(shadow && highlight && text);
}

TEST(LabelEffect, CopiesLieAtTheirFullDepthsMovedIntoView)
{
  // Each style's three copies (shadow, highlight, text) at the offsets that keep all in view,
  // compared pixel by pixel with the copies painted by hand.
  struct Case {
    TEffectStyle style;
    QPoint shadow, highlight, text;
  } cases[] = {
      {esRaised, {2, 2}, {0, 0}, {1, 1}},
      {esSunken, {0, 0}, {2, 2}, {1, 1}},
      {esShadow, {2, 2}, {0, 0}, {0, 0}},
      {esFlying, {5, 5}, {1, 1}, {0, 0}},
  };
  for (const auto& c : cases) {
    TLabelEffect l;
    QFont f = l.font();
    // Antialiasing is off, so every glyph pixel is exactly one pen colour and the hand-painted
    // image can match pixel for pixel.
    f.setStyleStrategy(QFont::NoAntialias);
    l.setFont(f);
    l.resize(80, 50);
    l.SetCaption("Wq");
    l.SetTransparent(false);
    l.SetColor(QColor(200, 200, 200));
    l.SetColourScheme(csGold);
    l.SetEffectStyle(c.style);
    const QImage got = l.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage want(l.size(), QImage::Format_RGB32);
    want.fill(QColor(200, 200, 200));
    QPainter p(&want);
    p.setFont(f);
    // esFlying paints its highlight copy black, the scheme's shadow colour, as the first test also
    // found.
    const QColor highlight = c.style == esFlying ? QColor(0, 0, 0) : QColor(255, 255, 0);
    const std::pair<QPoint, QColor> copies[] = {
        {c.shadow, QColor(0, 0, 0)}, {c.highlight, highlight}, {c.text, QColor(128, 128, 0)}};
    // Painted shadow first and text last, so later copies cover earlier ones where they overlap.
    for (const auto& [at, colour] : copies) {
      p.setPen(colour);
      p.drawText(QRect(at, l.size()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, "Wq");
    }
    p.end();
    EXPECT_EQ(got, want) << "style " << c.style;
  }
}

TEST(JumpLabel, OffsetsSwingBetweenMinusAndPlusJumpPlusOne)
{
  TxJumpLabel j;
  // Random is replaced so the caption's offsets start from a known state instead of a random one.
  j.Random = [](int n) { return n / 2; };  // offset 2·1 − 2 = 0
  j.SetCaption("Iris Mender!");
  ASSERT_EQ(j.Offset(1), 0);
  ASSERT_EQ(j.StepOf(1), 1);
  EXPECT_EQ(j.StepOf(0), -1);
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i) {
    j.Tick();
    seen.push_back(j.Offset(1));
  }
  // Each Tick moves offset 1 one step; it climbs to 3, turns back down to −3 and turns again.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 2, 1, 0, -1, -2, -3, -2}));
}

TEST(Dancer, FigureInTheAboutArea)
{
  TDancer d;
  // The 89 × 127 area is the size the About dialog gives its dancing widget, checked below.
  const TDancerFigure f = DancerFigure(d, QRect(0, 0, 89, 127));
  EXPECT_EQ(f.a, 37);
  EXPECT_EQ(f.b, 21);
  EXPECT_EQ(f.h, 18);
  EXPECT_EQ(f.Neck, QPoint(44, 25));
  EXPECT_EQ(f.HeadBox.topLeft(), QPoint(39, 13));
  EXPECT_EQ(f.HeadBox.bottomRight(), QPoint(49, 25));
  // Pose 0: hip at 60° right and down; two legs of thigh and shin; two arms of two lines each.
  EXPECT_EQ(f.Hip, QPoint(62, 57));  // 44 + 18.5 with ties to even
  EXPECT_EQ(f.Lines.size(), 1u + 4u + 4u);
}

TEST(Dancer, EventsGiveNewPosesInOrder)
{
  TDancing dancing;
  dancing.resize(89, 127);
  std::vector<int> asked;
  int next = 0;
  // Each bound is recorded, and the draws return 0, 1, 2, 3, 4, 5 modulo it. With the bounds 3, 3,
  // 5, 3, 5, 3 that gives 0, 1, 2, 0, 4, 2, and the checked poses match the first, second, third
  // and sixth draws.
  dancing.Random = [&](int n) {
    asked.push_back(n);
    return (next++) % n;
  };
  TDancer& d = dancing.AddDancer();
  EXPECT_EQ(d.EventHandle, -1);  // not active yet
  dancing.SetActive(true);
  // Activation gives the dancer a positive event handle, and deactivation sets it back to -1.
  ASSERT_GT(d.EventHandle, 0);
  dancing.DancerEvent(d.EventHandle);
  EXPECT_EQ(asked, (std::vector<int>{3, 3, 5, 3, 5, 3}));
  EXPECT_EQ(d.BodyPose, 0);
  EXPECT_EQ(d.UpperArmPose[0], 1);
  EXPECT_EQ(d.ForearmPose[0], 2);
  EXPECT_EQ(d.LegPose, 2);
  dancing.SetActive(false);
  EXPECT_EQ(d.EventHandle, -1);
}

TEST(AboutDialog, VersionAndLayout)
{
  // The caption keeps the first two parts of the version after two spaces. An empty version leaves
  // just the label and its spaces.
  EXPECT_EQ(VersionCaption("2.3.1.0"), "Version  2.3");
  EXPECT_EQ(VersionCaption(""), "Version  ");
  EXPECT_FALSE(FileVersion().isEmpty());

  QApplication::setApplicationName("Iris Mender");
  TUniAboutDlg dlg;
  dlg.show();
  // A short wait lets the events queued by show() run before the dialog is checked.
  QTest::qWait(10);
  ASSERT_NE(dlg.JumpLabel, nullptr);
  EXPECT_EQ(dlg.JumpLabel->Caption(), "Iris Mender");
  // The caption label is the wider of 154 pixels and its caption's own width.
  EXPECT_EQ(dlg.JumpLabel->width(), std::max(14 * 11, dlg.JumpLabel->CaptionWidth()));
  EXPECT_EQ(dlg.Dancing->geometry(), QRect(10, 28, 89, 127));
  EXPECT_TRUE(dlg.Dancing->Active());
  EXPECT_TRUE(dlg.JumpLabel->Active());
  EXPECT_EQ(dlg.lbVersion->text(), VersionCaption(FileVersion()));
  dlg.bnClose->click();
  EXPECT_FALSE(dlg.isVisible());
}

TEST(AboutDialog, LinksOpenTheSiteAndTheMail)
{
  // A Russian desktop links the site's Russian section.
  const auto keep = DefaultActionRunner;
  const QLocale keepLocale;
  std::vector<QString> opened;
  // Records each target instead of opening it. The runner and locale are restored at the end,
  // since EXPECT failures do not leave the test early.
  DefaultActionRunner = [&](const QString& target) {
    opened.push_back(target);
    return QString();
  };
  // The mail link carries the product identifier as its subject.
  const QString mail = QString("mailto:%1?subject=%2").arg(MakerMailAddress, ProductIdentifier);
  for (QLocale::Language language : {QLocale::English, QLocale::Russian}) {
    QLocale::setDefault(QLocale(language));
    opened.clear();
    TUniAboutDlg dlg;
    dlg.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The site's link ends the line; the mail label is all link.
    for (QLabel* l : {dlg.lbSite, dlg.lbWrite}) {
      // Six pixels in from the right edge, halfway down, lands on the link in both labels.
      const QPoint at(l->width() - 6, l->height() / 2);
      QTest::mousePress(l, Qt::LeftButton, {}, at);
      QTest::mouseRelease(l, Qt::LeftButton, {}, at);
    }
    // A Russian locale adds "ru/" to the site address.
    const QString site = QString(MakerWebSite) + (language == QLocale::Russian ? "ru/" : "");
    EXPECT_EQ(opened, (std::vector<QString>{site, mail}));
  }
  QLocale::setDefault(keepLocale);
  DefaultActionRunner = keep;
}
