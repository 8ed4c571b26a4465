// Byte-level helpers shared by the codecs: whole-file reads, bounds-checked parsing, buffered
// writing, and the size checks a reader makes before it allocates a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Codec.h"

// Raises EImageFileError with the text "<path>: <cause>".
[[noreturn]] void ThrowFileError(const std::string& path, const std::string& cause);

// The whole content of the file; throws EImageFileError naming the file and the system's reason
// when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Refuses, before anything is allocated, a picture of more than one gigapixel, with a zero or
// negative side, or one whose pixel data needs more bytes than the file holds (neededBytes is
// the least number of bytes that can encode it). Throws EImageFileError.
void CheckPictureSize(const std::string& path, int64_t width, int64_t height, uint64_t neededBytes,
                      uint64_t availableBytes);

// Sequential reads over a byte range. Every read past the end throws EImageFileError
// ("truncated ..."), so parsers never touch memory beyond the data.
class TByteReader {
 public:
  TByteReader(const std::string& path, const uint8_t* data, size_t size, const char* what)
      : m_path(path), m_data(data), m_size(size), m_what(what)
  {
  }

  size_t Pos() const { return m_pos; }
  size_t Size() const { return m_size; }
  size_t Remaining() const { return m_size - m_pos; }
  const uint8_t* Data() const { return m_data; }
  const std::string& Path() const { return m_path; }

  // Moves to an absolute offset; throws when it lies beyond the end.
  void Seek(uint64_t pos);
  void Skip(uint64_t n) { Take(n); }
  // The next n bytes (valid while the data lives); throws when fewer remain.
  const uint8_t* Take(uint64_t n);

  uint8_t U8() { return *Take(1); }
  uint16_t U16LE();
  uint32_t U32LE();
  uint16_t U16BE();
  uint32_t U32BE();
  uint64_t U64BE();
  int16_t S16LE() { return static_cast<int16_t>(U16LE()); }
  int32_t S32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t S32BE() { return static_cast<int32_t>(U32BE()); }

  // Throws EImageFileError "<path>: <cause>".
  [[noreturn]] void Fail(const std::string& cause) const { ThrowFileError(m_path, cause); }

 private:
  std::string m_path;
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  const char* m_what;
};

// Buffered output to a new file. Close reports the errors that buffered writes hide (a full
// disk); an unclosed writer closes quietly, leaving the caller's error to speak.
class TFileWriter {
 public:
  // Creates or truncates path; throws EImageFileError when it cannot.
  explicit TFileWriter(const std::string& path);
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  void Write(const void* data, size_t n);
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  void Text(const std::string& s) { Write(s.data(), s.size()); }
  void U8(uint8_t v) { Write(&v, 1); }
  void U16LE(uint16_t v);
  void U32LE(uint32_t v);
  void U16BE(uint16_t v);
  void U32BE(uint32_t v);
  // Bytes written so far.
  uint64_t Pos() const { return m_pos; }
  // Overwrites already written bytes at offset (for lengths known only afterwards).
  void Patch(uint64_t offset, const void* data, size_t n);
  // Flushes and closes; throws EImageFileError naming the file and the cause.
  void Close();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::FILE* m_file = nullptr;
  uint64_t m_pos = 0;
};

// The picture in the given kind: image itself when it already is of that kind, else a copy
// converted into keep (with the alpha plane).
TIEBitmap& PictureAs(TIEBitmap& image, TIEPixelKind kind, TIEBitmap& keep);

// Whether an 8-bit alpha plane holds any value other than 255.
bool AlphaHasTransparency(TIEBitmap& image);
