// TIEMask: bits, spans, the half-open scanline polygon fill and the masked copy.
#include "IEMask.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "IEBitmap.h"

namespace {

// Bits run from the high bit of each byte: pixel 10 is bit 0x20 of byte 1.
inline bool BitAt(const uint8_t* row, int x) { return row[x >> 3] & (0x80 >> (x & 7)); }
inline void SetBit(uint8_t* row, int x, bool on)
{
  if (on)
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  else
    row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// Sets or clears bits x1..x2 (inclusive) of a row.
void SetBits(uint8_t* row, int x1, int x2, bool on)
{
  // Needs 0 ≤ x1 ≤ x2 inside the row, which callers ensure by clamping. first keeps the bits from
  // x1 to the end of its byte and last those up to x2: x1 = 3, x2 = 12 gives 0x1F on byte 0 and
  // 0xF8 on byte 1; within one byte, x1 = 2, x2 = 5 gives 0x3C.
  const int b1 = x1 >> 3, b2 = x2 >> 3;
  const uint8_t first = static_cast<uint8_t>(0xFF >> (x1 & 7));
  const uint8_t last = static_cast<uint8_t>(0xFF << (7 - (x2 & 7)));
  if (b1 == b2) {
    const uint8_t m = first & last;
    row[b1] = on ? (row[b1] | m) : (row[b1] & ~m);
    return;
  }
  row[b1] = on ? (row[b1] | first) : (row[b1] & ~first);
  if (b2 > b1 + 1) std::memset(row + b1 + 1, on ? 0xFF : 0, static_cast<size_t>(b2 - b1 - 1));
  row[b2] = on ? (row[b2] | last) : (row[b2] & ~last);
}

// One non-horizontal polygon side, stored from its upper end. x is recomputed from the top end on
// every row rather than stepped, so rounding errors never add up.
struct Edge {
  int64_t x;   // column on the current row
  int32_t xt;  // top end
  int32_t yt;
  int32_t yb;  // bottom end; the edge covers rows yt .. yb - 1
  int64_t dx;
  int64_t dy;  // > 0
};

// xt + (y − yt) × dx / dy rounded to the nearest integer, halves towards xt.
int64_t EdgeX(const Edge& e, int64_t y)
{
  // The product goes through 128 bits because (y − yt) × dx can pass the int64 range for sides
  // spanning most of the int32 range.
  const __int128 num = static_cast<__int128>(y - e.yt) * e.dx;
  __int128 q = num / e.dy;
  const __int128 r = num % e.dy;
  const __int128 twice = r < 0 ? -2 * r : 2 * r;
  // Only a remainder above half rounds away from xt; an exact half keeps the truncated quotient.
  // With dx = 3, dy = 2, one row down is 1.5 and gives xt + 1; dx = −3 gives xt − 1.
  if (twice > e.dy) q += num < 0 ? -1 : 1;
  return e.xt + static_cast<int64_t>(q);
}

}  // namespace

void TIEMask::AllocateBits(int width, int height, int depth)
{
  // Negative sizes become 0 and any depth but 8 becomes 1.
  width = std::max(width, 0);
  height = std::max(height, 0);
  depth = depth == 8 ? 8 : 1;
  // Rows are padded to a multiple of 32 bits: width 10 gives 4 bytes at depth 1 and 12 at depth 8.
  const int64_t rowLen = ((static_cast<int64_t>(width) * depth + 31) / 32) * 4;
  // The new vector is built before any member changes, so a bad_alloc leaves the mask as it was.
  std::vector<uint8_t> bits(static_cast<size_t>(rowLen * height), 0);
  m_bits.swap(bits);
  m_width = width;
  m_height = height;
  m_depth = depth;
  m_rowLen = rowLen;
  X1 = Y1 = kEmptyX1;
  X2 = Y2 = 0;
  Full = false;
}

// Size and depth stay; only contents and bounds reset.
void TIEMask::ClearMask()
{
  std::fill(m_bits.begin(), m_bits.end(), 0);
  X1 = Y1 = kEmptyX1;
  X2 = Y2 = 0;
  Full = false;
}

int TIEMask::GetPixel(int x, int y) const
{
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  const uint8_t* r = Row(y);
  return m_depth == 1 ? (BitAt(r, x) ? 1 : 0) : r[x];
}

bool TIEMask::FillSpan(int value, int x1, int x2, int y)
{
  // A 0-sized mask has no row to clamp y into.
  if (m_width <= 0 || m_height <= 0) return false;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, m_width - 1);
  y = std::clamp(y, 0, m_height - 1);
  // Reached when the span lies wholly left or right of the mask.
  if (x2 < x1) return false;
  uint8_t* r = Row(y);
  // Depth 1 sets a bit for any non-zero value; depth 8 stores the low byte of value.
  if (m_depth == 1)
    SetBits(r, x1, x2, value != 0);
  else
    std::memset(r + x1, value & 0xFF, static_cast<size_t>(x2 - x1 + 1));
  return true;
}

