// TLabelEffect: three copies of the text at their offsets, shadow first and the text last.
#include "LblEffct.h"

#include <QPainter>
#include <algorithm>

namespace {

struct Scheme {
  QColor highlight, shadow, text;
};

// Gives the fixed highlight, shadow and text colours of a named scheme. csCustom, and any value
// not listed, yields a default-constructed Scheme of invalid colours, so callers take m_custom for
// csCustom instead.
Scheme SchemeColours(TColourScheme s)
{
  switch (s) {
    case csText: return {QColor(255, 255, 255), QColor(128, 128, 128), QColor(0, 0, 0)};
    case csWindows: return {QColor(255, 255, 255), QColor(0, 0, 0), QColor(128, 128, 128)};
    case csEmbossed: return {QColor(255, 255, 255), QColor(0, 0, 0), QColor(192, 192, 192)};
    case csGold: return {QColor(255, 255, 0), QColor(0, 0, 0), QColor(128, 128, 0)};
    case csSteel: return {QColor(0, 255, 255), QColor(0, 0, 128), QColor(0, 128, 128)};
    case csBlood: return {QColor(255, 128, 128), QColor(128, 0, 0), QColor(255, 0, 0)};
    case csCustom: break;
  }
  return {};
}

}  // namespace

// The table follows the enum's order, with edNone as no movement. Values outside 0..8 are clamped,
// so the lowest gives (0,0) and the highest gives edUpLeft's (-1,-1). Example: edDownRight is 4,
// giving (1,1); at depth 2 that becomes (2,2).
QPoint EffectOffset(TEffectDirection d)
{
  static const QPoint offsets[] = {{0, 0}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
  return offsets[std::clamp(static_cast<int>(d), 0, 8)];
}

// The translucent background lets a transparent label paint only its three text copies over the
// parent.
TLabelEffect::TLabelEffect(QWidget* parent) : QWidget(parent)
{
  QFont f("Times New Roman");
  f.setPointSize(20);
  setFont(f);
  setAttribute(Qt::WA_TranslucentBackground);
}

// Each setter stores the value and schedules a repaint without comparing it to the old value.
void TLabelEffect::SetCaption(const QString& text) { m_caption = text; update(); }
void TLabelEffect::SetAlignment(Qt::Alignment a) { m_alignment = a; update(); }
void TLabelEffect::SetTransparent(bool on) { m_transparent = on; update(); }
void TLabelEffect::SetColor(const QColor& c) { m_color = c; update(); }
void TLabelEffect::SetFontColour(const QColor& c) { m_fontColour = c; update(); }

// Besides the drawn colour, it also stores the custom highlight, so a later switch to csCustom
// brings this colour back. It neither repaints nor changes m_scheme.
void TLabelEffect::ApplyHighlight(const QColor& c)
{
  m_highlight = c;
  m_custom[0] = c;
}

void TLabelEffect::ApplyShadow(const QColor& c)
{
  m_shadow = c;
  m_custom[1] = c;
}

void TLabelEffect::SetEffectStyle(TEffectStyle style)
{
  if (style == m_style) return;
  m_style = style;
  // The highlight is reset first because esFlying replaces it with the shadow colour, and leaving
  // esFlying must undo that. esCustom keeps the current directions and depths.
  ApplyHighlight(m_scheme == csCustom ? m_custom[0] : SchemeColours(m_scheme).highlight);
  switch (style) {
    case esNone: m_dirHighlight = edNone, m_depthHighlight = 0, m_dirShadow = edNone, m_depthShadow = 0; break;
    case esCustom: break;
    case esRaised: m_dirHighlight = edUpLeft, m_depthHighlight = 1, m_dirShadow = edDownRight, m_depthShadow = 1; break;
    case esSunken: m_dirHighlight = edDownRight, m_depthHighlight = 1, m_dirShadow = edUpLeft, m_depthShadow = 1; break;
    case esShadow: m_dirHighlight = edNone, m_depthHighlight = 0, m_dirShadow = edDownRight, m_depthShadow = 2; break;
    case esFlying:
      m_dirHighlight = edDownRight, m_depthHighlight = 1, m_dirShadow = edDownRight, m_depthShadow = 5;
      // Flying draws the highlight copy in the shadow colour at (1,1) and the shadow at (5,5). The
      // call also overwrites the custom highlight with that colour.
      ApplyHighlight(m_scheme == csCustom ? m_custom[1] : SchemeColours(m_scheme).shadow);
      break;
  }
  update();
}

void TLabelEffect::SetDepthHighlight(int depth)
{
  // Depths are clamped to 0..10. Any direct edit of a depth or direction marks the style esCustom,
  // so EffectStyle reports that the preset no longer applies.
  m_depthHighlight = std::clamp(depth, 0, 10);
  m_style = esCustom;
  update();
}

void TLabelEffect::SetDepthShadow(int depth)
{
  m_depthShadow = std::clamp(depth, 0, 10);
  m_style = esCustom;
  update();
}

void TLabelEffect::SetDirectionHighlight(TEffectDirection d)
{
  m_dirHighlight = d;
  m_style = esCustom;
  update();
}

void TLabelEffect::SetDirectionShadow(TEffectDirection d)
{
  m_dirShadow = d;
  m_style = esCustom;
  update();
}

void TLabelEffect::SetColourHighlight(const QColor& c)
{
  ApplyHighlight(c);
  // m_scheme is set directly rather than through SetColourScheme, so the other two colours stay as
  // they are.
  m_scheme = csCustom;
  update();
}

void TLabelEffect::SetColourShadow(const QColor& c)
{
  ApplyShadow(c);
  m_scheme = csCustom;
  update();
}

void TLabelEffect::SetColourScheme(TColourScheme scheme)
{
  // Choosing a named scheme also copies its colours into m_custom, so a later csCustom starts from
  // the last named scheme. Choosing csCustom restores the stored triple. Repeating the current
  // scheme returns early without a repaint.
  if (scheme == m_scheme) return;
  m_scheme = scheme;
  const Scheme s = scheme == csCustom ? Scheme{m_custom[0], m_custom[1], m_custom[2]} : SchemeColours(scheme);
  m_highlight = s.highlight;
  m_fontColour = s.text;
  m_shadow = s.shadow;
  if (scheme != csCustom) {
    m_custom[0] = s.highlight;
    m_custom[1] = s.shadow;
    m_custom[2] = s.text;
  }
  update();
}

QSize TLabelEffect::TextExtent() const
{
  // The extent adds the span of both offsets and the text's own (0,0) to one copy's size. Example
  // for esRaised: h is (-1,-1) and s is (1,1), so spanX = 1 − (−1) = 2, and the text grows by 2×2.
  const QPoint h = EffectOffset(m_dirHighlight) * m_depthHighlight, s = EffectOffset(m_dirShadow) * m_depthShadow;
  const QSize text = fontMetrics().size(Qt::TextExpandTabs, m_caption);
  const int spanX = std::max({h.x(), s.x(), 0}) - std::min({h.x(), s.x(), 0});
  const int spanY = std::max({h.y(), s.y(), 0}) - std::min({h.y(), s.y(), 0});
  return text + QSize(spanX, spanY);
}

void TLabelEffect::Draw(QPainter& p, const QRect& rect) const
{
  const QPoint h = EffectOffset(m_dirHighlight) * m_depthHighlight, s = EffectOffset(m_dirShadow) * m_depthShadow;
  // m is the most negative component over both axes, and shifting every copy by −m keeps all of
  // them inside rect. Example for esRaised: m is −1, so the shadow lands at (2,2), the highlight
  // at (0,0) and the text at (1,1).
  const int m = std::min({h.x(), s.x(), h.y(), s.y(), 0});
  if (!m_transparent) p.fillRect(rect, m_color);
  p.setFont(font());
  const int flags = static_cast<int>(m_alignment) | Qt::TextExpandTabs | Qt::TextWordWrap;
  // The order matters: the shadow is drawn first, the highlight over it and the text last, on top.
  p.setPen(m_shadow);
  p.drawText(rect.translated(s.x() - m, s.y() - m), flags, m_caption);
  p.setPen(m_highlight);
  p.drawText(rect.translated(h.x() - m, h.y() - m), flags, m_caption);
  p.setPen(m_fontColour);
  p.drawText(rect.translated(-m, -m), flags, m_caption);
}

void TLabelEffect::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  Draw(p, rect());
}
