// The magic wand: traced outlines select exactly the flood-filled patch (plus its holes).
#include "WandOutline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "IEBitmap.h"
#include "IESelection.h"

namespace {

// A picture from text rows: '#' is red (200, 40, 40), '.' is blue, 'o' a near red that matches
// with tolerance 25, 'x' a red just out of tolerance.
void Paint(TIEBitmap& b, const std::vector<std::string>& rows)
{
  // Width comes from the first row and height from the row count, so every row must be as long as
  // the first; a shorter row would be read past its end.
  b.Allocate(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), ie24RGB);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < b.Width(); ++x, p += 3) {
      switch (rows[y][x]) {
        // Bytes go in blue, green, red order, so 40, 40, 200 is the red (200, 40, 40) named above.
        case '#': p[0] = 40, p[1] = 40, p[2] = 200; break;
        // Read as red, green, blue this is (225, 15, 65): each channel is exactly 25 from '#', so
        // it still matches at tolerance 25.
        case 'o': p[0] = 65, p[1] = 15, p[2] = 225; break;
        // Only the red channel differs, by 226 − 200 = 26, one more than tolerance 25, so this
        // pixel stays out.
        case 'x': p[0] = 40, p[1] = 40, p[2] = 226; break;
        // Any other character, '.' included, becomes the blue (10, 10, 200), far beyond tolerance
        // from either red.
        default: p[0] = 200, p[1] = 10, p[2] = 10; break;
      }
    }
  }
}