bool TIEMask::FillPolygon(int value, const TPoint* v, int n)
{
  // Bounds are saved first so that a polygon that fills nothing leaves them as they were.
  const int32_t saved[4] = {X1, Y1, X2, Y2};
  if (n <= 0) return false;
  // Only a non-zero fill grows the bounds; clearing never shrinks them, which is left to
  // RecomputeBounds.
  if (value != 0) {
    for (int i = 0; i < n; ++i) {
      X1 = std::min(X1, v[i].x);
      // Vertices lie on pixel corners, so a vertex at x closes pixel column x − 1: the rectangle
      // (2,3)–(10,8) gives X1 = 2, X2 = 9, Y1 = 3, Y2 = 7.
      if (v[i].x > X2) X2 = v[i].x - 1;
      Y1 = std::min(Y1, v[i].y);
      if (v[i].y > Y2) Y2 = v[i].y - 1;
    }
    X1 = std::max(X1, 0);
    X2 = std::min(X2, m_width - 1);
    Y1 = std::max(Y1, 0);
    Y2 = std::min(Y2, m_height - 1);
  }

  std::vector<Edge> edges;
  edges.reserve(static_cast<size_t>(n));
  int32_t ymin = v[0].y, ymax = v[0].y;
  // Side i runs from vertex i to i + 1, the last one closing back to vertex 0.
  for (int i = 0; i < n; ++i) {
    const TPoint& a = v[i];
    const TPoint& b = v[(i + 1) % n];
    ymin = std::min(ymin, a.y);
    ymax = std::max(ymax, a.y);
    // Horizontal sides are dropped: a row never crosses them, and the sides meeting at their ends
    // supply the crossings.
    if (a.y == b.y) continue;
    const TPoint& top = a.y < b.y ? a : b;
    const TPoint& bottom = a.y < b.y ? b : a;
    // Each side covers rows yt to yb − 1, so at a vertex where one side ends and the next begins,
    // that row counts one crossing, not two.
    edges.push_back({top.x, top.x, top.y, bottom.y, static_cast<int64_t>(bottom.x) - top.x,
                     static_cast<int64_t>(bottom.y) - top.y});
  }
  // Buckets by top row; edges of one bucket keep the order of the outline.
  std::vector<int> order(edges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // stable_sort keeps sides with the same top row in outline order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return edges[a].yt < edges[b].yt; });

  bool filled = false;
  std::vector<int> active;
  size_t next = 0;
  // Row y takes each side's column at height y, the top corner line of that pixel row.
  for (int64_t y = ymin; y <= ymax; ++y) {
    size_t keep = 0;
    for (int e : active) {
      Edge& ed = edges[e];
      // A side leaves the active list on its bottom row, keeping the half-open rule.
      if (y == ed.yb) continue;
      ed.x = EdgeX(ed, y);
      active[keep++] = e;
    }
    active.resize(keep);
    for (; next < order.size() && edges[order[next]].yt == y; ++next) {
      const int ne = order[next];
      const Edge& e = edges[ne];
      // New sides go in by column; on a tie a new side goes before any side whose slope dx/dy is
      // at least its own, compared by cross-multiplying since dy > 0.
      auto pos = std::find_if(active.begin(), active.end(), [&](int a) {
        const Edge& o = edges[a];
        return o.x > e.x || (o.x == e.x && o.dx * e.dy >= e.dx * o.dy);
      });
      active.insert(pos, ne);
    }
    // Active sides pair up in order (even-odd rule) and each pair fills columns a to b − 1. For
    // the rectangle (2,3)–(10,8) rows 3 to 7 each get columns 2 to 9, 40 pixels in all, and row 8
    // none because both sides end there.
    for (size_t k = 0; k + 1 < active.size(); k += 2) {
      const int64_t a = edges[active[k]].x, b = edges[active[k + 1]].x;
      if (a >= b) continue;
      // Spans are cut to the mask's columns before they narrow to 32 bits.
      const int x1 = static_cast<int>(std::clamp<int64_t>(a, -1, m_width));
      // −1 and m_width lie just outside the columns, so FillSpan trims them or drops the span.
      const int x2 = static_cast<int>(std::clamp<int64_t>(b - 1, -1, m_width));
      // The upper limit is kept ≥ 0 because std::clamp needs lo ≤ hi, which a 0-row mask would
      // break.
      const int row = static_cast<int>(std::clamp<int64_t>(y, 0, std::max(m_height - 1, 0)));
      filled |= FillSpan(value, x1, x2, row);
    }
  }
  if (!filled) {
    X1 = saved[0];
    Y1 = saved[1];
    X2 = saved[2];
    Y2 = saved[3];
  }
  return filled;
}

void TIEMask::FillPolygons(int value, const std::vector<TPoint>& points)
{
  size_t start = 0;
  // i runs one past the end so the last polygon needs no trailing break; a leading or doubled
  // break yields an empty run, which is skipped. Points A B C break D E F fill A–C and D–F
  // separately, so overlapping parts are filled twice, not cancelled.
  for (size_t i = 0; i <= points.size(); ++i) {
    if (i == points.size() || points[i] == SelectionBreak) {
      if (i > start) FillPolygon(value, points.data() + start, static_cast<int>(i - start));
      start = i + 1;
    }
  }
  UpdateFull();
}

void TIEMask::UpdateFull()
{
  // A 0-sized mask counts as not full.
  if (m_width <= 0 || m_height <= 0) {
    Full = false;
    return;
  }
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* r = Row(y);
    if (m_depth == 8) {
      for (int x = 0; x < m_width; ++x)
        if (r[x] != 255) {
          Full = false;
          return;
        }
      continue;
    }
    // Depth 1 compares whole bytes, then only the used high bits of the last one, so row padding
    // is ignored: width 10 checks byte 0 against 0xFF and byte 1 against 0xC0.
    const int whole = m_width / 8;
    for (int b = 0; b < whole; ++b)
      if (r[b] != 0xFF) {
        Full = false;
        return;
      }
    if (m_width % 8) {
      const uint8_t m = static_cast<uint8_t>(0xFF << (8 - m_width % 8));
      if ((r[whole] & m) != m) {
        Full = false;
        return;
      }
    }
  }
  Full = true;
}

