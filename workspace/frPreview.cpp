// The preview pane.
#include "frPreview.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "HelpStrip.h"
#include "Icons.h"
#include "PhotoDocument.h"

TPreviewFrame::TPreviewFrame(PhotoDocument* document, QWidget* parent) : QWidget(parent), m_doc(document)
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
  // Each button is driven by its action, so enabling or disabling the action updates the button;
  // the button is returned so Save's can get a menu.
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
  // Redo gets no icon and no button in this row.
  miRedo = new QAction(tr("Redo"), this);
  miRedo->setObjectName("miRedo");
  button(miApply);
  button(miUndo);
  // The stretch keeps Apply and Undo on the left and pushes Save to the right edge.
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
  // With MenuButtonPopup, the button's main part triggers Save and its arrow opens the menu
  // holding Save as.
  m_saveButton->setPopupMode(QToolButton::MenuButtonPopup);

  m_view = new TImageEnView(this);
  m_view->setObjectName("View");
  m_view->SetBackground(Qt::white);
  m_view->SetAutoFit(true);
  m_view->SetWheelAction(iewaNone);
  m_view->SetZoomFilter(rfLanczos3);
  m_view->ShowBitmap(&m_doc->Preview());

  StackPane(this, m_help, m_toolbar, m_view);

  connect(miApply, &QAction::triggered, m_doc, &PhotoDocument::Apply);
  connect(miUndo, &QAction::triggered, m_doc, &PhotoDocument::Undo);
  connect(miRedo, &QAction::triggered, m_doc, &PhotoDocument::Redo);
  // A changed preview only needs a repaint of the view.
  connect(m_doc, &PhotoDocument::previewChanged, this, [this] { m_view->Update(); });
  connect(m_doc, &PhotoDocument::commandsChanged, this, &TPreviewFrame::UpdateCommands);
  connect(m_doc, &PhotoDocument::modifiedChanged, this, &TPreviewFrame::UpdateCommands);
  // The first call sets each command's state before the document has raised any signal.
  UpdateCommands();
}

void TPreviewFrame::UpdateCommands()
{
  // Apply, Undo and Redo take their state from the document's own checks alone; only the save
  // commands also wait for the document to be idle here.
  const bool idle = !m_doc->IsBusy();
  miApply->setEnabled(m_doc->CanApply());
  miUndo->setEnabled(m_doc->CanUndo());
  miRedo->setEnabled(m_doc->CanRedo());
  // A photo can be saved while it has changes that are not; under another name at any time.
  miSave->setEnabled(idle && m_doc->HasPhoto() && m_doc->IsModified());
  miSaveAs->setEnabled(idle && m_doc->HasPhoto());
}
