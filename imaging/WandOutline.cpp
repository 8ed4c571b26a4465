// TraceWandOutline: span flood fill, a four-times finer grid, border marking and chain tracing.
#include "WandOutline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "IEBitmap.h"
#include "IEConvert.h"

namespace {

struct Step {
  int dx, dy, code;
};
// Search order of the tracer: index → step and chain code.
constexpr Step kDirs[8] = {{1, 0, 0}, {0, -1, 2}, {-1, 0, 4}, {0, 1, 6}, {1, -1, 1}, {-1, -1, 3}, {-1, 1, 5}, {1, 1, 7}};
// Chain code → step.
constexpr int kCodeDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kCodeDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// The picture as 24-bit rows that stay addressable together (file-stored or other kinds are copied).
class RgbView {
 public:
  explicit RgbView(TIEBitmap& pic) : m_pic(pic)
  {
    if (pic.PixelKind() == ie24RGB && pic.Location() != ieInTempFile) return;
    m_copy = std::make_unique<TIEBitmap>();
    m_copy->SetFileThreshold(INT64_MAX);
    m_copy->Allocate(pic.Width(), pic.Height(), ie24RGB);
    std::vector<uint8_t> row(static_cast<size_t>(pic.RowLen()));
    for (int y = 0; y < pic.Height(); ++y) {
      std::memcpy(row.data(), pic.Row(y), row.size());
      IEConvertRow(row.data(), pic.PixelKind(), pic.Palette(), m_copy->Row(y), ie24RGB, nullptr, pic.Width());
    }
  }
  const uint8_t* Row(int y) { return m_copy ? m_copy->Row(y) : m_pic.Row(y); }

 private:
  TIEBitmap& m_pic;
  std::unique_ptr<TIEBitmap> m_copy;
};

}  // namespace

