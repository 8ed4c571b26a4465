// PhotoDocument: the open photo and everything the panes show of it: file name and metadata,
// the eye point and the size of the eye square, the region cut under it with its selection,
// the corrected preview, and the undo and redo lists. Panes watch its signals and call its
// operations; they never reach each other.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "Codec.h"
#include "ColorLens.h"
#include "EyeFinder.h"
#include "IEBitmap.h"
#include "IESelection.h"
#include "ImageEnProc.h"
#include "MagnifyCtl.h"
#include "ViewGeometry.h"

// Where the region was cut from the photo, in photo pixels; Right and Bottom inclusive.
struct TEyeRegion {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TEyeRegion&, const TEyeRegion&) = default;
};

// The region under a square of side m client pixels centred at (X, Y) of a view shown with geo:
// the far edges may lie one beyond the photo, never further, and no edge lies before it.
TEyeRegion EyeRegionAt(const TViewGeometry& geo, int X, int Y, int m);

// A photo read from a file, not yet the document's.
struct TReadPhoto {
  std::unique_ptr<TIEBitmap> Photo;
  TIEMetadata Metadata;
};

class PhotoDocument : public QObject, private IImageEnView {
  Q_OBJECT

 public:
  explicit PhotoDocument(QObject* parent = nullptr);
  ~PhotoDocument() override;

  // The photo, kept in display storage so that the photo view paints it without a copy.
  TIEBitmap& Photo() { return m_photo; }
  // Whether a photo is open (read from a file, or given a name by its maker).
  bool HasPhoto() const { return !m_fileName.isEmpty() && !m_photo.IsEmpty(); }
  const QString& FileName() const { return m_fileName; }
  // Names the photo shown (for a photo made in place); raises fileNameChanged.
  void SetFileName(const QString& name);
  // The metadata loading gave, handed to the writer unchanged.
  const TIEMetadata& Metadata() const { return m_metadata; }
  // Whether the photo has changes that are not saved.
  bool IsModified() const { return m_state != m_savedState; }
  // The photo's pixels changed in place (by its maker); starts a new region.
  void PhotoEdited();

  // Reads a file into a new picture, turned upright, with its metadata. Runs on any thread.
  // Throws EImageFileError naming the file and the cause (also for a file no reader serves).
  static TReadPhoto ReadPhoto(const QString& name);
  // Makes a read photo the document's under name: a new undo history, nothing modified, no
  // region until the views cut one.
  void Adopt(const QString& name, TReadPhoto&& read);
  // ReadPhoto, then Adopt. On an error nothing changes.
  void Load(const QString& name);
  // Writes picture to name with the writer of its extension, carrying metadata and what changed
  // since it was read (by default: unknown). Runs on any thread. Throws EImageFileError naming
  // the file, or the folder when it cannot be written into, or the format when no writer serves
  // the name.
  static void WritePhoto(const QString& name, TIEBitmap& picture, const TIEMetadata& metadata,
                         const TIEChanges& changes = TIEChanges{{}, true});
  // WritePhoto of the photo (FileName when name is empty), then the photo is saved under that
  // name; the undo history stays. On an error nothing changes. No photo: nothing happens.
  void Save(QString name = {});
  // The photo was written to name by a caller's own WritePhoto.
  void MarkSaved(const QString& name);

  // Reading or writing runs on a worker thread: one at a time. opened/openFailed or
  // saved/saveFailed follow on this thread; busyChanged before and after.
  void BeginLoad(const QString& name);
  void BeginSave(QString name = {});
  bool IsBusy() const { return m_busy; }

  // The side of the eye square in the photo view's client pixels.
  int Magnify() const { return m_magnify.Magnify; }
  void SetMagnify(int value);
  // Grows by 1 (5 when large) or shrinks by that step when it is not larger than Magnify.
  void StepMagnify(bool increase, bool large);
  // The centre of the eye square, in the photo view's client coordinates.
  QPoint EyePoint() const { return m_eyePoint; }
  void SetEyePoint(QPoint p);

  // The region and its picture (one column or row beyond the photo repeats its last one).
  const TEyeRegion& Region() const { return m_region; }
  TIEBitmap& RegionPicture() { return m_regionPicture; }
  bool HasRegion() const { return m_hasRegion; }
  // Cuts the region from the photo. The same region of an unchanged photo keeps its selection;
  // another one drops the selection and the preview.
  void SetRegion(const TEyeRegion& region);

  // The selection in the region picture.
  const TIESelection& Selection() const { return m_selection; }
  // Takes a copy of selection (fitted to the region) and corrects the region inside it.
  void SetSelection(const TIESelection& selection);
  // Drops the selection, and with it the preview.
  void ClearSelection();

