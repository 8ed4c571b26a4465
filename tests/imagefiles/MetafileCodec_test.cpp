// WMF and EMF playback: hand-made files for the records the engine plays (shapes, fill modes,
// objects, save/restore, mapping, clipping, bitmaps, text, paths), and bad lengths and counts.
#include "codecs/metafile/MetafileCodec.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstring>

#include "CodecTestKit.h"

namespace {

// Text needs a GUI application; the offscreen platform serves.
void EnsureGuiApplication()
{
  // argc and argv are static because Qt keeps using them for the application's whole lifetime, so
  // they must outlive this call.
  static int argc = 1;
  static char name[] = "imagefiles_tests";
  static char* argv[] = {name, nullptr};
  // An application is made only when none exists, so every test can call this; the one made here
  // is never deleted and lasts the test run.
  if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
}

using kit::PutLe16;
using kit::PutLe32;

// Colours use the metafile byte order, red in the low byte: kRed = 0x0000FF and kBlue = 0xFF0000,
// the reverse of the 0xRRGGBB values that Dib takes.
constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00, kBlack = 0;

// A WMF: optional placeable header, standard header, records of 16-bit words.
class Wmf {
 public:
  // Appends a record of words (each a signed or unsigned 16-bit value).
  Wmf& Rec(int function, std::initializer_list<int> words)
  {
    // Each value becomes one little-endian 16-bit word.
    std::vector<uint8_t> params;
    for (int w : words) PutLe16(params, w);
    return Raw(function, params);
  }
  Wmf& Raw(int function, const std::vector<uint8_t>& params, int64_t words = -1)
  {
    // The size field counts 16-bit words: three for itself and the function word, plus the
    // parameters rounded up. Four parameter words (8 bytes) give 3 + 4 = 7. A non-negative words
    // argument writes that value instead, so the error tests can store a false size.
    PutLe32(m_records, words >= 0 ? words : int64_t(3 + (params.size() + 1) / 2));
    PutLe16(m_records, function);
    m_records.insert(m_records.end(), params.begin(), params.end());
    // An odd parameter length gets one zero byte, so the next record starts on a word boundary and
    // agrees with the rounded count above.
    if (params.size() & 1) m_records.push_back(0);
    return *this;
  }
  // The colour is split into its low word, then its high word: kBlue 0xFF0000 becomes {0, 0xFF}.
  Wmf& Colour(int function, uint32_t ref) { return Rec(function, {int(ref & 0xFFFF), int(ref >> 16)}); }
  Wmf& SolidBrush(uint32_t ref) { return Rec(0x02FC, {0, int(ref & 0xFFFF), int(ref >> 16), 0}); }
  Wmf& Pen(int style, int width, uint32_t ref)
  {
    // Style, width, a zero word, then the colour as two words.
    return Rec(0x02FA, {style, width, 0, int(ref & 0xFFFF), int(ref >> 16)});
  }
  Wmf& NullPen() { return Pen(5, 0, 0); }
  // The slot is an index into the object table, which fills in creation order in these tests.
  Wmf& Select(int slot) { return Rec(0x012D, {slot}); }
  // The record holds its corners in reverse, bottom, right, top, left, while callers give left,
  // top, right, bottom.
  Wmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
  Wmf& Eof() { return Rec(0x0000, {}); }
  // l, t, r and b give the placeable frame in file units, inch gives how many of those units make
  // an inch, and objects gives the object table size written to the header.
  std::vector<uint8_t> Build(bool placeable = true, int l = 0, int t = 0, int r = 100, int b = 100, int inch = 96,
                             int objects = 8) const
  {
    std::vector<uint8_t> out;
    if (placeable) {
      PutLe32(out, 0x9AC6CDD7);
      PutLe16(out, 0);
      for (int v : {l, t, r, b}) PutLe16(out, v);
      PutLe16(out, inch);
      PutLe32(out, 0);
      uint16_t sum = 0;
      // The checksum XORs the first ten little-endian words, which are all 20 bytes written before
      // it: 4 + 2 + 8 + 2 + 4.
      for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
      PutLe16(out, sum);
    }
    PutLe16(out, 1);
    PutLe16(out, 9);
    PutLe16(out, 0x0300);
    // The file size counts 16-bit words of the standard header (9) and the records, but not the
    // placeable header. m_records always has an even length because Raw pads.
    PutLe32(out, static_cast<int64_t>(9 + m_records.size() / 2));
    PutLe16(out, objects);
    PutLe32(out, 0);
    PutLe16(out, 0);
    out.insert(out.end(), m_records.begin(), m_records.end());
    return out;
  }

