// TIESelection: the tools' vertex rules, rasterising, moving and the selection stream.
#include "IESelection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "IEBitmap.h"
#include "WandOutline.h"

void TIEMemoryStream::Write(const void* data, size_t size)
{
  const auto* p = static_cast<const uint8_t*>(data);
  // At the end the bytes are appended; inside, they overwrite, and the buffer grows to hold any
  // part that runs past the end.
  if (m_pos == m_data.size()) {
    m_data.insert(m_data.end(), p, p + size);
  } else {
    if (m_pos + size > m_data.size()) m_data.resize(m_pos + size);
    std::memcpy(m_data.data() + m_pos, p, size);
  }
  m_pos += size;
}

bool TIEMemoryStream::Read(void* data, size_t size)
{
  // All or nothing: a short stream returns false and leaves the position unchanged.
  if (Remaining() < size) return false;
  std::memcpy(data, m_data.data() + m_pos, size);
  m_pos += size;
  return true;
}

namespace {

void PutInt(TIEMemoryStream& s, int32_t v)
{
  // Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  s.Write(b, 4);
}

bool GetInt(TIEMemoryStream& s, int32_t& v)
{
  uint8_t b[4];
  // On a short stream v is left untouched, so the caller's prior value stays.
  if (!s.Read(b, 4)) return false;
  v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return true;
}

void PutByte(TIEMemoryStream& s, bool v)
{
  const uint8_t b = v ? 1 : 0;
  s.Write(&b, 1);
}

}  // namespace

TIESelection::TIESelection()
{
  // Starts with an empty 0×0 one-bit mask.
  m_mask.AllocateBits(0, 0, 1);
}

void TIESelection::SetPictureSize(int width, int height)
{
  // The same size keeps the selection; any other size drops the mask bits, vertices and flags.
  if (width == m_width && height == m_height && m_mask.Width() == width && m_mask.Height() == height) return;
  m_width = width;
  m_height = height;
  m_mask.AllocateBits(width, height, 1);
  // Vertices of another picture mean nothing here.
  m_points.clear();
  ResetBox();
  m_hasSelection = false;
  m_plainRectangle = false;
}

TPoint TIESelection::Limit(TPoint p) const
{
  // Vertices lie on pixel corners, so x may equal the width: the right edge of the last column.
  return {std::clamp(p.x, 0, m_width), std::clamp(p.y, 0, m_height)};
}

void TIESelection::ResetBox()
{
  m_box = {};
  m_boxPoints = 0;
}

void TIESelection::BeginShape(bool extend)
{
  if (extend) {
    // Extending starts a new polygon after a break, never two breaks in a row; otherwise the old
    // vertices go. The mask itself is left for EndSelection.
    if (!m_points.empty() && !(m_points.back() == SelectionBreak)) m_points.push_back(SelectionBreak);
  } else {
    m_points.clear();
    ResetBox();
  }
  m_plainRectangle = false;
}

void TIESelection::AddPoint(TPoint p)
{
  m_points.push_back(p);
  // Breaks are stored but counted neither in the box nor in m_boxPoints.
  if (p == SelectionBreak) return;
  ++m_boxPoints;
  if (m_boxPoints == 1) {
    m_box = {p.x, p.y, p.x, p.y};  // one vertex gives no box yet; kept for the second
    return;
  }
  m_box.Left = std::min(m_box.Left, p.x);
  m_box.Top = std::min(m_box.Top, p.y);
  m_box.Right = std::max(m_box.Right, p.x);
  m_box.Bottom = std::max(m_box.Bottom, p.y);
}

void TIESelection::EndSelection(bool extend)
{
  // Every stored polygon is filled again, old ones included; with value 1 that changes nothing for
  // them, and without extend the mask is cleared first so only these polygons remain.
  if (!extend) m_mask.ClearMask();
  m_mask.FillPolygons(1, m_points);
  // Nothing filled leaves no selection at all, so vertices and box are dropped too.
  if (m_mask.IsEmpty()) {
    m_hasSelection = false;
    m_points.clear();
    ResetBox();
    m_plainRectangle = false;
  } else {
    m_hasSelection = true;
  }
}

