// Converting a picture file into another format band by band of rows, without ever holding the
// whole picture, for the formats whose readers and writers work in rows.
#pragma once

#include <functional>
#include <string>

#include "IEBitmap.h"

// Converts In into Out (formats by extension) with the same result as LoadFromFile followed by
// SaveToFile with the metadata read (turned upright, the EXIF block carried into a JPEG), holding
// only a band of rows. Streams baseline JPEG (grey and colour), binary PGM/PPM with maxval 255,
// 8-bit grey and colour PNG without transparency or interlacing, TIFF pages read as 8-bit grey
// or colour without alpha (strips, tiles, planes) and uncompressed 24-bit and grey 8-bit BMP into
// JPEG, Netpbm, PNG, TIFF and BMP, with a left-right mirror turned on the way. Returns false,
// having written nothing, when the pair or the file needs the whole picture (other formats, kinds
// or turns, progressive JPEG); the caller then converts the whole picture. Throws
// EImageFileError naming the file and the cause; Out is then unchanged.
bool IEStreamConvert(const std::string& In, const std::string& Out);

// Rows First .. First + Count - 1 of a picture (Count 0: none).
struct TIEStreamBand {
  int First = 0, Count = 0;
};

// IEStreamConvert for a colour picture of which one band of rows changes: plan gets the upright
// picture's size and names the band, work changes it, handed as one ie24RGB picture, and every
// other row goes through as it is. Returns false, having written nothing and called work never,
// where IEStreamConvert does, for grey pictures, and for a JPEG written as JPEG (saved from its
// coefficients by the whole-picture path). Exceptions of plan and work pass through, Out then
// unchanged.
bool IEStreamConvertWithBand(const std::string& In, const std::string& Out,
                             const std::function<TIEStreamBand(int width, int height)>& plan,
                             const std::function<void(TIEBitmap& band)>& work);
