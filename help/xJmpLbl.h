// TxJumpLabel: a caption whose letters bob up and down, each drawn by a TxEffectLabel.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

#include "LblEffct.h"

// The effect label that draws one letter of a jumping caption.
class TxEffectLabel : public TLabelEffect {
  Q_OBJECT

 public:
  using TLabelEffect::TLabelEffect;
};

class TxJumpLabel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPositions = 256;

  explicit TxJumpLabel(QWidget* parent = nullptr);

  QString Caption() const { return m_caption; }
  // Sets the caption (at most 256 letters are shown) and resets every letter's swing.
  void SetCaption(const QString& caption);
  void SetLabelFont(const QFont& font);
  void SetColourScheme(TColourScheme scheme) { m_letter.SetColourScheme(scheme); }
  int Jump() const { return m_jump; }
  void SetJump(int jump) { m_jump = std::max(1, jump); }
  int Speed() const { return m_timer.interval(); }
  void SetSpeed(int ms) { m_timer.setInterval(ms); }
  bool Active() const { return m_active; }
  void SetActive(bool on);
  // The random source for the starting offsets: returns 0 <= r < n.
  std::function<int(int n)> Random;

  int Offset(int position) const { return m_offset[static_cast<size_t>(position)]; }
  int StepOf(int position) const { return m_step[static_cast<size_t>(position)]; }
  // One animation step: every letter moves by its step and turns when it passes Jump.
  void Tick();
  TxEffectLabel& Letter() { return m_letter; }
  // The width the caption's letters take as painted.
  int CaptionWidth();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_caption;
  int m_jump = 2;
  bool m_active = false;
  QTimer m_timer;
  TxEffectLabel m_letter;
  std::array<int, kPositions> m_step{};
  std::array<int, kPositions> m_offset{};
};
