// The photo document.
#include "PhotoDocument.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Correction.h"
#include "ImageFiles.h"

namespace {

// The processor keeps this many undo copies; Pushed compares against the same number to tell when
// the oldest copy was dropped.
constexpr int kUndoLimit = 20;

std::string Utf8(const QString& s)
{
  return s.toStdString();
}

QString Tr(const char* text)
{
  return QCoreApplication::translate("PhotoDocument", text);
}

}  // namespace

// Turns an m-pixel square centred on the screen point into photo coordinates; with m = 9, d = 4,
// so the screen span X-4 .. X+5 is converted, and Right and Bottom are inclusive as CutRegion uses
// them.
TEyeRegion EyeRegionAt(const TViewGeometry& geo, int X, int Y, int m)
{
  const int d = m / 2;
  const int W = std::max(geo.PictureWidth, 0), H = std::max(geo.PictureHeight, 0);
  // The far edges may lie one beyond the photo, never further: at a tiny zoom the square would
  // otherwise stand for a region far larger than the photo itself.
  return {std::clamp(geo.ScreenToBitmapX(X - d), 0, W), std::clamp(geo.ScreenToBitmapY(Y - d), 0, H),
          std::clamp(geo.ScreenToBitmapX(X - d + m), 0, W), std::clamp(geo.ScreenToBitmapY(Y - d + m), 0, H)};
}

PhotoDocument::PhotoDocument(QObject* parent) : QObject(parent)
{
  m_photo.MoveToStorage(ieTBitmap);
  m_proc.SetUndoLimit(kUndoLimit);
  // Undo copies are stored only by BeginChange, Undo and Redo themselves, which keeps one state id
  // in m_undoStates or m_redoStates per stored copy.
  m_proc.AutoUndo = false;
  m_proc.AttachView(this);
}

PhotoDocument::~PhotoDocument()
{
  // A job still running delivers to nobody; its result is dropped with the pool's wait.
  QThreadPool::globalInstance()->waitForDone();
  m_proc.AttachView(nullptr);
}

void PhotoDocument::SetFileName(const QString& name)
{
  if (name == m_fileName) return;
  m_fileName = name;
  emit fileNameChanged();
  NotifyCommands();
}

// For edits made outside BeginChange and EndChange: the processor marks the photo as changed
// otherwise, and the region, preview, selection and Auto pupils are dropped because they describe
// the old pixels. The modified state is left as it was.
void PhotoDocument::PhotoEdited()
{
  m_proc.NoteChangedOtherwise();
  m_hasRegion = false;
  DropPreview();
  m_selection.ClearSelection();
  m_autoPupils.clear();
  emit photoChanged();
  NotifyCommands();
}

// Touches no member, since BeginLoad runs it on a worker thread; it either returns the picture
// with its metadata or throws EImageFileError whose text starts with the file name.
TReadPhoto PhotoDocument::ReadPhoto(const QString& name)
{
  const std::string file = Utf8(name);
  const QFileInfo info(name);
  if (info.isDir()) throw EImageFileError(file + ": " + Utf8(Tr("this is a folder, not a picture")));
  TReadPhoto read;
  read.Photo = std::make_unique<TIEBitmap>();
  read.Photo->MoveToStorage(ieTBitmap);
  TIEReadOptions options;
  options.AutoRotate = true;
  options.Metadata = &read.Metadata;
  if (!LoadFromFile(file, *read.Photo, options))
    throw EImageFileError(file + ": " + Utf8(Tr("not a kind of picture this program opens")));
  if (read.Photo->IsEmpty()) throw EImageFileError(file + ": " + Utf8(Tr("the picture is empty")));
  return read;
}

// Swap brings the read pixels in and puts the old photo into read.Photo, which reset then frees.
// All history is cleared and a fresh state id becomes both current and saved, so the new photo
// counts as unmodified.
void PhotoDocument::Adopt(const QString& name, TReadPhoto&& read)
{
  m_photo.Swap(*read.Photo);
  read.Photo.reset();
  m_metadata = std::move(read.Metadata);
  m_proc.ClearUndo();
  m_proc.ClearRedo();
  m_proc.ResetChanges();
  m_undoStates.clear();
  m_redoStates.clear();
  // Taken after the history is cleared but before the state ids change, so modifiedChanged(false)
  // is emitted only when the replaced photo was modified.
  const bool wasModified = IsModified();
  m_state = m_savedState = ++m_lastState;
  m_hasRegion = false;
  m_selection.ClearSelection();
  m_autoPupils.clear();
  DropPreview();
  m_fileName = name;
  m_found.clear();
  m_foundChecked.clear();
  emit foundEyesChanged();
  emit photoChanged();
  emit fileNameChanged();
  emit photoOpened();
  if (wasModified) emit modifiedChanged(false);
  emit undoAvailable(false);
  emit redoAvailable(false);
  NotifyCommands();
}