 private:
  std::vector<uint8_t> m_records;
};

// An EMF: header with frame and reference device, records of 32-bit values.
class Emf {
 public:
  // Each value becomes one little-endian 32-bit field; a caller passing a COLORREF or a stock
  // index above 2^31 relies on the int64_t argument to keep it.
  Emf& Rec(uint32_t type, std::initializer_list<int64_t> values)
  {
    std::vector<uint8_t> body;
    for (int64_t v : values) PutLe32(body, v);
    return Raw(type, body);
  }
  Emf& Raw(uint32_t type, const std::vector<uint8_t>& body, int64_t size = -1)
  {
    PutLe32(m_records, type);
    // The size is in bytes: the 8-byte type and size fields plus the body. The body is not padded,
    // so callers keep it a multiple of 4. A non-negative size argument is written as given, for
    // the error tests.
    PutLe32(m_records, size >= 0 ? size : int64_t(8 + body.size()));
    m_records.insert(m_records.end(), body.begin(), body.end());
    // m_count feeds the header's record count.
    ++m_count;
    return *this;
  }
  // EMF brushes name their slot explicitly, unlike the WMF builder where the table assigns one.
  Emf& SolidBrush(int slot, uint32_t ref) { return Rec(39, {slot, 0, ref, 0}); }
  Emf& Select(int64_t slot) { return Rec(37, {slot}); }
  Emf& NullPen() { return Select(0x80000008); }
  Emf& Rectangle(int l, int t, int r, int b) { return Rec(43, {l, t, r, b}); }
  // The three values make this record 20 bytes long, and the last one repeats that length.
  Emf& Eof() { return Rec(14, {0, 16, 20}); }
  // Frame in hundredths of a millimetre; the reference device has 96 pixels an inch.
  std::vector<uint8_t> Build(int frameRight = 2539, int frameBottom = 2539, int handles = 8) const
  {
    std::vector<uint8_t> out;
    PutLe32(out, 1);
    // 108 is everything Build writes before the records: 60 bytes up to the reserved word, 28 more
    // in the line marked 96 dpi, and 20 in the last line.
    PutLe32(out, 108);
    for (int64_t v : {0, 0, 99, 99, 0, 0, frameRight, frameBottom}) PutLe32(out, v);
    // Byte 40 of the file is this signature's first byte: 8 bytes of type and size, then 32 of
    // bounds and frame.
    PutLe32(out, 0x464D4520);
    PutLe32(out, 0x10000);
    PutLe32(out, static_cast<int64_t>(108 + m_records.size()));
    // One is added because the header counts as a record.
    PutLe32(out, m_count + 1);
    PutLe16(out, handles);
    PutLe16(out, 0);
    for (int64_t v : {0, 0, 0, 1920, 1080, 508, 286}) PutLe32(out, v);  // 1920 px over 508 mm: 96 dpi
    for (int64_t v : {0, 0, 0, 0, 0}) PutLe32(out, v);                  // pixel format, OpenGL, micrometres
    out.insert(out.end(), m_records.begin(), m_records.end());
    return out;
  }

 private:
  std::vector<uint8_t> m_records;
  int m_count = 0;
};

// A packed DIB of w × h pixels, 24-bit bottom-up (rgb top-down row by row), or 32-bit BGRA.
std::vector<uint8_t> Dib(int w, int h, const std::vector<uint32_t>& argb, bool withAlpha = false)
{
  std::vector<uint8_t> d;
  // The 40-byte header is followed directly by pixels; no palette is written.
  PutLe32(d, 40);
  PutLe32(d, w);
  PutLe32(d, h);
  PutLe16(d, 1);
  PutLe16(d, withAlpha ? 32 : 24);
  for (int i = 0; i < 6; ++i) PutLe32(d, 0);
  // 24-bit rows are padded to a multiple of 4 bytes, so a width of 2 gives 6 bytes rounded up to
  // 8. 32-bit rows are already aligned.
  const int stride = withAlpha ? 4 * w : (3 * w + 3) & ~3;
  // Rows are written bottom-up, so the last row of argb comes first in the data.
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < w; ++x) {
      const uint32_t c = argb[y * w + x];
      uint8_t* p = &row[x * (withAlpha ? 4 : 3)];
      // Pixel bytes are stored blue, green, red, so 0xFF0000 here is red.
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      if (withAlpha) p[3] = c >> 24;
    }
    d.insert(d.end(), row.begin(), row.end());
  }
  return d;
}

// The bytes are written under a temporary path named by name, then decoded with the codec into
// RGBA.
kit::Rgba Play(const TIECodec& codec, const std::vector<uint8_t>& bytes, const char* name)
{
  const std::string path = kit::TempPath(name);
  kit::WriteBytes(path, bytes);
  return kit::ReadWith(codec, path);
}

std::vector<int> Px(const kit::Rgba& p, int x, int y)
{
  // A point outside the raster gives an empty vector. That never equals a four-channel
  // expectation, so a wrong size fails the check without reading out of bounds.
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return {};
  const uint8_t* q = p.At(x, y);
  return {q[0], q[1], q[2], q[3]};
}

// Channels are red, green, blue, alpha. kNone is fully transparent, which is what undrawn areas
// stay.
const std::vector<int> kRedPx = {255, 0, 0, 255}, kBluePx = {0, 0, 255, 255}, kGreenPx = {0, 255, 0, 255},
                       kBlackPx = {0, 0, 0, 255}, kNone = {0, 0, 0, 0};

}  // namespace

