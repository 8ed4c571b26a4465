// The colour-lens presets: a name with a hue and a saturation for Colorize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TEffectRec {
  std::string Name;
  int32_t Hue = 0;         // degrees, 0..359
  int32_t Saturation = 0;  // 0..99; a preset with hue or saturation 0 means no lens
};

// The fixed presets, in list order.
const std::vector<TEffectRec>& LensPresets();
