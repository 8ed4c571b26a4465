// The photo view pane.
#include "frView.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "EyeFinder.h"
#include "HelpStrip.h"
#include "Icons.h"
#include "ImageFiles.h"
#include "PhotoDocument.h"

// Zoom menu choices in percent; each one calls ZoomPresetClick with its value.
const int TViewFrame::ZoomPresets[9] = {25, 33, 50, 100, 200, 300, 400, 600, 1600};

QString FormatZoom(double zoom)
{
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // The number is always formatted with two decimals, then trailing zeros and a bare separator are
  // stripped: 33.333 gives "33.33 %" and 100 goes from "100.00" to "100 %". Without group
  // separators, 1600 stays "1600".
  QString s = locale.toString(zoom, 'f', 2);
  const QChar dot = locale.decimalPoint().at(0);
  // Stripping starts only after a separator, so the zeros of a whole number are never touched.
  if (s.contains(dot)) {
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith(dot)) s.chop(1);
  }
  return s + " %";
}

TViewFrame::TViewFrame(PhotoDocument* document, QWidget* parent) : QWidget(parent), m_doc(document)
{
  setObjectName("ViewFrame");
  m_help = new THelpStrip(tr("Using mouse, select the eye"), this);
  m_toolbar = new QToolBar(this);
  m_toolbar->setObjectName("TBToolbar1");
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_toolbar->setIconSize(QSize(24, 24));

  // Creates a toolbar action with an icon whose caption also serves as its tooltip.
  auto button = [this](const char* name, const QString& caption, const char* icon) {
    QAction* a = m_toolbar->addAction(LoadIcon(icon), caption);
    a->setObjectName(name);
    a->setToolTip(caption);
    return a;
  };
  miZoomIn = button("miZoomIn", tr("Zoom in"), "zoom-in");
  miZoomOut = button("miZoomOut", tr("Zoom out"), "zoom-out");
  miZoomFit = button("miZoomFit", tr("Zoom to fit"), "zoom-fit");
  miZoomFit->setCheckable(true);
  m_toolbar->addSeparator();
  auto label = [this](const QString& text) {
    auto* l = new QLabel(text, m_toolbar);
    l->setContentsMargins(4, 0, 4, 0);
    m_toolbar->addWidget(l);
  };
  label(tr("Zoom (%)"));
  tbZoom = new QSlider(Qt::Horizontal, m_toolbar);
  tbZoom->setObjectName("tbZoom");
  tbZoom->setFixedSize(96, 21);
  // The slider counts tenths of a percent, so 1 to 20000 is 0.1 % to 2000 %. tbZoomChange and
  // UpdateZoomControls convert between the two.
  tbZoom->setRange(1, 20000);
  tbZoom->setSingleStep(10);
  tbZoom->setPageStep(2000);
  tbZoom->setTickPosition(QSlider::NoTicks);
  // The value is set before valueChanged is connected below, so construction causes no zoom
  // change.
  tbZoom->setValue(1);
  m_toolbar->addWidget(tbZoom);
  miZoom = new QToolButton(m_toolbar);
  miZoom->setObjectName("miZoom");
  miZoom->setText(tr("Zoom"));
  miZoom->setPopupMode(QToolButton::InstantPopup);
  auto* zoomMenu = new QMenu(miZoom);
  miZoomFit2 = zoomMenu->addAction(tr("Fit"));
  miZoomFit2->setObjectName("miZoomFit2");
  miZoomFit2->setCheckable(true);
  for (int preset : ZoomPresets) {
    QAction* a = zoomMenu->addAction(QString::number(preset));
    a->setData(preset);
    connect(a, &QAction::triggered, this, [this, preset] { ZoomPresetClick(preset); });
  }
  miZoom->setMenu(zoomMenu);
  m_toolbar->addWidget(miZoom);
  m_toolbar->addSeparator();
  miMagnifyIn = button("miMagnifyIn", tr("Magnify in"), "magnify-in");
  miMagnifyOut = button("miMagnifyOut", tr("Magnify out"), "magnify-out");
  label(tr("Magnify"));
  tbMagnify = new QSlider(Qt::Horizontal, m_toolbar);
  tbMagnify->setObjectName("tbMagnify");
  tbMagnify->setFixedSize(96, 21);
  // The slider and spin box show the same magnify value with upper limits of 200 and 1000;
  // UpdateMagnifyControls keeps them in step.
  tbMagnify->setRange(1, 200);
  tbMagnify->setSingleStep(10);
  tbMagnify->setPageStep(5);
  tbMagnify->setTickPosition(QSlider::NoTicks);
  m_toolbar->addWidget(tbMagnify);
  seMagnify = new QSpinBox(m_toolbar);
  seMagnify->setObjectName("seMagnify");
  seMagnify->setFixedWidth(56);
  seMagnify->setRange(1, 1000);
  m_toolbar->addWidget(seMagnify);

  connect(miZoomIn, &QAction::triggered, this, &TViewFrame::miZoomInClick);
  connect(miZoomOut, &QAction::triggered, this, &TViewFrame::miZoomOutClick);
  connect(miZoomFit, &QAction::triggered, this, &TViewFrame::miZoomFitClick);
  connect(miZoomFit2, &QAction::triggered, this, &TViewFrame::miZoomFitClick);
  connect(tbZoom, &QSlider::valueChanged, this, &TViewFrame::tbZoomChange);
  connect(miMagnifyIn, &QAction::triggered, this, &TViewFrame::miMagnifyInClick);
  connect(miMagnifyOut, &QAction::triggered, this, &TViewFrame::miMagnifyOutClick);
  connect(tbMagnify, &QSlider::valueChanged, this, &TViewFrame::tbMagnifyChange);
  connect(seMagnify, &QSpinBox::valueChanged, this, &TViewFrame::seMagnifyValueChange);

  auto* pnView = new QFrame(this);
  pnView->setObjectName("pnView");
  pnView->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_view = new TImageEnView(pnView);
  m_view->setObjectName("View");
  m_view->ShowBitmap(&m_doc->Photo());
  m_view->SetAutoFit(true);
  m_view->SetBackground(Qt::white);
  auto* viewLay = new QVBoxLayout(pnView);
  viewLay->setContentsMargins(1, 1, 1, 1);
  viewLay->addWidget(m_view);
  connect(m_view, &TImageEnView::paintOver, this, &TViewFrame::ViewPaint);
  connect(m_view, &TImageEnView::viewMouseDown, this, &TViewFrame::ViewMouseDown);
  connect(m_view, &TImageEnView::viewKeyDown, this, &TViewFrame::ViewKeyDown);
  connect(m_view, &TImageEnView::viewMouseWheel, this, &TViewFrame::ViewMouseWheel);
  connect(m_view, &TImageEnView::displayMoved, this, &TViewFrame::ViewDisplayMoved);

  StackPane(this, m_help, m_toolbar, pnView);

  m_view->SetBackgroundEndColor(QColor(255, 251, 240));
  // The view's own wheel handling is off; ViewMouseWheel handles zoom and magnify.
  m_view->SetWheelAction(iewaNone);
  // The controls show the document's magnify before any signal arrives.
  UpdateMagnifyControls();

  connect(m_doc, &PhotoDocument::photoOpened, this, &TViewFrame::PhotoOpened);
  connect(m_doc, &PhotoDocument::photoChanged, this, [this] { m_view->Update(); });
  connect(m_doc, &PhotoDocument::fileNameChanged, m_view->viewport(), qOverload<>(&QWidget::update));
  connect(m_doc, &PhotoDocument::foundEyesChanged, m_view->viewport(), qOverload<>(&QWidget::update));
  // A magnify change from any source resyncs the controls and cuts the region again at the new
  // size.
  connect(m_doc, &PhotoDocument::magnifyChanged, this, [this] {
    UpdateMagnifyControls();
    UpdateEyeRegion();
  });
}