TEST(WmfPlayback, PlaceableFrameSizesAndMapsTheRaster)
{
  // 1000 × 500 units at 1000 units an inch: 96 × 48 pixels; a rectangle from (100, 100) to
  // (500, 400) lands at about (9.6, 9.6)–(48, 38.4).
  Wmf w;
  // The brush is created in slot 0 and the pen in slot 1, and both are selected before drawing.
  w.SolidBrush(kRed).Select(0).NullPen().Select(1).Rectangle(100, 100, 500, 400).Eof();
  TIEBitmap image;
  const std::string path = kit::TempPath("frame.wmf");
  // A frame of 1000 × 500 units at 1000 units an inch is 1 × 0.5 inch, or 96 × 48 pixels at 96
  // dpi.
  kit::WriteBytes(path, w.Build(true, 0, 0, 1000, 500, 1000));
  kit::Load(WmfCodec(), path, image);
  EXPECT_EQ(image.PixelKind(), ie24RGB);
  // The 24-bit kind still carries alpha, so undrawn pixels read as transparent.
  EXPECT_TRUE(image.HasAlpha());
  const kit::Rgba p = kit::ToRgba(image);
  ASSERT_EQ(p.width, 96);
  ASSERT_EQ(p.height, 48);
  EXPECT_EQ(Px(p, 20, 20), kRedPx);
  EXPECT_EQ(Px(p, 45, 35), kRedPx);
  EXPECT_EQ(Px(p, 5, 5), kNone);
  // x = 60 is right of the rectangle's edge at 48, and y = 44 (checked below) is under its edge at
  // 38.4.
  EXPECT_EQ(Px(p, 60, 20), kNone);
  EXPECT_EQ(Px(p, 20, 44), kNone);
}

TEST(WmfPlayback, WindowIsMappedOntoTheFrame)
{
  // The file's window (-100, -100, 200 × 200) fills the 100 × 100 frame.
  Wmf w;
  // These two records give the window origin (-100, -100) and extent 200 × 200 that the comment
  // above describes.
  w.Rec(0x020B, {-100, -100}).Rec(0x020C, {200, 200});
  // Read backwards, the words give the box (-100, -100)–(100, 100), which maps onto the whole
  // frame. The top-middle pixel is painted, while the corners stay empty.
  w.SolidBrush(kBlue).Select(0).NullPen().Select(1).Rec(0x0418, {100, 100, -100, -100}).Eof();
  const kit::Rgba p = Play(WmfCodec(), w.Build(), "window.wmf");
  ASSERT_EQ(p.width, 100);
  EXPECT_EQ(Px(p, 50, 50), kBluePx);
  EXPECT_EQ(Px(p, 50, 3), kBluePx);
  EXPECT_EQ(Px(p, 2, 2), kNone);
  EXPECT_EQ(Px(p, 97, 97), kNone);
}

TEST(WmfPlayback, WithoutPlaceableHeaderTheWindowIsTheFrame)
{
  Wmf w;
  // The extent words are stored y first, so {30, 40} makes a raster 40 wide and 30 high.
  w.Rec(0x020C, {30, 40}).SolidBrush(kGreen).Select(0).NullPen().Select(1).Rectangle(0, 0, 20, 30).Eof();
  const kit::Rgba p = Play(WmfCodec(), w.Build(false), "plain.wmf");
  ASSERT_EQ(p.width, 40);
  ASSERT_EQ(p.height, 30);
  EXPECT_EQ(Px(p, 10, 15), kGreenPx);
  EXPECT_EQ(Px(p, 30, 15), kNone);
}

TEST(WmfPlayback, ObjectsSlotsAndSavedStates)
{
  // Pen in slot 0, red brush in slot 1; deleting the pen frees slot 0 for a blue brush.
  Wmf w;
  // The null pen is created first and takes slot 0, and the red brush takes slot 1.
  w.NullPen().SolidBrush(kRed).Select(0).Select(1).Rectangle(0, 0, 50, 50);
  w.Rec(0x01F0, {0}).SolidBrush(kBlue);
  // The state is saved while the red brush is still selected. The blue brush then paints the
  // top-right square, and restoring with -1 brings back red for the bottom-left one.
  w.Rec(0x001E, {}).Select(0).Rectangle(50, 0, 100, 50).Rec(0x0127, {-1}).Rectangle(0, 50, 50, 100);
  // The table has 8 slots (Build's default), so slot 7 is empty and 200 is beyond it.
  w.Select(7).Select(200).Rectangle(50, 50, 100, 100).Eof();  // an empty slot and one past the table change nothing
  const kit::Rgba p = Play(WmfCodec(), w.Build(), "objects.wmf");
  EXPECT_EQ(Px(p, 25, 25), kRedPx);
  EXPECT_EQ(Px(p, 75, 25), kBluePx);
  EXPECT_EQ(Px(p, 25, 75), kRedPx);
  EXPECT_EQ(Px(p, 75, 75), kRedPx);
}

