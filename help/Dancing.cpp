// TDancing and the geometry of one dancer.
#include "Dancing.h"

#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <numbers>

namespace {
// 2.5 gives 2 and 3.5 gives 4 in the default rounding mode.
int Near(double v) { return static_cast<int>(std::nearbyint(v)); }  // ties to even
const double kCos60 = std::cos(std::numbers::pi / 3), kSin60 = std::sin(std::numbers::pi / 3);
const double kCos45 = std::cos(std::numbers::pi / 4), kSin45 = std::sin(std::numbers::pi / 4);
}  // namespace

// Sizes come from the rect's height H and Unit d: a = (H-3d)/3, b = (a+d)/2, h = a/2. For H = 120
// and d = 4: a = 36, b = 20, h = 18, and Neck lies 20 below the top.
TDancerFigure DancerFigure(const TDancer& dancer, const QRect& r)
{
  TDancerFigure f;
  const int d = dancer.Unit;
  // QRect's right edge is inclusive; the figure uses the exclusive one.
  const int left = r.left(), top = r.top(), right = r.left() + r.width();
  f.a = Near((r.height() - 3.0 * d) / 3.0);
  f.b = Near((f.a + d) / 2.0);
  f.h = f.a / 2;
  const int cx = (left + right) / 2;
  f.Neck = QPoint(cx, top + 5 * d);
  const QPoint N = f.Neck;
  f.HeadBox = QRect(QPoint(cx - d, N.y() - 5 * d / 2), QPoint(cx + d, N.y()));
  const int a = f.a, b = f.b, h = f.h;
  // Pose 0 puts Hip a away at 60° below the horizontal to the right, pose 1 the same to the left,
  // and any other value straight below.
  switch (dancer.BodyPose) {
    case 0: f.Hip = QPoint(Near(cx + a * kCos60), Near(N.y() + a * kSin60)); break;
    case 1: f.Hip = QPoint(Near(cx - a * kCos60), Near(N.y() + a * kSin60)); break;
    default: f.Hip = QPoint(cx, N.y() + a); break;
  }
  f.Lines.push_back(QLine(N, f.Hip));
  const QPoint P = f.Hip;
  const int L = dancer.LegPose;
  // The three ifs draw exactly two legs for each LegPose 0, 1 and 2, and none for other values.
  if (L == 0 || L == 1) {
    const QPoint K(Near(P.x() + b * kCos60), Near(P.y() + b * kSin60));
    f.Lines.push_back(QLine(P, K));
    f.Lines.push_back(QLine(K, K + QPoint(0, b)));
  }
  if (L == 0 || L == 2) {
    const QPoint K(Near(P.x() - b * kCos60), Near(P.y() + b * kSin60));
    f.Lines.push_back(QLine(P, K));
    f.Lines.push_back(QLine(K, K + QPoint(0, b)));
  }
  if (L == 1 || L == 2) {
    const QPoint K(P.x(), P.y() + b);
    f.Lines.push_back(QLine(P, K));
    // 2*L-3 is -1 for L = 1 and +1 for L = 2, so the lower segment slants away from the other leg.
    f.Lines.push_back(QLine(K, QPoint(Near(K.x() + b * (2 * L - 3) * kCos60), Near(K.y() + b * kSin60))));
  }
  for (int arm = 0; arm < 2; ++arm) {
    // Arm 0 extends to the left. Both 45° offsets scale by v = ±h, so the upper arm's slope also
    // flips between the sides.
    const int s = arm == 0 ? -1 : 1;
    const int v = h * s;
    QPoint E;
    switch (dancer.UpperArmPose[static_cast<size_t>(arm)]) {
      case 0: E = QPoint(N.x() + v, N.y()); break;
      case 1: E = QPoint(Near(N.x() + v * kCos45), Near(N.y() + v * kSin45)); break;
      default: E = QPoint(Near(N.x() + v * kCos45), Near(N.y() - v * kSin45)); break;
    }
    QPoint hand;
    // Poses 0 and 3 go straight up and down; 1 and 2 go outward at 45° down and up; any other
    // value continues horizontally outward.
    switch (dancer.ForearmPose[static_cast<size_t>(arm)]) {
      case 0: hand = QPoint(E.x(), E.y() - h); break;
      case 1: hand = QPoint(Near(E.x() + v * kCos45), Near(E.y() + h * kSin45)); break;
      case 2: hand = QPoint(Near(E.x() + v * kCos45), Near(E.y() - h * kSin45)); break;
      case 3: hand = QPoint(E.x(), E.y() + h); break;
      default: hand = QPoint(E.x() + v, E.y()); break;
    }
    f.Lines.push_back(QLine(N, E));
    f.Lines.push_back(QLine(E, hand));
  }
  return f;
}