QPoint TViewFrame::EyePoint() const
{
  return m_doc->EyePoint();
}

void TViewFrame::PhotoOpened()
{
  m_view->SetAutoFit(true);
  m_view->Update();
  UpdateZoomControls();
  // Placing the current point again clamps it onto the new photo's screen area.
  PlaceEyePoint(EyePoint().x(), EyePoint().y());
}

void TViewFrame::UpdateEyeRegion()
{
  // The region is computed from the current view geometry, eye point and magnify, then stored in
  // the document.
  m_doc->SetRegion(EyeRegionAt(m_view->Geometry(), EyePoint().x(), EyePoint().y(), m_doc->Magnify()));
  m_view->viewport()->update();
}

void TViewFrame::UpdateMagnifyControls()
{
  {
    // Signals are blocked so that setting a value does not call SetMagnify back and bounce between
    // spin box, slider and document.
    const QSignalBlocker quiet(seMagnify);
    seMagnify->setValue(m_doc->Magnify());
  }
  {
    const QSignalBlocker quiet(tbMagnify);
    tbMagnify->setValue(m_doc->Magnify());
  }
  // Shrinking the square is offered only while magnify is above 5.
  miMagnifyOut->setEnabled(m_doc->Magnify() > 5);
}

void TViewFrame::UpdateZoomControls()
{
  // The menu button shows "Fit" while the photo is fitted, and otherwise the zoom, such as "33.33
  // %".
  miZoom->setText(m_view->AutoFit() ? tr("Fit") : FormatZoom(m_view->Zoom()));
  miZoomFit->setChecked(m_view->AutoFit());
  miZoomFit2->setChecked(m_view->AutoFit());
  {
    const QSignalBlocker quiet(tbZoom);
    // The slider moves only when more than 0.1 % off, so a value just dragged to is not rounded
    // back. A zoom of 33.33 puts it at 333.
    if (std::fabs(tbZoom->value() / 10.0 - m_view->Zoom()) > 0.1)
      tbZoom->setValue(static_cast<int>(std::clamp(std::nearbyint(m_view->Zoom() * 10), 1.0, 20000.0)));
  }
  UpdateEyeRegion();
  emit adjustZoom();
}