TEST(WmfPlayback, FillModesAndPolygons)
{
  // A five-pointed star drawn as one polygon: its centre is outside under ALTERNATE, inside
  // under WINDING; then two squares as one poly-polygon.
  const std::initializer_list<int> star = {5, 50, 5, 80, 95, 5, 35, 95, 35, 20, 95};
  for (int mode : {1, 2}) {
    Wmf w;
    w.SolidBrush(kRed).Select(0).NullPen().Select(1).Rec(0x0106, {mode}).Rec(0x0324, star);
    // A poly-polygon of 2 polygons with 4 points each: the squares (0, 0)–(10, 10) and (90,
    // 90)–(100, 100) that (5, 5) and (95, 95) test.
    w.Rec(0x0538, {2, 4, 4, 0, 0, 10, 0, 10, 10, 0, 10, 90, 90, 100, 90, 100, 100, 90, 100}).Eof();
    const kit::Rgba p = Play(WmfCodec(), w.Build(), "star.wmf");
    EXPECT_EQ(Px(p, 50, 50), mode == 2 ? kRedPx : kNone) << "mode " << mode;
    EXPECT_EQ(Px(p, 50, 10), kRedPx);
    EXPECT_EQ(Px(p, 5, 5), kRedPx);
    EXPECT_EQ(Px(p, 95, 95), kRedPx);
  }
}

TEST(WmfPlayback, PiesChordsRoundRectsAndHatches)
{
  // A pie from 3 o'clock counter-clockwise to 12 o'clock: the top-right quarter.
  Wmf w;
  // Read backwards, the words give the box (0, 0)–(100, 100), the start (100, 50) and the end (50,
  // 0).
  w.SolidBrush(kRed).Select(0).NullPen().Select(1).Rec(0x081A, {0, 50, 50, 100, 100, 100, 0, 0});
  const kit::Rgba pie = Play(WmfCodec(), w.Eof().Build(), "pie.wmf");
  EXPECT_EQ(Px(pie, 75, 25), kRedPx);
  EXPECT_EQ(Px(pie, 25, 25), kNone);
  EXPECT_EQ(Px(pie, 75, 75), kNone);

  // A chord over the same arc cuts the quarter along its diagonal; a round rectangle leaves
  // its corners; a cross-hatched brush on an opaque background paints hatch and background.
  Wmf c;
  c.SolidBrush(kBlue).Select(0).NullPen().Select(1).Rec(0x0830, {0, 50, 50, 100, 100, 100, 0, 0});
  // Read backwards, the words give the box (0, 55)–(45, 100) with 20 × 20 corners, so (20, 80) is
  // inside and the corner pixel (1, 99) is not.
  c.Rec(0x061C, {20, 20, 100, 45, 55, 0});
  // The style word 2 and the last word 4 make the green cross-hatch brush, which takes slot 2. The
  // record written through Colour sets the background to white.
  c.Rec(0x02FC, {2, int(kGreen & 0xFFFF), int(kGreen >> 16), 4}).Select(2).Colour(0x0201, 0xFFFFFF);
  c.Rectangle(55, 55, 100, 100);
  const kit::Rgba p = Play(WmfCodec(), c.Eof().Build(), "chord.wmf");
  EXPECT_EQ(Px(p, 85, 25), kBluePx);
  // (60, 40) lies in the pie's quarter but on the centre side of the chord from (100, 50) to (50,
  // 0), since 60 - 40 = 20 < 50.
  EXPECT_EQ(Px(p, 60, 40), kNone);
  EXPECT_EQ(Px(p, 20, 80), kBluePx);
  EXPECT_EQ(Px(p, 1, 99), kNone);
  int green = 0, white = 0;
  for (int y = 60; y < 95; ++y)
    for (int x = 60; x < 95; ++x) {
      green += Px(p, x, y) == kGreenPx;
      white += Px(p, x, y) == std::vector<int>{255, 255, 255, 255};
    }
  EXPECT_GT(green, 50);
  EXPECT_GT(white, 500);
  // Each pixel of the 35 × 35 square is either hatch or background, so none is left transparent.
  EXPECT_EQ(green + white, 35 * 35);
}

TEST(WmfPlayback, PensDrawLines)
{
  Wmf w;
  // The pen is 6 wide, so the vertical line covers about x = 47..53.
  w.Pen(0, 6, kBlue).Select(0).Rec(0x0214, {10, 50}).Rec(0x0213, {90, 50}).Eof();  // (50, 10) to (50, 90)
  const kit::Rgba p = Play(WmfCodec(), w.Build(), "line.wmf");
  EXPECT_EQ(Px(p, 50, 50), kBluePx);
  EXPECT_EQ(Px(p, 48, 50), kBluePx);
  EXPECT_EQ(Px(p, 56, 50), kNone);
}