void TIESelection::ClearSelection()
{
  m_points.clear();
  ResetBox();
  m_mask.ClearMask();
  m_hasSelection = false;
  m_plainRectangle = false;
}

void TIESelection::SelectRectangle(int x1, int y1, int x2, int y2, bool extend)
{
  BeginShape(extend);
  // Corners are ordered, then limited: (10,5) and (2,8) give the 8×3 pixels of columns 2–9 and
  // rows 5–7.
  const TPoint a = Limit({std::min(x1, x2), std::min(y1, y2)});
  const TPoint b = Limit({std::max(x1, x2), std::max(y1, y2)});
  // Read after BeginShape: when a previous shape is extended the list already holds its vertices
  // and a break, so the result is plain only when nothing was there.
  const bool plain = !extend || m_points.empty();
  // A zero-width or zero-height rectangle adds no vertex, so EndSelection sees only earlier
  // polygons.
  if (a.x != b.x && a.y != b.y) {
    AddPoint({a.x, a.y});
    AddPoint({b.x, a.y});
    AddPoint({b.x, b.y});
    AddPoint({a.x, b.y});
  }
  EndSelection(extend);
  // A plain rectangle is refilled from its vertices when moved instead of having its bits moved.
  m_plainRectangle = plain && m_hasSelection;
}

void TIESelection::SelectEllipse(double cx, double cy, double rx, double ry, bool extend)
{
  BeginShape(extend);
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // About one vertex per pixel of the smaller radius's circumference, at least 50; the cap keeps
  // the count inside int. rx = ry = 100 gives 628.
  const int n = std::max(50, static_cast<int>(std::min(2 * std::numbers::pi * std::min(rx, ry), 1e7)));
  for (int h = 0; h < n; ++h) {
    const double a = 2 * std::numbers::pi * h / n;
    const double x = std::nearbyint(cx + rx * std::cos(a));
    const double y = std::nearbyint(cy + ry * std::sin(a));
    // Clamping to ±2e9 keeps the conversion to int32_t defined before Limit cuts to the picture.
    AddPoint(Limit({static_cast<int32_t>(std::clamp(x, -2e9, 2e9)), static_cast<int32_t>(std::clamp(y, -2e9, 2e9))}));
  }
  EndSelection(extend);
}

void TIESelection::SelectPolygon(const std::vector<TPoint>& clicks, bool extend)
{
  BeginShape(extend);
  // Clicks are limited to the picture; lasso moves below are stored as given and only the fill
  // cuts their columns.
  for (const TPoint& p : clicks) AddPoint(Limit(p));
  EndSelection(extend);
}

void TIESelection::SelectLasso(const std::vector<TPoint>& moves, bool extend)
{
  BeginShape(extend);
  for (const TPoint& p : moves) AddPoint(p);
  EndSelection(extend);
}

void TIESelection::SelectMagicWand(TIEBitmap& picture, int x, int y, bool extend)
{
  // x may equal Width() and y Height(), as picture coordinates lie on pixel corners.
  if (x < 0 || y < 0 || x > picture.Width() || y > picture.Height()) return;
  const std::vector<TPoint> outline = TraceWandOutline(picture, x, y, WandTolerance, WandMaxFilter);
  // An empty outline changes nothing.
  if (outline.empty()) return;
  // Set early; EndSelection clears it again if the outline fills nothing.
  m_hasSelection = true;
  if (extend && !m_points.empty()) {
    if (!(m_points.back() == SelectionBreak)) m_points.push_back(SelectionBreak);
  } else {
    m_points.clear();
    ResetBox();
    // The mask is cleared whenever no earlier vertices are kept, even with extend, so EndSelection
    // fills only the outline.
    m_mask.ClearMask();
  }
  m_plainRectangle = false;
  for (const TPoint& p : outline) AddPoint(Limit(p));
  EndSelection(extend);
}

