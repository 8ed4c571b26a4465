// Picture helpers for the test programs that link the image core.
#pragma once

#include <cstdint>
#include <vector>

#include "IEBitmap.h"

namespace testutil {

// The meaningful bytes of every row, top row first (padding excluded).
inline std::vector<uint8_t> Pixels(TIEBitmap& b)
{
  std::vector<uint8_t> out;
  const int64_t n = (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Row(y);
    out.insert(out.end(), r, r + n);
  }
  return out;
}

}  // namespace testutil