void TIEMask::RecomputeBounds()
{
  X1 = Y1 = kEmptyX1;
  X2 = Y2 = 0;
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* r = Row(y);
    int first = -1, last = -1;
    if (m_depth == 8) {
      for (int x = 0; x < m_width; ++x)
        if (r[x]) {
          if (first < 0) first = x;
          last = x;
        }
    } else {
      const int bytes = (m_width + 7) / 8;
      // Zero bytes are skipped whole; the first set bit is searched from the left, and the last
      // from the right only once a first was found.
      for (int b = 0; b < bytes && first < 0; ++b)
        if (r[b])
          for (int x = b * 8; x < std::min(m_width, b * 8 + 8); ++x)
            if (BitAt(r, x)) {
              first = x;
              break;
            }
      for (int b = bytes - 1; b >= 0 && first >= 0 && last < 0; --b)
        if (r[b])
          for (int x = std::min(m_width, b * 8 + 8) - 1; x >= b * 8; --x)
            if (BitAt(r, x)) {
              last = x;
              break;
            }
    }
    if (first < 0) continue;
    X1 = std::min(X1, first);
    X2 = std::max(X2, last);
    Y1 = std::min(Y1, y);
    // Rows go top-down, so the last row holding a pixel ends as Y2.
    Y2 = y;
  }
}

TPoint TIEMask::TranslateMask(int dx, int dy, bool cut)
{
  // An empty mask or a zero move changes nothing and reports no move.
  if (IsEmpty() || (dx == 0 && dy == 0)) return {0, 0};
  if (!cut) {
    // Limits the move so the box stays inside: X1 = 5, X2 = 20, width 100 and dx = −10 give dx =
    // −5.
    dx = std::clamp(dx, -X1, m_width - 1 - X2);
    dy = std::clamp(dy, -Y1, m_height - 1 - Y2);
    if (dx == 0 && dy == 0) return {0, 0};
  }
  // Bits go into a fresh zeroed mask of the same size and only the buffers are swapped, so the
  // size fields stay valid.
  TIEMask moved;
  moved.AllocateBits(m_width, m_height, m_depth);
  // Only the bounding box is scanned, cut to the mask in case the bounds reach outside it.
  const int xs = std::max(X1, 0), xe = std::min(X2, m_width - 1);
  const int ys = std::max(Y1, 0), ye = std::min(Y2, m_height - 1);
  for (int y = ys; y <= ye; ++y) {
    const int ny = y + dy;
    if (ny < 0 || ny >= m_height) continue;
    const uint8_t* s = Row(y);
    uint8_t* d = moved.Row(ny);
    for (int x = xs; x <= xe; ++x) {
      const int nx = x + dx;
      if (nx < 0 || nx >= m_width) continue;
      if (m_depth == 8)
        d[nx] = s[x];
      else if (BitAt(s, x))
        SetBit(d, nx, true);
    }
  }
  m_bits.swap(moved.m_bits);
  // With cut some bits may have left, so the bounds are recounted; otherwise the box just moves
  // with the bits.
  if (cut) {
    RecomputeBounds();
  } else {
    X1 += dx;
    X2 += dx;
    Y1 += dy;
    Y2 += dy;
  }
  UpdateFull();
  return {dx, dy};
}