std::vector<TPoint> TraceWandOutline(TIEBitmap& picture, int sx, int sy, int T, bool maxFilter)
{
  const int W = picture.Width(), H = picture.Height();
  if (sx < 0 || sy < 0 || sx >= W || sy >= H || picture.IsEmpty()) return {};
  RgbView rgb(picture);
  const uint8_t* seedPx = rgb.Row(sy) + 3 * sx;
  const int Bs = seedPx[0], Gs = seedPx[1], Rs = seedPx[2];
  auto matches = [&](const uint8_t* row, int x) {
    const uint8_t* p = row + 3 * x;
    return std::abs(p[0] - Bs) <= T && std::abs(p[1] - Gs) <= T && std::abs(p[2] - Rs) <= T;
  };

  // Flood fill, 4-connected, one span at a time.
  // One bit per picture pixel.
  std::vector<uint64_t> filledBits((static_cast<size_t>(W) * H + 63) / 64, 0);
  auto isFilled = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * W + x;
    return (filledBits[i >> 6] >> (i & 63)) & 1;
  };
  auto setFilled = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * W + x;
    filledBits[i >> 6] |= uint64_t(1) << (i & 63);
  };
  int minX = sx, maxX = sx, minY = sy, maxY = sy;
  std::vector<std::pair<int, int>> stack{{sx, sy}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    const uint8_t* row = rgb.Row(y);
    if (isFilled(x, y) || !matches(row, x)) continue;
    int l = x, r = x;
    while (l > 0 && !isFilled(l - 1, y) && matches(row, l - 1)) --l;
    while (r < W - 1 && !isFilled(r + 1, y) && matches(row, r + 1)) ++r;
    for (int i = l; i <= r; ++i) setFilled(i, y);
    minX = std::min(minX, l);
    maxX = std::max(maxX, r);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    for (int ny : {y - 1, y + 1}) {
      if (ny < 0 || ny >= H) continue;
      const uint8_t* nrow = rgb.Row(ny);
      bool inRun = false;
      for (int i = l; i <= r; ++i) {
        const bool m = !isFilled(i, ny) && matches(nrow, i);
        if (m && !inRun) stack.push_back({i, ny});
        inRun = m;
      }
    }
  }

  // Region of the bounding box, optionally widened by one pixel inside it.
  const int w = maxX - minX + 1, h = maxY - minY + 1;
  std::vector<uint8_t> region(static_cast<size_t>(w) * h, 0);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (!isFilled(c + minX, r + minY)) continue;
      if (!maxFilter) {
        region[static_cast<size_t>(r) * w + c] = 1;
        continue;
      }
      for (int rr = std::max(0, r - 1); rr <= std::min(h - 1, r + 1); ++rr)
        for (int cc = std::max(0, c - 1); cc <= std::min(w - 1, c + 1); ++cc) region[static_cast<size_t>(rr) * w + cc] = 1;
    }
  filledBits = {};

  // The grid: four cells per pixel side and a margin of two cells; every set pixel (c, r) of
  // the region fills cells 4c + 2 .. 4c + 5 of rows 4r + 2 .. 4r + 5 with 1. The border marking
  // (3 on the cell just outside every run of 1s, along rows in both directions and along
  // columns in both directions) is derived from the region's own runs, since the four rows
  // (columns) of cells of one pixel row (column) are alike; only marked cells are written, into
  // a zeroed block that the system hands out lazily.
  const int gw = 4 * w + 4, gh = 4 * h + 4;
  std::unique_ptr<uint8_t, decltype(&std::free)> grid(
      static_cast<uint8_t*>(std::calloc(static_cast<size_t>(gw) * gh, 1)), &std::free);
  if (!grid) throw std::bad_alloc();
  auto cell = [&](int c, int r) -> uint8_t& { return grid.get()[static_cast<size_t>(r) * gw + c]; };
  std::vector<std::pair<int, int>> marks;  // (column, row) of every mark, repeats allowed
  auto mark = [&](int c, int r) {
    if (cell(c, r) != 3) marks.push_back({c, r});
    cell(c, r) = 3;
  };
  auto set = [&](int c, int r) { return region[static_cast<size_t>(r) * w + c] != 0; };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (!set(c, r)) continue;
      const bool runStart = c == 0 || !set(c - 1, r), runEnd = c == w - 1 || !set(c + 1, r);
      for (int k = 2; k <= 5; ++k) {
        if (runStart) mark(4 * c + 1, 4 * r + k);
        if (runEnd) mark(4 * c + 6, 4 * r + k);
      }
      const bool colStart = r == 0 || !set(c, r - 1), colEnd = r == h - 1 || !set(c, r + 1);
      for (int k = 2; k <= 5; ++k) {
        if (colStart) mark(4 * c + k, 4 * r + 1);
        if (colEnd) mark(4 * c + k, 4 * r + 6);
      }
    }
  region = {};
  if (marks.empty()) return {};

  // Start: the marked cell nearest to (smallest marked column, smallest marked row); ties go to
  // the first in row-by-row, left-to-right order.
  int cMin = gw, rMin = gh;
  for (auto [c, r] : marks) {
    cMin = std::min(cMin, c);
    rMin = std::min(rMin, r);
  }
  int startC = -1, startR = -1;
  int64_t best = INT64_MAX;
  for (auto [c, r] : marks) {
    const int64_t d = int64_t(c - cMin) * (c - cMin) + int64_t(r - rMin) * (r - rMin);
    if (d < best || (d == best && (r < startR || (r == startR && c < startC)))) {
      best = d;
      startC = c;
      startR = r;
    }
  }

  auto marked = [&](int c, int r) { return c >= 0 && r >= 0 && c < gw && r < gh && cell(c, r) == 3; };
  std::vector<uint8_t> codes;
  int curC = startC, curR = startR, last = 4;
  cell(curC, curR) = 2;
  for (;;) {
    if (marked(curC + kDirs[last].dx, curR + kDirs[last].dy)) {
      curC += kDirs[last].dx;
      curR += kDirs[last].dy;
      cell(curC, curR) = 2;
      codes.push_back(static_cast<uint8_t>(kDirs[last].code));
    }
    int found = -1;
    for (int i = 0; i < 8; ++i)
      if (marked(curC + kDirs[i].dx, curR + kDirs[i].dy)) {
        found = i;
        break;
      }
    if (found < 0) break;
    curC += kDirs[found].dx;
    curR += kDirs[found].dy;
    cell(curC, curR) = 2;
    codes.push_back(static_cast<uint8_t>(kDirs[found].code));
    last = found;
  }
  for (int i = 0; i < 8; ++i)
    if (startC - curC == kDirs[i].dx && startR - curR == kDirs[i].dy) {
      codes.push_back(static_cast<uint8_t>(kDirs[i].code));
      break;
    }

  // Vertices where the chain turns, back on the picture's pixel corners.
  std::vector<TPoint> out;
  int px = startC + 4 * minX - 1, py = startR + 4 * minY - 1;
  out.push_back({px, py});
  int prev = codes.empty() ? -1 : codes[0];
  for (uint8_t code : codes) {
    if (code != prev) out.push_back({px, py});
    prev = code;
    px += kCodeDx[code];
    py += kCodeDy[code];
  }
  for (TPoint& p : out) {
    p.x /= 4;
    p.y /= 4;
  }
  return out;
}
