// The list of found red eyes.
#include "FindRedEyes.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Correction.h"
#include "IEBitmap.h"
#include "IESelection.h"
#include "PhotoDocument.h"

namespace {

QImage ToImage(TIEBitmap& pic)
{
  // The rows are copied one at a time because a QImage scan line is padded to a multiple of four
  // bytes; 3 bytes per pixel assumes a 24-bit photo, which BeforeAfter checks first.
  QImage img(pic.Width(), pic.Height(), QImage::Format_BGR888);
  for (int y = 0; y < pic.Height(); ++y) std::copy_n(pic.Row(y), 3 * pic.Width(), img.scanLine(y));
  return img;
}

}  // namespace

QImage BeforeAfter(TIEBitmap& photo, const TPupil& pupil, int side)
{
  // The pupil's box with as much again around it, kept on the photo.
  const int margin = std::max(pupil.Width, pupil.Height) / 2 + 4;
  // For a 20 by 10 pupil the margin is 20 / 2 + 4 = 14, so the box runs from 14 pixels before the
  // pupil to 14 after it, clipped to the photo's edges.
  const int left = std::max(0, pupil.Left - margin), top = std::max(0, pupil.Top - margin);
  const int right = std::min(photo.Width(), pupil.Left + pupil.Width + margin);
  const int bottom = std::min(photo.Height(), pupil.Top + pupil.Height + margin);
  QImage out(2 * side + 4, side, QImage::Format_RGB32);
  out.fill(Qt::white);
  // An empty box, or a photo that is not 24-bit RGB, gives the blank white picture.
  if (right <= left || bottom <= top || photo.PixelKind() != ie24RGB) return out;
  TIEBitmap before;
  before.Allocate(right - left, bottom - top, ie24RGB);
  photo.CopyAreaTo(before, left, top, 0, 0, right - left, bottom - top);
  TIEBitmap after;
  after.CopyFrom(before);
  // The pupil is moved into the cut-out's coordinates, so the selection and the correction run
  // only on the small copy, never on the photo.
  TPupil shifted = pupil;
  shifted.Left -= left, shifted.Top -= top, shifted.CX -= left, shifted.CY -= top;
  TIESelection selection;
  selection.SetPictureSize(after.Width(), after.Height());
  SelectPupil(selection, shifted, false);
  CorrectEye(after, selection);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Both halves share one size that fits side by side, keeping the aspect; a 60 by 40 box at side
  // 64 becomes 64 by 42, drawn 11 pixels down; the right half starts at side + 4, leaving a
  // 4-pixel white gap.
  const QSize fit = QSize(before.Width(), before.Height()).scaled(side, side, Qt::KeepAspectRatio);
  p.drawImage(QRect(QPoint((side - fit.width()) / 2, (side - fit.height()) / 2), fit), ToImage(before));
  p.drawImage(QRect(QPoint(side + 4 + (side - fit.width()) / 2, (side - fit.height()) / 2), fit), ToImage(after));
  return out;
}

TFindRedEyesForm::TFindRedEyesForm(PhotoDocument* document, QWidget* parent) : QDialog(parent), m_doc(document)
{
  setObjectName("FindRedEyesForm");
  setWindowTitle(tr("Find red eyes"));
  const auto& eyes = m_doc->FoundEyes();
  auto* label = new QLabel(tr("%n red eye(s) found; the checked ones are corrected (before, after):", nullptr,
                              static_cast<int>(eyes.size())),
                           this);
  lvEyes = new QListWidget(this);
  lvEyes->setObjectName("lvEyes");
  // The icon size matches the 2 * 64 + 4 by 64 pictures made with side 64 below.
  lvEyes->setIconSize(QSize(2 * 64 + 4, 64));
  for (size_t i = 0; i < eyes.size(); ++i) {
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(BeforeAfter(m_doc->Photo(), eyes[i], 64))),
                                     tr("Eye %1 at %2, %3 (%4 %)")
                                         .arg(i + 1)
                                         .arg(std::lround(eyes[i].CX))
                                         .arg(std::lround(eyes[i].CY))
                                         .arg(std::lround(eyes[i].Confidence * 100)),
                                     lvEyes);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The i-th check state belongs to the i-th found eye, since items are added in the same order.
    item->setCheckState(m_doc->FoundChecked()[i] ? Qt::Checked : Qt::Unchecked);
  }
  // The handler is connected only after the items are filled in, so setting the initial check
  // states does not write back to the document; the item's row is its eye's index.
  connect(lvEyes, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    m_doc->SetFoundChecked(static_cast<size_t>(lvEyes->row(item)), item->checkState() == Qt::Checked);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Apply)->setObjectName("bnApplyEyes");
  buttons->button(QDialogButtonBox::Apply)->setDefault(true);
  // A button in the Apply role does not emit accepted(), so its click is wired to accept()
  // directly, while Cancel goes through rejected().
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(label);
  lay->addWidget(lvEyes);
  lay->addWidget(buttons);
  resize(360, 420);
}

void TFindRedEyesForm::done(int result)
{
  // Every way of closing passes here, including Escape and the close button through reject(); only
  // acceptance applies the checked eyes, and every other result clears the found list.
  if (result == QDialog::Accepted)
    m_doc->ApplyFoundEyes();
  else
    m_doc->SetFoundEyes({});
  QDialog::done(result);
}
