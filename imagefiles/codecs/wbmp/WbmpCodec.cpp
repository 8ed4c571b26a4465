// WBMP reading and writing.
#include "WbmpCodec.h"

#include <cstring>
#include <vector>

#include "codecs/common/CodecIO.h"

namespace {

// A WBMP multi-byte integer: 7 bits a byte, most significant first, high bit = more follow.
uint32_t MultiByte(TByteReader& in)
{
  uint64_t v = 0;
  // At most five bytes, 35 bits, are read: five bytes that all carry the continuation bit fail.
  // For example, bytes 0x81 0x00 give 1 and then (1 << 7) | 0 = 128.
  for (int i = 0; i < 5; ++i) {
    const uint8_t b = in.U8();
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      // A value above 0x7FFFFFFF is rejected, so a width or height still fits the int that
      // Allocate takes.
      if (v > 0x7FFFFFFF) break;
      return static_cast<uint32_t>(v);
    }
  }
  in.Fail("WBMP number out of range");
}

void PutMultiByte(std::vector<uint8_t>& out, uint32_t v)
{
  uint8_t tmp[5];
  int n = 0;
  // Seven-bit groups are gathered least significant first; the do-while writes one byte for 0. For
  // example, 300 gives tmp {0x2C, 0x02} and is written as 0x82 0x2C.
  do {
    tmp[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

void Decode(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  TByteReader in(path, data.data(), data.size(), "WBMP");
  if (MultiByte(in) != 0) in.Fail("not a type 0 WBMP file");
  const uint8_t fix = in.U8();
  // When the fix header's high bit is set, extension headers follow; bits 5 and 6 give their kind.
  if (fix & 0x80) {
    const int kind = (fix >> 5) & 3;
    if (kind == 0) {
      while (in.U8() & 0x80) {
      }
    } else if (kind == 3) {
      // Each type 3 parameter header skips (bits 4 to 6) + (low nibble) bytes, repeating while its
      // high bit is set.
      for (uint8_t h = 0x80; h & 0x80;) {
        h = in.U8();
        in.Skip(((h >> 4) & 7) + (h & 15));
      }
    } else {
      in.Fail("unknown WBMP extension header");
    }
  } else if (fix != 0) {
    in.Fail("not a type 0 WBMP file");
  }
  const uint32_t width = MultiByte(in), height = MultiByte(in);
  const size_t rowBytes = (size_t(width) + 7) / 8;
  // The size is checked against the bytes left before anything is allocated.
  IECheckPictureSize(path, width, height, static_cast<int64_t>(uint64_t(rowBytes) * height),
                     static_cast<int64_t>(in.Remaining()));
  image.Allocate(static_cast<int>(width), static_cast<int>(height), ie1g);
  for (uint32_t y = 0; y < height; ++y) std::memcpy(image.Row(static_cast<int>(y)), in.Take(rowBytes), rowBytes);
}

void Encode(const std::string& path, TIEBitmap& source)
{
  TIEBitmap keep;
  TIEBitmap& image = PictureAs(source, ie1g, keep);
  // Type 0, then a fix header of 0.
  std::vector<uint8_t> header = {0, 0};
  PutMultiByte(header, static_cast<uint32_t>(image.Width()));
  PutMultiByte(header, static_cast<uint32_t>(image.Height()));
  TFileWriter out(path);
  out.Write(header);
  const size_t rowBytes = (size_t(image.Width()) + 7) / 8;
  const int spare = image.Width() % 8;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < image.Height(); ++y) {
    std::memcpy(row.data(), image.Row(y), rowBytes);
    // Clears the padding bits past the width: with spare 3, 0xFF00 >> 3 is 0x1FE0, and as a byte
    // that is 0xE0.
    if (spare) row.back() &= static_cast<uint8_t>(0xFF00 >> spare);
    out.Write(row);
  }
  out.Close();
}

const char* Sniff(const uint8_t* h, size_t n)
{
  return n >= 1 && h[0] == 0 ? nullptr : "not a type 0 WBMP file";
}

}  // namespace

const TIECodec& WbmpCodec()
{
  static const TFunctionCodec codec(Decode, Encode, Sniff);
  return codec;
}
