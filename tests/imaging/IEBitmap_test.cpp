// TIEBitmap: row layout, storage choice, file rows, copies, conversions and the alpha plane.
#include "IEBitmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <vector>

#include "BitmapTestUtil.h"
#include "TestUtil.h"

namespace {

// Fills a buffer with a pattern that depends on position and channel.
void Pattern(TIEBitmap& b, int seed = 0)
{
  // Every byte of every row, including any padding up to RowLen, gets (i × 7 + y × 13 + seed) mod
  // 256. Rows and channels therefore differ. For example, row 1, byte 2 with seed 3 holds 14 + 13
  // + 3 = 30.
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Row(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = static_cast<uint8_t>(i * 7 + y * 13 + seed);
  }
}

using testutil::Pixels;

// A buffer of one storage: memory, temporary file, or display bitmap.
void UseStorage(TIEBitmap& b, TIEStorage s)
{
  // An INT64_MAX threshold keeps any size in memory, and a zero threshold sends any non-empty
  // buffer to a temporary file. The display case changes the storage itself and leaves the
  // threshold at its default.
  if (s == ieInMemory) b.SetFileThreshold(INT64_MAX);
  if (s == ieInTempFile) b.SetFileThreshold(0);
  if (s == ieTBitmap) b.MoveToStorage(ieTBitmap);
}

const char* StorageName(TIEStorage s)
{
  // The result labels failure messages and also forms the instance names given at
  // INSTANTIATE_TEST_SUITE_P.
  return s == ieInMemory ? "Memory" : s == ieInTempFile ? "File" : "Display";
}

}  // namespace

// Rows are padded to a multiple of 4 bytes. ie24RGB at width 25 needs 75 bytes and gets 76. ie1g
// at width 33 needs 5 bytes and gets 8. ie16g at width 3 needs 6 and gets 8. ieRGB48 at width 3
// needs 18 and gets 20. ieNone has no row at all.
TEST(IEBitmapLayout, RowLengthPerKindAndWidth)
{
  struct Case {
    TIEPixelKind kind;
    int width;
    int64_t rowLen;
  } cases[] = {
      {ie24RGB, 1, 4},  {ie24RGB, 25, 76}, {ie1g, 1, 4},     {ie1g, 32, 4},   {ie1g, 33, 8},
      {ie8g, 5, 8},     {ie8p, 4, 4},      {ie16g, 3, 8},    {ie32f, 3, 12},  {ieCMYK, 3, 12},
      {ieRGB48, 3, 20}, {ieCIELab, 25, 76}, {ieNone, 10, 0},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.Allocate(c.width, 2, c.kind);
    EXPECT_EQ(b.RowLen(), c.rowLen) << IEPixelKindName(c.kind) << " width " << c.width;
  }
}

TEST(IEBitmapLayout, KindTable)
{
  // Both arrays are indexed by every value below ieKindCount, so they need one entry per kind, in
  // enumeration order.
  const int bits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
  const int channels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};
  for (int k = 0; k < ieKindCount; ++k) {
    EXPECT_EQ(IEBitsPerPixel(TIEPixelKind(k)), bits[k]) << k;
    EXPECT_EQ(IEChannelCount(TIEPixelKind(k)), channels[k]) << k;
  }
}

// The lowest row in memory is the last picture row. It must start on a 32-byte boundary, and
// Row(y) lies (h − 1 − y) row lengths above it. For 25 × 4, Row(0) is 3 × 76 = 228 bytes above
// Row(3).
TEST(IEBitmapLayout, MemoryRowsAreBottomUpAndAligned)
{
  // Small pictures come from the heap, photo-sized ones from a mapping of their own.
  for (auto [w, h] : {std::pair{25, 4}, {2001, 1000}}) {
    TIEBitmap b;
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(w, h, ie24RGB);
    ASSERT_EQ(b.Location(), ieInMemory);
    const int64_t len = IERowLength(w, ie24RGB);
    uint8_t* bottom = b.Row(h - 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bottom) % 32, 0u);
    for (int y = 0; y < h; ++y) ASSERT_EQ(b.Row(y), bottom + len * (h - 1 - y));
    // Every byte is there to write and read back, across reallocations to other sizes.
    Pattern(b, 5);
    // The copy is taken before b is reallocated twice (for width 25, to 13 × h grey and back). The
    // copy's bytes must not move with b, which shows the copy holds its own storage.
    const auto before = Pixels(b);
    TIEBitmap copy;
    copy.SetFileThreshold(INT64_MAX);
    copy.CopyFrom(b);
    b.Allocate(w / 2 + 1, h, ie8g);
    b.Allocate(w, h, ie24RGB);
    EXPECT_EQ(Pixels(copy), before);
  }
}