void PhotoDocument::Load(const QString& name)
{
  Adopt(name, ReadPhoto(name));
}

void PhotoDocument::WritePhoto(const QString& name, TIEBitmap& picture, const TIEMetadata& metadata,
                               const TIEChanges& changes)
{
  const std::string file = Utf8(name);
  bool written = false;
  try {
    written = SaveToFile(file, picture, metadata, changes);
  } catch (const EImageFileError&) {
    // A folder that cannot be written into is the cause, not the file.
    const QString folder = QFileInfo(name).absolutePath();
    // Only when the folder exists and access() refuses writing is the message replaced; errno is
    // copied at once because later calls may change it. Every other failure is rethrown unchanged.
    if (QFileInfo(folder).isDir() && ::access(folder.toLocal8Bit().constData(), W_OK) != 0) {
      const int error = errno;
      throw EImageFileError(Utf8(Tr("%1 cannot be saved: the folder %2 cannot be written into (%3)")
                                     .arg(name, folder, QString::fromLocal8Bit(std::strerror(error)))));
    }
    throw;
  }
  // Saving nothing and then calling the photo safe would lose the user's corrections.
  if (!written) throw EImageFileError(file + ": " + Utf8(Tr("pictures cannot be saved in this format; use Save as")));
}

// Synchronous counterpart of BeginSave; an empty name means the current file, and with neither a
// name nor a photo nothing happens. A failure propagates from WritePhoto before MarkSaved, so the
// saved state stays as it was.
void PhotoDocument::Save(QString name)
{
  if (name.isEmpty()) name = m_fileName;
  if (name.isEmpty() || m_photo.IsEmpty()) return;
  WritePhoto(name, m_photo, m_metadata, m_proc.Changes());
  MarkSaved(name);
}

// The current state id becomes the saved one; a later Undo that returns to this id therefore
// brings the photo back to unmodified.
void PhotoDocument::MarkSaved(const QString& name)
{
  const bool wasModified = IsModified();
  m_savedState = m_state;
  SetFileName(name);
  if (wasModified) emit modifiedChanged(false);
  NotifyCommands();
}

// Ignored while another job runs. The result sits in a shared_ptr so the worker and the queued
// call can both hold it, and Adopt runs through the queued call on the document's own thread
// because it changes members and emits signals. A failed read emits openFailed and leaves the
// shown photo untouched.
void PhotoDocument::BeginLoad(const QString& name)
{
  if (m_busy) return;
  SetBusy(true);
  QPointer<PhotoDocument> self(this);
  QThreadPool::globalInstance()->start([self, name] {
    auto result = std::make_shared<TReadPhoto>();
    QString error;
    try {
      *result = ReadPhoto(name);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, name, result, error] {
          if (!self) return;
          self->SetBusy(false);
          if (!error.isEmpty()) {
            emit self->openFailed(name, error);
            return;
          }
          self->Adopt(name, std::move(*result));
          emit self->opened(name);
        },
        Qt::QueuedConnection);
  });
}

// Metadata and change list are copied for the worker, while the photo is passed by address. On
// failure saveFailed is emitted and the saved state id is not moved.
void PhotoDocument::BeginSave(QString name)
{
  if (name.isEmpty()) name = m_fileName;
  if (m_busy || name.isEmpty() || m_photo.IsEmpty()) return;
  // The photo does not change while it is written: every command that changes it waits for the
  // end of the job.
  SetBusy(true);
  QPointer<PhotoDocument> self(this);
  TIEBitmap* photo = &m_photo;
  const TIEMetadata metadata = m_metadata;
  const TIEChanges changes = m_proc.Changes();
  QThreadPool::globalInstance()->start([self, name, photo, metadata, changes] {
    QString error;
    try {
      WritePhoto(name, *photo, metadata, changes);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, name, error] {
          if (!self) return;
          self->SetBusy(false);
          if (!error.isEmpty()) {
            emit self->saveFailed(name, error);
            return;
          }
          self->MarkSaved(name);
          emit self->saved(name);
        },
        Qt::QueuedConnection);
  });
}