TEST(WmfPlayback, ClipRectangles)
{
  Wmf w;
  w.SolidBrush(kRed).Select(0).NullPen().Select(1);
  // Read backwards, the first clip record keeps (20, 20)–(80, 80) and the second cuts out (40,
  // 40)–(60, 60). The full-frame rectangle shows only in the ring between them.
  w.Rec(0x0416, {80, 80, 20, 20}).Rec(0x0415, {60, 60, 40, 40}).Rectangle(0, 0, 100, 100).Eof();
  const kit::Rgba p = Play(WmfCodec(), w.Build(), "clip.wmf");
  EXPECT_EQ(Px(p, 30, 30), kRedPx);
  EXPECT_EQ(Px(p, 10, 10), kNone);
  EXPECT_EQ(Px(p, 50, 50), kNone);
  EXPECT_EQ(Px(p, 70, 75), kRedPx);
}

TEST(WmfPlayback, EmbeddedBitmapsAreStretched)
{
  // 2 × 2 DIB: red, green / blue, black, stretched over (20, 20)–(60, 60).
  const std::vector<uint8_t> dib = Dib(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
  std::vector<uint8_t> params;
  PutLe32(params, 0x00CC0020);
  PutLe16(params, 0);  // colour usage: RGB
  // The words are reversed: a 2 × 2 source at (0, 0) goes onto 40 × 40 at (20, 20), so each source
  // pixel becomes a 20 × 20 block.
  for (int v : {2, 2, 0, 0, 40, 40, 20, 20}) PutLe16(params, v);
  params.insert(params.end(), dib.begin(), dib.end());
  Wmf w;
  w.Raw(0x0F43, params).Eof();
  const kit::Rgba p = Play(WmfCodec(), w.Build(), "dib.wmf");
  EXPECT_EQ(Px(p, 30, 30), kRedPx);
  EXPECT_EQ(Px(p, 50, 30), kGreenPx);
  EXPECT_EQ(Px(p, 30, 50), kBluePx);
  EXPECT_EQ(Px(p, 50, 50), kBlackPx);
  EXPECT_EQ(Px(p, 10, 10), kNone);
}

TEST(WmfPlayback, TextIsDrawnInTheTextColour)
{
  EnsureGuiApplication();
  // "HH" 40 units high, top-left aligned at (10, 10), transparent background.
  std::vector<uint8_t> font;
  // A height of -40 with weight 700; eight zero bytes follow, then the face name.
  for (int v : {-40, 0, 0, 0, 700}) PutLe16(font, v);
  font.insert(font.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  const char face[] = "DejaVu Sans";
  // sizeof takes the terminating NUL as well.
  font.insert(font.end(), face, face + sizeof face);
  Wmf w;
  // The text record holds a count of 2, the two characters packed little-endian into one word, and
  // 10, 10 for the position.
  w.Raw(0x02FB, font).Select(0).Colour(0x0209, kBlue).Rec(0x0102, {1}).Rec(0x0521, {2, 'H' | ('H' << 8), 10, 10}).Eof();
  const kit::Rgba p = Play(WmfCodec(), w.Build(), "text.wmf");
  int inside = 0, outside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint8_t* q = p.At(x, y);
      // Ink means opaque, with strong blue and weak red.
      const bool ink = q[3] > 128 && q[2] > 128 && q[0] < 100;
      (x >= 8 && x < 90 && y >= 8 && y < 60 ? inside : outside) += ink;
    }
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
}

TEST(WmfPlayback, UnknownRecordsAreSkipped)
{
  Wmf w;
  // The 6 bytes of 0x0999 make 3 words. The rectangle drawn after both records still paints.
  w.Raw(0x0999, {1, 2, 3, 4, 5, 6}).Rec(0x0626, {15, 4, 0, 0}).SolidBrush(kRed).Select(0).NullPen().Select(1);
  w.Rectangle(0, 0, 100, 100).Eof();
  EXPECT_EQ(Px(Play(WmfCodec(), w.Build(), "unknown.wmf"), 50, 50), kRedPx);
}

TEST(WmfErrors, BadLengthsCountsAndHeadersFailCleanly)
{
  // Each case starts from the same valid brush, so only the appended record differs.
  auto with = [](const std::function<void(Wmf&)>& add, bool eof = true) {
    Wmf w;
    w.SolidBrush(kRed).Select(0);
    add(w);
    if (eof) w.Eof();
    return w.Build();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"zero-size.wmf", with([](Wmf& w) {
         // A size of 0 words is smaller than the record's own 3-word header.
         w.Raw(0x041B, {0, 0, 0, 0, 0, 0, 0, 0}, 0);
       })},
      {"overlong.wmf", with([](Wmf& w) {
         // 5000 words run far past the end of the file.
         w.Raw(0x041B, {0, 0, 0, 0, 0, 0, 0, 0}, 5000);
       })},
      {"polygon-count.wmf", with([](Wmf& w) {
         // 400 points are claimed, but only 4 words follow.
         w.Rec(0x0324, {400, 1, 2, 3, 4});
       })},
      {"polypolygon-count.wmf", with([](Wmf& w) {
         // 3 polygons are claimed, but only two counts follow.
         w.Rec(0x0538, {3, 2, 2});
       })},
      {"text-count.wmf", with([](Wmf& w) {
         // 300 characters are claimed, with one word of text.
         w.Rec(0x0521, {300, 0x4141, 0, 0});
       })},
      {"short-rectangle.wmf", with([](Wmf& w) {
         w.Rec(0x041B, {1, 2});
       })},
      {"no-eof.wmf", with([](Wmf&) {}, false)},
      {"not-wmf.wmf", std::vector<uint8_t>(64, 0x33)},
  };
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(WmfCodec(), c.bytes, c.name)) << c.name;
  Wmf noFrame;
  noFrame.SolidBrush(kRed).Eof();
  // With no placeable header and no extent record, nothing gives the raster a size.
  EXPECT_TRUE(kit::FailsCleanly(WmfCodec(), noFrame.Build(false), "no-frame.wmf"));

  // A bitmap record whose DIB lies about its size draws nothing and harms nothing.
  std::vector<uint8_t> params;
  PutLe32(params, 0x00CC0020);
  PutLe16(params, 0);
  for (int v : {2, 2, 0, 0, 40, 40, 20, 20}) PutLe16(params, v);
  std::vector<uint8_t> dib = Dib(2, 2, {0, 0, 0, 0});
  // Byte 4 is the low byte of the width field, so the width becomes 255.
  dib[4] = 0xFF;  // width 255 with pixels for 2
  params.insert(params.end(), dib.begin(), dib.end());
  Wmf lying;
  lying.Raw(0x0F43, params).Eof();
  EXPECT_EQ(Px(Play(WmfCodec(), lying.Build(), "lying-dib.wmf"), 30, 30), kNone);

  Wmf good;
  good.SolidBrush(kRed).Select(0).Pen(0, 3, kBlue).Select(1).Rec(0x0324, {3, 10, 10, 90, 10, 50, 90});
  good.Rec(0x0418, {80, 80, 20, 20}).Rec(0x001E, {}).Rec(0x020C, {50, 50}).Rec(0x0127, {-1}).Eof();
  const std::vector<uint8_t> bytes = good.Build();
  // The placeable header ends at byte 22 and the standard header at 40, so the cuts fall inside
  // each header, at their ends, and in the records. The last cut drops the final word of the end
  // record.
  kit::ExpectTruncationsFail(WmfCodec(), bytes, "cut.wmf", {0, 10, 22, 30, 40, 60, bytes.size() - 2});
  kit::ExpectCorruptionsHandled(WmfCodec(), bytes, "corrupt.wmf", 200);
}

