// TxJumpLabel: per-letter offsets that swing between -(Jump + 1) and Jump + 1.
#include "xJmpLbl.h"

#include <QPainter>
#include <QRandomGenerator>

TxJumpLabel::TxJumpLabel(QWidget* parent) : QWidget(parent), m_letter(nullptr)
{
  // Random must be set before SetCaption below, which draws every starting offset from it.
  Random = [](int n) { return static_cast<int>(QRandomGenerator::global()->bounded(n)); };
  m_timer.setInterval(50);
  // Single-shot and restarted only after each tick has run and repainted, so ticks never pile up,
  // and SetActive(false) ends the chain.
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    Tick();
    update();
    if (m_active) m_timer.start();
  });
  // The letter is never shown as a widget of its own; paintEvent uses it only to measure and draw
  // one letter at a time.
  m_letter.hide();
  m_letter.SetTransparent(true);
  SetCaption({});
}

void TxJumpLabel::SetCaption(const QString& caption)
{
  m_caption = caption.left(kPositions);
  for (int i = 0; i < kPositions; ++i) {
    m_step[static_cast<size_t>(i)] = (i % 2) ? 1 : -1;
    // Random(m_jump) gives 0 to Jump - 1, so the start lies between -Jump and Jump - 2 in steps of
    // two; with Jump 2 it is -2 or 0.
    m_offset[static_cast<size_t>(i)] = 2 * Random(m_jump) - m_jump;
  }
  update();
}

void TxJumpLabel::SetLabelFont(const QFont& font)
{
  m_letter.setFont(font);
  update();
}

void TxJumpLabel::SetActive(bool on)
{
  m_active = on;
  if (on)
    m_timer.start();
  else
    m_timer.stop();
}

void TxJumpLabel::Tick()
{
  for (int i = 0; i < kPositions; ++i) {
    int& off = m_offset[static_cast<size_t>(i)];
    int& step = m_step[static_cast<size_t>(i)];
    off += step;
    // The turn comes only once the offset has passed Jump: with Jump 2 and step -1 it goes -2, -3,
    // turns, then -2 ... 3 and turns again.
    if (std::abs(off) > m_jump) step = -step;
  }
}

int TxJumpLabel::CaptionWidth()
{
  int x = 0;
  for (int i = 0; i < m_caption.size(); ++i) {
    m_letter.SetCaption(m_caption.mid(i, 1));
    // Each letter takes its text width plus 2 for the cell and 2 for the gap, the same sum
    // paintEvent advances by.
    x += m_letter.TextExtent().width() + 2 + 2;
  }
  return x;
}

void TxJumpLabel::paintEvent(QPaintEvent*)
{
  // The widget is transparent by itself: the parent shows through where no letter is drawn.
  QPainter p(this);
  int x = 0;
  for (int i = 0; i < m_caption.size(); ++i) {
    m_letter.SetCaption(m_caption.mid(i, 1));
    const QSize size = m_letter.TextExtent() + QSize(2, 2);
    // The letter's cell is centred vertically, then shifted by its current offset.
    const int y = m_offset[static_cast<size_t>(i)] + height() / 2 - size.height() / 2;
    m_letter.Draw(p, QRect(QPoint(x, y), size));
    x += size.width() + 2;
  }
}