void PhotoDocument::SetBusy(bool busy)
{
  if (m_busy == busy) return;
  m_busy = busy;
  emit busyChanged(busy);
  NotifyCommands();
}

void PhotoDocument::SetMagnify(int value)
{
  // Negative values are raised to 0.
  value = std::max(value, 0);
  if (value == m_magnify.Magnify) return;
  m_magnify.Magnify = value;
  emit magnifyChanged();
}

void PhotoDocument::StepMagnify(bool increase, bool large)
{
  const int before = m_magnify.Magnify;
  m_magnify.Step(increase, large);
  if (m_magnify.Magnify != before) emit magnifyChanged();
}

void PhotoDocument::SetEyePoint(QPoint p)
{
  if (p == m_eyePoint) return;
  m_eyePoint = p;
  emit eyePointChanged();
}

void PhotoDocument::SetRegion(const TEyeRegion& region)
{
  // A repeated region is skipped only while one is already set, so the first region is always cut.
  if (m_hasRegion && region == m_region) return;
  m_region = region;
  m_hasRegion = true;
  CutRegion();
}

// Right and Bottom are inclusive: Left 10 and Right 19 give a picture 10 pixels wide.
void PhotoDocument::CutRegion()
{
  const int left = m_region.Left, top = m_region.Top, right = m_region.Right, bottom = m_region.Bottom;
  const int W = m_photo.IsEmpty() ? 0 : m_photo.Width(), H = m_photo.IsEmpty() ? 0 : m_photo.Height();
  TIEBitmap& pic = m_regionPicture;
  pic.Allocate(right - left + 1, bottom - top + 1, m_photo.PixelKind());
  if (pic.Palette() && m_photo.Palette()) {
    std::copy(m_photo.Palette(), m_photo.Palette() + 768, pic.Palette());
    pic.PaletteChanged();
  }
  m_photo.CopyAreaTo(pic, left, top, 0, 0, right - left + 1, bottom - top + 1);
  // A far edge one beyond the photo receives nothing from the copy; it repeats the photo's last
  // column or row, so the pane never shows an old region's pixels or an empty stripe there.
  if (W > 0 && H > 0) {
    // With a photo 100 pixels wide and Right = 100, photo column 99 is copied into the picture's
    // last column, Right - Left.
    if (right >= W) m_photo.CopyAreaTo(pic, W - 1, top, right - left, 0, 1, bottom - top + 1);
    if (bottom >= H) m_photo.CopyAreaTo(pic, left, H - 1, 0, bottom - top, right - left + 1, 1);
    if (right >= W && bottom >= H) m_photo.CopyAreaTo(pic, W - 1, H - 1, right - left, bottom - top, 1, 1);
  }
  // The selection's mask indexes region pixels, so it is resized to the new picture and emptied
  // along with the Auto pupils and preview.
  m_selection.SetPictureSize(pic.IsEmpty() ? 0 : pic.Width(), pic.IsEmpty() ? 0 : pic.Height());
  m_selection.ClearSelection();
  m_autoPupils.clear();
  DropPreview();
  emit regionChanged();
  NotifyCommands();
}

void PhotoDocument::SetSelection(const TIESelection& selection)
{
  // Writing the selection to a memory stream and reading it back fills m_selection from the given
  // selection's data.
  TIEMemoryStream stream;
  selection.WriteSelection(stream);
  stream.Rewind();
  m_selection.ReadSelection(stream);
  // A new correction starts without a lens, as the list's next choice tints it.
  m_lens = TEffectRec{"<None>", 0, 0};
  UpdatePreview();
}

void PhotoDocument::ClearSelection()
{
  m_selection.ClearSelection();
  m_autoPupils.clear();
  emit selectionChanged();
  DropPreview();
}

void PhotoDocument::SetLens(const TEffectRec& lens)
{
  m_lens = lens;
  if (m_hasPreview) UpdatePreview();
}

