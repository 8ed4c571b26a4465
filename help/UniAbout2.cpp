// The About dialog.
#include "UniAbout2.h"

#include <QApplication>
#include <QFrame>
#include <QLocale>
#include <QRegularExpression>
#include <QShowEvent>
#include <algorithm>

#include "Dancing.h"
#include "dmHelp2.h"
#include "xJmpLbl.h"

#ifndef IRIS_VERSION
// Without the build's version define, the caption reads "Version  " with nothing after it.
#define IRIS_VERSION ""
#endif

QString FileVersion() { return QStringLiteral(IRIS_VERSION); }

QString VersionCaption(const QString& fileVersion)
{
  // Index 3 is removed before index 2 so the first removal does not shift the second. Stripping
  // dots then tidies empty parts. Example: ".3.1" becomes ["", "3"], then ".3", then "3".
  QStringList parts = fileVersion.split('.');
  // Drop the fourth and the third part; what is left is major and minor.
  if (parts.size() > 3) parts.removeAt(3);
  if (parts.size() > 2) parts.removeAt(2);
  QString v = parts.join('.');
  while (v.startsWith('.')) v.remove(0, 1);
  while (v.endsWith('.')) v.chop(1);
  return "Version  " + v;
}

namespace {

QFrame* Line(QWidget* parent, QRect geometry, QFrame::Shape shape)
{
  auto* f = new QFrame(parent);
  f->setFrameShape(shape);
  f->setFrameShadow(QFrame::Sunken);
  f->setGeometry(geometry);
  return f;
}

QLabel* Text(QWidget* parent, const char* name, const QString& text, QPoint at)
{
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->move(at);
  l->adjustSize();
  return l;
}

}  // namespace

