// The colour-lens presets.
#include "ColorLens.h"

const std::vector<TEffectRec>& LensPresets()
{
  // The first entry has hue and saturation 0, so it applies no lens.
  static const std::vector<TEffectRec> presets = {
      {"<None>", 0, 0}, {"Gray", 129, 7}, {"Blue", 244, 15}, {"Green", 124, 25}, {"Brown", 40, 50},
  };
  return presets;
}
