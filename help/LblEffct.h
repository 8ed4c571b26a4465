// TLabelEffect: a label that draws its text with a raised, sunken or shadowed 3-D effect.
#pragma once

#include <QColor>
#include <QWidget>

enum TEffectStyle : int { esNone, esCustom, esRaised, esSunken, esShadow, esFlying };
enum TEffectDirection : int { edNone, edUp, edUpRight, edRight, edDownRight, edDown, edDownLeft, edLeft, edUpLeft };
enum TColourScheme : int { csCustom, csText, csWindows, csEmbossed, csGold, csSteel, csBlood };

// Offset of one step in a direction (y grows downwards).
QPoint EffectOffset(TEffectDirection direction);

class TLabelEffect : public QWidget {
  Q_OBJECT

 public:
  explicit TLabelEffect(QWidget* parent = nullptr);

  QString Caption() const { return m_caption; }
  void SetCaption(const QString& text);
  Qt::Alignment Alignment() const { return m_alignment; }
  void SetAlignment(Qt::Alignment a);
  bool Transparent() const { return m_transparent; }
  void SetTransparent(bool on);
  QColor Color() const { return m_color; }
  void SetColor(const QColor& c);
  QColor FontColour() const { return m_fontColour; }
  void SetFontColour(const QColor& c);

  TEffectStyle EffectStyle() const { return m_style; }
  void SetEffectStyle(TEffectStyle style);
  int DepthHighlight() const { return m_depthHighlight; }
  void SetDepthHighlight(int depth);
  int DepthShadow() const { return m_depthShadow; }
  void SetDepthShadow(int depth);
  TEffectDirection DirectionHighlight() const { return m_dirHighlight; }
  void SetDirectionHighlight(TEffectDirection d);
  TEffectDirection DirectionShadow() const { return m_dirShadow; }
  void SetDirectionShadow(TEffectDirection d);
  QColor ColourHighlight() const { return m_highlight; }
  void SetColourHighlight(const QColor& c);
  QColor ColourShadow() const { return m_shadow; }
  void SetColourShadow(const QColor& c);
  TColourScheme ColourScheme() const { return m_scheme; }
  void SetColourScheme(TColourScheme scheme);
  // The colours csCustom stands for now: highlight, shadow, text.
  QColor CustomHighlight() const { return m_custom[0]; }
  QColor CustomShadow() const { return m_custom[1]; }
  QColor CustomText() const { return m_custom[2]; }

  // Size of the caption with the effect's offsets (what a self-sizing label takes).
  QSize TextExtent() const;
  // Draws the caption into rect of painter, as paintEvent does.
  void Draw(QPainter& painter, const QRect& rect) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyHighlight(const QColor& c);
  void ApplyShadow(const QColor& c);

  QString m_caption;
  Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
  bool m_transparent = true;
  QColor m_color = Qt::white;
  QColor m_fontColour{128, 128, 128};
  TEffectStyle m_style = esRaised;
  int m_depthHighlight = 1, m_depthShadow = 1;
  TEffectDirection m_dirHighlight = edUpLeft, m_dirShadow = edDownRight;
  QColor m_highlight = Qt::white;
  QColor m_shadow = Qt::black;
  TColourScheme m_scheme = csWindows;
  QColor m_custom[3] = {Qt::white, Qt::black, QColor(128, 128, 128)};
};
