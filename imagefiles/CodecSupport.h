// Helpers every codec shares: error messages that name the file, the picture-size guard that
// runs before a reader allocates, and bounds-checked buffered file reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Codec.h"

// Largest picture any reader accepts, in pixels (one gigapixel).
constexpr int64_t kIEMaxPixels = 1000000000;

// The name as a message shows it: control characters (a terminal escape, a line break) become
// "\xHH" so that a hostile file name cannot act on the user's terminal or split a message.
std::string IEPrintableName(const std::string& name);

// Builds the message "<path>: <cause>" that every image-file error carries, the path printable.
std::string IEFileErrorText(const std::string& path, const std::string& cause);
// Throws EImageFileError with IEFileErrorText(path, cause).
[[noreturn]] void IEThrowFileError(const std::string& path, const std::string& cause);
// Throws EImageFileError naming path and the system's text for the errno value err.
[[noreturn]] void IEThrowErrno(const std::string& path, int err);

// The size guard a reader calls once it knows the stated size and before it allocates: throws
// EImageFileError when width or height is not positive, when the picture has more than
// kIEMaxPixels pixels (counting each row as a multiple of four pixels, as rows are padded), or when the file (fileSize
// bytes) is smaller than bytesNeeded, the least that a file of this format and size must hold. bytesNeeded 0 skips the
// last test.
void IECheckPictureSize(const std::string& path, int64_t width, int64_t height, int64_t bytesNeeded, int64_t fileSize);

// Opens path read-only and checks that it is a regular file. Returns the descriptor; throws
// EImageFileError naming the file and the cause (missing, no permission, a folder ...).
int IEOpenForReading(const std::string& path);

// For libraries that read and write through stdio: opens path for reading as IEOpenForReading
// does, or for writing (created or truncated); throws EImageFileError naming the file.
FILE* IEOpenStdio(const std::string& path, bool write);
// Size of an open file in bytes, -1 when unknown.
int64_t IEStdioSize(FILE* file);
// Flushes and closes a file that was written; throws EImageFileError naming path when any write
// or the close failed. The file is closed in any case.
void IECloseWritten(FILE* file, const std::string& path);

// Buffered sequential reading with seeking; every read past the end of the file throws
// EImageFileError ("the file is truncated"), so a reader never reads past its data.
class TIEFileReader {
 public:
  // Opens path; throws EImageFileError as IEOpenForReading does.
  explicit TIEFileReader(const std::string& path);
  ~TIEFileReader();
  TIEFileReader(const TIEFileReader&) = delete;
  TIEFileReader& operator=(const TIEFileReader&) = delete;

  const std::string& Path() const { return m_path; }
  int64_t Size() const { return m_size; }
  int64_t Tell() const { return m_bufPos + m_index; }
  int64_t Remaining() const { return m_size - Tell(); }
  // Moves to an absolute offset; throws when it lies past the end of the file.
  void Seek(int64_t offset);
  void Skip(int64_t count) { Seek(Tell() + count); }
  // Reads exactly count bytes; throws when fewer remain.
  void Read(void* dst, size_t count);
  // Reads up to count bytes and returns how many it read (0 at the end).
  size_t ReadSome(void* dst, size_t count);
  uint8_t U8();
  uint16_t U16LE();
  uint16_t U16BE();
  uint32_t U32LE();
  uint32_t U32BE();
  // Throws EImageFileError naming the file with that cause.
  [[noreturn]] void Fail(const std::string& cause) const { IEThrowFileError(m_path, cause); }

 private:
  bool Fill();

  std::string m_path;
  int m_fd = -1;
  int64_t m_size = 0;
  std::unique_ptr<uint8_t[]> m_buf;
  int64_t m_bufPos = 0;  // file offset of m_buf[0]
  size_t m_bufLen = 0;
  size_t m_index = 0;
};

// Buffered writing to a file that exists or is created; every failure (a full disk, an I/O
// error) throws EImageFileError naming the file.
class TIEFileWriter {
 public:
  // Opens path for writing, truncating it; throws EImageFileError.
  explicit TIEFileWriter(const std::string& path);
  ~TIEFileWriter();
  TIEFileWriter(const TIEFileWriter&) = delete;
  TIEFileWriter& operator=(const TIEFileWriter&) = delete;

  void Write(const void* src, size_t count);
  void U8(uint8_t v) { Write(&v, 1); }
  void U16LE(uint16_t v);
  void U32LE(uint32_t v);
  // Writes what is buffered and goes on writing at offset; throws EImageFileError.
  void Seek(int64_t offset);
  // Writes what is buffered and closes the file; throws EImageFileError.
  void Close();

 private:
  void Flush();

  std::string m_path;
  int m_fd = -1;
  std::unique_ptr<uint8_t[]> m_buf;
  size_t m_len = 0;
};
