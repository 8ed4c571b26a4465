// ZSoft PaintBrush pictures (PCX) and their multi-page container (DCX).
#pragma once

#include "Codec.h"

// PCX: 1-bit, 2- and 4-bit (packed or in bit planes), 8-bit palette or grey, 24-bit and 32-bit
// in planes, RLE or uncompressed. Writes RLE: 1-bit, 8-bit palette or grey, else 24-bit.
const TIECodec& PcxCodec();
// DCX: reads the first page, writes a one-page file.
const TIECodec& DcxCodec();
