// The region-size holder's steps.
#include "MagnifyCtl.h"

#include <gtest/gtest.h>

TEST(MagnifyControl, Steps)
{
  struct Case {
    int from;
    bool increase, large;
    int to;
  } cases[] = {{25, true, true, 30}, {25, true, false, 26}, {25, false, true, 20}, {5, false, true, 0},
               {4, false, true, 4},  {1, false, false, 0},  {0, false, false, 0}, {1000, true, true, 1005}};
  // Large steps are 5 and small 1; a step below 0 leaves 4 unchanged, while 5 reaches 0 and 1000
  // still grows to 1005.
  for (const auto& c : cases) {
    TMagnifyControl m;
    m.Magnify = c.from;
    m.Step(c.increase, c.large);
    EXPECT_EQ(m.Magnify, c.to) << c.from << (c.increase ? " +" : " -") << (c.large ? 5 : 1);
  }
  EXPECT_EQ(TMagnifyControl().Magnify, 25);
}
