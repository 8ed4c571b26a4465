// Pictures for the benchmarks.
#pragma once

#include <string>

#include "IEBitmap.h"

// Photo-like content: smooth skin and sky tones with fine noise, a few red spots.
void FillPhotoLike(TIEBitmap& b);
// Every pixel clearly red, with varying values.
void FillAllRed(TIEBitmap& b);
// A path for a benchmark's file in the temporary folder, unique to this process.
std::string BenchTempPath(const std::string& name);