void TIESelection::ShiftPoints(int dx, int dy, bool limit)
{
  // The list is rebuilt through AddPoint so the box follows the moved vertices.
  ResetBox();
  std::vector<TPoint> moved;
  moved.swap(m_points);
  for (TPoint p : moved) {
    if (p == SelectionBreak) {
      AddPoint(p);
      continue;
    }
    // Saturating: a vertex never wraps around, however far it is moved.
    p.x = static_cast<int32_t>(std::clamp<int64_t>(int64_t(p.x) + dx, INT32_MIN, INT32_MAX));
    p.y = static_cast<int32_t>(std::clamp<int64_t>(int64_t(p.y) + dy, INT32_MIN, INT32_MAX));
    AddPoint(limit ? Limit(p) : p);
  }
}

void TIESelection::MoveSelection(int dx, int dy)
{
  if (!m_hasSelection || m_mask.IsEmpty()) return;
  // Without iesoCutBorders the move is limited as TranslateMask limits it, so vertices and bits
  // move by the same amount.
  const bool cut = Options & iesoCutBorders;
  if (!cut) {
    dx = std::clamp(dx, -m_mask.X1, m_mask.Width() - 1 - m_mask.X2);
    dy = std::clamp(dy, -m_mask.Y1, m_mask.Height() - 1 - m_mask.Y2);
  }
  if (dx == 0 && dy == 0) return;
  ShiftPoints(dx, dy, cut);
  // A plain rectangle is redrawn from its moved vertices; other shapes have their bits moved.
  if (m_plainRectangle) {
    m_mask.ClearMask();
    m_mask.FillPolygons(1, m_points);
  } else {
    m_mask.TranslateMask(dx, dy, cut);
  }
  // A selection moved wholly off the picture is cleared.
  if (m_mask.IsEmpty()) ClearSelection();
}

void TIESelection::TakeRows(const TIESelection& from, int y0, int height)
{
  const TIEMask& source = from.m_mask;
  // Width and depth come from the source, so row lengths match and whole rows can be copied.
  m_width = source.Width();
  m_height = std::max(height, 0);
  m_mask.AllocateBits(m_width, m_height, source.BitsPerPixel());
  m_points.clear();
  ResetBox();
  m_plainRectangle = false;
  for (int y = 0; y < m_height; ++y)
    if (y0 + y >= 0 && y0 + y < source.Height())
      std::memcpy(m_mask.Row(y), source.Row(y0 + y), static_cast<size_t>(m_mask.RowLen()));
  m_mask.RecomputeBounds();
  // Only bits are taken: vertices are dropped and bounds recounted from the bits.
  m_hasSelection = from.m_hasSelection && !m_mask.IsEmpty();
}

void TIESelection::WriteSelection(TIEMemoryStream& s) const
{
  // Layout: width, height, vertex count, vertices, box, selection flag, two zero layer ints,
  // depth, mask bounds, full flag, then the raw bottom-up rows; every int is 4 bytes
  // little-endian.
  PutInt(s, m_mask.Width());
  PutInt(s, m_mask.Height());
  PutInt(s, static_cast<int32_t>(m_points.size()));
  for (const TPoint& p : m_points) {
    PutInt(s, p.x);
    PutInt(s, p.y);
  }
  PutInt(s, m_box.Left);
  PutInt(s, m_box.Top);
  PutInt(s, m_box.Right);
  PutInt(s, m_box.Bottom);
  PutByte(s, m_hasSelection);
  PutInt(s, 0);  // layer position: these views have one layer at 0, 0
  PutInt(s, 0);
  PutInt(s, m_mask.BitsPerPixel());
  PutInt(s, m_mask.X1);
  PutInt(s, m_mask.Y1);
  PutInt(s, m_mask.X2);
  PutInt(s, m_mask.Y2);
  PutByte(s, m_mask.Full);
  s.Write(m_mask.Bits(), static_cast<size_t>(m_mask.RowLen() * m_mask.Height()));
}

