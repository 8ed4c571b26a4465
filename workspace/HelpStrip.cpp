// The instruction strip of the panes.
#include "HelpStrip.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>
#include <QStyleOption>

THelpStrip::THelpStrip(const QString& text, QWidget* parent) : QWidget(parent)
{
  setObjectName("pnHelp");
  setFixedHeight(29);
  m_label = new QLabel(text, this);
  m_label->setObjectName("lbHelp");
  QFont f = m_label->font();
  f.setBold(true);
  f.setPointSize(8);
  m_label->setFont(f);
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 128, 128));  // teal
  m_label->setPalette(pal);
  // The label takes the strip's width, so a long text is cut at the strip's edge.
  m_label->setMinimumWidth(0);
  m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(12, 4, 4, 4);
  lay->addWidget(m_label);
}

void StackPane(QWidget* pane, QWidget* help, QWidget* toolbar, QWidget* content)
{
  auto* lay = new QVBoxLayout(pane);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(help);
  lay->addWidget(toolbar);
  lay->addWidget(content, 1);
}

void THelpStrip::paintEvent(QPaintEvent*)
{
  // The tool bar's own background as the style draws it.
  QPainter p(this);
  QStyleOptionToolBar opt;
  opt.initFrom(this);
  opt.rect = rect();
  opt.state |= QStyle::State_Horizontal;
  style()->drawControl(QStyle::CE_ToolBar, &opt, &p, this);
}
