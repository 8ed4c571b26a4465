// The preview pane.
#include "frPreview.h"

#include <QMenu>
#include <QVBoxLayout>

#include "HelpStrip.h"
#include "Icons.h"

TPreviewFrame::TPreviewFrame(QWidget* parent) : QWidget(parent)
{
  setObjectName("PreviewFrame");
  m_help = new THelpStrip(tr("Press the \"Apply\" to modify photo"), this);
  m_toolbar = new QToolBar(this);
  m_toolbar->setObjectName("TBToolbar1");
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_toolbar->setIconSize(QSize(24, 24));
  m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  miApply = m_toolbar->addAction(LoadIcon("apply"), tr("Apply"));
  miApply->setObjectName("miApply");
  miUndo = m_toolbar->addAction(LoadIcon("undo"), tr("Undo"));
  miUndo->setObjectName("miUndo");
  auto* spacer = new QWidget(m_toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_toolbar->addWidget(spacer);
  miSave = new QAction(LoadIcon("save"), tr("Save"), this);
  miSave->setObjectName("miSave");
  QFont bold = miSave->font();
  bold.setBold(true);
  miSave->setFont(bold);
  miSaveAs = new QAction(tr("Save as..."), this);
  miSaveAs->setObjectName("miSaveAs");
  auto* saveMenu = new QMenu(this);
  saveMenu->addAction(miSaveAs);
  m_saveButton = new QToolButton(m_toolbar);
  m_saveButton->setObjectName("miSaveButton");
  m_saveButton->setDefaultAction(miSave);
  m_saveButton->setMenu(saveMenu);
  m_saveButton->setPopupMode(QToolButton::MenuButtonPopup);
  m_saveButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_toolbar->addWidget(m_saveButton);

  m_view = new TImageEnView(this);
  m_view->setObjectName("View");
  m_view->SetBackground(Qt::white);
  m_view->SetAutoFit(true);
  m_view->SetWheelAction(iewaNone);
  m_view->IEBitmap().MoveToStorage(ieTBitmap);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(m_help);
  lay->addWidget(m_toolbar);
  lay->addWidget(m_view, 1);
}

void TPreviewFrame::ShowCorrection(TImageEnView& source)
{
  m_view->Assign(source);
  TIEMemoryStream stream;
  source.Selection().WriteSelection(stream);
  stream.Rewind();
  m_view->Selection().ReadSelection(stream);
  m_view->Proc().RemoveRedEyes();
  m_view->Selection().PushSelection();
  m_view->ClearSelection();
  if (!m_corrected) m_corrected = std::make_unique<TIEBitmap>();
  m_corrected->CopyFrom(m_view->IEBitmap());
}

void TPreviewFrame::ApplyLens(const TEffectRec& effect)
{
  if (!m_corrected) return;
  m_view->IEBitmap().CopyFrom(*m_corrected);
  m_view->Update();
  m_view->Selection().PopSelection(true);
  if (effect.Hue > 0 && effect.Saturation > 0) m_view->Proc().Colorize(effect.Hue, effect.Saturation, 1.1);
  m_view->Selection().PushSelection();
  m_view->ClearSelection();
}