void TIESelection::ReadSelection(TIEMemoryStream& s)
{
  int32_t w = 0, h = 0, n = 0;
  if (!GetInt(s, w) || !GetInt(s, h) || !GetInt(s, n)) return;
  // A count needing more than the remaining bytes, 8 per vertex, is refused before anything is
  // allocated.
  if (n < 0 || static_cast<uint64_t>(n) * 8 > s.Remaining()) return;
  std::vector<TPoint> points(static_cast<size_t>(n));
  for (TPoint& p : points) {
    GetInt(s, p.x);
    GetInt(s, p.y);
  }
  // Groups are committed as they are read, so a stream ending early keeps the groups already read
  // and the old state for the rest.
  m_points.swap(points);
  m_plainRectangle = false;
  TBox box;
  if (!GetInt(s, box.Left) || !GetInt(s, box.Top) || !GetInt(s, box.Right) || !GetInt(s, box.Bottom)) return;
  m_box = box;
  m_boxPoints = 0;
  // m_boxPoints is recounted from the vertices, breaks excluded.
  for (const TPoint& p : m_points) m_boxPoints += p == SelectionBreak ? 0 : 1;
  uint8_t has = 0;
  if (!s.Read(&has, 1)) return;
  m_hasSelection = has != 0;
  int32_t layerX, layerY, depth;
  if (!GetInt(s, layerX) || !GetInt(s, layerY) || !GetInt(s, depth)) return;
  // The mask is replaced only when its bounds, flag and bits are all there.
  if (w < 0 || h < 0 || (depth != 1 && depth != 8)) return;
  const uint64_t rowLen = ((static_cast<uint64_t>(w) * depth + 31) / 32) * 4;
  const uint64_t bytes = rowLen * static_cast<uint64_t>(h);
  // The 17 bytes are the four bounds and the full flag ahead of the bits.
  if (s.Remaining() < 17 || (s.Remaining() - 17) < bytes) return;
  m_mask.AllocateBits(w, h, depth);
  GetInt(s, m_mask.X1);
  GetInt(s, m_mask.Y1);
  GetInt(s, m_mask.X2);
  GetInt(s, m_mask.Y2);
  uint8_t full = 0;
  s.Read(&full, 1);
  m_mask.Full = full != 0;
  s.Read(m_mask.Bits(), static_cast<size_t>(bytes));
  // Bounds that do not fit the bits are taken from the bits.
  if (!m_mask.IsEmpty() && (m_mask.X1 < 0 || m_mask.Y1 < 0 || m_mask.X1 > m_mask.X2 || m_mask.Y1 > m_mask.Y2 ||
                            m_mask.X2 >= w || m_mask.Y2 >= h))
    m_mask.RecomputeBounds();

  if ((w != m_width || h != m_height) && !m_mask.IsEmpty()) {
    const bool cut = Options & iesoCutBorders;
    // A selection reaching the new width itself is moved too, so that it ends on the last
    // column rather than losing it.
    if (m_mask.X2 >= m_width) {
      // Stored width 200, picture width 150 and X2 = 180 ask for a move of −31 to end on column
      // 149; without cut, X1 = 10 limits it to −10 and Resize then drops the columns from 150 on.
      // Vertices follow the move actually made.
      const TPoint moved = m_mask.TranslateMask(-(m_mask.X2 - m_width + 1), 0, cut);
      ShiftPoints(moved.x, 0, cut);
    }
    if (m_mask.Y2 >= m_height) {
      const TPoint moved = m_mask.TranslateMask(0, -(m_mask.Y2 - m_height + 1), cut);
      ShiftPoints(0, moved.y, cut);
    }
    m_mask.Resize(m_width, m_height);
  } else if (w != m_width || h != m_height) {
    m_mask.Resize(m_width, m_height);
  }
  // The flag read from the stream gives way to what the mask holds.
  if (m_mask.IsEmpty())
    ClearSelection();
  else
    m_hasSelection = true;
}

void TIESelection::PushSelection()
{
  // Each push appends a full snapshot stream; pops take the newest.
  m_saved.emplace_back();
  WriteSelection(m_saved.back());
}

void TIESelection::PopSelection(bool remove)
{
  if (m_saved.empty()) return;
  m_saved.back().Rewind();
  // Without remove the snapshot stays, so the same state can be restored again.
  ReadSelection(m_saved.back());
  if (remove) m_saved.pop_back();
}
