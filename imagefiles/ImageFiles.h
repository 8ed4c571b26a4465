// The reader/writer front: finds a file's format by its extension, reads it by its content when
// that is plainly another format, and runs the format's codec, turning pictures upright and
// writing files safely.
#pragma once

#include <string>

#include "Codec.h"
#include "FormatTable.h"
#include "IEBitmap.h"

// The extension of a file name: the text from the last "." that follows the last separator
// ("/", "\" or a drive colon) to the end, dot included; empty when there is no such dot.
std::string IEExtractFileExt(const std::string& fileName);

// The first table record whose extension list holds the extension of fileName, compared without
// regard to case; nullptr when none does or the name has no extension. Never opens the file.
const TIEFormatRecord* IEFormatOfFile(const std::string& fileName);

// The known-format test: true when the extension of FileName belongs to a readable format of the
// table. Never opens the file.
bool IsKnownFormat(const std::string& FileName);

// Whether LoadFromFile has a reader for FileName (the table's readers and the video reader).
bool IEHasReader(const std::string& FileName);
// Whether SaveToFile has a writer for FileName.
bool IEHasWriter(const std::string& FileName);

// Converts a picture to the nearest kind a display bitmap holds (ie16g and ie32f to ie8g, CMYK,
// 48-bit and Lab colour to ie24RGB), as LoadFromFile does for a buffer in display storage.
void IEToDisplayKind(TIEBitmap& image);

// The record whose reader LoadFromFile uses for FileName: the extension's, unless the file's
// first bytes carry the signature of another readable format of the table (a PNG named .jpg, a
// JP2 file named .jpc), whose record it then is. nullptr when no reader serves the extension;
// the extension's record when the file cannot be opened.
const TIEFormatRecord* IEFormatOfContent(const std::string& FileName);

// Reads FileName with the reader IEFormatOfContent picks (none without a reader for the
// extension) into image, keeping the pixel kind (a buffer
// in display storage gets the nearest kind it can hold) and, with Options.AutoRotate, turning
// JPEG and TIFF pictures upright. Returns false, leaving image as it was, when no reader serves
// the extension. Throws EImageFileError naming the file and the cause when the file is missing,
// cannot be opened, or cannot be decoded; image is then empty.
bool LoadFromFile(const std::string& FileName, TIEBitmap& image, const TIEReadOptions& Options = {});

// Writes image to FileName with the writer of its extension, through a temporary file that
// replaces FileName only once the writer succeeded (keeping the old file's permission bits).
// Returns false, creating no file, when no writer serves the extension. Throws EImageFileError
// naming the file and the cause when the picture is empty or the file cannot be written; an
// existing FileName is then unchanged.
bool SaveToFile(const std::string& FileName, TIEBitmap& image);
// The same, carrying the metadata of the photo it was read from where the format can hold it
// (JPEG: the EXIF block, marked upright and without its stale thumbnail).
bool SaveToFile(const std::string& FileName, TIEBitmap& image, const TIEMetadata& Metadata);
// The same for a photo that changed since it was read only as Changes says: a JPEG read from a
// JPEG keeps every block that no change reaches, coefficient for coefficient, when all changes
// are rectangles; otherwise it is coded again like the source (its sampling, quality, density).
bool SaveToFile(const std::string& FileName, TIEBitmap& image, const TIEMetadata& Metadata, const TIEChanges& Changes);
