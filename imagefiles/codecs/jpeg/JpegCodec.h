// JPEG (JFIF and EXIF) through libjpeg-turbo, with the EXIF orientation and thumbnail via libexif.
#pragma once

#include <cstdint>
#include <vector>

#include "Codec.h"

// Reads grey (ie8g), YCbCr and RGB (ie24RGB) and CMYK/YCCK (ieCMYK, Adobe-inverted files
// turned back) pictures and returns the EXIF orientation; writes quality 80, grey pictures as
// grey and CMYK as Adobe CMYK, every other kind as colour.
const TIECodec& JpegCodec();

// The least bytes a JPEG of width × height pixels must hold, Huffman- or arithmetic-coded: the
// floor every JPEG reading path checks before it allocates or decodes.
int64_t IEJpegLeastBytes(int64_t width, int64_t height, bool arithmetic);

// The EXIF block a JPEG written from a photo carries: block (as read, from "Exif\0\0" on) marked
// upright, its stated size set to width × height, without its thumbnail. Empty when the block
// does not load or does not fit one marker.
std::vector<uint8_t> IEJpegSavedExif(const std::vector<uint8_t>& block, int width, int height);
// The orientation tag (1..8) of an EXIF block as read from a JPEG; 1 when it has none.
int IEJpegExifOrientation(const std::vector<uint8_t>& block);
