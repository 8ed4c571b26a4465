// TIESelection: the selection of an image view, kept as a polygon point list (what the tools
// produce and the view draws) and as a mask of the picture's size (what the corrections use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "IEMask.h"

class TIEBitmap;

// A growable byte stream with a read position; the selection stream travels in one.
class TIEMemoryStream {
 public:
  void Write(const void* data, size_t size);
  // Reads exactly size bytes, or nothing (returning false) when fewer are left.
  bool Read(void* data, size_t size);
  void Rewind() { m_pos = 0; }
  size_t Position() const { return m_pos; }
  size_t Size() const { return m_data.size(); }
  size_t Remaining() const { return m_data.size() - m_pos; }
  std::vector<uint8_t>& Data() { return m_data; }
  const std::vector<uint8_t>& Data() const { return m_data; }

 private:
  std::vector<uint8_t> m_data;
  size_t m_pos = 0;
};

// Selection options of a view.
inline constexpr unsigned iesoCutBorders = 1;  // a move cuts off what leaves the picture
inline constexpr unsigned iesoMarkOuter = 2;   // the view darkens the unselected pixels

class TIESelection {
 public:
  struct TBox {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TBox&, const TBox&) = default;
  };

  TIESelection();

  // The picture the selection belongs to changed size: the mask is reallocated (cleared).
  void SetPictureSize(int width, int height);
  int PictureWidth() const { return m_width; }
  int PictureHeight() const { return m_height; }

  const std::vector<TPoint>& Points() const { return m_points; }
  const TBox& PointBox() const { return m_box; }
  bool HasSelection() const { return m_hasSelection; }
  TIEMask& Mask() { return m_mask; }
  const TIEMask& Mask() const { return m_mask; }
  unsigned Options = 0;
  // Magic wand settings.
  int WandTolerance = 15;
  bool WandMaxFilter = false;
  // Whether the current selection is one plain rectangle (moved by re-rasterising).
  bool IsPlainRectangle() const { return m_plainRectangle; }

  // Gestures. Each starts a shape: with extend (Shift) a break point separates it from what is
  // there, otherwise the point list is emptied first; EndSelection then rasterises the list.
  void SelectRectangle(int x1, int y1, int x2, int y2, bool extend);
  void SelectEllipse(double cx, double cy, double rx, double ry, bool extend);
  void SelectPolygon(const std::vector<TPoint>& clicks, bool extend);
  void SelectLasso(const std::vector<TPoint>& moves, bool extend);
  // Selects the patch of similar colour around a picture pixel (tolerance and max filter from
  // the wand settings). A click outside the picture or a patch without outline changes nothing.
  void SelectMagicWand(TIEBitmap& picture, int x, int y, bool extend);

  // Step by step, as the view's mouse handling builds a shape.
  void BeginShape(bool extend);
  void AddPoint(TPoint p);
  // Rasterises the point list into the mask (cleared first unless extend); an empty result
  // drops the selection.
  void EndSelection(bool extend);
  // Back to no selection: empty point list and mask.
  void ClearSelection();

  // Moves the selection by (dx, dy) picture pixels; with iesoCutBorders the part pushed past the
  // edge is cut off, without it the move stops at the edge.
  void MoveSelection(int dx, int dy);

  // Becomes the selection of a picture of from's width and height rows that holds rows y0 ..
  // y0 + height - 1 of from's mask (rows outside from select nothing), without vertices; no
  // selection when those rows select no pixel.
  void TakeRows(const TIESelection& from, int y0, int height);

  void WriteSelection(TIEMemoryStream& stream) const;
  // Reads what WriteSelection wrote; a short stream leaves the fields it does not reach as they
  // were. A selection of another picture size is fitted to this picture.
  void ReadSelection(TIEMemoryStream& stream);
  void PushSelection();
  void PopSelection(bool remove);
  size_t SavedCount() const { return m_saved.size(); }

 private:
  TPoint Limit(TPoint p) const;
  void ShiftPoints(int dx, int dy, bool limit);
  void ResetBox();

  int m_width = 0;
  int m_height = 0;
  std::vector<TPoint> m_points;
  TBox m_box;
  int m_boxPoints = 0;
  bool m_hasSelection = false;
  bool m_plainRectangle = false;
  TIEMask m_mask;
  std::vector<TIEMemoryStream> m_saved;
};
