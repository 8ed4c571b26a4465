// Transparency read from a file is known as transparency: it reaches the pictures saved from
// it, and a buffer that is read again does not keep the previous picture's alpha.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "ImageFiles.h"
#include "ImageTestUtil.h"

namespace {

// 24 × 16 red with a transparent left half.
void HalfTransparent(TIEBitmap& b)
{
  b.Allocate(24, 16, ie24RGB);
  b.Fill(0);
  TIEBitmap* a = b.AlphaPlane();
  for (int y = 0; y < 16; ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < 24; ++x) p[3 * x + 2] = 200;
    std::memset(a->Row(y), 0, 12);
    std::memset(a->Row(y) + 12, 255, 12);
  }
  a->SetFullyOpaque(false);
}

}  // namespace

TEST(AlphaRoundTrip, ReadAlphaCountsAsTransparency)
{
  TIEBitmap src;
  HalfTransparent(src);
  for (const char* ext : {"png", "tga", "ico", "psd", "jp2", "tif", "gif"}) {
    const std::string file = imgtest::TempPath(std::string("half.") + ext);
    ASSERT_TRUE(SaveToFile(file, src)) << ext;
    TIEBitmap back;
    ASSERT_TRUE(LoadFromFile(file, back)) << ext;
    ASSERT_TRUE(back.HasAlpha()) << ext;
    EXPECT_FALSE(back.AlphaPlane()->FullyOpaque()) << ext;
    // Saved on as PNG, the transparency is still there.
    const std::string png = imgtest::TempPath(std::string("again-") + ext + ".png");
    ASSERT_TRUE(SaveToFile(png, back)) << ext;
    TIEBitmap again;
    ASSERT_TRUE(LoadFromFile(png, again)) << ext;
    ASSERT_TRUE(again.HasAlpha()) << ext;
    EXPECT_EQ(again.AlphaPlane()->Row(5)[2], 0) << ext;
    EXPECT_EQ(again.AlphaPlane()->Row(5)[20], 255) << ext;
  }
}

TEST(AlphaRoundTrip, ReadingAgainDropsThePreviousAlpha)
{
  TIEBitmap src;
  HalfTransparent(src);
  const std::string withAlpha = imgtest::TempPath("with.png"), without = imgtest::TempPath("without.png");
  ASSERT_TRUE(SaveToFile(withAlpha, src));
  src.RemoveAlpha();
  ASSERT_TRUE(SaveToFile(without, src));
  TIEBitmap b;
  ASSERT_TRUE(LoadFromFile(withAlpha, b));
  ASSERT_TRUE(b.HasAlpha());
  ASSERT_TRUE(LoadFromFile(without, b));  // same size and kind
  EXPECT_FALSE(b.HasAlpha());
}

TEST(SafeWriteTargets, PipesAndDevicesAreNotReplaced)
{
  TIEBitmap src;
  HalfTransparent(src);
  const std::string fifo = imgtest::TempPath("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(SaveToFile(fifo, src), EImageFileError);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