void TIEMask::Resize(int width, int height)
{
  TIEMask r;
  r.AllocateBits(width, height, m_depth);
  // Only the overlap of old and new sizes is copied; Row counts from the top, so pixels keep their
  // top-left position although storage is bottom-up.
  const int w = std::min(width, m_width), h = std::min(height, m_height);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = Row(y);
    uint8_t* d = r.Row(y);
    if (m_depth == 8) {
      std::memcpy(d, s, static_cast<size_t>(w));
    } else {
      for (int x = 0; x < w; ++x)
        if (BitAt(s, x)) SetBit(d, x, true);
    }
  }
  *this = std::move(r);
  UpdateFull();
  RecomputeBounds();
}

void TIEMask::CopyThroughMask(TIEBitmap& dst, TIEBitmap& src, bool dstCut, bool srcCut) const
{
  // Empty bounds (X1 = Y1 = kEmptyX1, X2 = Y2 = 0) meet this test, so an empty mask copies
  // nothing.
  if (X1 > X2 && Y1 > Y2) return;
  const TIEPixelKind sk = src.PixelKind(), dk = dst.PixelKind();
  // Both bitmaps must share one pixel kind; nothing is converted.
  if (sk != dk || sk == ieNone) return;
  if (m_depth == 8 && sk != ie24RGB && sk != ie8g && sk != ie8p && sk != ie1g) return;
  // A cut-out's pixel (0,0) stands for mask pixel (X1, Y1): with X1 = 40, Y1 = 10 and srcCut, mask
  // pixel (45, 12) reads source pixel (5, 2).
  const int sox = srcCut ? X1 : 0, soy = srcCut ? Y1 : 0;
  const int dox = dstCut ? X1 : 0, doy = dstCut ? Y1 : 0;
  // ie1g pixels are single bits handled by SetBit, so no byte size is used for them.
  const int bpp = sk == ie1g ? 0 : IEBytesPerPixel(sk);
  // Only pixels that lie in the mask and in both buffers are visited.
  const int xs = std::max({X1, 0, sox, dox}), ys = std::max({Y1, 0, soy, doy});
  const int xe = std::min({X2, m_width - 1, src.Width() - 1 + sox, dst.Width() - 1 + dox});
  const int ye = std::min({Y2, m_height - 1, src.Height() - 1 + soy, dst.Height() - 1 + doy});
  if (&src == &dst && src.Location() == ieInTempFile) return;  // one row pointer per buffer
  for (int y = ys; y <= ye; ++y) {
    const uint8_t* m = Row(y);
    const uint8_t* s = src.Row(y - soy);
    uint8_t* d = dst.Row(y - doy);
    for (int x = xs; x <= xe; ++x) {
      const int sx = x - sox, dx = x - dox;
      if (m_depth == 1) {
        // A depth-1 mask copies each selected pixel whole.
        if (!BitAt(m, x)) continue;
        if (sk == ie1g)
          SetBit(d, dx, BitAt(s, sx));
        else
          std::memcpy(d + static_cast<int64_t>(dx) * bpp, s + static_cast<int64_t>(sx) * bpp, static_cast<size_t>(bpp));
        continue;
      }
      // A depth-8 mask blends: each channel moves towards the source by mv/256 of the difference.
      const int mv = m[x];
      if (!mv) continue;
      // For 1-bit pixels any non-zero weight copies the bit whole.
      if (sk == ie1g) {
        SetBit(d, dx, BitAt(s, sx));
        continue;
      }
      for (int c = 0; c < bpp; ++c) {
        const int sv = s[static_cast<int64_t>(sx) * bpp + c];
        uint8_t& dv = d[static_cast<int64_t>(dx) * bpp + c];
        // dv = 100, sv = 200, mv = 128 gives 150. dv = 10, sv = 9, mv = 1 gives diff = −1, which
        // floors to −1 and yields 9 where truncation would leave 10.
        const int diff = (sv - dv) * mv;
        // floor division by 256, also for negative differences
        dv = static_cast<uint8_t>(dv + (diff >= 0 ? diff / 256 : -((-diff + 255) / 256)));
      }
    }
  }
}
