// Netpbm reader and writer.
#include "PnmCodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ChannelSwap.h"
#include "CodecSupport.h"
#include "IEConvert.h"

namespace {

bool IsSpace(int c)
{
  // Separators are checked against a fixed set of characters, so the result does not depend on the
  // locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments and returns the next character, -1 at the end of the file.
int NextNonSpace(TIEFileReader& r)
{
  // A '#' starts a comment that runs to the end of its line. The newline is consumed with it and
  // serves as the separator, so "255#x\n" still ends the number.
  for (;;) {
    if (r.Remaining() == 0) return -1;
    const int c = r.U8();
    if (c == '#') {
      // Stops after the newline, or at the end of the file when the comment line has no newline.
      while (r.Remaining() > 0 && r.U8() != '\n') {
      }
      continue;
    }
    if (!IsSpace(c)) return c;
  }
}

// A decimal number of the header or of a plain raster; the one white-space character that ends
// it is read too (a raw raster starts right after it).
uint32_t Number(TIEFileReader& r)
{
  // Leading white space and comments are skipped before the first digit. For example, " \n# c\n640
  // 480" returns 640 and leaves the reader on the '4'.
  int c = NextNonSpace(r);
  if (c < '0' || c > '9') r.Fail(c < 0 ? "the file is truncated" : "bad number in the Netpbm data");
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    // v is checked after each digit, so it never exceeds 0xFFFFFFFF before the next multiply and
    // the 64-bit value cannot wrap.
    if (v > 0xFFFFFFFFu) r.Fail("number out of range in the Netpbm data");
    // A number that ends exactly at the end of the file is accepted without a trailing separator.
    if (r.Remaining() == 0) break;
    c = r.U8();
    if (c == '#') {
      // The '#' is put back so the next NextNonSpace call skips the comment. In a raw file this
      // leaves a digit before the raster, so the header check below rejects a comment placed
      // directly after maxval.
      r.Seek(r.Tell() - 1);
      break;
    }
    // Any character other than a digit or white space fails, so "12a" is rejected.
    if (!IsSpace(c) && (c < '0' || c > '9')) r.Fail("bad number in the Netpbm data");
  }
  return static_cast<uint32_t>(v);
}

int Decode(const std::string& path, TIEBitmap& image)
{
  TIEFileReader r(path);
  if (r.Size() < 2 || r.U8() != 'P') r.Fail("not a Netpbm file");
  const int type = r.U8() - '0';
  if (type < 1 || type > 6) r.Fail("not a PBM, PGM or PPM file");
  // P1 and P4 are bitmaps and carry no maxval. P1 to P3 hold ASCII rasters and P4 to P6 hold
  // binary ones.
  const bool bitmap = type == 1 || type == 4, plain = type <= 3;
  const int channels = (type == 3 || type == 6) ? 3 : 1;
  const int64_t w = Number(r), h = Number(r);
  const uint32_t maxval = bitmap ? 1 : Number(r);
  if (maxval < 1 || maxval > 65535) r.Fail("bad maxval " + std::to_string(maxval));
  // In a raw file the byte Number consumed last must be white space. The code steps back one byte
  // and reads it again, which leaves the position unchanged, so the raster starts right after it.
  if (!plain && (r.Tell() < 1 || (r.Seek(r.Tell() - 1), !IsSpace(r.U8())))) r.Fail("bad Netpbm header");
  // A maxval above 255 means every sample takes two big-endian bytes.
  const int bytes = maxval > 255 ? 2 : 1;
  // For example, a bitmap 10 pixels wide takes 2 bytes a row, and a P6 10 pixels wide with maxval
  // 65535 takes 10*3*2 = 60.
  const int64_t rowBytes = bitmap ? (w + 7) / 8 : w * channels * bytes;
  // A plain raster spends at least a character on every sample.
  const int64_t needed = r.Tell() + (plain ? w * channels : rowBytes) * h;
  // The dimensions, the bytes the header implies and the file's real size are passed in before
  // anything is allocated.
  IECheckPictureSize(path, w, h, needed, r.Size());

  const TIEPixelKind kind = bitmap          ? ie1g
                            : channels == 1 ? (bytes == 1 ? ie8g : ie16g)
                                            : (bytes == 1 ? ie24RGB : ieRGB48);
  image.Allocate(static_cast<int>(w), static_cast<int>(h), kind);
  // full is the top of the destination range. Samples with any other maxval are rescaled to it.
  const uint32_t full = bytes == 1 ? 255 : 65535;
  std::vector<uint8_t> raw(static_cast<size_t>(rowBytes));
  std::vector<uint32_t> samples(static_cast<size_t>(w * channels));
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = image.Row(static_cast<int>(y));
    if (bitmap) {
      // PBM marks black with 1, the buffer white.
      if (plain) {
        // The row is cleared first because only the 1 bits are ORed in.
        std::fill(raw.begin(), raw.end(), 0);
        for (int64_t x = 0; x < w; ++x) {
          const int c = NextNonSpace(r);
          if (c != '0' && c != '1') r.Fail(c < 0 ? "the file is truncated" : "bad bit in the PBM data");
          // Bits are packed most significant first. Pixel 9 goes to byte 1 with mask 0x40.
          if (c == '1') raw[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      } else {
        r.Read(raw.data(), raw.size());
      }
      for (int64_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(~raw[i]);
      // Padding bits after the last pixel are cleared. For w = 10, 0xFF00 >> 2 truncates to 0xC0,
      // which keeps two bits.
      if (w % 8) d[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
      continue;
    }
    if (!plain && maxval == full) {
      // Full-range raw samples need no scaling: only the byte and channel order changes.
      r.Read(raw.data(), raw.size());
      const size_t n = samples.size();
      if (bytes == 1 && channels == 1) {
        // Grey samples are copied unchanged.
        std::memcpy(d, raw.data(), n);
      } else if (bytes == 1) {
        // The file holds red first and ie24RGB holds blue first.
        IESwapRedBlue(raw.data(), d, n / 3);
      } else {
        for (size_t i = 0; i < n; ++i) {
          // The file is big-endian, and memcpy stores each sample in the machine's order. 48-bit
          // colour keeps red first.
          const uint16_t v = static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
          std::memcpy(d + 2 * i, &v, 2);
        }
      }
      continue;
    }
    if (plain) {
      for (auto& s : samples) s = Number(r);
    } else {
      r.Read(raw.data(), raw.size());
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = bytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
    }
    for (size_t i = 0; i < samples.size(); ++i) {
      // Samples above maxval are clamped, then scaled with rounding. With maxval 15, a 7 becomes
      // (7*255 + 7) / 15 = 119.
      uint32_t v = std::min(samples[i], maxval);
      if (maxval != full) v = (v * full + maxval / 2) / maxval;
      // ie24RGB keeps blue first.
      const size_t at = channels == 3 && bytes == 1 ? i - i % 3 + 2 - i % 3 : i;
      if (bytes == 1) {
        d[at] = static_cast<uint8_t>(v);
      } else {
        const uint16_t v16 = static_cast<uint16_t>(v);
        std::memcpy(d + 2 * at, &v16, 2);
      }
    }
  }
  return 1;
}

void Encode(const std::string& path, TIEBitmap& image)
{
  const int w = image.Width(), h = image.Height();
  const TIEPixelKind src = image.PixelKind();
  TIEPixelKind kind;
  // Kinds that Netpbm stores directly are kept. ie32f becomes 16-bit grey, and every other kind is
  // converted row by row to 24-bit colour.
  switch (src) {
    case ie1g:
    case ie8g:
    case ie16g:
    case ie24RGB:
    case ieRGB48:
      kind = src;
      break;
    case ie32f:
      kind = ie16g;
      break;
    default:
      kind = ie24RGB;
      break;
  }
  const int channels = IEChannelCount(kind);
  const bool wide = kind == ie16g || kind == ieRGB48;
  // Only the raw types P4, P5 and P6 are written. A 640x480 ie24RGB picture gets the header
  // "P6\n640 480\n255\n", and ie1g gets no maxval line.
  const char* magic = kind == ie1g ? "P4" : channels == 1 ? "P5" : "P6";
  const std::string head = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                           (kind == ie1g ? ""
                            : wide       ? "65535\n"
                                         : "255\n");
  TIEFileWriter out(path);
  out.Write(head.data(), head.size());
  const size_t rowBytes =
      kind == ie1g ? static_cast<size_t>((w + 7) / 8) : static_cast<size_t>(w) * channels * (wide ? 2 : 1);
  // conv is used only when the source kind has to be converted. It is sized for the target kind.
  std::vector<uint8_t> conv(static_cast<size_t>(IERowLength(w, kind))), row(rowBytes);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = image.Row(y);
    if (kind != src) {
      IEConvertRow(s, src, image.Palette(), conv.data(), kind, nullptr, w);
      s = conv.data();
    }
    if (kind == ie1g) {
      // Bits are inverted back to the PBM rule that 1 means black, and the padding bits are
      // cleared as the reader does.
      for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~s[i]);
      if (w % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
    } else if (wide) {
      // Each sample goes from machine order to big-endian, high byte first.
      for (size_t i = 0; i < rowBytes / 2; ++i) {
        uint16_t v;
        std::memcpy(&v, s + 2 * i, 2);
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      }
    } else if (channels == 3) {
      // ie24RGB holds blue first and P6 holds red first.
      IESwapRedBlue(s, row.data(), static_cast<size_t>(w));
    } else {
      std::memcpy(row.data(), s, rowBytes);
    }
    out.Write(row.data(), row.size());
  }
  out.Close();
}

class TPnmCodec : public TIECodec {
 public:
  // "P1" to "P6" and a separator: short, so never more than Weak.
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    // The third byte must be white space, so text that merely begins with "P1" and a letter is not
    // taken as Netpbm.
    const bool pnm = n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && std::isspace(h[2]);
    return pnm ? TIESignature::Weak : TIESignature::None;
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    return Decode(path, image);
  }
  void Write(const std::string& path, TIEBitmap& image) const override { Encode(path, image); }
};

}  // namespace

const TIECodec& PnmCodec()
{
  // The function-local static is built on the first call, and every caller gets the same instance.
  static const TPnmCodec codec;
  return codec;
}
