// The side bar of collapsible groups.
#include "ExplorerBar.h"

#include <QResizeEvent>

// The group takes the pane as its child and places it under the caption with stretch 1, so the
// pane gets all the height beyond the caption.
TExplorerGroup::TExplorerGroup(const QString& name, const QString& caption, QWidget* pane, QWidget* parent)
    : QWidget(parent), m_pane(pane)
{
  setObjectName(name);
  // A caption bar without close or fold buttons: bold navy on cream.
  m_header = new QLabel(caption, this);
  m_header->setObjectName(name + "Caption");
  // Without auto-fill the label would not paint the cream Window colour set below.
  m_header->setAutoFillBackground(true);
  QPalette pal = m_header->palette();
  pal.setColor(QPalette::Window, QColor(255, 251, 240));
  pal.setColor(QPalette::WindowText, QColor(0, 0, 128));
  m_header->setPalette(pal);
  QFont bold = m_header->font();
  bold.setBold(true);
  m_header->setFont(bold);
  m_header->setContentsMargins(6, 3, 6, 3);
  auto* lay = new QVBoxLayout(this);
  // The 4-pixel bottom margin leaves a gap under each pane.
  lay->setContentsMargins(0, 0, 0, 4);
  lay->setSpacing(0);
  lay->addWidget(m_header);
  pane->setParent(this);
  lay->addWidget(pane, 1);
}

TExplorerBar::TExplorerBar(QWidget* parent) : QScrollArea(parent)
{
  setObjectName("ExplorerBar");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setFocusPolicy(Qt::NoFocus);
  auto* groups = new QWidget;
  groups->setObjectName("ExplorerBarGroups");
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  // White is set with auto-fill on the scroll area, its viewport and the inner widget alike, so
  // none of them shows the default background.
  for (QWidget* w : {static_cast<QWidget*>(this), viewport(), groups}) {
    w->setAutoFillBackground(true);
    w->setPalette(pal);
  }
  m_layout = new QVBoxLayout(groups);
  m_layout->setContentsMargins(0, 2, 0, 2);
  m_layout->setSpacing(4);
  // The stretch is kept as the last item so that the groups pack at the top and the free space
  // collects below them.
  m_layout->addStretch(1);
  setWidget(groups);
}

void TExplorerBar::AddGroup(TExplorerGroup* group)
{
  // Inserting at count() - 1 puts the group just above the stretch; with two groups count() is 3,
  // so the new one goes to index 2.
  m_layout->insertWidget(m_layout->count() - 1, group);
}

void TExplorerBar::resizeEvent(QResizeEvent* event)
{
  QScrollArea::resizeEvent(event);
  // The signal is emitted after the base class has handled the resize.
  emit resized(event->size().height());
}