TEST(EmfPlayback, FrameSizesTheRasterAndStockObjectsDraw)
{
  // A frame of 25.4 × 12.7 mm at 96 dpi: 96 × 48 pixels; device pixels map one to one.
  Emf e;
  // The rectangle (10, 10)–(40, 30) is drawn with the stock black brush and no pen.
  e.Select(0x80000004).NullPen().Rectangle(10, 10, 40, 30).Eof();  // BLACK_BRUSH
  // 2539 × 1269 hundredths of a millimetre is about 1 × 0.5 inch, or 96 × 48 pixels.
  const kit::Rgba p = Play(EmfCodec(), e.Build(2539, 1269), "frame.emf");
  ASSERT_EQ(p.width, 96);
  ASSERT_EQ(p.height, 48);
  EXPECT_EQ(Px(p, 20, 20), kBlackPx);
  EXPECT_EQ(Px(p, 50, 20), kNone);
}

TEST(EmfPlayback, MappingModesAndWorldTransforms)
{
  // Isotropic window 0..1000 onto the 96-pixel viewport; then a world transform that doubles.
  Emf e;
  e.SolidBrush(1, kRed).Select(1).NullPen();
  // A window of 1000 over a viewport of 96 maps 250 units to 24 pixels, so (12, 12) is red and
  // (30, 30) is not.
  e.Rec(17, {7}).Rec(9, {1000, 1000}).Rec(11, {96, 96}).Rectangle(0, 0, 250, 250);
  const uint32_t two = 0x40000000, zero = 0;  // floats 2.0 and 0.0
  // With the mapping set back by Rec(17, {1}) and a scale of 2, the rectangle (30, 30)–(40, 40)
  // lands at (60, 60)–(80, 80).
  e.Rec(17, {1}).Rec(35, {two, zero, zero, two, zero, zero}).SolidBrush(2, kBlue).Select(2).Rectangle(30, 30, 40, 40);
  e.Eof();
  const kit::Rgba p = Play(EmfCodec(), e.Build(), "mapping.emf");
  EXPECT_EQ(Px(p, 12, 12), kRedPx);
  EXPECT_EQ(Px(p, 30, 30), kNone);
  EXPECT_EQ(Px(p, 70, 70), kBluePx);
  EXPECT_EQ(Px(p, 58, 58), kNone);
}