TUniAboutDlg::TUniAboutDlg(QWidget* parent) : QDialog(parent)
{
  setObjectName("UniAboutDlg");
  setWindowTitle(tr("About"));
  setFixedSize(395, 239);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The layout's coordinates are for an 8-point font; the desktop's family at that size fits.
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  // Kept because the dancing figure and the jumping title are both placed relative to this box.
  m_bevel1 = QRect(8, 12, 93, 145);
  auto* bevel1 = Line(this, m_bevel1, QFrame::Box);
  bevel1->setObjectName("Bevel1");

  lbVersion = Text(this, "lbVersion", VersionCaption(FileVersion()), QPoint(136, 62));

  const bool russian = QLocale().language() == QLocale::Russian;
  const QString site = QString(MakerWebSite) + (russian ? "ru/" : "");
  lbSite = new QLabel(this);
  lbSite->setObjectName("lbSite");
  lbSite->setTextFormat(Qt::RichText);
  QString shown = site;
  shown.remove("https://").remove(QRegularExpression("/$"));
  lbSite->setText(QString("Tidewright Research - <a href=\"%1\">%2</a>").arg(site.toHtmlEscaped(), shown.toHtmlEscaped()));
  lbSite->setWordWrap(false);
  lbSite->move(136, 78);
  lbSite->adjustSize();
  connect(lbSite, &QLabel::linkActivated, this, &TUniAboutDlg::lbSiteLinkClick);

  QFrame* bevel2 = Line(this, QRect(112, 96, 276, 2), QFrame::HLine);
  bevel2->setObjectName("Bevel2");
  Text(this, "Label1", tr("Do you have an  excellent idea for the product?"), QPoint(136, 104));
  Text(this, "Label2", tr("Do you lack some features?"), QPoint(181, 124));
  Text(this, "Label3", tr("Do you want to communicate with pleasant people?"), QPoint(124, 144));
  QLabel* label4 = Text(this, "Label4", tr("Write us!"), QPoint(222, 164));
  QFont bold = label4->font();
  bold.setBold(true);
  label4->setFont(bold);
  label4->adjustSize();

  const QString mail = QString("mailto:%1?subject=%2").arg(MakerMailAddress, ProductIdentifier);
  lbWrite = new QLabel(this);
  lbWrite->setObjectName("lbWrite");
  lbWrite->setTextFormat(Qt::RichText);
  lbWrite->setText(QString("<a href=\"%1\" style=\"color:#0000ff\">%2</a>").arg(mail.toHtmlEscaped(), MakerMailAddress));
  lbWrite->adjustSize();
  // Centred under "Write us!".
  lbWrite->move(label4->x() + label4->width() / 2 - lbWrite->width() / 2, 180);
  // Both links share one handler, which passes the address to OpenDocument.
  connect(lbWrite, &QLabel::linkActivated, this, &TUniAboutDlg::lbSiteLinkClick);

  QFrame* bevel3 = Line(this, QRect(8, 200, 380, 2), QFrame::HLine);
  bevel3->setObjectName("Bevel3");
  bnClose = new QPushButton(tr("&Close"), this);
  bnClose->setObjectName("bnClose");
  bnClose->setGeometry(310, 208, 75, 25);
  bnClose->setDefault(true);
  connect(bnClose, &QPushButton::clicked, this, &QDialog::accept);

  // The places are made for a narrow 8-point face; where this desktop's font runs wider, the
  // dialog grows to the right instead of cutting the texts.
  int needed = 395;
  // Each label needs its right edge plus 8 pixels. When the sum passes 395, the bevels stretch
  // from their fixed left edges and Close keeps its 10-pixel right margin, since 395 − 85 = 310.
  for (QLabel* l : findChildren<QLabel*>()) needed = std::max(needed, l->x() + l->width() + 8);
  if (needed > 395) {
    setFixedSize(needed, 239);
    bevel2->resize(needed - 112 - 7, 2);
    bevel3->resize(needed - 16, 2);
    bnClose->move(needed - 85, 208);
  }

  Dancing = new TDancing(this);
  Dancing->setObjectName("Dancing");
  // The figure sits 2 pixels inside the bevel's sides and bottom and 16 below its top, and it
  // dances at once.
  Dancing->setGeometry(m_bevel1.left() + 2, m_bevel1.top() + 16, m_bevel1.width() - 4, m_bevel1.height() - 18);
  Dancing->AddDancer();
  Dancing->SetActive(true);
}

void TUniAboutDlg::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  // The guard creates the title only on the first show, however often the dialog is shown.
  if (JumpLabel) return;
  JumpLabel = new TxJumpLabel(this);
  JumpLabel->setObjectName("JumpLabel");
  JumpLabel->SetCaption(QApplication::applicationName());
  QFont f("Times New Roman");
  f.setPointSize(14);
  JumpLabel->SetLabelFont(f);
  const int bevelRight = m_bevel1.left() + m_bevel1.width();
  const int available = width() - bevelRight;
  // The title spans from 6 pixels right of the bevel to the dialog's right edge, ending 14 pixels
  // above the site link.
  JumpLabel->setGeometry(bevelRight + 6, m_bevel1.top() - 6, available, lbSite->y() - 14);
  // 14 pixels a letter, or what the letters really take with this desktop's fonts.
  const int w = std::max(14 * static_cast<int>(JumpLabel->Caption().size()), JumpLabel->CaptionWidth());
  JumpLabel->resize(w, JumpLabel->height());
  // Centres the title in the available space. Example: width 395 and a bevel right of 101 give
  // 294; with w = 140, x = 107 + 147 − 70 = 184.
  JumpLabel->move(JumpLabel->x() + available / 2 - w / 2, JumpLabel->y());
  JumpLabel->SetColourScheme(csSteel);
  JumpLabel->SetActive(true);
  JumpLabel->show();
}

void TUniAboutDlg::lbSiteLinkClick(const QString& href)
{
  // Any failure to open the address is shown to the user as an error message by OpenDocument.
  OpenDocument(href);
}
