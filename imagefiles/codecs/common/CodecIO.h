// Byte-level helpers of the codecs that parse files in memory: whole-file reads, bounds-checked
// parsing, writing with big-endian values and a byte count, and picture conversions for writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Codec.h"
#include "CodecSupport.h"

// The whole content of the file; throws EImageFileError naming the file and the system's reason
// when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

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
  [[noreturn]] void Fail(const std::string& cause) const { IEThrowFileError(m_path, cause); }

 private:
  std::string m_path;
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  const char* m_what;
};

// TIEFileWriter that also writes big-endian values and text and counts the bytes written.
// Every failure throws EImageFileError naming the file.
class TFileWriter {
 public:
  // Creates or truncates path.
  explicit TFileWriter(const std::string& path) : m_path(path), m_out(path) {}

  void Write(const void* data, size_t n)
  {
    m_out.Write(data, n);
    m_pos += n;
  }
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  void Text(const std::string& s) { Write(s.data(), s.size()); }
  void U8(uint8_t v) { Write(&v, 1); }
  void U16LE(uint16_t v);
  void U32LE(uint32_t v);
  void U16BE(uint16_t v);
  void U32BE(uint32_t v);
  // Bytes written so far.
  uint64_t Pos() const { return m_pos; }
  // Writes what is buffered and closes the file.
  void Close() { m_out.Close(); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  TIEFileWriter m_out;
  uint64_t m_pos = 0;
};

// A codec made of two functions: a decoder of the whole file's bytes and an encoder that writes
// a new file (none: the format has no writer). Read returns orientation 1.
class TFunctionCodec : public TIECodec {
 public:
  using Decoder = void (*)(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image);
  using Encoder = void (*)(const std::string& path, TIEBitmap& image);
  // Looks at the first bytes (up to 64) before the whole file is read; returns nullptr when they
  // can start a file of the format, else the error's cause.
  using Sniffer = const char* (*)(const uint8_t* head, size_t size);
  // strength: what a match of the sniffer is worth to Sniff (Strong only for a real signature).
  TFunctionCodec(Decoder decoder, Encoder encoder, Sniffer sniffer = nullptr,
                 TIESignature strength = TIESignature::Weak)
      : m_decoder(decoder), m_encoder(encoder), m_sniffer(sniffer), m_strength(strength)
  {
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const override;
  void Write(const std::string& path, TIEBitmap& image) const override;
  TIESignature Sniff(const uint8_t* head, size_t size) const override
  {
    if (!m_sniffer) return TIESignature::Weak;
    return m_sniffer(head, size) ? TIESignature::None : m_strength;
  }

 private:
  Decoder m_decoder;
  Encoder m_encoder;
  Sniffer m_sniffer;
  TIESignature m_strength;
};

// The picture in the given kind: image itself when it already is of that kind, else a copy
// converted into keep (with the alpha plane).
TIEBitmap& PictureAs(TIEBitmap& image, TIEPixelKind kind, TIEBitmap& keep);

// Whether an 8-bit alpha plane holds any value other than 255.
bool AlphaHasTransparency(TIEBitmap& image);
