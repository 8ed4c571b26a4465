// TDancing: a control in which stick figures (TDancer) jump from pose to pose.
#pragma once

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

struct TDancer {
  int Interval = 250;  // milliseconds between pose changes
  int PenWidth = 4;
  QColor Colour = QColor(0, 0, 255);
  int Unit = 5;  // size unit d in pixels
  int BodyPose = 0;                        // 0..2
  std::array<int, 2> UpperArmPose{0, 0};   // 0..2
  std::array<int, 2> ForearmPose{0, 0};    // 0..4
  int LegPose = 0;                         // 0..2
  int EventHandle = -1;                    // the dancer's event in the timer list
};

// The points of one dancer drawn into a rectangle, as the drawing computes them.
struct TDancerFigure {
  int a = 0, b = 0, h = 0;
  QPoint Neck, Hip;
  QRect HeadBox;  // from (cx − d, N.y − 5d div 2) to (cx + d, N.y)
  std::vector<QLine> Lines;
};
TDancerFigure DancerFigure(const TDancer& dancer, const QRect& r);

class TDancing : public QWidget {
  Q_OBJECT

 public:
  explicit TDancing(QWidget* parent = nullptr);
  ~TDancing() override;

  bool Active() const { return m_active; }
  // Stops all events; when on, starts one repeating event per dancer.
  void SetActive(bool on);
  bool Transparent() const { return m_transparent; }
  void SetTransparent(bool on);
  // Adds a dancer with the defaults; an active control starts its event at once.
  TDancer& AddDancer();
  const std::vector<std::unique_ptr<TDancer>>& Dancers() const { return m_dancers; }
  // The random source for poses: returns 0 <= r < n.
  std::function<int(int n)> Random;
  // The event of the dancer with this handle: a new random pose, then a redraw.
  void DancerEvent(int handle);
  const QImage& OffScreen() const { return m_bitmap; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Redraw();
  int StartEvent(TDancer& dancer);

  bool m_active = false;
  bool m_transparent = false;
  QImage m_bitmap;
  std::vector<std::unique_ptr<TDancer>> m_dancers;
  // The timer list: one repeating timer per event, found by its handle.
  std::vector<std::pair<int, std::unique_ptr<QTimer>>> m_events;
  int m_nextHandle = 1;
};
