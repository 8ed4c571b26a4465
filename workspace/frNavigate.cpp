// The eye-region pane.
#include "frNavigate.h"

#include <QActionGroup>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "HelpStrip.h"
#include "Icons.h"
#include "PhotoDocument.h"

TNavigationFrame::TNavigationFrame(PhotoDocument* document, QWidget* parent) : QWidget(parent), m_doc(document)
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
  bnNoSelection = make("bnNoSelection", tr("Deselect"), "select-none");
  bnSelectRect = make("bnSelectRect", tr("Select rectangle"), "select-rect");
  bnSelectPoly = make("bnSelectPoly", tr("Select polygon"), "select-poly");
  bnSelectCircle = make("bnSelectCircle", tr("Select ellipse"), "select-circle");
  bnSelectLasso = make("bnSelectLasso", tr("Select lasso"), "select-lasso");
  bnMagicWand = make("bnMagicWand", tr("Magic wand"), "magic-wand");
  bnAuto = make("bnAuto", tr("Auto"), "auto");
  bnAuto->setToolTip(tr("Auto: click a red pupil"));
  // Only one of the six tools can be checked at a time; Deselect stays outside the group as a
  // one-shot command.
  auto* tools = new QActionGroup(this);
  tools->setExclusive(true);
  for (QAction* a : {bnSelectRect, bnSelectPoly, bnSelectCircle, bnSelectLasso, bnMagicWand, bnAuto}) {
    a->setCheckable(true);
    tools->addAction(a);
  }
  bnSelectRect->setChecked(true);
  connect(bnNoSelection, &QAction::triggered, this, &TNavigationFrame::bnNoSelectionClick);
  for (QAction* a : {bnSelectRect, bnSelectPoly, bnSelectCircle, bnMagicWand, bnAuto})
    connect(a, &QAction::triggered, this, &TNavigationFrame::miSelectClick);
  // The lasso has its own slot because miSelectClick's table has no entry for it.
  connect(bnSelectLasso, &QAction::triggered, this, &TNavigationFrame::bnSelectLassoClick);

  m_view = new TImageEnView(this);
  m_view->setObjectName("View");
  m_view->SetBackground(Qt::white);
  m_view->SetAutoFit(true);
  m_view->ShowBitmap(&m_doc->RegionPicture());
  m_view->SetZoomFilter(rfLanczos3);
  m_view->SetWheelAction(iewaNone);  // the mouse neither zooms nor scrolls this view
  m_view->SetSelectionOptions(iesoAnimated | iesoSizeable | iesoMoveable | iesoCutBorders | iesoMarkOuter |
                              iesoCanScroll);
  connect(m_view, &TImageEnView::selectionChanged, this, &TNavigationFrame::ViewSelectionChange);
  // The wheel over the region changes the square's size, as over the photo.
  connect(m_view, &TImageEnView::viewMouseWheel, this, [this](QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely horizontal turn has no vertical delta; it is returned unaccepted.
    if (delta == 0) return;
    event->accept();
    // m_wheelRest carries parts of a notch between events: two 60-unit touchpad steps make one
    // notch on the second.
    const int notches = WholeNotches(m_wheelRest, delta);
    // Each whole notch is one step; the sign of delta gives the direction, and Ctrl is passed as
    // the second argument.
    for (int i = std::abs(notches); i > 0; --i) m_doc->StepMagnify(delta < 0, event->modifiers() & Qt::ControlModifier);
  });
  connect(m_view, &TImageEnView::viewMouseDown, this, &TNavigationFrame::ViewMouseDown);
  connect(m_doc, &PhotoDocument::regionChanged, this, &TNavigationFrame::RegionChanged);
  connect(m_doc, &PhotoDocument::selectionChanged, this, &TNavigationFrame::DocumentSelectionChanged);

  StackPane(this, m_help, m_toolbar, m_view);

  m_view->SetWandMaxFilter(true);
  m_view->SetWandTolerance(25);
  // The rectangle tool, before anyone listens to tool changes.
  const QSignalBlocker quiet(this);
  // The blocker on this frame keeps the toolChange emitted by miSelectClick from going out during
  // construction.
  miSelectClick();
}

void TNavigationFrame::RegionChanged()
{
  // The view shows a new square, so it is refitted, and its selection, drawn on the old square, is
  // dropped.
  m_view->Update();
  m_view->Fit();
  m_view->ClearSelection();
}

void TNavigationFrame::DocumentSelectionChanged()
{
  // Set while this pane hands its own selection to the document, so the document's echo is not
  // copied back into the view it came from.
  if (m_handing) return;
  // The selection is copied through a memory stream: written from the document, rewound so reading
  // starts at its beginning, then read into the cleared view.
  TIEMemoryStream stream;
  m_doc->Selection().WriteSelection(stream);
  stream.Rewind();
  m_view->ClearSelection();
  m_view->Selection().ReadSelection(stream);
  m_view->viewport()->update();
}

void TNavigationFrame::miSelectClick()
{
  m_view->SetSelectionVisible(true);
  // Auto gets no mouse interaction of the view's own: its clicks are handled in ViewMouseDown.
  struct Tool {
    QAction* button;
    unsigned interact;
    Qt::CursorShape cursor;
  } tools[] = {{bnSelectRect, miSelect, Qt::CrossCursor},
               {bnSelectPoly, miSelectPolygon, Qt::CrossCursor},
               {bnSelectCircle, miSelectCircle, Qt::CrossCursor},
               {bnMagicWand, miSelectMagicWand, Qt::UpArrowCursor},
               {bnAuto, 0, Qt::PointingHandCursor}};
  // When the lasso is the checked tool, no entry matches and the view keeps the lasso interaction.
  for (const Tool& t : tools)
    if (t.button->isChecked()) {
      m_view->SetMouseInteract(t.interact);
      m_view->viewport()->setCursor(t.cursor);
      break;
    }
  // Auto mode follows bnAuto's check state, so choosing any other tool here turns it off.
  m_doc->SetAutoSelect(bnAuto->isChecked());
  emit toolChange();
}

void TNavigationFrame::bnSelectLassoClick()
{
  m_view->SetMouseInteract(miSelectLasso);
  m_view->viewport()->unsetCursor();
  m_view->SetSelectionVisible(true);
  m_doc->SetAutoSelect(false);
  emit toolChange();
}

void TNavigationFrame::ViewMouseDown(QMouseEvent* event)
{
  if (!bnAuto->isChecked() || event->button() != Qt::LeftButton || !m_doc->HasRegion()) return;
  const QPoint p = event->position().toPoint();
  const TEyeRegion& r = m_doc->Region();
  // The view shows only the region, so its picture coordinates are shifted by the region's corner:
  // a click at 10,5 in a region at 300,200 picks 310,205.
  m_doc->SelectPupilAt(r.Left + m_view->ScreenToBitmapX(p.x()), r.Top + m_view->ScreenToBitmapY(p.y()),
                       event->modifiers() & Qt::ShiftModifier);
}

void TNavigationFrame::bnNoSelectionClick()
{
  m_doc->ClearSelection();
}

void TNavigationFrame::ViewSelectionChange()
{
  // DocumentSelectionChanged may run during SetSelection; the flag makes it skip that call.
  m_handing = true;
  m_doc->SetSelection(m_view->Selection());
  m_handing = false;
}