// Each update starts from a fresh copy of the region picture, so a new lens replaces the old one
// instead of stacking on it.
void PhotoDocument::UpdatePreview()
{
  if (!m_hasRegion || m_regionPicture.IsEmpty() || !m_selection.HasSelection()) {
    DropPreview();
    return;
  }
  m_preview.CopyFrom(m_regionPicture);
  // Pupils the Auto tool found get their red fringe toned down, as long as the selection still
  // holds the whole pupil (the toning never reaches past a pupil's own pixels).
  std::vector<const TPupil*> toned;
  for (const TPupil& p : m_autoPupils) {
    bool whole = true;
    // A pupil counts as whole when every set pixel of its row-major bit mask (Width per row) is
    // also set in the selection mask; a single missing pixel leaves that pupil untoned.
    for (int y = 0; y < p.Height && whole; ++y)
      for (int x = 0; x < p.Width && whole; ++x)
        if (p.Bits[size_t(y) * p.Width + x] && !m_selection.Mask().GetPixel(p.Left + x, p.Top + y)) whole = false;
    if (whole) toned.push_back(&p);
  }
  m_previewChanges = CorrectEye(m_preview, m_selection, &m_lens, [&](TIEBitmap& picture) {
    for (const TPupil* p : toned) TonePupilEdge(picture, *p);
  });
  m_hasPreview = true;
  emit previewChanged();
  NotifyCommands();
}

void PhotoDocument::DropPreview()
{
  if (!m_hasPreview) return;
  m_hasPreview = false;
  m_preview.Allocate(0, 0, ieNone);
  emit previewChanged();
  NotifyCommands();
}

// Keeps the state ids in step with the processor's stored copies: if the count grew, the current
// id is appended; if it stayed at the limit, the oldest id goes first. With 20 copies stored,
// before = after = 20, so ids[0] is erased and the current id pushed, still 20 entries.
void PhotoDocument::Pushed(std::vector<uint64_t>& ids, int before, int after)
{
  if (after > before)
    ids.push_back(m_state);
  else if (after == before && before >= kUndoLimit) {
    // The oldest copy made room for this one.
    ids.erase(ids.begin());
    ids.push_back(m_state);
  }
}

void PhotoDocument::SetState(uint64_t state)
{
  const bool wasModified = IsModified();
  m_state = state;
  if (IsModified() != wasModified) emit modifiedChanged(IsModified());
}

// Stores an undo copy of the current photo with its state id; a new change ends the redo branch,
// so redo copies and their ids are cleared.
void PhotoDocument::BeginChange()
{
  const int before = m_proc.UndoCount();
  m_proc.StoreUndo(undoImage);
  Pushed(m_undoStates, before, m_proc.UndoCount());
  m_proc.ClearRedo();
  m_redoStates.clear();
}

// A new state id marks the changed photo, so it differs from the saved id until an Undo returns to
// the id stored with the copy.
void PhotoDocument::EndChange()
{
  SetState(++m_lastState);
  emit photoChanged();
  if (m_hasRegion) CutRegion();
  emit undoAvailable(m_proc.UndoCount() > 0);
  emit redoAvailable(false);
  NotifyCommands();
}

void PhotoDocument::Apply()
{
  if (!CanApply()) return;
  BeginChange();
  // The preview is 24-bit after its correction; a photo of another kind (a palette GIF, say)
  // takes that kind, or the copy would silently change nothing. The undo copy keeps the old kind.
  if (m_photo.PixelKind() != m_preview.PixelKind() && m_preview.PixelKind() == ie24RGB) m_photo.ConvertTo(ie24RGB);
  m_preview.CopyAreaTo(m_photo, 0, 0, m_region.Left, m_region.Top, m_region.Right - m_region.Left + 1,
                       m_region.Bottom - m_region.Top + 1);
  // The preview's changes, in photo pixels: the save keeps every block away from them.
  for (const TIERect& r : m_previewChanges.Rects)
    m_proc.NoteChange({r.X1 + m_region.Left, r.Y1 + m_region.Top, r.X2 + m_region.Left, r.Y2 + m_region.Top});
  if (m_previewChanges.Otherwise) m_proc.NoteChangedOtherwise();
  EndChange();
}

