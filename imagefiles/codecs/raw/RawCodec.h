// Camera raw files (CRW, CR2, NEF, RAW, PEF, RAF, X3F, BAY, ORF, SRF, MRW, DCR, SR2), through LibRaw.
#pragma once

#include "Codec.h"

// Develops the raw picture with the camera's white balance into sRGB, already turned upright, as
// ie24RGB. With the thumbnail option it returns the embedded preview instead (a bitmap or a
// JPEG) with the camera's orientation for the front to apply, developing the raw picture only
// when the file has no readable preview. No writer.
const TIECodec& RawCodec();
