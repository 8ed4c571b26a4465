// Byte-level helpers shared by the codecs.
#include "CodecIO.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 30;

}  // namespace

void ThrowFileError(const std::string& path, const std::string& cause)
{
  throw EImageFileError(path + ": " + cause);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) ThrowFileError(path, std::strerror(errno));
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) ThrowFileError(path, std::strerror(err));
  return data;
}

void CheckPictureSize(const std::string& path, int64_t width, int64_t height, uint64_t neededBytes,
                      uint64_t availableBytes)
{
  if (width <= 0 || height <= 0) ThrowFileError(path, "the picture has no pixels");
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
    ThrowFileError(path, "the picture is larger than one gigapixel (" + std::to_string(width) + " x " +
                             std::to_string(height) + ")");
  if (neededBytes > availableBytes) ThrowFileError(path, "the file is too short for the picture it describes");
}

void TByteReader::Seek(uint64_t pos)
{
  if (pos > m_size) Fail(std::string("truncated ") + m_what + " data");
  m_pos = static_cast<size_t>(pos);
}

const uint8_t* TByteReader::Take(uint64_t n)
{
  if (n > m_size - m_pos) Fail(std::string("truncated ") + m_what + " data");
  const uint8_t* p = m_data + m_pos;
  m_pos += static_cast<size_t>(n);
  return p;
}

uint16_t TByteReader::U16LE()
{
  const uint8_t* p = Take(2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TByteReader::U32LE()
{
  const uint8_t* p = Take(4);
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t TByteReader::U16BE()
{
  const uint8_t* p = Take(2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TByteReader::U32BE()
{
  const uint8_t* p = Take(4);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t TByteReader::U64BE()
{
  const uint64_t hi = U32BE();
  return (hi << 32) | U32BE();
}

TFileWriter::TFileWriter(const std::string& path) : m_path(path)
{
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) ThrowFileError(path, std::strerror(errno));
  std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
}

TFileWriter::~TFileWriter()
{
  if (m_file) std::fclose(m_file);
}

void TFileWriter::Write(const void* data, size_t n)
{
  if (n == 0) return;
  if (!m_file) ThrowFileError(m_path, "the file is already closed");
  if (std::fwrite(data, 1, n, m_file) != n) ThrowFileError(m_path, std::strerror(errno));
  m_pos += n;
}

void TFileWriter::U16LE(uint16_t v)
{
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  Write(b, 2);
}

void TFileWriter::U32LE(uint32_t v)
{
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Write(b, 4);
}

void TFileWriter::U16BE(uint16_t v)
{
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  Write(b, 2);
}

void TFileWriter::U32BE(uint32_t v)
{
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  Write(b, 4);
}

void TFileWriter::Patch(uint64_t offset, const void* data, size_t n)
{
  if (!m_file || offset + n > m_pos) ThrowFileError(m_path, "internal error: patch outside the written data");
  if (std::fflush(m_file) != 0 || std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fwrite(data, 1, n, m_file) != n || std::fseek(m_file, 0, SEEK_END) != 0)
    ThrowFileError(m_path, std::strerror(errno));
}

void TFileWriter::Close()
{
  if (!m_file) return;
  const bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
  const int err = errno;
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!ok || !closed) ThrowFileError(m_path, std::strerror(ok ? errno : err));
}

TIEBitmap& PictureAs(TIEBitmap& image, TIEPixelKind kind, TIEBitmap& keep)
{
  if (image.PixelKind() == kind) return image;
  keep.CopyFrom(image);
  keep.ConvertTo(kind);
  return keep;
}

bool AlphaHasTransparency(TIEBitmap& image)
{
  if (!image.HasAlpha()) return false;
  TIEBitmap& a = *image.AlphaPlane();
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t* r = a.Row(y);
    for (int x = 0; x < a.Width(); ++x)
      if (r[x] != 255) return true;
  }
  return false;
}