TEST(EmfPlayback, PathsAndPolyPolygons)
{
  Emf e;
  e.SolidBrush(1, kGreen).Select(1).NullPen();
  // Points pack x in the low 16 bits and y in the high 16, so the triangle is (10, 10), (90, 10),
  // (10, 90). Its long side is x + y = 100, which leaves (70, 40), with a sum of 110, outside.
  e.Rec(59, {}).Rec(86, {0, 0, 0, 0, 3, 10 | (10 << 16), 90 | (10 << 16), 10 | (90 << 16)}).Rec(60, {});
  e.Rec(62, {0, 0, 0, 0});
  // The bounds, then 1 polygon of 4 points, the count 4, and the square (60, 60)–(90, 90).
  e.Rec(8, {0, 0, 0, 0, 1, 4, 4, 60, 60, 90, 60, 90, 90, 60, 90});
  e.Eof();
  const kit::Rgba p = Play(EmfCodec(), e.Build(), "path.emf");
  EXPECT_EQ(Px(p, 20, 20), kGreenPx);
  EXPECT_EQ(Px(p, 80, 80), kGreenPx);
  EXPECT_EQ(Px(p, 70, 40), kNone);
}

TEST(EmfPlayback, StretchDibitsKeepsAlpha)
{
  // 2 × 1 BGRA DIB, premultiplied: opaque red, fully transparent.
  const std::vector<uint8_t> dib = Dib(2, 1, {0xFFFF0000, 0x00000000}, true);
  std::vector<uint8_t> body;
  for (int64_t v : {0, 0, 0, 0, 20, 20, 0, 0, 2, 1}) PutLe32(body, v);
  // The fixed part is 8 bytes of record header plus 18 fields of 4 bytes, 80 in all.
  const int64_t offBmi = 80, bmiSize = 40, offBits = offBmi + bmiSize;  // right after the fixed part
  // The bit count is 8 bytes, two 4-byte pixels, and the destination is 40 × 20. Each source pixel
  // therefore covers 20 × 20 from x = 20.
  for (int64_t v :
       std::initializer_list<int64_t>{offBmi, bmiSize, offBits, int64_t(dib.size()) - 40, 0, 0x00CC0020, 40, 20})
    PutLe32(body, v);
  body.insert(body.end(), dib.begin(), dib.end());
  Emf e;
  e.Raw(81, body).Eof();
  const kit::Rgba p = Play(EmfCodec(), e.Build(), "alpha.emf");
  EXPECT_EQ(Px(p, 30, 30), kRedPx);
  EXPECT_EQ(Px(p, 50, 30), kNone);
}

