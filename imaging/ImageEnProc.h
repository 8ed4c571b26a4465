// TImageEnProc: the processing object of an image view. Runs every correction inside the
// processing frame (kind check, undo step, cut-out along the selection, merge through the mask)
// and keeps the undo and redo lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "IEBitmap.h"
#include "IEChanges.h"
#include "IEEvents.h"
#include "IESelection.h"

// What a processing object needs of its view.
class IImageEnView {
 public:
  virtual ~IImageEnView() = default;
  // The view's picture.
  virtual TIEBitmap& ViewBitmap() = 0;
  // The view's selection.
  virtual TIESelection& ViewSelection() = 0;
  // Redraws the view and raises its image-changed notification.
  virtual void ViewUpdate() = 0;
};

// A set of pixel kinds.
class TIEPixelKindSet {
 public:
  constexpr TIEPixelKindSet() = default;
  constexpr TIEPixelKindSet(std::initializer_list<TIEPixelKind> kinds)
  {
    for (TIEPixelKind k : kinds) m_bits |= 1u << k;
  }
  constexpr bool Contains(TIEPixelKind k) const { return (m_bits >> k) & 1u; }
  constexpr bool Empty() const { return m_bits == 0; }

 private:
  uint32_t m_bits = 0;
};

enum TIEUndoSource : int { undoImage = 1, undoSelection = 2 };

class TImageEnProc {
 public:
  // A processing object without a view works on an empty buffer of its own.
  TImageEnProc();
  virtual ~TImageEnProc();
  TImageEnProc(const TImageEnProc&) = delete;
  TImageEnProc& operator=(const TImageEnProc&) = delete;

  // Works directly on the view's picture and selection from now on (nullptr detaches).
  void AttachView(IImageEnView* view);
  IImageEnView* AttachedView() const { return m_view; }
  // The picture worked on.
  TIEBitmap& IEBitmap();

  bool AutoUndo = true;
  bool AutoConvertFormat = true;
  TIEStorage UndoStorage = ieInTempFile;
  int UndoLimit() const { return m_undoLimit; }
  // Stores max(1, value); the list is trimmed at the next push.
  void SetUndoLimit(int value) { m_undoLimit = value < 1 ? 1 : value; }
  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // The processing frame. BeginProcessing returns false when the operation is refused;
  // otherwise it hands out the work image (the picture or a cut-out along the mask), the
  // processing rectangle (x2, y2 exclusive) and the mask (nullptr without a view).
  bool BeginProcessing(TIEPixelKindSet allowedKinds, const std::string& operationName, TIEBitmap*& workImage,
                       int& x1, int& y1, int& x2, int& y2, TIEMask*& mask);
  // Merges a cut-out back through the mask, frees it, and refreshes the view.
  void EndProcessing(TIEBitmap* workImage, TIEMask* mask);
  // Progress 100, then OnFinishWork.
  virtual void FinishWork();
  // Accepts the picture's kind or converts it to the first allowed candidate.
  bool CheckPixelKind(TIEPixelKindSet allowedKinds);

  // Lowers the red of red pixels inside the selection (the whole picture without one).
  void RemoveRedEyes();
  // Repaints the selected pixels with one hue and saturation keeping a brightness from their
  // luminance, scaled by luminosity.
  void Colorize(int hue, int saturation, double luminosity);

  virtual void StoreUndo(TIEUndoSource source = undoImage);
  void StoreUndoCaptioned(const std::string& caption, TIEUndoSource source = undoImage);
  virtual void Undo() { UndoAt(0); }
  // Restores the entry i steps back from the newest; the entry stays in the list.
  virtual void UndoAt(int i);
  void DropLastUndo();
  void ClearUndo();
  int UndoCount() const { return static_cast<int>(m_undo.items.size()); }
  std::string UndoCaption(int i) const;

  virtual void StoreRedo(TIEUndoSource source = undoImage);
  virtual void DropLastRedo();
  virtual void Redo() { RedoAt(0); }
  virtual void RedoAt(int i);
  void ClearRedo();
  int RedoCount() const { return static_cast<int>(m_redo.items.size()); }
  std::string RedoCaption(int i) const;

  // What changed since the last ResetChanges: the rectangles that corrections inside a selection
  // touched, or Otherwise for anything else. Undo and redo bring back the changes of the moment
  // their copy was taken.
  const TIEChanges& Changes() const { return m_changes; }
  // The picture is as read: no changes; undo and redo copies taken before now count as changes
  // of another kind when restored.
  void ResetChanges();
  // Records a change made to the picture outside the processing frame inside rect (clipped to
  // the picture; an empty rect records nothing).
  void NoteChange(const TIERect& rect);
  // Records a change that no rectangle describes.
  void NoteChangedOtherwise() { m_changes.Otherwise = true; }

 private:
  using Entry = std::variant<std::unique_ptr<TIEBitmap>, std::unique_ptr<TIEMemoryStream>>;
  // What a copy's picture held compared with the picture as read.
  struct EntryChanges {
    TIEChanges changes;
    unsigned generation = 0;
  };
  struct Entries {
    std::vector<Entry> items;
    std::vector<std::string> captions;
    std::vector<EntryChanges> changes;
  };
  bool CanStore();
  void Push(Entries& list, TIEUndoSource source);
  void Restore(Entries& list, int i);
  void Drop(Entries& list);
  void Clear(Entries& list);
  static std::string Caption(const Entries& list, int i);

  IImageEnView* m_view = nullptr;
  TIEBitmap m_ownBitmap;
  int m_undoLimit = 1;
  bool m_pushed = false;  // set by each push that stored an entry
  Entries m_undo;
  Entries m_redo;
  TIEChanges m_changes;
  unsigned m_generation = 0;  // counts ResetChanges calls
};
