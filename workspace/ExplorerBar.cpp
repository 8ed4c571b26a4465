// The side bar of collapsible groups.
#include "ExplorerBar.h"

#include <QResizeEvent>

TExplorerGroup::TExplorerGroup(const QString& name, const QString& caption, QWidget* pane, QWidget* parent)
    : QWidget(parent), m_pane(pane)
{
  setObjectName(name);
  m_header = new QToolButton(this);
  m_header->setText(caption);
  m_header->setCheckable(true);
  m_header->setChecked(true);
  m_header->setArrowType(Qt::DownArrow);
  m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_header->setAutoRaise(true);
  // Bold navy on cream.
  m_header->setStyleSheet("QToolButton { font-weight: bold; color: #000080; background: #fffbf0; border: none;"
                          " padding: 3px; text-align: left; }");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 4);
  lay->setSpacing(0);
  lay->addWidget(m_header);
  pane->setParent(this);
  lay->addWidget(pane, 1);
  connect(m_header, &QToolButton::toggled, this, &TExplorerGroup::SetExpanded);
}

void TExplorerGroup::SetExpanded(bool on)
{
  m_pane->setVisible(on);
  m_header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
  const QSignalBlocker quiet(m_header);
  m_header->setChecked(on);
}

TExplorerBar::TExplorerBar(QWidget* parent) : QWidget(parent)
{
  setObjectName("ExplorerBar");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 2, 0, 2);
  m_layout->setSpacing(4);
  m_layout->addStretch(1);
}

void TExplorerBar::AddGroup(TExplorerGroup* group)
{
  group->setParent(this);
  m_layout->insertWidget(m_layout->count() - 1, group);
}

void TExplorerBar::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  emit resized(event->size().height());
}
