// TFindRedEyesForm: the eyes the finder found on the photo, each with a check box and a small
// before/after picture; Apply corrects the checked ones in one undo step.
#pragma once

#include <QDialog>
#include <QImage>
#include <QListWidget>

#include "EyeFinder.h"

class PhotoDocument;
class TIEBitmap;

class TFindRedEyesForm : public QDialog {
  Q_OBJECT

 public:
  // Lists the document's found eyes; they stay marked on the photo while the form is open.
  // Accepting applies the checked ones, rejecting forgets them all.
  explicit TFindRedEyesForm(PhotoDocument* document, QWidget* parent = nullptr);

  QListWidget* lvEyes;

 protected:
  void done(int result) override;

 private:
  PhotoDocument* m_doc;
};

// The surroundings of a pupil as it is and as the correction leaves it, side by side, each
// side pixels square.
QImage BeforeAfter(TIEBitmap& photo, const TPupil& pupil, int side);
