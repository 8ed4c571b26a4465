// Windows metafiles (WMF, with or without the placeable header) and enhanced metafiles (EMF),
// rasterised on reading by the GDI playback engine.
#pragma once

#include "Codec.h"

// Play the records onto a transparent raster sized from the header's frame (96 pixels an inch,
// at most 4096 pixels a side) and return it as ie24RGB with alpha. Every record length and count
// is checked against the data: a record that overruns its file or its own length, or a file
// without its end record, is an error; unknown records are skipped. No writers.
const TIECodec& WmfCodec();
const TIECodec& EmfCodec();
