// The eye-region pane.
#include "frNavigate.h"

#include <QActionGroup>
#include <QVBoxLayout>
#include <algorithm>

#include "HelpStrip.h"
#include "Icons.h"
#include "MagnifyCtl.h"
#include "frPreview.h"

TNavigationFrame::TNavigationFrame(QWidget* parent) : QWidget(parent)
{
  setObjectName("NavigationFrame");
  m_help = new THelpStrip(tr("Select the eye region"), this);
  m_toolbar = new QToolBar(this);
  m_toolbar->setObjectName("SpTBXToolbar1");
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_toolbar->setIconSize(QSize(24, 24));

  auto make = [this](const char* name, const QString& caption, const char* icon) {
    QAction* a = m_toolbar->addAction(LoadIcon(icon), caption);
    a->setObjectName(name);
    a->setToolTip(caption);
    return a;
  };
  bnNoSelection = make("bnNoSelection", tr("no selection"), "select-none");
  bnSelectRect = make("bnSelectRect", tr("Select rectangle"), "select-rect");
  bnSelectPoly = make("bnSelectPoly", tr("Select polygon"), "select-poly");
  bnSelectCircle = make("bnSelectCircle", tr("Select circle"), "select-circle");
  bnSelectLasso = make("bnSelectLasso", tr("Select lasso"), "select-lasso");
  bnMagicWand = make("bnMagicWand", tr("Magic wand"), "magic-wand");
  auto* tools = new QActionGroup(this);
  tools->setExclusive(true);
  for (QAction* a : {bnSelectRect, bnSelectPoly, bnSelectCircle, bnSelectLasso, bnMagicWand}) {
    a->setCheckable(true);
    tools->addAction(a);
  }
  bnSelectRect->setChecked(true);
  connect(bnNoSelection, &QAction::triggered, this, &TNavigationFrame::bnNoSelectionClick);
  for (QAction* a : {bnSelectRect, bnSelectPoly, bnSelectCircle, bnMagicWand})
    connect(a, &QAction::triggered, this, &TNavigationFrame::miSelectClick);
  connect(bnSelectLasso, &QAction::triggered, this, &TNavigationFrame::bnSelectLassoClick);

  m_view = new TImageEnView(this);
  m_view->setObjectName("View");
  m_view->SetBackground(Qt::white);
  m_view->SetAutoFit(true);
  m_view->SetZoomFilter(rfLanczos3);
  m_view->SetWheelAction(iewaNone);  // the mouse neither zooms nor scrolls this view
  m_view->SetSelectionOptions(iesoAnimated | iesoSizeable | iesoMoveable | iesoCutBorders | iesoMarkOuter |
                              iesoCanScroll);
  connect(m_view, &TImageEnView::selectionChanged, this, &TNavigationFrame::ViewSelectionChange);

  StackPane(this, m_help, m_toolbar, m_view);

  m_view->SetWandMaxFilter(true);
  m_view->SetWandTolerance(25);
  // The rectangle tool, before anyone listens to tool changes.
  const QSignalBlocker quiet(this);
  miSelectClick();
}

void TNavigationFrame::ShowRegion(TImageEnView& source, int X, int Y)
{
  const int m = MagnifyControl.Magnify;
  const int d = m / 2;
  // The far edges may lie one beyond the photo, never further: at a tiny zoom the square
  // would otherwise stand for a region far larger than the photo itself.
  const int W = source.IEBitmap().Width(), H = source.IEBitmap().Height();
  const int left = std::clamp(source.ScreenToBitmapX(X - d), 0, std::max(W, 0));
  const int right = std::clamp(source.ScreenToBitmapX(X - d + m), 0, std::max(W, 0));
  const int top = std::clamp(source.ScreenToBitmapY(Y - d), 0, std::max(H, 0));
  const int bottom = std::clamp(source.ScreenToBitmapY(Y - d + m), 0, std::max(H, 0));
  m_region = {left, top, right, bottom};
  TIEBitmap& pic = m_view->IEBitmap();
  pic.Allocate(right - left + 1, bottom - top + 1, source.IEBitmap().PixelKind());
  if (pic.Palette() && source.IEBitmap().Palette()) {
    std::copy(source.IEBitmap().Palette(), source.IEBitmap().Palette() + 768, pic.Palette());
    pic.PaletteChanged();
  }
  source.IEBitmap().CopyAreaTo(pic, left, top, 0, 0, right - left + 1, bottom - top + 1);
  // A far edge one beyond the photo receives nothing from the copy; it repeats the photo's last
  // column or row, so the pane never shows an old region's pixels or an empty stripe there.
  if (W > 0 && H > 0) {
    if (right >= W) source.IEBitmap().CopyAreaTo(pic, W - 1, top, right - left, 0, 1, bottom - top + 1);
    if (bottom >= H) source.IEBitmap().CopyAreaTo(pic, left, H - 1, 0, bottom - top, right - left + 1, 1);
    if (right >= W && bottom >= H) source.IEBitmap().CopyAreaTo(pic, W - 1, H - 1, right - left, bottom - top, 1, 1);
  }
  m_view->Update();
  m_view->Fit();
  m_view->ClearSelection();
}

void TNavigationFrame::miSelectClick()
{
  m_view->SetSelectionVisible(true);
  struct Tool {
    QAction* button;
    unsigned interact;
    Qt::CursorShape cursor;
  } tools[] = {{bnSelectRect, miSelect, Qt::CrossCursor},
               {bnSelectPoly, miSelectPolygon, Qt::CrossCursor},
               {bnSelectCircle, miSelectCircle, Qt::CrossCursor},
               {bnMagicWand, miSelectMagicWand, Qt::UpArrowCursor}};
  for (const Tool& t : tools)
    if (t.button->isChecked()) {
      m_view->SetMouseInteract(t.interact);
      m_view->viewport()->setCursor(t.cursor);
      break;
    }
  emit toolChange();
}

void TNavigationFrame::bnSelectLassoClick()
{
  m_view->SetMouseInteract(miSelectLasso);
  m_view->viewport()->unsetCursor();
  m_view->SetSelectionVisible(true);
  emit toolChange();
}

void TNavigationFrame::bnNoSelectionClick()
{
  m_view->ClearSelection();
}

void TNavigationFrame::ViewSelectionChange()
{
  if (PreviewTarget) PreviewTarget->ShowCorrection(*m_view);
}