// Turns the mask into rows of '#' and '.', the same text form the cases use, so a whole mask
// compares in one check.
std::vector<std::string> Selected(TIESelection& s)
{
  std::vector<std::string> out;
  for (int y = 0; y < s.Mask().Height(); ++y) {
    std::string r;
    for (int x = 0; x < s.Mask().Width(); ++x) r += s.Mask().GetPixel(x, y) ? '#' : '.';
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> Wand(const std::vector<std::string>& rows, int x, int y, int tol = 25, bool maxFilter = false)
{
  TIEBitmap b;
  Paint(b, rows);
  TIESelection s;
  // The selection needs the picture size before SelectMagicWand can build a mask of that size.
  s.SetPictureSize(b.Width(), b.Height());
  s.WandTolerance = tol;
  s.WandMaxFilter = maxFilter;
  // false replaces any earlier selection; ClickOutsideOrShiftExtends shows that true adds to it.
  s.SelectMagicWand(b, x, y, false);
  return Selected(s);
}

// 4-connected flood fill of cells equal to the seed's.
std::vector<uint8_t> Flood(const std::vector<uint8_t>& cells, int w, int h, int sx, int sy)
{
  std::vector<uint8_t> f(cells.size(), 0);
  std::vector<std::pair<int, int>> st{{sx, sy}};
  // Cells are compared with this seed value exactly; the 0/1 cells have no tolerance.
  const uint8_t v = cells[sy * w + sx];
  while (!st.empty()) {
    auto [x, y] = st.back();
    st.pop_back();
    // Bounds are checked before indexing, and marked cells are skipped, so each cell spreads at
    // most once and the loop ends.
    if (x < 0 || y < 0 || x >= w || y >= h || f[y * w + x] || cells[y * w + x] != v) continue;
    f[y * w + x] = 1;
    // Only the four side neighbours are pushed, so cells touching at a corner stay apart, as in
    // the "corner neighbours are apart" case.
    st.push_back({x + 1, y});
    st.push_back({x - 1, y});
    st.push_back({x, y + 1});
    st.push_back({x, y - 1});
  }
  return f;
}

// The patch with its holes: everything that the outside cannot reach through left, right, up
// and down steps over pixels outside the patch. (The traced outline passes a diagonal gap
// between two patch pixels on the outside, so such a gap does not open a hole.)
std::vector<uint8_t> FilledOutline(const std::vector<uint8_t>& patch, int w, int h)
{
  // A one-cell ring is added round the picture, so the outside fill started at (0, 0) never begins
  // on the patch and reaches along every edge.
  const int W = w + 2, H = h + 2;
  std::vector<uint8_t> outside(static_cast<size_t>(W) * H, 0);
  // Maps padded coordinates back to the patch; ring cells are never patch.
  auto in = [&](int x, int y) { return x >= 1 && y >= 1 && x <= w && y <= h && patch[(y - 1) * w + x - 1]; };
  std::vector<std::pair<int, int>> st{{0, 0}};
  while (!st.empty()) {
    auto [x, y] = st.back();
    st.pop_back();
    if (x < 0 || y < 0 || x >= W || y >= H || outside[y * W + x] || in(x, y)) continue;
    outside[y * W + x] = 1;
    st.push_back({x + 1, y});
    st.push_back({x - 1, y});
    st.push_back({x, y + 1});
    st.push_back({x, y - 1});
  }
  std::vector<uint8_t> out(patch.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[y * w + x] = !outside[(y + 1) * W + x + 1];
  return out;
}

}  // namespace

TEST(MagicWand, DocumentedCases)
{
  // Each case gives a picture, the click point, the max-filter flag and the expected mask in
  // Paint's text form.
  struct Case {
    const char* name;
    std::vector<std::string> picture;
    int x, y;
    bool maxFilter;
    std::vector<std::string> selected;
  } cases[] = {
      {"uniform picture", {"###", "###"}, 1, 0, false, {"###", "###"}},
      {"single pixel", {".......", ".......", ".......", "...#...", "......."}, 3, 3, false,
       {".......", ".......", ".......", "...#...", "......."}},
      {"spot inside the patch", {"#####", "#...#", "#.#.#", "#...#", "#####"}, 0, 0, false,
       {"#####", "#####", "#####", "#####", "#####"}},
      {"corner neighbours are apart", {"##..", "##..", "..##", "..##"}, 0, 0, false,
       {"##..", "##..", "....", "...."}},
      {"tolerance", {"#ox", "..."}, 0, 0, false, {"##.", "..."}},
      {"max filter closes one-pixel notches inside the box", {"#.#.#", "#####", "....."}, 0, 1, true,
       {"#####", "#####", "....."}},
      {"max filter never leaves the box", {".....", ".###.", "....."}, 2, 1, true, {".....", ".###.", "....."}},
  };
  // Every case uses tolerance 25, so in "tolerance" the 'o' joins the '#' and the 'x' is left out.
  for (const auto& c : cases) EXPECT_EQ(Wand(c.picture, c.x, c.y, 25, c.maxFilter), c.selected) << c.name;
}

TEST(MagicWand, ClickOutsideOrShiftExtends)
{
  TIEBitmap b;
  Paint(b, {"#..", "..#"});
  TIESelection s;
  s.SetPictureSize(3, 2);
  s.SelectRectangle(1, 0, 2, 1, false);
  const auto before = s.Points();
  // Points left of, below and right of the 3 × 2 picture all leave the selection as it was.
  for (auto [x, y] : {std::pair{-1, 0}, {0, 3}, {4, 0}}) {
    s.SelectMagicWand(b, x, y, false);
    EXPECT_EQ(s.Points(), before);
  }
  // x = width is let through by the view check but has no pixel: still nothing.
  s.SelectMagicWand(b, 3, 0, false);
  EXPECT_EQ(s.Points(), before);

  s.SelectMagicWand(b, 0, 0, true);
  EXPECT_EQ(Selected(s), (std::vector<std::string>{"##.", "..."}));
  // The rectangle's points come first; the entry at index 4 is the break that parts them from the
  // wand's outline.
  EXPECT_EQ(s.Points()[4], SelectionBreak);
  s.SelectMagicWand(b, 2, 1, false);
  // Without extending, the click replaces both earlier outlines with the lone pixel (2, 1).
  EXPECT_EQ(Selected(s), (std::vector<std::string>{"...", "..#"}));
}

TEST(MagicWand, OtherPixelKindsAreComparedAsDisplayed)
{
  TIEBitmap g;
  g.Allocate(4, 1, ie8g);
  const uint8_t row[4] = {100, 110, 140, 100};
  std::copy(row, row + 4, g.Row(0));
  // Grey 110 is 10 from the seed's 100 and joins; 140 stops the patch, so the last 100 is cut off
  // despite its equal value.
  const auto v = TraceWandOutline(g, 0, 0, 15, false);
  TIESelection s;
  s.SetPictureSize(4, 1);
  s.SelectMagicWand(g, 0, 0, false);
  EXPECT_EQ(Selected(s), (std::vector<std::string>{"##.."}));
  EXPECT_FALSE(v.empty());
}

TEST(MagicWand, RandomBlobsSelectTheFloodSetAndItsHoles)
{
  // A fixed seed draws the same 400 blobs on each run, so a failing trial number can be
  // reproduced.
  std::mt19937 rng(2024);
  int withHoles = 0;
  for (int trial = 0; trial < 400; ++trial) {
    // Sizes run from 3 × 3 to 16 × 14, and each cell is set with a chance from 45 to 84 percent.
    const int w = 3 + static_cast<int>(rng() % 14), h = 3 + static_cast<int>(rng() % 12);
    std::vector<uint8_t> cells(static_cast<size_t>(w) * h);
    const unsigned density = 45 + rng() % 40;
    for (auto& c : cells) c = (rng() % 100) < density ? 1 : 0;
    const int sx = static_cast<int>(rng() % w), sy = static_cast<int>(rng() % h);
    // The seed cell is forced on so the flood has at least one cell.
    cells[sy * w + sx] = 1;
    const auto flood = Flood(cells, w, h, sx, sy);
    const auto expected = FilledOutline(flood, w, h);
    withHoles += expected != flood;

    std::vector<std::string> rows(h, std::string(w, '.'));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows[y][x] = cells[y * w + x] ? '#' : '.';
    const auto got = Wand(rows, sx, sy, 25, false);
    std::vector<std::string> want(h, std::string(w, '.'));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) want[y][x] = expected[y * w + x] ? '#' : '.';
    ASSERT_EQ(got, want) << "trial " << trial << " seed " << sx << "," << sy << "\n"
                         << testing::PrintToString(rows);
  }
  // Guards that the draws really produced holes, not only plain patches.
  EXPECT_GT(withHoles, 20);  // the trials did include patches with holes
}