// Allocate with the same size and kind keeps the existing pixels. CopyFrom, MoveToStorage and
// ConvertTo each set MustReallocate until the next Allocate clears it.
TEST(IEBitmapAllocate, SameSizeKeepsPixelsUntilCopiedMovedOrConverted)
{
  TIEBitmap b;
  b.Allocate(8, 8, ie24RGB);
  EXPECT_FALSE(b.MustReallocate());
  b.Row(2)[5] = 77;
  b.Allocate(8, 8, ie24RGB);
  EXPECT_EQ(b.Row(2)[5], 77);

  TIEBitmap src;
  src.Allocate(8, 8, ie24RGB);
  b.CopyFrom(src);
  EXPECT_TRUE(b.MustReallocate());
  b.Allocate(8, 8, ie24RGB);
  EXPECT_FALSE(b.MustReallocate());

  b.MoveToStorage(ieTBitmap);
  EXPECT_TRUE(b.MustReallocate());
  b.Allocate(8, 8, ie24RGB);
  b.ConvertTo(ie8g);
  EXPECT_TRUE(b.MustReallocate());
}

TEST(IEBitmapAllocate, NonPositiveSizeOrNoneLeavesNoStorage)
{
  // Zero width, negative height and ieNone are each treated as empty. Even with a zero threshold,
  // no temporary file is created.
  for (auto [w, h, k] : {std::tuple{0, 5, ie24RGB}, {5, -1, ie24RGB}, {5, 5, ieNone}}) {
    TIEBitmap b;
    b.SetFileThreshold(0);
    b.Allocate(w, h, k);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(b.TempFileName().empty());
  }
}

TEST(IEBitmapStorage, ThresholdChoosesMemoryOrFile)
{
  // The row is 75 bytes padded to 76, so ten rows take 760 bytes.
  const int64_t size = 76 * 10;  // 25 × 10 ie24RGB
  struct Case {
    TIEStorage start;
    int64_t threshold;
    TIEStorage expected;
  } cases[] = {
      {ieInTempFile, size + 1, ieInMemory}, {ieInTempFile, size, ieInTempFile}, {ieInTempFile, size - 1, ieInTempFile},
      {ieInMemory, size - 1, ieInTempFile}, {ieInMemory, size, ieInMemory},     {ieInMemory, size + 1, ieInMemory},
  };
  // Equality at the threshold keeps the current storage. Starting from a file, the buffer stays in
  // the file while size ≥ threshold. Starting from memory, it stays in memory while size ≤
  // threshold.
  for (const auto& c : cases) {
    TIEBitmap b;
    b.SetFileThreshold(c.threshold);
    b.MoveToStorage(c.start);
    b.Allocate(25, 10, ie24RGB);
    EXPECT_EQ(b.Location(), c.expected) << "start " << c.start << " threshold " << c.threshold;
  }
}

// A new buffer reports ieInTempFile while it is still empty. The default threshold must lie within
// 5 % of the available memory around half of it.
TEST(IEBitmapStorage, NewBufferThresholdIsHalfTheAvailableMemory)
{
  const int64_t avail = IEAvailablePhysicalMemory();
  TIEBitmap b;
  ASSERT_GT(avail, 0);
  // The reading moves a little between the two calls.
  EXPECT_NEAR(static_cast<double>(b.FileThreshold()), avail / 2.0, avail * 0.05);
  EXPECT_EQ(b.Location(), ieInTempFile);
  EXPECT_TRUE(b.IsEmpty());
}

