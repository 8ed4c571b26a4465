// JPEG (JFIF and EXIF) through libjpeg-turbo, with the EXIF orientation and thumbnail via libexif.
#pragma once

#include "Codec.h"

// Reads grey (ie8g), YCbCr and RGB (ie24RGB) and CMYK/YCCK (ieCMYK, Adobe-inverted files
// turned back) pictures and returns the EXIF orientation; writes quality 80, grey pictures as
// grey and CMYK as Adobe CMYK, every other kind as colour.
const TIECodec& JpegCodec();