TEST(EmfPlayback, WideTextAndGeometricPens)
{
  EnsureGuiApplication();
  std::vector<uint8_t> font;
  for (int64_t v : {1, -40, 0, 0, 0, 400}) PutLe32(font, v);
  font.insert(font.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  const char16_t face[32] = u"DejaVu Sans";
  font.insert(font.end(), reinterpret_cast<const uint8_t*>(face), reinterpret_cast<const uint8_t*>(face) + 64);
  std::vector<uint8_t> text;
  // The text offset of 76 is the 8-byte record header plus these 17 fields of 4 bytes. The
  // characters follow it, with a count of 2 at the reference point (10, 10).
  for (int64_t v : {0, 0, 0, 0, 1, 0, 0, 10, 10, 2, 76, 0, 0, 0, 0, 0, 0}) PutLe32(text, v);
  PutLe16(text, 'W');
  PutLe16(text, 'W');
  Emf e;
  // Rec(24) carries kRed, the colour the loop below counts.
  e.Raw(82, font).Select(1).Rec(24, {kRed}).Rec(18, {1}).Raw(84, text);
  // The pen in slot 2 is 8 wide and blue. The line from (10, 80) to (90, 80) covers about y =
  // 76..84, so y = 77 is blue and y = 70 is not.
  e.Rec(95, {2, 0, 0, 0, 0, 0x00010000, 8, 0, kBlue, 0, 0}).Select(2).Rec(27, {10, 80}).Rec(54, {90, 80});
  e.Eof();
  const kit::Rgba p = Play(EmfCodec(), e.Build(), "text.emf");
  int red = 0;
  for (int y = 5; y < 60; ++y)
    for (int x = 5; x < 95; ++x) red += p.At(x, y)[0] > 128 && p.At(x, y)[3] > 128;
  EXPECT_GT(red, 150);
  EXPECT_EQ(Px(p, 50, 80), kBluePx);
  EXPECT_EQ(Px(p, 50, 77), kBluePx);
  EXPECT_EQ(Px(p, 50, 70), kNone);
}

TEST(EmfPlayback, HugeFramesAreCapped)
{
  Emf e;
  e.Select(0x80000004).Rectangle(0, 0, 100000, 100000).Eof();
  TIEBitmap image;
  const std::string path = kit::TempPath("huge.emf");
  // A frame of 20 × 10 metres is capped to 4096 × 2048, which keeps its 2:1 ratio.
  kit::WriteBytes(path, e.Build(2000000, 1000000));  // 20 × 10 metres
  kit::Load(EmfCodec(), path, image);
  EXPECT_EQ(image.Width(), 4096);
  EXPECT_EQ(image.Height(), 2048);
}

TEST(EmfErrors, BadLengthsCountsAndHeadersFailCleanly)
{
  auto with = [](const std::function<void(Emf&)>& add, bool eof = true) {
    Emf e;
    e.SolidBrush(1, kRed).Select(1);
    add(e);
    if (eof) e.Eof();
    return e.Build();
  };
  std::vector<uint8_t> badSignature = with([](Emf&) {});
  badSignature[40] = 'X';
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"signature.emf", badSignature},
      {"small-record.emf", with([](Emf& e) {
         // A size of 4 is less than the 8-byte type and size fields.
         e.Raw(43, {1, 2, 3, 4}, 4);
       })},
      {"odd-record.emf", with([](Emf& e) {
         // 26 is not a multiple of 4.
         e.Raw(43, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 26);
       })},
      {"overlong.emf", with([](Emf& e) {
         e.Raw(43, {0, 0, 0, 0}, 100000);
       })},
      {"point-count.emf", with([](Emf& e) {
         // A million points are claimed, but 2 values follow.
         e.Rec(3, {0, 0, 0, 0, 1000000, 1, 2});
       })},
      {"point-sum.emf", with([](Emf& e) {
         // The polygon counts 2 + 2 = 4 disagree with the declared total of 3.
         e.Rec(8, {0, 0, 0, 0, 2, 3, 2, 2, 0, 0, 1, 1, 2, 2});
       })},
      {"poly-count.emf", with([](Emf& e) {
         // 0x40000000 counts at 4 bytes each come to 2^32, past 32 bits.
         e.Rec(8, {0, 0, 0, 0, 0x40000000, 3});
       })},
      {"dib-offset.emf", with([](Emf& e) {
         // The bitmap offset of 5000 points beyond the record's end.
         e.Rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 5000, 40, 5040, 16, 0, 0x00CC0020, 10, 10});
       })},
      {"text-offset.emf", with([](Emf& e) {
         // 50 characters are claimed at offset 9000, beyond the record.
         e.Rec(84, {0, 0, 0, 0, 1, 0, 0, 0, 0, 50, 9000, 0, 0, 0, 0, 0, 0});
       })},
      {"short-rectangle.emf", with([](Emf& e) {
         e.Rec(43, {1, 2});
       })},
      {"no-eof.emf", with([](Emf&) {}, false)},
  };
  for (const auto& c : cases) EXPECT_TRUE(kit::FailsCleanly(EmfCodec(), c.bytes, c.name)) << c.name;

  Emf good;
  // The triangle's points are (0, 0), (50, 0) and (0, 50), since 50 << 16 puts 50 in y.
  good.SolidBrush(1, kRed).Select(1).Rec(38, {2, 0, 3, 0, kBlue}).Select(2).Rec(86, {0, 0, 0, 0, 3, 0, 50, 50 << 16});
  good.Rec(42, {10, 10, 60, 60}).Rec(33, {}).Rec(9, {50, 50}).Rec(34, {-1}).Rectangle(5, 5, 20, 20).Eof();
  const std::vector<uint8_t> bytes = good.Build();
  // 107 is one byte short of the header and 108 is the header alone with no records. The last cut
  // removes the end record's final value.
  kit::ExpectTruncationsFail(EmfCodec(), bytes, "cut.emf", {0, 8, 50, 107, 108, 120, bytes.size() - 4});
  kit::ExpectCorruptionsHandled(EmfCodec(), bytes, "corrupt.emf", 200);
}

TEST(EmfErrors, TooMuchDrawingIsRefused)
{
  // A few kilobytes of full-raster shapes would keep a reader busy for seconds each: the
  // player stops once it has painted the raster many times over.
  Emf e;
  e.SolidBrush(1, kRed).Select(1);
  // 2000 shapes each cover the whole raster, which is enough for the load to throw.
  for (int i = 0; i < 2000; ++i) e.Rectangle(-100, -100, 100000, 100000);
  e.Eof();
  const std::string path = kit::TempPath("busy.emf");
  kit::WriteBytes(path, e.Build(200000, 200000));
  TIEBitmap image;
  try {
    kit::Load(EmfCodec(), path, image);
    ADD_FAILURE() << "loaded";
  } catch (const EImageFileError& err) {
    EXPECT_NE(std::string(err.what()).find("too costly"), std::string::npos) << err.what();
  }
  // A handful of such shapes is fine.
  Emf few;
  few.SolidBrush(1, kRed).Select(1);
  // Ten of the same shapes stay within the limit and load.
  for (int i = 0; i < 10; ++i) few.Rectangle(-100, -100, 100000, 100000);
  few.Eof();
  kit::WriteBytes(path, few.Build(200000, 200000));
  EXPECT_NO_THROW(kit::Load(EmfCodec(), path, image));
}
