// The preview pane.
#include "frPreview.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "HelpStrip.h"
#include "Icons.h"

TPreviewFrame::TPreviewFrame(QWidget* parent) : QWidget(parent)
{
  setObjectName("PreviewFrame");
  m_help = new THelpStrip(tr("Press the \"Apply\" to modify photo"), this);
  // A row of buttons rather than a tool bar: a tool bar would fold Save away into its overflow
  // menu in the side bar's narrow width.
  m_toolbar = new QWidget(this);
  m_toolbar->setObjectName("TBToolbar1");
  auto* row = new QHBoxLayout(m_toolbar);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(0);
  auto button = [this, row](QAction* action) {
    auto* b = new QToolButton(m_toolbar);
    b->setDefaultAction(action);
    b->setAutoRaise(true);
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->addWidget(b);
    return b;
  };
  miApply = new QAction(LoadIcon("apply"), tr("Apply"), this);
  miApply->setObjectName("miApply");
  miUndo = new QAction(LoadIcon("undo"), tr("Undo"), this);
  miUndo->setObjectName("miUndo");
  button(miApply);
  button(miUndo);
  row->addStretch(1);
  miSave = new QAction(LoadIcon("save"), tr("Save"), this);
  miSave->setObjectName("miSave");
  QFont bold = miSave->font();
  bold.setBold(true);
  miSave->setFont(bold);
  miSaveAs = new QAction(tr("Save as..."), this);
  miSaveAs->setObjectName("miSaveAs");
  auto* saveMenu = new QMenu(this);
  saveMenu->addAction(miSaveAs);
  m_saveButton = button(miSave);
  m_saveButton->setObjectName("miSaveButton");
  m_saveButton->setMenu(saveMenu);
  m_saveButton->setPopupMode(QToolButton::MenuButtonPopup);

  m_view = new TImageEnView(this);
  m_view->setObjectName("View");
  m_view->SetBackground(Qt::white);
  m_view->SetAutoFit(true);
  m_view->SetWheelAction(iewaNone);
  m_view->SetZoomFilter(rfLanczos3);
  m_view->IEBitmap().MoveToStorage(ieTBitmap);

  StackPane(this, m_help, m_toolbar, m_view);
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
