// The eye correction recipe.
#include "Correction.h"

#include "ImageEnProc.h"

namespace {

// A view of one picture and a copy of the selection, for the processing frame.
class TCorrectionTarget : public IImageEnView {
 public:
  TCorrectionTarget(TIEBitmap& picture, const TIESelection& selection) : m_picture(picture)
  {
    m_selection.SetPictureSize(picture.IsEmpty() ? 0 : picture.Width(), picture.IsEmpty() ? 0 : picture.Height());
    TIEMemoryStream stream;
    selection.WriteSelection(stream);
    stream.Rewind();
    m_selection.ReadSelection(stream);
  }
  TIEBitmap& ViewBitmap() override { return m_picture; }
  TIESelection& ViewSelection() override { return m_selection; }
  void ViewUpdate() override {}

 private:
  TIEBitmap& m_picture;
  TIESelection m_selection;
};

}  // namespace

TIEChanges CorrectEye(TIEBitmap& picture, const TIESelection& selection, const TEffectRec* lens,
                      const std::function<void(TIEBitmap&)>& afterRedEye)
{
  if (picture.IsEmpty()) return {};
  TCorrectionTarget target(picture, selection);
  TImageEnProc proc;
  proc.AutoUndo = false;  // the caller keeps its own undo copies
  proc.AttachView(&target);
  proc.RemoveRedEyes();
  if (afterRedEye && picture.PixelKind() == ie24RGB) afterRedEye(picture);
  if (lens && lens->Hue > 0 && lens->Saturation > 0) proc.Colorize(lens->Hue, lens->Saturation, kLensLuminosity);
  proc.AttachView(nullptr);
  return proc.Changes();
}