TDancing::TDancing(QWidget* parent) : QWidget(parent)
{
  // Random is replaceable; this one returns a uniform value in [0, n).
  Random = [](int n) { return static_cast<int>(QRandomGenerator::global()->bounded(n)); };
}

TDancing::~TDancing()
{
  // Destroys the timers first, so no timeout reaches DancerEvent during teardown.
  SetActive(false);
}

int TDancing::StartEvent(TDancer& dancer)
{
  const int handle = m_nextHandle++;
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(dancer.Interval);
  // The lambda captures the handle, not the dancer; DancerEvent finds the dancer by that handle.
  connect(timer.get(), &QTimer::timeout, this, [this, handle] { DancerEvent(handle); });
  timer->start();
  m_events.emplace_back(handle, std::move(timer));
  dancer.EventHandle = handle;
  return handle;
}

void TDancing::SetActive(bool on)
{
  // Destroying the owning pointers deletes the timers and stops them. Each call re-issues fresh
  // handles, so timeouts from an older handle match no dancer.
  m_events.clear();
  for (auto& d : m_dancers) d->EventHandle = -1;
  m_active = on;
  if (on)
    for (auto& d : m_dancers) StartEvent(*d);
}

void TDancing::SetTransparent(bool on)
{
  m_transparent = on;
  Redraw();
  update();
}

TDancer& TDancing::AddDancer()
{
  // Each dancer lives behind its own unique_ptr, so the returned reference stays valid as more are
  // added. The timer takes the default Interval, and a later change takes effect only when
  // SetActive restarts the timers.
  m_dancers.push_back(std::make_unique<TDancer>());
  TDancer& d = *m_dancers.back();
  if (m_active) StartEvent(d);
  Redraw();
  return d;
}

// Linear search by handle; a stale handle changes nothing.
void TDancing::DancerEvent(int handle)
{
  for (auto& d : m_dancers) {
    if (d->EventHandle != handle) continue;
    d->BodyPose = Random(3);
    d->UpperArmPose[0] = Random(3);
    d->ForearmPose[0] = Random(5);
    d->UpperArmPose[1] = Random(3);
    d->ForearmPose[1] = Random(5);
    d->LegPose = Random(3);
    Redraw();
    update();
    return;
  }
}

void TDancing::Redraw()
{
  // An empty widget keeps the old image; paintEvent rebuilds it once the size differs.
  if (width() <= 0 || height() <= 0) return;
  m_bitmap = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  m_bitmap.fill(m_transparent ? Qt::transparent : palette().color(QPalette::Window));
  QPainter p(&m_bitmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  for (const auto& d : m_dancers) {
    // Every dancer is laid out in the whole widget rect, so they are drawn over one another in the
    // order added.
    const TDancerFigure f = DancerFigure(*d, rect());
    QPen pen(d->Colour, d->PenWidth);
    p.setPen(pen);
    p.setBrush(d->Colour);
    p.drawEllipse(f.HeadBox);
    for (const QLine& line : f.Lines) p.drawLine(line);
  }
}

void TDancing::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  Redraw();
}

void TDancing::paintEvent(QPaintEvent*)
{
  // Covers a paint that arrives before any resize event, or after an early Redraw that was
  // skipped.
  if (m_bitmap.size() != size()) Redraw();
  QPainter p(this);
  p.drawImage(0, 0, m_bitmap);
}
