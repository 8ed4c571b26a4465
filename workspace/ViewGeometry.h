// The arithmetic of an image view: fitted zoom, where the picture lies in the client area
// and the conversion between picture and client coordinates. Pure, so tests need no widget.
#pragma once

class TViewGeometry {
 public:
  // Picture and client sizes in pixels.
  int PictureWidth = 0, PictureHeight = 0;
  int ClientWidth = 0, ClientHeight = 0;
  // Display scale in percent.
  double Zoom = 100.0;
  // Scroll position of the client area's left and top edge in displayed (zoomed) pixels.
  int ScrollX = 0, ScrollY = 0;

  // The zoom at which the whole picture fits the client area (100 for an empty picture).
  double FitZoom() const;
  // Width and height of the picture on screen.
  int DisplayWidth() const;
  int DisplayHeight() const;
  // The largest scroll positions (0 when the picture fits in that direction).
  int MaxScrollX() const;
  int MaxScrollY() const;
  // Limits the scroll position to 0..max.
  void ClampScroll();
  // Client position of the picture's left and top edge: centred when it is smaller than the
  // client area, otherwise moved by the scroll position.
  int OffsetX() const;
  int OffsetY() const;

  // Picture coordinates to client coordinates (values outside the picture are fine).
  int BitmapToScreenX(int x) const;
  int BitmapToScreenY(int y) const;
  // Client coordinates to picture coordinates, truncating toward zero.
  int ScreenToBitmapX(int x) const;
  int ScreenToBitmapY(int y) const;
};

// Whole wheel notches in a turn of delta, with what is short of a notch kept in rest between
// calls (touchpads and fine wheels report parts of a notch). A turn the other way drops the rest.
int WholeNotches(int& rest, int delta);