  // Whether a click picks the pupil under it (the Auto tool) rather than placing the eye only.
  bool AutoSelect() const { return m_autoSelect; }
  void SetAutoSelect(bool on) { m_autoSelect = on; }
  // Finds the red pupil around the photo pixel (x, y) and makes it the region's selection (with
  // extend, adds it), which corrects it. False, changing nothing, when no pupil lies there.
  bool SelectPupilAt(int x, int y, bool extend);

  // The red eyes of the whole photo, best first; reads the photo only and runs on any thread.
  static std::vector<TPupil> FindRedEyesIn(TIEBitmap& photo, const TEyeFinderProgress& progress = {});
  // Eyes found on the photo, shown marked on it until they are applied or dropped.
  const std::vector<TPupil>& FoundEyes() const { return m_found; }
  const std::vector<bool>& FoundChecked() const { return m_foundChecked; }
  void SetFoundEyes(std::vector<TPupil> eyes);
  void SetFoundChecked(size_t i, bool on);
  // Corrects the checked found eyes with the recipe in one undo step, then forgets the found
  // eyes. Nothing when none is checked.
  void ApplyFoundEyes();

  // The corrected region: red eyes removed inside the selection, then the lens. Exists exactly
  // while there is a selection in the current region.
  bool HasPreview() const { return m_hasPreview; }
  TIEBitmap& Preview() { return m_preview; }
  // The colour lens of the preview; one with hue or saturation 0 is none.
  void SetLens(const TEffectRec& lens);
  const TEffectRec& Lens() const { return m_lens; }

  bool CanApply() const { return m_hasPreview && HasPhoto() && !m_busy; }
  // Stores an undo copy and writes the preview into the photo at the region's place; the
  // region is cut again from the changed photo. Nothing without a preview.
  void Apply();
  bool CanUndo() const { return m_proc.UndoCount() > 0 && !m_busy; }
  void Undo();
  bool CanRedo() const { return m_proc.RedoCount() > 0 && !m_busy; }
  void Redo();
  int UndoCount() const { return m_proc.UndoCount(); }
  int RedoCount() const { return m_proc.RedoCount(); }

 signals:
  // The photo was replaced or changed (a new file, Apply, Undo, Redo).
  void photoChanged();
  // The found eyes or their check marks changed.
  void foundEyesChanged();
  // Something the user should read in passing (the status bar).
  void notice(const QString& text);
  // A new photo was adopted (after photoChanged).
  void photoOpened();
  void fileNameChanged();
  void magnifyChanged();
  void eyePointChanged();
  void regionChanged();
  // The selection changed by a call (not by the pane that set it).
  void selectionChanged();
  void previewChanged();
  void undoAvailable(bool available);
  void redoAvailable(bool available);
  void modifiedChanged(bool modified);
  // Commands became possible or impossible (photo, preview, undo, busy).
  void commandsChanged();
  void busyChanged(bool busy);
  // Progress of a background job, 0..100.
  void progress(int percent);
  void opened(const QString& name);
  void openFailed(const QString& name, const QString& message);
  void saved(const QString& name);
  void saveFailed(const QString& name, const QString& message);

 private:
  // IImageEnView, for the undo lists of the photo.
  TIEBitmap& ViewBitmap() override { return m_photo; }
  TIESelection& ViewSelection() override { return m_photoSelection; }
  void ViewUpdate() override {}

  void CutRegion();
  void UpdatePreview();
  void DropPreview();
  // Records an undo or redo copy pushed onto list ids.
  void Pushed(std::vector<uint64_t>& ids, int before, int after);
  void SetState(uint64_t state);
  // Stores an undo copy of the photo before a change, dropping the redo list.
  void BeginChange();
  // After the photo changed: a new state, the region cut again, the signals.
  void EndChange();
  void NotifyCommands();
  void SetBusy(bool busy);

  TIEBitmap m_photo;
  TIESelection m_photoSelection;  // never set: the undo copies are whole photos
  TImageEnProc m_proc;
  QString m_fileName;
  TIEMetadata m_metadata;

  TMagnifyControl m_magnify;
  QPoint m_eyePoint;
  TEyeRegion m_region;
  bool m_hasRegion = false;
  TIEBitmap m_regionPicture;
  TIESelection m_selection;
  TIEBitmap m_preview;
  bool m_hasPreview = false;
  TIEChanges m_previewChanges;  // what the preview's correction changed, in region pixels
  std::vector<TPupil> m_autoPupils;  // pupils the Auto tool put into the selection, in region pixels
  TEffectRec m_lens{"<None>", 0, 0};

  // Each state of the photo has a number; the undo and redo copies carry theirs.
  uint64_t m_state = 0;
  uint64_t m_savedState = 0;
  uint64_t m_lastState = 0;
  std::vector<uint64_t> m_undoStates;
  std::vector<uint64_t> m_redoStates;
  bool m_busy = false;
  bool m_autoSelect = false;
  std::vector<TPupil> m_found;
  std::vector<bool> m_foundChecked;
};
