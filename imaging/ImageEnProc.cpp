// TImageEnProc: the processing frame and the undo and redo lists.
#include "ImageEnProc.h"

#include <algorithm>

#include "Colorize.h"
#include "RedEye.h"

namespace {

// Conversion candidates per picture kind, tried left to right.
const std::vector<TIEPixelKind>& Candidates(TIEPixelKind k)
{
  // Row 0 is empty, so kinds without candidates, and out-of-range values sent there below, go
  // straight to the fallback scan in CheckPixelKind.
  static const std::vector<TIEPixelKind> table[ieKindCount] = {
      {},
      {ie8g, ie16g, ie32f, ie24RGB},
      {ie24RGB, ieCMYK, ieRGB48, ieCIELab},
      {ie16g, ie32f, ie24RGB, ieCMYK, ieRGB48},
      {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK},
      {ieCMYK, ieCIELab, ieRGB48, ie8p, ie16g, ie8g},
      {ie16g, ie8g, ie24RGB, ieRGB48, ieCIELab},
      {ie24RGB, ieRGB48, ieCIELab, ie8g},
      {ie24RGB, ieCMYK, ieCIELab, ie16g},
      {ie24RGB, ieCMYK, ieRGB48, ie8g},
  };
  return table[(k >= 0 && k < ieKindCount) ? k : 0];
}

}  // namespace

TImageEnProc::TImageEnProc() = default;

TImageEnProc::~TImageEnProc()
{
  Clear(m_undo);
  Clear(m_redo);
}

void TImageEnProc::AttachView(IImageEnView* view)
{
  m_view = view;
}

TIEBitmap& TImageEnProc::IEBitmap()
{
  // Without a view the object works on its own bitmap; attaching or detaching a view switches
  // which picture every later call sees.
  return m_view ? m_view->ViewBitmap() : m_ownBitmap;
}

bool TImageEnProc::CheckPixelKind(TIEPixelKindSet allowed)
{
  TIEBitmap& pic = IEBitmap();
  // An empty set asks for no particular kind and accepts any picture as it is, even an empty one,
  // with no conversion.
  if (allowed.Empty()) return true;
  // An operation on no picture is refused rather than run on an empty buffer.
  if (pic.IsEmpty()) return false;
  if (allowed.Contains(pic.PixelKind())) return true;
  if (!AutoConvertFormat) return false;
  TIEPixelKind to = ieNone;
  for (TIEPixelKind k : Candidates(pic.PixelKind()))
    if (allowed.Contains(k)) {
      to = k;
      break;
    }
  // Fallback when no candidate is allowed: scans the kinds downward from ieCIELab and takes the
  // first allowed one, that is the highest-valued allowed kind.
  for (int k = ieCIELab; to == ieNone && k >= ieNone; --k)
    if (allowed.Contains(TIEPixelKind(k))) to = TIEPixelKind(k);
  if (to == ieNone && !allowed.Contains(ieNone)) return false;
  // Grey, bilevel and palette pictures become colour without a change of what they show.
  const TIEPixelKind from = pic.PixelKind();
  // Other conversions change pixel values and mark the whole picture changed: ieCMYK to ie24RGB
  // does, ie8g to ie24RGB does not.
  if (!(to == ie24RGB && (from == ie1g || from == ie8g || from == ie8p))) NoteChangedOtherwise();
  pic.ConvertTo(to);
  return true;
}

bool TImageEnProc::BeginProcessing(TIEPixelKindSet allowed, const std::string& name, TIEBitmap*& work, int& x1,
                                   int& y1, int& x2, int& y2, TIEMask*& mask)
{
  // The undo step is taken before the kind check, so it holds the picture as it was before any
  // automatic conversion.
  if (AutoUndo) StoreUndoCaptioned(name, undoImage);
  if (!CheckPixelKind(allowed)) return false;
  TIEBitmap& pic = IEBitmap();
  x1 = y1 = 0;
  x2 = pic.Width();
  y2 = pic.Height();
  mask = nullptr;
  if (m_view) {
    TIESelection& sel = m_view->ViewSelection();
    mask = &sel.Mask();
    // With a selection, the processing rectangle is the mask's bounding box; the mask keeps X2 and
    // Y2 inclusive, so one is added to make them exclusive.
    if (sel.HasSelection() && !mask->IsEmpty()) {
      x1 = mask->X1;
      y1 = mask->Y1;
      x2 = mask->X2 + 1;
      y2 = mask->Y2 + 1;
    }
  }
  if (!mask || mask->IsEmpty()) {
    work = &pic;
    return true;
  }
  auto cut = std::make_unique<TIEBitmap>();
  // The cut-out is just the bounding box: a mask spanning columns 10 to 19 and rows 5 to 7 gives a
  // 10 by 3 bitmap copied from (10, 5).
  cut->Allocate(mask->X2 - mask->X1 + 1, mask->Y2 - mask->Y1 + 1, pic.PixelKind());
  if (pic.Palette() && cut->Palette()) std::copy(pic.Palette(), pic.Palette() + 768, cut->Palette());
  pic.CopyAreaTo(*cut, mask->X1, mask->Y1, 0, 0, cut->Width(), cut->Height());
  x1 = y1 = 0;
  x2 = cut->Width();
  y2 = cut->Height();
  // Ownership of the cut-out passes to the caller until EndProcessing, which takes it back and
  // frees it; a caller whose work throws deletes it itself.
  work = cut.release();
  return true;
}