void TViewFrame::miZoomInClick()
{
  m_view->SetAutoFit(false);
  // Steps by 10 percentage points, not by a factor: 100 becomes 110.
  m_view->SetZoom(m_view->Zoom() + 10);
  UpdateZoomControls();
}

void TViewFrame::miZoomOutClick()
{
  m_view->SetAutoFit(false);
  m_view->SetZoom(m_view->Zoom() - 10);
  UpdateZoomControls();
}

void TViewFrame::miZoomFitClick()
{
  m_view->SetAutoFit(true);
  m_view->Update();
  UpdateZoomControls();
}

void TViewFrame::ZoomPresetClick(int preset)
{
  m_view->SetAutoFit(false);
  m_view->SetZoom(preset);
  UpdateZoomControls();
}

void TViewFrame::ZoomAt(double zoom, QPoint at)
{
  m_view->SetZoomAt(zoom, at);
  UpdateZoomControls();
}

void TViewFrame::tbZoomChange(int position)
{
  m_view->SetAutoFit(false);
  // A slider value of 1000 gives 100 %.
  m_view->SetZoom(position / 10.0);
  UpdateZoomControls();
}

void TViewFrame::miMagnifyInClick()
{
  // The second argument is the same flag the wheel passes for Shift.
  m_doc->StepMagnify(true, true);
  UpdateMagnifyControls();
}

void TViewFrame::miMagnifyOutClick()
{
  m_doc->StepMagnify(false, true);
  UpdateMagnifyControls();
}

void TViewFrame::tbMagnifyChange(int position)
{
  m_doc->SetMagnify(position);
  UpdateMagnifyControls();
}

void TViewFrame::seMagnifyValueChange(int value)
{
  m_doc->SetMagnify(value);
  UpdateMagnifyControls();
}

QPoint TViewFrame::OnPhoto(int X, int Y) const
{
  // h is half the square rounded up, so magnify 9 gives 5.
  const int h = (m_doc->Magnify() + 1) / 2;
  const int W = m_view->IEBitmap().Width(), H = m_view->IEBitmap().Height();
  // These are the photo's screen bounds, shrunk by h on each side.
  const int left = m_view->BitmapToScreenX(0) + h, right = m_view->BitmapToScreenX(W) - h;
  const int top = m_view->BitmapToScreenY(0) + h, bottom = m_view->BitmapToScreenY(H) - h;
  // When the photo is narrower than 2h, left exceeds right and the point goes to left; the same
  // holds for top.
  return {std::max(left, std::min(right, X)), std::max(top, std::min(bottom, Y))};
}

void TViewFrame::PlaceEyePoint(int X, int Y)
{
  m_doc->SetEyePoint(OnPhoto(X, Y));
  UpdateEyeRegion();
}

void TViewFrame::ViewDisplayMoved(const TViewGeometry& before)
{
  // The marker stays on the part of the photo it covered. Scrolled or moved at the same zoom,
  // the square still covers the same photo pixels and the pane keeps its region and selection;
  // a fitted photo resized with the view is a zoom change, and the region is cut again.
  const TViewGeometry& now = m_view->Geometry();
  if (now.Zoom == before.Zoom) {
    // At the same zoom, the point moves by the change in offset: offset 10 → 30 moves it 20 pixels
    // right.
    m_doc->SetEyePoint(EyePoint() + QPoint(now.OffsetX() - before.OffsetX(), now.OffsetY() - before.OffsetY()));
    m_view->viewport()->update();
    return;
  }
  // At another zoom, the point is turned into photo coordinates first. Screen 110 at offset 10 and
  // zoom 50 is photo x 200, which at zoom 100 and offset 0 lands back at 200.
  const double x = (EyePoint().x() - before.OffsetX()) * 100.0 / before.Zoom;
  const double y = (EyePoint().y() - before.OffsetY()) * 100.0 / before.Zoom;
  // Clamped to ±1e9 before rounding so the int conversion stays in range, then kept on the photo
  // by OnPhoto.
  m_doc->SetEyePoint(
      OnPhoto(static_cast<int>(std::lround(std::clamp(now.OffsetX() + x * now.Zoom / 100.0, -1e9, 1e9))),
              static_cast<int>(std::lround(std::clamp(now.OffsetY() + y * now.Zoom / 100.0, -1e9, 1e9)))));
  // The full control update also cuts the region again at the new zoom.
  UpdateZoomControls();
}

