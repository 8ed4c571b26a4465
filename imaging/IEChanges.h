// What changed in a picture since it was read: the rectangles that corrections inside a
// selection touched, and whether it changed in any other way.
#pragma once

#include <vector>

// A rectangle of picture pixels; X2 and Y2 are exclusive.
struct TIERect {
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool IsEmpty() const { return X2 <= X1 || Y2 <= Y1; }
  friend bool operator==(const TIERect&, const TIERect&) = default;
};

// The changes of a picture since it was read. Pixels outside Rects are as read unless Otherwise
// is set.
struct TIEChanges {
  std::vector<TIERect> Rects;  // each a correction's (or an undo's) reach, in picture pixels
  bool Otherwise = false;      // a change the rectangles do not describe (a whole-picture correction,
                               // a lossy kind conversion, a history that reaches before the read)
  // True when nothing changed at all.
  bool None() const { return Rects.empty() && !Otherwise; }
};