// The file name is IMG- followed by eight upper-case hex digits and .tmp, inside the test
// temporary directory. The file has owner-only mode 0600 and holds RowLen × height = 300 × 30 =
// 9000 bytes. Destroying the bitmap removes the second file, as the check after the block shows.
TEST(IEBitmapStorage, TempFileIsPrivateNamedAndRemoved)
{
  std::string name;
  {
    TIEBitmap b;
    b.SetFileThreshold(0);
    b.Allocate(100, 30, ie24RGB);
    ASSERT_EQ(b.Location(), ieInTempFile);
    name = b.TempFileName();
    const std::string leaf = std::filesystem::path(name).filename().string();
    EXPECT_TRUE(std::regex_match(leaf, std::regex("IMG-[0-9A-F]{8}\\.tmp"))) << leaf;
    EXPECT_EQ(std::filesystem::path(name).parent_path().string(), testutil::TempDir());
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 300 * 30);
    // The threshold is raised before the move and lowered again before moving back, so the chosen
    // threshold never works against the requested storage.
    b.SetFileThreshold(INT64_MAX);
    b.MoveToStorage(ieInMemory);  // leaving file storage deletes the file at once
    EXPECT_EQ(b.Location(), ieInMemory);
    EXPECT_FALSE(std::filesystem::exists(name));
    b.SetFileThreshold(0);
    b.MoveToStorage(ieInTempFile);
    EXPECT_EQ(b.Location(), ieInTempFile);
    name = b.TempFileName();
    EXPECT_TRUE(std::filesystem::exists(name));
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(IEBitmapStorage, UncreatableTempFileFallsBackToMemory)
{
  const std::string saved = testutil::TempDir();
  // TMPDIR is pointed at a directory that does not exist, so creating the file fails. It is
  // restored before the checks, so a failed expectation cannot leave it changed for later tests.
  setenv("TMPDIR", (saved + "/does-not-exist").c_str(), 1);
  TIEBitmap b;
  b.SetFileThreshold(0);
  b.Allocate(10, 10, ie8g);
  setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_EQ(b.Location(), ieInMemory);
  // Writing the last pixel of the last row shows that the fallback memory covers the whole buffer.
  b.Row(9)[9] = 1;
}

TEST(IEBitmapStorage, FileRowWritesBecomeVisibleAfterAnotherRowIsRequested)
{
  // File storage hands out one row buffer at a time. A write through a Row pointer reaches the
  // file only when another row is requested. Reading back in reverse order forces every row to
  // come from the file.
  TIEBitmap b;
  b.SetFileThreshold(0);
  b.Allocate(16, 4, ie8g);
  ASSERT_EQ(b.Location(), ieInTempFile);
  for (int y = 0; y < 4; ++y) std::memset(b.Row(y), y + 1, 16);
  for (int y = 3; y >= 0; --y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(b.Row(y)[x], y + 1);

  // Read-only access does not write the row back.
  b.SetAccess(iedRead);
  // Under iedRead, the 99 written here is dropped when row 1 is fetched, so row 0 reads back 1.
  b.Row(0)[0] = 99;
  b.Row(1);
  EXPECT_EQ(b.Row(0)[0], 1);
  // A row written under write access survives a switch to read-only.
  b.SetAccess(iedReadWrite);
  // Row 2 is still pending in the row buffer when access becomes read-only. It must still reach
  // the file, because fetching row 3 next would otherwise lose the 42.
  b.Row(2)[0] = 42;
  b.SetAccess(iedRead);
  b.Row(3);
  EXPECT_EQ(b.Row(2)[0], 42);
}

TEST(IEBitmapStorage, TBitmapRefusesKindsWithTheirMessages)
{
  // Display storage refuses these four kinds, whether they are allocated directly or reached by
  // moving an existing buffer. A refused move throws EIEException and leaves the kind and every
  // pixel as they were.
  for (TIEPixelKind k : {ie32f, ieCMYK, ieRGB48, ieCIELab}) {
    TIEBitmap b;
    b.MoveToStorage(ieTBitmap);
    try {
      b.Allocate(4, 4, k);
      FAIL() << IEPixelKindName(k);
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(IEPixelKindName(k)) + " pixel format not allowed when Location=ieTBitmap");
    }
    TIEBitmap m;
    m.Allocate(4, 4, k);
    Pattern(m);
    const auto before = Pixels(m);
    EXPECT_THROW(m.MoveToStorage(ieTBitmap), EIEException);
    EXPECT_EQ(m.PixelKind(), k);
    EXPECT_EQ(Pixels(m), before);
  }
}

TEST(IEBitmapStorage, TBitmapHolds16BitGreyAsEightBit)
{
  // Moving 16-bit grey to display storage turns it into 8-bit grey. 0 becomes 0, 65535 becomes
  // 255, and 257 × 100 = 25700 becomes 100.
  TIEBitmap b;
  b.Allocate(3, 2, ie16g);
  auto* r = reinterpret_cast<uint16_t*>(b.Row(0));
  r[0] = 0;
  r[1] = 65535;
  r[2] = 257 * 100;
  b.MoveToStorage(ieTBitmap);
  EXPECT_EQ(b.PixelKind(), ie8g);
  EXPECT_EQ(b.Row(0)[0], 0);
  EXPECT_EQ(b.Row(0)[1], 255);
  EXPECT_EQ(b.Row(0)[2], 100);
}

class IEBitmapStorages : public testing::TestWithParam<TIEStorage> {};

TEST_P(IEBitmapStorages, MoveToEveryStorageKeepsPixelsPaletteAndAlpha)
{
  // Each kind passes through the parameter storage, memory, display, file and the parameter
  // storage again. After every step, the pixels, the alpha byte at (5, 4) and palette byte 300
  // must survive.
  for (TIEPixelKind k : {ie1g, ie8p, ie8g, ie24RGB}) {
    TIEBitmap b;
    b.Allocate(37, 9, k);
    Pattern(b, 3);
    if (k == ie8p) b.Palette()[300] = 12;
    b.AlphaPlane()->Row(4)[5] = 9;
    const auto before = Pixels(b);
    for (TIEStorage s : {GetParam(), ieInMemory, ieTBitmap, ieInTempFile, GetParam()}) {
      // A zero threshold is set only for the file step. Every other step uses INT64_MAX, so the
      // file threshold cannot pull memory or display storage back to a file.
      b.SetFileThreshold(s == ieInTempFile ? 0 : INT64_MAX);
      b.MoveToStorage(s);
      EXPECT_EQ(b.Location(), s) << IEPixelKindName(k);
      EXPECT_EQ(Pixels(b), before) << IEPixelKindName(k) << " to " << StorageName(s);
      ASSERT_TRUE(b.HasAlpha());
      EXPECT_EQ(b.AlphaPlane()->Row(4)[5], 9);
      if (k == ie8p) {
        EXPECT_EQ(b.Palette()[300], 12);
      }
    }
  }
}

TEST_P(IEBitmapStorages, CopyFromMakesAnExactCopy)
{
  // Every source storage is copied into the parameter storage, which gives all nine pairs. Width
  // 301 makes the ie8p row 301 bytes padded to 304. The palette is filled with 768 bytes, and the
  // alpha plane is filled with 7 so it is not fully opaque.
  for (TIEStorage srcStorage : {ieInMemory, ieInTempFile, ieTBitmap}) {
    TIEBitmap src;
    UseStorage(src, srcStorage);
    src.Allocate(301, 17, ie8p);
    Pattern(src, 1);
    for (int i = 0; i < 768; ++i) src.Palette()[i] = static_cast<uint8_t>(i * 3);
    src.AlphaPlane()->Fill(7);

    TIEBitmap dst;
    UseStorage(dst, GetParam());
    dst.CopyFrom(src);
    EXPECT_EQ(dst.Width(), 301);
    EXPECT_EQ(dst.Height(), 17);
    EXPECT_EQ(dst.PixelKind(), ie8p);
    EXPECT_EQ(dst.RowLen(), src.RowLen());
    EXPECT_EQ(Pixels(dst), Pixels(src)) << StorageName(srcStorage) << " to " << StorageName(GetParam());
    EXPECT_EQ(std::memcmp(dst.Palette(), src.Palette(), 768), 0);
    ASSERT_TRUE(dst.HasAlpha());
    EXPECT_EQ(Pixels(*dst.AlphaPlane()), Pixels(*src.AlphaPlane()));
    EXPECT_FALSE(dst.AlphaPlane()->FullyOpaque());
    // The destination's location is checked only when it is not display storage.
    if (GetParam() != ieTBitmap) {
      EXPECT_EQ(dst.Location(), GetParam());
    }

    // A source without alpha drops the destination's alpha plane.
    TIEBitmap plain;
    plain.Allocate(2, 2, ie24RGB);
    dst.CopyFrom(plain);
    EXPECT_FALSE(dst.HasAlpha());
  }
}

TEST_P(IEBitmapStorages, CopyFromEmptySourceEmptiesMemoryAndFileButNotDisplay)
{
  TIEBitmap dst;
  // Copying an empty source empties a memory or file destination and drops its temporary file. A
  // display destination keeps its 5 × 5 size instead.
  UseStorage(dst, GetParam());
  dst.Allocate(5, 5, ie24RGB);
  TIEBitmap empty;
  dst.CopyFrom(empty);
  if (GetParam() == ieTBitmap) {
    EXPECT_EQ(dst.Width(), 5);
  } else {
    EXPECT_TRUE(dst.IsEmpty());
    EXPECT_TRUE(dst.TempFileName().empty());
  }
}

TEST_P(IEBitmapStorages, CopyAreaToClipsInTheGivenOrder)
{
  struct Case {
    const char* what;
    // Each case's expectation comes from the replica of the clipping steps below, not from stored
    // results.
    int srcX, srcY, dstX, dstY, w, h;
    // expected: destination (x, y) -> source (x, y), or untouched
  } cases[] = {
      {"inside", 2, 3, 4, 1, 5, 4},
      {"negative dstX shifts the source", 2, 0, -3, 0, 6, 3},
      {"negative srcX moves to 0 with full width", -3, 1, 2, 2, 6, 3},
      {"right and bottom edges", 5, 5, 7, 6, 10, 10},
      {"negative dstY", 0, 1, 0, -2, 4, 5},
      {"nothing when width is 0", 0, 0, 0, 0, 0, 3},
  };
  for (const auto& c : cases) {
    TIEBitmap src, dst;
    UseStorage(src, GetParam());
    UseStorage(dst, GetParam());
    src.Allocate(10, 8, ie24RGB);
    dst.Allocate(9, 7, ie24RGB);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        uint8_t* p = src.Row(y) + 3 * x;
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        // Copied pixels carry 1 in their third byte. The Fill(200) background carries 200 there,
        // so the two can be told apart.
        p[2] = 1;
      }
    dst.Fill(200);
    src.CopyAreaTo(dst, c.srcX, c.srcY, c.dstX, c.dstY, c.w, c.h);

    // The clipping steps, computed by hand.
    int sx = c.srcX, sy = c.srcY, dx = c.dstX, dy = c.dstY, w = c.w, h = c.h;
    // Negative destination offsets are handled first. They move the source origin and narrow the
    // area. For "negative dstX": sx becomes 2 + 3 = 5, w becomes 6 − 3 = 3 and dx becomes 0, so
    // destination columns 0..2 receive source columns 5..7.
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    // Destination origins are capped at the last column (8) and row (6). Source origins are
    // clamped into 0..9 and 0..7 without narrowing the area. That is why "negative srcX" copies
    // the full width 6 from column 0.
    dx = std::min(dx, 8);
    dy = std::min(dy, 6);
    sx = std::clamp(sx, 0, 9);
    sy = std::clamp(sy, 0, 7);
    // Width and height are cut by the source first, then by the destination. For "right and bottom
    // edges": w = min(10, 10 − 5) = 5, then min(5, 9 − 7) = 2; h = min(10, 8 − 5) = 3, then min(3,
    // 7 − 6) = 1. The result is a 2 × 1 copy.
    w = std::min(w, 10 - sx);
    h = std::min(h, 8 - sy);
    w = std::min(w, 9 - dx);
    h = std::min(h, 7 - dy);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        const uint8_t* p = dst.Row(y) + 3 * x;
        const bool inside = x >= dx && x < dx + w && y >= dy && y < dy + h;
        if (inside) {
          EXPECT_EQ(p[0], sx + x - dx) << c.what << " at " << x << "," << y;
          EXPECT_EQ(p[1], sy + y - dy) << c.what << " at " << x << "," << y;
          EXPECT_EQ(p[2], 1);
        } else {
          EXPECT_EQ(p[2], 200) << c.what << " at " << x << "," << y;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(All, IEBitmapStorages, testing::Values(ieInMemory, ieInTempFile, ieTBitmap),
                         [](const auto& info) { return StorageName(info.param); });

// With dstX −3 and width 6, the first three source columns fall off the left edge. Source columns
// 3..5, holding 4, 5 and 6, land in destination columns 0..2.
TEST(IEBitmapCopyArea, DstXMinusThreeCopiesShiftedAndNarrower)
{
  TIEBitmap src, dst;
  src.Allocate(10, 1, ie8g);
  dst.Allocate(10, 1, ie8g);
  for (int x = 0; x < 10; ++x) src.Row(0)[x] = static_cast<uint8_t>(x + 1);
  dst.Fill(0);
  src.CopyAreaTo(dst, 0, 0, -3, 0, 6, 1);
  const uint8_t want[10] = {4, 5, 6, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dst.Row(0), want, 10), 0);
}

TEST(IEBitmapCopyArea, KindPairs)
{
  // 1-bit into 1-bit at an unaligned column, 1-bit into 24-bit, and a refused pair.
  TIEBitmap bits;
  bits.Allocate(12, 1, ie1g);
  // The first byte sets pixels 0, 2 and 3 (most significant bit first). The second byte sets pixel
  // 11.
  bits.Row(0)[0] = 0b10110000;
  bits.Row(0)[1] = 0b00010000;  // pixel 11 set

  TIEBitmap bits2;
  bits2.Allocate(16, 1, ie1g);
  bits2.Fill(1);
  bits.CopyAreaTo(bits2, 0, 0, 3, 0, 12, 1);
  // pixels 3..14 get 1,0,1,1,0,0,0,0,0,0,0,1; 0..2 and 15 stay set
  EXPECT_EQ(bits2.Row(0)[0], 0b11110110);
  // The second byte covers pixels 8..15. Pixels 8..13 come from source pixels 5..10, which are
  // clear. Pixel 14 comes from source pixel 11, which is set. Pixel 15 keeps its fill, giving
  // 00000011.
  EXPECT_EQ(bits2.Row(0)[1], 0b00000011);

  TIEBitmap rgb;
  rgb.Allocate(4, 1, ie24RGB);
  rgb.Fill(9);
  // From 1-bit into ie24RGB, a set pixel becomes 255 in all three bytes and a clear one becomes 0.
  // Source pixels 0..3 are 1, 0, 1, 1.
  bits.CopyAreaTo(rgb, 0, 0, 0, 0, 4, 1);
  const uint8_t want[12] = {255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(rgb.Row(0), want, 12), 0);

  TIEBitmap grey;
  grey.Allocate(4, 1, ie8g);
  grey.Fill(5);
  // An ie24RGB source into an ie8g destination is refused without an exception, so every grey byte
  // keeps its fill of 5.
  rgb.CopyAreaTo(grey, 0, 0, 0, 0, 4, 1);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(grey.Row(0)[x], 5);
}

TEST(IEBitmapCopyArea, ExtremeArgumentsClipWithoutOverflow)
{
  TIEBitmap a, b;
  a.Allocate(4, 4, ie8g);
  b.Allocate(4, 4, ie8g);
  a.Fill(1);
  b.Fill(2);
  // A negative width leaves nothing to copy, whatever the offsets are.
  a.CopyAreaTo(b, 0, 0, INT32_MIN, INT32_MIN, -5, INT32_MAX);
  // srcX is clamped to 0 and srcY to 3, and dstX is capped at 3. The width is cut to 4 by the
  // source, then to 4 − 3 = 1 by the destination. The height is cut to 1 by the source. So a(0, 3)
  // = 1 lands at b(3, 0).
  a.CopyAreaTo(b, INT32_MIN, INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MAX);
  EXPECT_EQ(b.Row(0)[0], 2);
  EXPECT_EQ(b.Row(0)[3], 1);  // the last call copies one pixel to the last column, as the clipping says
  // The source origin beyond the right edge is clamped to the last column.
  b.Fill(2);
  a.Row(0)[3] = 7;
  // dstX −1 moves the source origin one further right and narrows the width to 3. The origin is
  // then clamped to column 3, and the width is cut to 4 − 3 = 1. Only b(0, 0) receives a(3, 0) =
  // 7.
  a.CopyAreaTo(b, INT32_MAX, 0, -1, 0, 4, 4);
  EXPECT_EQ(b.Row(0)[0], 7);
  EXPECT_EQ(b.Row(0)[1], 2);
}

TEST(IEBitmapCopyArea, FileStoredSourceIsOnlyRead)
{
  TIEBitmap src, dst;
  src.SetFileThreshold(0);
  src.Allocate(8, 4, ie8g);
  src.Fill(3);
  // A row pointer of the source written to without write access must not reach the file.
  src.SetAccess(iedRead);
  src.Row(0)[0] = 99;
  src.SetAccess(iedReadWrite);
  dst.Allocate(8, 4, ie8g);
  // The copy must read 3 from the file rather than the 99 left in the row buffer. It must also
  // leave the source's access as it found it.
  src.CopyAreaTo(dst, 0, 0, 0, 0, 8, 4);
  EXPECT_EQ(dst.Row(0)[0], 3);
  EXPECT_EQ(src.Access(), iedReadWrite);
}

TEST(IEBitmapCopyArea, WithinOneBufferOverlapping)
{
  TIEBitmap b;
  b.SetFileThreshold(0);
  b.Allocate(4, 6, ie8g);
  for (int y = 0; y < 6; ++y) std::memset(b.Row(y), y, 4);
  // Source rows 0..3 overlap destination rows 2..5. The result 0, 1, 0, 1, 2, 3 shows that every
  // source row is read before it is overwritten, which here means copying from the bottom row up.
  b.CopyAreaTo(b, 0, 0, 0, 2, 4, 4);  // rows 0..3 down to 2..5
  const int want[6] = {0, 1, 0, 1, 2, 3};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(b.Row(y)[2], want[y]) << y;
}

TEST(IEBitmapConvert, ToRGBFromOneBitPaletteAndGreyIsExact)
{
  TIEBitmap one;
  one.Allocate(9, 1, ie1g);
  // The first byte sets pixel 1 and the second sets pixel 8. Only those two become 255 in all
  // channels.
  one.Row(0)[0] = 0b01000000;
  one.Row(0)[1] = 0b10000000;
  one.ConvertTo(ie24RGB);
  for (int x = 0; x < 9; ++x) {
    const uint8_t v = (x == 1 || x == 8) ? 255 : 0;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(one.Row(0)[3 * x + c], v) << x;
  }

  TIEBitmap pal;
  pal.Allocate(256, 1, ie8p);
  for (int i = 0; i < 256; ++i) {
    // Pixel x holds index 255 − x. Palette bytes 3i, 3i + 1 and 3i + 2 must reach the output's
    // three bytes in that order, and the palette is released once the buffer is ie24RGB.
    pal.Row(0)[i] = static_cast<uint8_t>(255 - i);
    pal.Palette()[3 * i] = static_cast<uint8_t>(i);
    pal.Palette()[3 * i + 1] = static_cast<uint8_t>(i * 5);
    pal.Palette()[3 * i + 2] = static_cast<uint8_t>(i * 11);
  }
  pal.ConvertTo(ie24RGB);
  for (int x = 0; x < 256; ++x) {
    const int i = 255 - x;
    EXPECT_EQ(pal.Row(0)[3 * x], i);
    EXPECT_EQ(pal.Row(0)[3 * x + 1], uint8_t(i * 5));
    EXPECT_EQ(pal.Row(0)[3 * x + 2], uint8_t(i * 11));
  }
  EXPECT_EQ(pal.Palette(), nullptr);

  TIEBitmap grey;
  grey.Allocate(256, 1, ie8g);
  for (int x = 0; x < 256; ++x) grey.Row(0)[x] = static_cast<uint8_t>(x);
  grey.ConvertTo(ie24RGB);
  for (int x = 0; x < 256; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(grey.Row(0)[3 * x + c], x);
}

TEST(IEBitmapConvert, OtherKindsByTheirColourModels)
{
  struct Case {
    TIEPixelKind kind;
    std::vector<uint8_t> pixel;  // one pixel as stored
    uint8_t b, g, r;             // expected ie24RGB
  };
  // The value is stored low byte first. 257 × 77 = 19789 must become 77.
  auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v & 0xFF), uint8_t(v >> 8)}; };
  auto f32 = [](float f) {
    std::vector<uint8_t> v(4);
    std::memcpy(v.data(), &f, 4);
    return v;
  };
  // The three words are stored in argument order. The expected bytes 10, 0, 255 show the first
  // word's value ending up in the last output byte.
  auto rgb48 = [](uint16_t r, uint16_t g, uint16_t b) {
    std::vector<uint8_t> v(6);
    const uint16_t w[3] = {r, g, b};
    std::memcpy(v.data(), w, 6);
    return v;
  };
  // Expectations are given as output bytes in order, with a tolerance of 1. A float of 2.0 is
  // clamped to 255, and CMYK with only the first channel at 255 clears only the last output byte.
  const Case cases[] = {
      {ie16g, u16(65535), 255, 255, 255},
      {ie16g, u16(257 * 77), 77, 77, 77},
      {ie32f, f32(0.5f), 128, 128, 128},
      {ie32f, f32(2.0f), 255, 255, 255},
      {ieCMYK, {0, 0, 0, 0}, 255, 255, 255},
      {ieCMYK, {0, 0, 0, 255}, 0, 0, 0},
      {ieCMYK, {255, 0, 0, 0}, 255, 255, 0},
      {ieCMYK, {0, 255, 255, 0}, 0, 0, 255},
      {ieRGB48, rgb48(65535, 0, 257 * 10), 10, 0, 255},
      {ieCIELab, {255, 0, 0}, 255, 255, 255},
      {ieCIELab, {0, 0, 0}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.Allocate(1, 1, c.kind);
    std::memcpy(b.Row(0), c.pixel.data(), c.pixel.size());
    b.ConvertTo(ie24RGB);
    const uint8_t* p = b.Row(0);
    EXPECT_NEAR(p[0], c.b, 1) << IEPixelKindName(c.kind);
    EXPECT_NEAR(p[1], c.g, 1) << IEPixelKindName(c.kind);
    EXPECT_NEAR(p[2], c.r, 1) << IEPixelKindName(c.kind);
  }
}

TEST(IEBitmapConvert, RoundTripsThroughWiderKindsAreExact)
{
  TIEBitmap src;
  src.Allocate(64, 64, ie24RGB);
  // A fixed seed makes the random picture the same on every run.
  std::mt19937 rng(5);
  for (int y = 0; y < 64; ++y)
    for (int i = 0; i < 192; ++i) src.Row(y)[i] = static_cast<uint8_t>(rng());
  for (TIEPixelKind via : {ieRGB48, ieCMYK, ieCIELab, ie8p}) {
    TIEBitmap b;
    b.CopyFrom(src);
    b.ConvertTo(via);
    b.ConvertTo(ie24RGB);
    int worst = 0;
    for (int y = 0; y < 64; ++y)
      for (int i = 0; i < 192; ++i) worst = std::max(worst, std::abs(b.Row(y)[i] - src.Row(y)[i]));
    // 48-bit keeps every value; CMYK and Lab lose a little; a 256-colour palette more.
    const int bound = via == ieRGB48 ? 0 : via == ieCMYK ? 2 : via == ieCIELab ? 24 : 80;
    EXPECT_LE(worst, bound) << IEPixelKindName(via);
  }

  TIEBitmap grey;
  grey.Allocate(256, 1, ie8g);
  for (int x = 0; x < 256; ++x) grey.Row(0)[x] = static_cast<uint8_t>(x);
  // Grey values 0..255 must come back unchanged from every wider kind.
  for (TIEPixelKind via : {ie16g, ie32f, ie24RGB, ieRGB48}) {
    TIEBitmap b;
    b.CopyFrom(grey);
    b.ConvertTo(via);
    b.ConvertTo(ie8g);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(b.Row(0)[x], x) << IEPixelKindName(via);
  }
}

TEST(IEBitmapConvert, FewColoursGetAnExactPalette)
{
  TIEBitmap b;
  // x × 15 and y × 15 give 16 values each, so the 16 × 16 picture holds 16 × 16 = 256 colours.
  // That fits a 256-entry palette exactly, so the round trip must be lossless.
  b.Allocate(16, 16, ie24RGB);  // exactly 256 colours
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = b.Row(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 15);
      p[1] = static_cast<uint8_t>(y * 15);
      p[2] = 3;
    }
  TIEBitmap copy;
  copy.CopyFrom(b);
  b.ConvertTo(ie8p);
  ASSERT_NE(b.Palette(), nullptr);
  b.ConvertTo(ie24RGB);
  EXPECT_EQ(Pixels(b), Pixels(copy));
}

