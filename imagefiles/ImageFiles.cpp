// The reader/writer front.
#include "ImageFiles.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <new>

#include "CodecSupport.h"
#include "Orientation.h"
#include "SafeWrite.h"
#include "codecs/common/CodecIO.h"

namespace {

std::string Lower(std::string s)
{
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ListHolds(const std::string& extensions, const std::string& ext)
{
  const std::string list = Lower(extensions);
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(';', start);
    if (list.compare(start, end == std::string::npos ? std::string::npos : end - start, ext) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The extension without its dot, lower-cased; empty when the name has none.
std::string LookupKey(const std::string& fileName)
{
  const std::string ext = IEExtractFileExt(fileName);
  return ext.size() > 1 ? Lower(ext.substr(1)) : std::string();
}

// The record whose reader serves the file's extension; nullptr when none does.
const TIEFormatRecord* ReaderRecordOf(const std::string& fileName)
{
  const std::string key = LookupKey(fileName);
  const TIEFormatRecord* rec = nullptr;
  if (!key.empty() && ListHolds(VideoFormat().Extensions, key))
    rec = &VideoFormat();
  else
    rec = IEFormatOfFile(fileName);
  return rec && rec->CanRead && IEInstalledCodec(*rec) ? rec : nullptr;
}

const TIECodec* ReaderOf(const std::string& fileName)
{
  const TIEFormatRecord* rec = ReaderRecordOf(fileName);
  return rec ? rec->Codec : nullptr;
}

// The record whose reader reads a file that the extension's record byName serves and that
// begins with head: byName when the content fits it strongly or fits no other format strongly,
// else the first readable record of the table whose signature the content carries.
const TIEFormatRecord* ContentRecord(const TIEFormatRecord* byName, const uint8_t* head, size_t size)
{
  if (byName == &VideoFormat() || byName->Codec->Sniff(head, size) == TIESignature::Strong) return byName;
  for (const TIEFormatRecord& rec : FormatTable())
    if (&rec != byName && rec.CanRead && rec.Codec->Sniff(head, size) == TIESignature::Strong) return &rec;
  return byName;
}

// The first bytes of an open file (up to kIESniffBytes), by their count in n.
void ReadHead(int fd, uint8_t* head, size_t& n)
{
  n = 0;
  while (n < kIESniffBytes) {
    const ssize_t got = ::pread(fd, head + n, kIESniffBytes - n, static_cast<off_t>(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
}

const TIECodec* WriterOf(const std::string& fileName)
{
  const TIEFormatRecord* rec = IEFormatOfFile(fileName);
  return rec && rec->CanWrite && IEInstalledCodec(*rec) ? rec->Codec : nullptr;
}

// Whether an alpha plane holds a value other than 255, as the writers and the processing frame
// learn from its fully-opaque flag: readers fill the plane, the flag follows its content.
void SetOpaqueFlagFromContent(TIEBitmap& image)
{
  if (!image.HasAlpha()) return;
  image.AlphaPlane()->SetFullyOpaque(!AlphaHasTransparency(image));
}

// Reads with the codec; a size the codec did not report is the decoded one (codecs that reduce
// or return an embedded thumbnail report the stored size themselves).
int ReadWithSize(const TIECodec& codec, const std::string& fileName, TIEBitmap& image, const TIEReadOptions& options)
{
  if (options.FullSize) *options.FullSize = {};
  const int orientation = codec.Read(fileName, image, options);
  if (options.FullSize && options.FullSize->Width <= 0) *options.FullSize = {image.Width(), image.Height()};
  return orientation;
}

void Decode(const TIECodec& codec, const std::string& fileName, TIEBitmap& image, const TIEReadOptions& options)
{
  if (image.Location() != ieTBitmap) {
    // The previous picture's alpha plane must not outlive it (Allocate keeps it for an equal size).
    image.RemoveAlpha();
    const int orientation = ReadWithSize(codec, fileName, image, options);
    if (image.IsEmpty()) IEThrowFileError(fileName, "the file holds no picture");
    if (options.Metadata) options.Metadata->Orientation = options.AutoRotate ? orientation : 1;
    SetOpaqueFlagFromContent(image);
    if (options.AutoRotate) IEApplyOrientation(image, orientation);
    return;
  }
  // A view's display bitmap takes the picture once it is decoded, turned and in a kind it holds.
  TIEBitmap work;
  const int orientation = ReadWithSize(codec, fileName, work, options);
  if (work.IsEmpty()) IEThrowFileError(fileName, "the file holds no picture");
  if (options.Metadata) options.Metadata->Orientation = options.AutoRotate ? orientation : 1;
  SetOpaqueFlagFromContent(work);
  IEToDisplayKind(work);
  if (options.AutoRotate && IEOrientationSwapsSides(orientation)) {
    IEOrientInto(work, image, orientation);
  } else {
    if (options.AutoRotate) IEApplyOrientation(work, orientation);
    image.CopyFrom(work);
  }
}

}  // namespace

void IEToDisplayKind(TIEBitmap& image)
{
  // A display bitmap holds 1-bit, palette, 8-bit grey and 24-bit pixels only.
  switch (image.PixelKind()) {
    case ie16g:
    case ie32f:
      image.ConvertTo(ie8g);
      break;
    case ieCMYK:
    case ieRGB48:
    case ieCIELab:
      image.ConvertTo(ie24RGB);
      break;
    default:
      break;
  }
}

std::string IEExtractFileExt(const std::string& fileName)
{
  const size_t sep = fileName.find_last_of("/\\:");
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
  return fileName.substr(dot);
}

const TIEFormatRecord* IEFormatOfFile(const std::string& fileName)
{
  const std::string key = LookupKey(fileName);
  if (key.empty()) return nullptr;
  for (const TIEFormatRecord& rec : FormatTable())
    if (ListHolds(rec.Extensions, key)) return &rec;
  return nullptr;
}

bool IsKnownFormat(const std::string& FileName)
{
  const TIEFormatRecord* rec = IEFormatOfFile(FileName);
  return rec && rec->CanRead;
}

bool IEHasReader(const std::string& FileName)
{
  return ReaderOf(FileName) != nullptr;
}

bool IEHasWriter(const std::string& FileName)
{
  return WriterOf(FileName) != nullptr;
}

const TIEFormatRecord* IEFormatOfContent(const std::string& FileName)
{
  const TIEFormatRecord* byName = ReaderRecordOf(FileName);
  if (!byName) return nullptr;
  int fd = -1;
  try {
    fd = IEOpenForReading(FileName);
  } catch (const EImageFileError&) {
    return byName;
  }
  uint8_t head[kIESniffBytes];
  size_t n = 0;
  ReadHead(fd, head, n);
  ::close(fd);
  return ContentRecord(byName, head, n);
}

bool LoadFromFile(const std::string& FileName, TIEBitmap& image, const TIEReadOptions& Options)
{
  if (Options.Metadata) *Options.Metadata = {};
  const TIEFormatRecord* byName = ReaderRecordOf(FileName);
  if (!byName) return false;
  try {
    // A missing or unreadable file is named as such before any codec sees it; its first bytes
    // pick the reader when they are a format other than the extension says.
    const int fd = IEOpenForReading(FileName);
    uint8_t head[kIESniffBytes];
    size_t n = 0;
    ReadHead(fd, head, n);
    ::close(fd);
    Decode(*ContentRecord(byName, head, n)->Codec, FileName, image, Options);
  } catch (...) {
    image.Allocate(0, 0, ieNone);
    if (Options.Metadata) *Options.Metadata = {};
    try {
      throw;
    } catch (const EImageFileError&) {
      throw;
    } catch (const std::bad_alloc&) {
      IEThrowFileError(FileName, "not enough memory for the picture");
    } catch (const std::exception& e) {
      IEThrowFileError(FileName, e.what());
    }
  }
  return true;
}

bool SaveToFile(const std::string& FileName, TIEBitmap& image)
{
  return SaveToFile(FileName, image, TIEMetadata{});
}

bool SaveToFile(const std::string& FileName, TIEBitmap& image, const TIEMetadata& Metadata)
{
  const TIECodec* codec = WriterOf(FileName);
  if (!codec) return false;
  if (image.IsEmpty()) IEThrowFileError(FileName, "there is no picture to write");
  IEWriteFileSafely(FileName,
                    [&](const std::string& tempPath) { codec->WriteWithMetadata(tempPath, image, Metadata); });
  return true;
}

bool SaveToFile(const std::string& FileName, TIEBitmap& image, const TIEMetadata& Metadata, const TIEChanges& Changes)
{
  const TIECodec* codec = WriterOf(FileName);
  if (!codec) return false;
  if (image.IsEmpty()) IEThrowFileError(FileName, "there is no picture to write");
  IEWriteFileSafely(FileName,
                    [&](const std::string& tempPath) { codec->WriteEdited(tempPath, image, Metadata, Changes); });
  return true;
}
