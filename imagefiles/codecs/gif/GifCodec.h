// GIF through giflib: the first frame on its logical screen, transparency into the alpha plane.
#pragma once

#include "Codec.h"

// Reads the first frame as ie8p (its transparent colour, and the screen outside the frame when
// the frame is transparent, into the alpha plane). Writes palette pictures directly, 1-bit and
// grey pictures with their own palettes, every other kind quantised to 256 colours by median cut;
// an alpha plane makes pixels under half opacity transparent.
const TIECodec& GifCodec();