// x and y are photo coordinates: FindPupil searches the whole 24-bit photo, then the pupil is
// shifted into the region's coordinates. Returns whether a preview resulted; without extend the
// selection, lens and Auto pupils start afresh.
bool PhotoDocument::SelectPupilAt(int x, int y, bool extend)
{
  if (!HasPhoto() || !m_hasRegion || m_photo.PixelKind() != ie24RGB) return false;
  std::optional<TPupil> pupil = FindPupil(m_photo, x, y);
  if (!pupil) {
    emit notice(Tr("No red pupil found there: mark the eye with another tool."));
    return false;
  }
  // The pupil in the region's coordinates.
  pupil->Left -= m_region.Left;
  pupil->Top -= m_region.Top;
  pupil->CX -= m_region.Left;
  pupil->CY -= m_region.Top;
  if (!extend) {
    m_lens = TEffectRec{"<None>", 0, 0};
    m_autoPupils.clear();
  }
  SelectPupil(m_selection, *pupil, extend);
  m_autoPupils.push_back(*pupil);
  emit selectionChanged();
  UpdatePreview();
  return m_hasPreview;
}

std::vector<TPupil> PhotoDocument::FindRedEyesIn(TIEBitmap& photo, const TEyeFinderProgress& progress)
{
  return FindRedEyes(photo, progress);
}

void PhotoDocument::SetFoundEyes(std::vector<TPupil> eyes)
{
  m_found = std::move(eyes);
  m_foundChecked.assign(m_found.size(), true);
  emit foundEyesChanged();
}

void PhotoDocument::SetFoundChecked(size_t i, bool on)
{
  if (i >= m_foundChecked.size() || m_foundChecked[i] == on) return;
  m_foundChecked[i] = on;
  emit foundEyesChanged();
}

// Works on the whole photo with no lens, so the found pupils need no region offset: the first
// checked pupil starts the selection and the others extend it. The list is emptied afterwards.
void PhotoDocument::ApplyFoundEyes()
{
  TIESelection selection;
  selection.SetPictureSize(m_photo.IsEmpty() ? 0 : m_photo.Width(), m_photo.IsEmpty() ? 0 : m_photo.Height());
  bool any = false;
  for (size_t i = 0; i < m_found.size(); ++i)
    if (m_foundChecked[i]) {
      SelectPupil(selection, m_found[i], any);
      any = true;
    }
  // The selection is built before this test, so with nothing checked, no photo or a running job
  // nothing changes.
  if (!any || !HasPhoto() || m_busy) return;
  BeginChange();
  const TIEChanges changes = CorrectEye(m_photo, selection, nullptr, [&](TIEBitmap& picture) {
    for (size_t i = 0; i < m_found.size(); ++i)
      if (m_foundChecked[i]) TonePupilEdge(picture, m_found[i]);
  });
  for (const TIERect& r : changes.Rects) m_proc.NoteChange(r);
  if (changes.Otherwise) m_proc.NoteChangedOtherwise();
  SetFoundEyes({});
  EndChange();
}

// The current photo is stored as a redo copy with its id, then the last undo copy is restored and
// dropped. The state returns to that copy's id, so undoing back to the saved photo makes it
// unmodified; with no id left a fresh one is used.
void PhotoDocument::Undo()
{
  if (!CanUndo()) return;
  const int before = m_proc.RedoCount();
  m_proc.StoreRedo(undoImage);
  Pushed(m_redoStates, before, m_proc.RedoCount());
  m_proc.Undo();
  m_proc.DropLastUndo();
  SetState(m_undoStates.empty() ? ++m_lastState : m_undoStates.back());
  if (!m_undoStates.empty()) m_undoStates.pop_back();
  emit photoChanged();
  if (m_hasRegion) CutRegion();
  emit undoAvailable(m_proc.UndoCount() > 0);
  emit redoAvailable(m_proc.RedoCount() > 0);
  NotifyCommands();
}

// Mirrors Undo: the current photo goes onto the undo side with its id, and the state takes the id
// stored with the restored redo copy.
void PhotoDocument::Redo()
{
  if (!CanRedo()) return;
  const int before = m_proc.UndoCount();
  m_proc.StoreUndo(undoImage);
  Pushed(m_undoStates, before, m_proc.UndoCount());
  m_proc.Redo();
  m_proc.DropLastRedo();
  SetState(m_redoStates.empty() ? ++m_lastState : m_redoStates.back());
  if (!m_redoStates.empty()) m_redoStates.pop_back();
  emit photoChanged();
  if (m_hasRegion) CutRegion();
  emit undoAvailable(m_proc.UndoCount() > 0);
  emit redoAvailable(m_proc.RedoCount() > 0);
  NotifyCommands();
}

void PhotoDocument::NotifyCommands()
{
  emit commandsChanged();
}
