// TMagnifyControl: the side of the eye square, in pixels of the photo view's client area; the
// photo document holds one.
#pragma once

class TMagnifyControl {
 public:
  int Magnify = 25;
  // Grows by 1 (5 when Large) without limit, or shrinks by that step when it is not larger
  // than Magnify; Magnify never becomes negative.
  void Step(bool Increase, bool Large);
};
