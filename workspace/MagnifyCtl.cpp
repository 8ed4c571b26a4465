// The region-size holder.
#include "MagnifyCtl.h"

void TMagnifyControl::Step(bool Increase, bool Large)
{
  // Example: Magnify 3 with Large stays 3, since 5 exceeds it.
  const int s = Large ? 5 : 1;
  if (Increase)
    Magnify += s;
  else if (s <= Magnify)
    Magnify -= s;
}