void TViewFrame::ViewMouseDown(QMouseEvent* event)
{
  const QPoint p = event->position().toPoint();
  // Any button places the point. Only a left click with the Auto tool also picks a pupil, in photo
  // coordinates, with the Shift state passed on.
  PlaceEyePoint(p.x(), p.y());
  // With the Auto tool the click also picks the pupil under it.
  if (m_doc->AutoSelect() && event->button() == Qt::LeftButton)
    m_doc->SelectPupilAt(m_view->ScreenToBitmapX(p.x()), m_view->ScreenToBitmapY(p.y()),
                         event->modifiers() & Qt::ShiftModifier);
}

void TViewFrame::ViewKeyDown(QKeyEvent* event)
{
  // Page Up and Page Down step to the previous and next photo, −1 and +1.
  if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
    event->accept();
    emit stepPhoto(event->key() == Qt::Key_PageUp ? -1 : 1);
    return;
  }
  // Arrow keys move the point 1 pixel, or 5 with Ctrl, then pass through PlaceEyePoint's clamping;
  // other keys stay unaccepted.
  const int s = (event->modifiers() & Qt::ControlModifier) ? 5 : 1;
  int x = EyePoint().x(), y = EyePoint().y();
  switch (event->key()) {
    case Qt::Key_Left:
      x -= s;
      break;
    case Qt::Key_Up:
      y -= s;
      break;
    case Qt::Key_Right:
      x += s;
      break;
    case Qt::Key_Down:
      y += s;
      break;
    default:
      return;  // passed on
  }
  event->accept();
  PlaceEyePoint(x, y);
}

void TViewFrame::ViewMouseWheel(QWheelEvent* event)
{
  const int delta = event->angleDelta().y();
  // Events with no vertical turn are left unaccepted for others.
  if (delta == 0) return;
  event->accept();
  const int notches = WholeNotches(m_wheelRest, delta);
  // When no whole notch results, the event is still accepted and nothing changes.
  if (notches == 0) return;
  if (event->modifiers() & Qt::ControlModifier) {
    // Ctrl and the wheel zoom at the cursor, a quarter per notch, as photo viewers do.
    ZoomAt(m_view->Zoom() * std::pow(1.25, notches), event->position().toPoint());
    return;
  }
  // Turning the wheel toward the user grows the square; with Shift in steps of 5.
  for (int i = std::abs(notches); i > 0; --i) m_doc->StepMagnify(delta < 0, event->modifiers() & Qt::ShiftModifier);
}

void TViewFrame::ViewPaint(QPainter& canvas)
{
  // Found red eyes: a ring around each, green while it is checked for correction.
  const auto& found = m_doc->FoundEyes();
  for (size_t i = 0; i < found.size(); ++i) {
    const TPupil& e = found[i];
    // The middle of photo pixel CX lies (CX + 0.5) times the zoom factor from the photo's screen
    // origin.
    const double z = m_view->Zoom() / 100.0;
    const QPointF c(m_view->BitmapToScreenX(0) + (e.CX + 0.5) * z, m_view->BitmapToScreenY(0) + (e.CY + 0.5) * z);
    // Rings are 1.6 times the pupil radius, at least 6 pixels: RX 4 at 200 % gives 12.8.
    const double rx = std::max(6.0, e.RX * z * 1.6), ry = std::max(6.0, e.RY * z * 1.6);
    canvas.setPen(QPen(m_doc->FoundChecked()[i] ? QColor(0, 200, 0) : QColor(160, 160, 160), 2));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawEllipse(c, rx, ry);
    // Labels count from 1 and sit to the right of the ring at its top.
    canvas.drawText(QPointF(c.x() + rx + 2, c.y() - ry), QString::number(i + 1));
  }
  // Without an open file no square is drawn, though the rings above still are.
  if (m_doc->FileName().isEmpty()) return;
  // d is half the magnify rounded down, so magnify 9 draws an 8-pixel square and magnify 1 draws
  // none.
  const int d = m_doc->Magnify() / 2;
  const int X = EyePoint().x(), Y = EyePoint().y();
  if (d <= 0) return;  // a square of no extent has no outline
  // The outline covers the pixels from X - d to X + d - 1 (and the same down), drawn as four
  // bars of the pen's width inside that box.
  const int t = m_doc->Magnify() <= 10 ? 1 : 2;
  const QColor red(255, 0, 0);
  const int side = 2 * d;
  canvas.fillRect(X - d, Y - d, side, t, red);
  canvas.fillRect(X - d, Y + d - t, side, t, red);
  canvas.fillRect(X - d, Y - d, t, side, red);
  canvas.fillRect(X + d - t, Y - d, t, side, red);
}
