// Byte-level helpers shared by the codecs.
#include "CodecIO.h"

// The buffer is sized from the reader's size and filled by a single Read, so the vector always
// holds exactly the bytes the file had when it was opened.
std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
  TIEFileReader in(path);
  std::vector<uint8_t> data(static_cast<size_t>(in.Size()));
  in.Read(data.data(), data.size());
  return data;
}

void TByteReader::Seek(uint64_t pos)
{
  // A position equal to m_size is accepted: seeking to the very end is valid, and only the next
  // read there fails.
  if (pos > m_size) Fail(std::string("truncated ") + m_what + " data");
  m_pos = static_cast<size_t>(pos);
}

const uint8_t* TByteReader::Take(uint64_t n)
{
  // The test subtracts instead of adding m_pos + n, so a huge n cannot wrap around. Seek and Take
  // both keep m_pos at most m_size, so the subtraction itself never wraps.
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
  // The high word is read in its own statement so it comes first. Inside one expression, the order
  // of the two calls would be unspecified.
  const uint64_t hi = U32BE();
  return (hi << 32) | U32BE();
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

int TFunctionCodec::Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const
{
  // A file that cannot be of the format is refused before it is read into memory whole.
  if (m_sniffer) {
    TIEFileReader in(path);
    uint8_t head[64];
    // n is below 64 when the file is shorter, so the sniffer must judge by size as well as
    // content.
    const size_t n = in.ReadSome(head, sizeof head);
    if (const char* cause = m_sniffer(head, n)) in.Fail(cause);
  }
  // The whole file is read only after the sniffer, if there is one, has accepted its head.
  m_decoder(path, ReadWholeFile(path), image);
  return 1;
}

void TFunctionCodec::Write(const std::string& path, TIEBitmap& image) const
{
  if (!m_encoder) IEThrowFileError(path, "this format has no writer");
  m_encoder(path, image);
}

TIEBitmap& PictureAs(TIEBitmap& image, TIEPixelKind kind, TIEBitmap& keep)
{
  // When the kinds already match, keep is left untouched, so callers must use the returned
  // reference rather than keep.
  if (image.PixelKind() == kind) return image;
  keep.CopyFrom(image);
  keep.ConvertTo(kind);
  return keep;
}

bool AlphaHasTransparency(TIEBitmap& image)
{
  // A picture without an alpha plane counts as fully opaque.
  if (!image.HasAlpha()) return false;
  TIEBitmap& a = *image.AlphaPlane();
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t* r = a.Row(y);
    for (int x = 0; x < a.Width(); ++x)
      if (r[x] != 255) return true;
  }
  return false;
}