void TImageEnProc::EndProcessing(TIEBitmap* work, TIEMask* mask)
{
  TIEBitmap& pic = IEBitmap();
  if (work == &pic) NoteChangedOtherwise();
  if (work && work != &pic) {
    std::unique_ptr<TIEBitmap> owned(work);
    if (mask) {
      // The bounding box, made exclusive again, is recorded as the changed rectangle before the
      // merge.
      NoteChange({mask->X1, mask->Y1, mask->X2 + 1, mask->Y2 + 1});
      mask->CopyThroughMask(pic, *work, false, true);
      // The alpha plane goes through the mask too only when the work image has alpha that is not
      // fully opaque, and the picture's alpha is then flagged as not fully opaque.
      if (work->HasAlpha() && !work->AlphaPlane()->FullyOpaque()) {
        TIEBitmap* alpha = pic.AlphaPlane();
        mask->CopyThroughMask(*alpha, *work->AlphaPlane(), false, true);
        alpha->SetFullyOpaque(false);
      }
    }
  }
  if (m_view) m_view->ViewUpdate();
}

void TImageEnProc::FinishWork()
{
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TImageEnProc::RemoveRedEyes()
{
  TIEBitmap* work = nullptr;
  TIEMask* mask = nullptr;
  int x1, y1, x2, y2;
  if (!BeginProcessing({ie24RGB}, "RemoveRedEyes", work, x1, y1, x2, y2, mask)) return;
  try {
    RedEyePixels(*work, x1, y1, x2, y2, OnProgress, this);
  } catch (...) {
    // Between BeginProcessing and EndProcessing the cut-out belongs to this call, so it is freed
    // here before the exception propagates; the picture itself is not deleted.
    if (work != &IEBitmap()) delete work;
    throw;
  }
  EndProcessing(work, mask);
  FinishWork();
}

void TImageEnProc::Colorize(int hue, int saturation, double luminosity)
{
  TIEBitmap* work = nullptr;
  TIEMask* mask = nullptr;
  int x1, y1, x2, y2;
  if (!BeginProcessing({ie24RGB}, "Colorize", work, x1, y1, x2, y2, mask)) return;
  try {
    ColorizePixels(*work, hue, saturation, luminosity, OnProgress, this);
  } catch (...) {
    if (work != &IEBitmap()) delete work;
    throw;
  }
  EndProcessing(work, mask);
  FinishWork();
}

bool TImageEnProc::CanStore()
{
  const TIEBitmap& pic = IEBitmap();
  // CheckPixelKind with an empty set returns true, so storing needs only a picture of at least 2
  // by 2 pixels.
  return CheckPixelKind({}) && pic.Width() >= 2 && pic.Height() >= 2;
}

void TImageEnProc::Push(Entries& list, TIEUndoSource source)
{
  Entry entry;
  if (source == undoImage) {
    if (!CanStore()) return;
    auto copy = std::make_unique<TIEBitmap>();
    copy->SetFileThreshold(0);
    copy->MoveToStorage(UndoStorage);
    copy->CopyFrom(IEBitmap());
    entry = std::move(copy);
  } else if (source == undoSelection) {
    if (!m_view) return;
    auto stream = std::make_unique<TIEMemoryStream>();
    m_view->ViewSelection().WriteSelection(*stream);
    entry = std::move(stream);
  } else {
    return;
  }
  // Trims the oldest entries until one slot is free: after lowering the limit from 5 to 2 with 5
  // entries, four are dropped and the push leaves 2.
  while (static_cast<int>(list.items.size()) >= m_undoLimit) {
    list.items.erase(list.items.begin());
    list.captions.erase(list.captions.begin());
    list.changes.erase(list.changes.begin());
  }
  list.items.push_back(std::move(entry));
  list.captions.emplace_back();
  list.changes.push_back({m_changes, m_generation});
  m_pushed = true;
}

void TImageEnProc::Restore(Entries& list, int i)
{
  if (!CheckPixelKind({}) || i < 0 || i >= static_cast<int>(list.items.size())) return;
  // Index 0 is the newest entry: with four entries, i = 1 restores the one at position 2.
  const size_t at = list.items.size() - 1 - static_cast<size_t>(i);
  Entry& e = list.items[at];
  if (auto* image = std::get_if<std::unique_ptr<TIEBitmap>>(&e)) {
    IEBitmap().CopyFrom(**image);
    // The picture is the copy again, so its changes are the copy's; a copy taken before the
    // picture was last read holds a picture that the rectangles do not relate to the read one.
    const EntryChanges& c = list.changes[at];
    if (c.generation == m_generation) {
      m_changes = c.changes;
    } else {
      m_changes.Rects.clear();
      m_changes.Otherwise = true;
    }
    if (m_view) m_view->ViewUpdate();
  } else if (auto* stream = std::get_if<std::unique_ptr<TIEMemoryStream>>(&e)) {
    if (m_view) {
      (*stream)->Rewind();
      m_view->ViewSelection().ReadSelection(**stream);
    }
  }
}

void TImageEnProc::Drop(Entries& list)
{
  if (list.items.empty()) return;
  list.items.pop_back();
  list.captions.pop_back();
  list.changes.pop_back();
}

void TImageEnProc::Clear(Entries& list)
{
  // Oldest first, each with its temporary file.
  while (!list.items.empty()) {
    list.items.erase(list.items.begin());
    list.captions.erase(list.captions.begin());
  }
  list.changes.clear();
}

void TImageEnProc::ResetChanges()
{
  m_changes = {};
  // Bumping the generation makes Restore treat every entry pushed before now as changed Otherwise.
  ++m_generation;
}

void TImageEnProc::NoteChange(const TIERect& rect)
{
  const TIEBitmap& pic = IEBitmap();
  const TIERect r{std::max(rect.X1, 0), std::max(rect.Y1, 0), std::min(rect.X2, pic.Width()),
                  std::min(rect.Y2, pic.Height())};
  // After clipping, a rectangle wholly outside the picture is empty and dropped; for example {-5,
  // 0, 20, 10} on a 16 by 8 picture becomes {0, 0, 16, 8}.
  if (r.IsEmpty()) return;
  // A rectangle contained in one already recorded adds nothing; overlapping ones are kept side by
  // side.
  for (const TIERect& old : m_changes.Rects)
    if (old.X1 <= r.X1 && old.Y1 <= r.Y1 && old.X2 >= r.X2 && old.Y2 >= r.Y2) return;
  m_changes.Rects.push_back(r);
}

std::string TImageEnProc::Caption(const Entries& list, int i)
{
  if (i < 0 || i >= static_cast<int>(list.captions.size())) return {};
  return list.captions[list.captions.size() - 1 - static_cast<size_t>(i)];
}

void TImageEnProc::StoreUndo(TIEUndoSource source) { Push(m_undo, source); }

void TImageEnProc::StoreUndoCaptioned(const std::string& caption, TIEUndoSource source)
{
  if (!CanStore()) return;
  m_pushed = false;
  StoreUndo(source);
  // Only a step that was really stored gets the caption.
  if (m_pushed) m_undo.captions.back() = caption;
}

void TImageEnProc::UndoAt(int i) { Restore(m_undo, i); }
void TImageEnProc::DropLastUndo() { Drop(m_undo); }
void TImageEnProc::ClearUndo() { Clear(m_undo); }
std::string TImageEnProc::UndoCaption(int i) const { return Caption(m_undo, i); }

void TImageEnProc::StoreRedo(TIEUndoSource source) { Push(m_redo, source); }
void TImageEnProc::DropLastRedo() { Drop(m_redo); }
void TImageEnProc::RedoAt(int i) { Restore(m_redo, i); }
void TImageEnProc::ClearRedo() { Clear(m_redo); }
std::string TImageEnProc::RedoCaption(int i) const { return Caption(m_redo, i); }
