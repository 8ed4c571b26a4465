// The first video frame of an AVI file, through FFmpeg's libraries.
#pragma once

#include "Codec.h"

// Reads the first frame of the file's main video stream as ie24RGB, with whatever video codec
// FFmpeg knows; the content must be AVI (no other container is probed). No writer.
const TIECodec& AviCodec();