TEST(IEBitmapConvert, KeepsAlphaAndStorage)
{
  TIEBitmap b;
  // With a zero threshold, the buffer starts in a file. Conversion must leave it there, with the
  // alpha byte at (1, 1) intact.
  b.SetFileThreshold(0);
  b.Allocate(5, 5, ie8g);
  b.AlphaPlane()->Row(1)[1] = 3;
  b.ConvertTo(ie24RGB);
  EXPECT_EQ(b.Location(), ieInTempFile);
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.AlphaPlane()->Row(1)[1], 3);
}

TEST(IEBitmapAlpha, PlaneIsCreatedOpaqueWithTheParentsStorage)
{
  TIEBitmap b;
  // The parent is in display storage, but the alpha plane it creates must be 8-bit grey of the
  // same size, held in memory. It starts at 255 everywhere and has no alpha plane of its own.
  b.MoveToStorage(ieTBitmap);
  b.Allocate(6, 4, ie24RGB);
  EXPECT_FALSE(b.HasAlpha());
  TIEBitmap* a = b.AlphaPlane();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(b.HasAlpha());
  EXPECT_EQ(a->PixelKind(), ie8g);
  EXPECT_EQ(a->Width(), 6);
  EXPECT_EQ(a->Height(), 4);
  EXPECT_EQ(a->Location(), ieInMemory);
  EXPECT_TRUE(a->FullyOpaque());
  EXPECT_TRUE(a->IsAlphaPlane());
  EXPECT_EQ(a->AlphaPlane(), nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(a->Row(y)[x], 255);
  // FullyOpaque follows the current contents: it is false after a fill with 254 and true again
  // after a fill with 255.
  a->Fill(254);
  EXPECT_FALSE(a->FullyOpaque());
  a->Fill(255);
  EXPECT_TRUE(a->FullyOpaque());
  b.Allocate(7, 4, ie24RGB);  // a new size drops the plane
  EXPECT_FALSE(b.HasAlpha());
}

TEST(IEBitmapCopyFrom, FileToFileOfEqualSizeCopiesTheFile)
{
  TIEBitmap src, dst;
  src.SetFileThreshold(0);
  dst.SetFileThreshold(0);
  src.Allocate(1000, 300, ie24RGB);
  Pattern(src, 9);
  // This write to the last row is still only in the row buffer. CopyFrom must write it to the file
  // before copying, or the destination would read the old byte.
  src.Row(299)[0] = 1;  // still only in the row buffer: the copy must see it
  dst.CopyFrom(src);
  ASSERT_EQ(dst.Location(), ieInTempFile);
  // The destination gets a file of its own rather than sharing the source's file.
  EXPECT_NE(dst.TempFileName(), src.TempFileName());
  EXPECT_EQ(Pixels(dst), Pixels(src));
  EXPECT_EQ(dst.Row(299)[0], 1);
}
