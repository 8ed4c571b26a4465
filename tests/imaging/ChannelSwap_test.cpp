// Red-blue exchange: every length around the vector steps, in place and into another buffer.
#include "ChannelSwap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ChannelSwapTest : public testing::TestWithParam<size_t> {};

TEST_P(ChannelSwapTest, ExchangesFirstAndThirdByteOfEveryPixel)
{
  const size_t pixels = GetParam();
  // A guard byte after the pixels must stay as it is.
  std::vector<uint8_t> src(3 * pixels + 1);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> expected = src;
  for (size_t p = 0; p < pixels; ++p) std::swap(expected[3 * p], expected[3 * p + 2]);

  std::vector<uint8_t> dst(src.size(), 0xEE);
  dst.back() = src.back();
  IESwapRedBlue(src.data(), dst.data(), pixels);
  EXPECT_EQ(dst, expected);

  std::vector<uint8_t> inPlace = src;
  IESwapRedBlue(inPlace.data(), inPlace.data(), pixels);
  EXPECT_EQ(inPlace, expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChannelSwapTest,
                         testing::Values(0, 1, 4, 5, 6, 10, 19, 20, 21, 22, 25, 26, 40, 41, 45, 6000, 6001));

}  // namespace
