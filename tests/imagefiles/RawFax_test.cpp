// Raw Group 3 fax pages under the fax extensions: 1-D and 2-D coding, either bit order, with
// and without the closing end-of-page codes; TIFF files under those names still read as TIFF.
#include <gtest/gtest.h>

#include <fstream>

#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "TestUtil.h"

namespace {

std::vector<uint8_t> Page(const std::string& name)
{
  TIEBitmap b;
  EXPECT_TRUE(LoadFromFile(testutil::TestData("fax/" + name), b)) << name;
  EXPECT_EQ(b.PixelKind(), ie1g) << name;
  return imgtest::Rgba8(b);
}

}  // namespace

TEST(RawFax, PagesDecodeToTheDrawnPicture)
{
  const std::vector<uint8_t> expected = Page("page.png");
  ASSERT_FALSE(expected.empty());
  for (const char* name : {"page-1d.g3f", "page-1d-lsb.g3n", "page-2d-lsb.fax"})
    EXPECT_EQ(Page(name), expected) << name;
}

TEST(RawFax, NoiseIsAnErrorAndTiffContentStillReads)
{
  const std::string noise = imgtest::TempPath("noise.fax");
  {
    std::ofstream out(noise, std::ios::binary);
    for (int i = 0; i < 4000; ++i) out.put(static_cast<char>((i * 7919) ^ (i >> 3)));
  }
  TIEBitmap b;
  EXPECT_THROW(LoadFromFile(noise, b), EImageFileError);

  TIEBitmap page;
  ASSERT_TRUE(LoadFromFile(testutil::TestData("fax/page.png"), page));
  const std::string tiff = imgtest::TempPath("page.fax");
  ASSERT_TRUE(SaveToFile(tiff, page));  // written as TIFF (G4)
  TIEBitmap back;
  ASSERT_TRUE(LoadFromFile(tiff, back));
  EXPECT_EQ(imgtest::Rgba8(back), imgtest::Rgba8(page));
}
