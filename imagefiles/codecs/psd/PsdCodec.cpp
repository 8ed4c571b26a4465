// PSD reading and writing.
#include "PsdCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/common/CodecIO.h"

namespace {

// Colour-mode numbers as they appear in the header.
enum : int { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kMultichannel = 7, kDuotone = 8, kLab = 9 };
constexpr int kMaxPsdSide = 30000;
constexpr int kMaxPsbSide = 300000;

// Unpacks one PackBits row into exactly n bytes; false when the data does not fit.
bool UnpackBits(const uint8_t* src, size_t size, uint8_t* out, size_t n)
{
  size_t i = 0, o = 0;
  while (o < n) {
    if (i >= size) return false;
    const int c = static_cast<int8_t>(src[i++]);
    if (c >= 0) {
      const size_t k = size_t(c) + 1;
      // Both the remaining input and the remaining output are checked before each copy, so corrupt
      // counts cannot run past either buffer.
      if (k > size - i || k > n - o) return false;
      std::memcpy(out + o, src + i, k);
      i += k;
      o += k;
    } else if (c != -128) {
      const size_t k = size_t(1 - c);
      if (i >= size || k > n - o) return false;
      std::memset(out + o, src[i++], k);
      o += k;
    }
  }
  return true;
}

// Appends the PackBits code of n bytes.
void PackBits(const uint8_t* p, size_t n, std::vector<uint8_t>& out)
{
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
    if (run >= 3 || (run == 2 && i + run == n)) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(p[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    // A literal grows until it reaches 128 bytes or three equal bytes begin, which the next pass
    // then codes as a run.
    while (i + lit < n && lit < 128 &&
           !(i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]))
      ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), p + i, p + i + lit);
    i += lit;
  }
}

struct PsdInfo {
  bool psb;
  int channels, depth, mode;
  int64_t width, height;
};

float FloatBE(const uint8_t* p)
{
  // The big-endian bit pattern is reinterpreted as a float through memcpy.
  const uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// One sample of a decoded channel row as 8 bits (16-bit by rounding, float clamped to 0..1).
uint8_t Sample8(const uint8_t* row, int depth, int x)
{
  if (depth == 8) return row[x];
  // Rounded 16-to-8-bit scaling: 65535 gives 255 and 32896 gives 128.
  if (depth == 16) return static_cast<uint8_t>((((row[2 * x] << 8) | row[2 * x + 1]) * 255 + 32767) / 65535);
  const float f = FloatBE(row + 4 * x);
  // Floats are clamped to 0..1 before scaling. A NaN fails both comparisons and gives 0.
  return static_cast<uint8_t>(f >= 1.0f ? 255 : f > 0.0f ? f * 255.0f + 0.5f : 0);
}

uint16_t Sample16(const uint8_t* row, int depth, int x)
{
  if (depth == 16) return static_cast<uint16_t>((row[2 * x] << 8) | row[2 * x + 1]);
  // Multiplying by 257 maps 255 to 65535.
  if (depth == 8) return static_cast<uint16_t>(row[x] * 257);
  const float f = FloatBE(row + 4 * x);
  return static_cast<uint16_t>(f >= 1.0f ? 65535 : f > 0.0f ? f * 65535.0f + 0.5f : 0);
}

void Decode(const std::string& path, const std::vector<uint8_t>& data, TIEBitmap& image)
{
  TByteReader in(path, data.data(), data.size(), "PSD");
  if (std::memcmp(in.Take(4), "8BPS", 4) != 0) in.Fail("not a Photoshop file");
  PsdInfo info{};
  const int version = in.U16BE();
  if (version != 1 && version != 2) in.Fail("unknown Photoshop file version " + std::to_string(version));
  info.psb = version == 2;
  // Six reserved bytes.
  in.Skip(6);
  info.channels = in.U16BE();
  info.height = in.U32BE();
  info.width = in.U32BE();
  info.depth = in.U16BE();
  info.mode = in.U16BE();
  const int64_t maxSide = info.psb ? kMaxPsbSide : kMaxPsdSide;
  if (info.channels < 1 || info.channels > 56 || info.width > maxSide || info.height > maxSide)
    in.Fail("bad Photoshop header");

  // base is the number of colour channels the mode needs. It stays 0 for any mode and depth
  // combination that is not read.
  int base = 0;
  switch (info.mode) {
    case kBitmap:
      base = info.depth == 1 ? 1 : 0;
      break;
    case kGrey:
    case kDuotone:
      base = info.depth == 8 || info.depth == 16 || info.depth == 32 ? 1 : 0;
      break;
    case kIndexed:
      base = info.depth == 8 ? 1 : 0;
      break;
    case kRgb:
    case kLab:
      base = info.depth == 8 || info.depth == 16 || info.depth == 32 ? 3 : 0;
      if (info.mode == kLab && info.depth == 32) base = 0;
      break;
    case kCmyk:
      base = info.depth == 8 || info.depth == 16 ? 4 : 0;
      break;
    default:
      break;
  }
  if (base == 0 || info.channels < base)
    in.Fail("unsupported Photoshop colour mode " + std::to_string(info.mode) + " with " + std::to_string(info.depth) +
            " bits and " + std::to_string(info.channels) + " channels");
  // Only one channel beyond base is read, as transparency. Extra channels of bitmap and indexed
  // pictures are ignored.
  const bool alpha = info.channels > base && info.mode != kBitmap && info.mode != kIndexed;

  const uint32_t modeLength = in.U32BE();
  const uint8_t* modeData = in.Take(modeLength);
  // The colour table is 768 bytes: 256 reds, then 256 greens, then 256 blues.
  if (info.mode == kIndexed && modeLength < 768) in.Fail("the indexed Photoshop file has no colour table");

  // Image resources: the transparent index of an indexed picture.
  int transparentIndex = -1;
  {
    const uint32_t length = in.U32BE();
    TByteReader res(path, in.Take(length), length, "Photoshop resource");
    // Each resource block is "8BIM", an id, a Pascal name padded to an even length including its
    // length byte, a size, and data padded to an even length.
    while (res.Remaining() >= 12) {
      if (std::memcmp(res.Take(4), "8BIM", 4) != 0) break;
      const int id = res.U16BE();
      const int nameLength = res.U8();
      // An empty name skips 1 pad byte, and a 7-character name skips none, so the name field
      // always ends on an even offset.
      res.Skip(nameLength + ((nameLength + 1) & 1));
      const uint32_t size = res.U32BE();
      const uint8_t* block = res.Take(size);
      if (size & 1) res.Skip(std::min<size_t>(1, res.Remaining()));
      // Resource 1047 holds the transparent palette index as a big-endian 16-bit number.
      if (id == 1047 && size >= 2) transparentIndex = (block[0] << 8) | block[1];
    }
  }
  // The layer and mask section is skipped whole. Its length field is 8 bytes in PSB files and 4 in
  // PSD files.
  in.Skip(info.psb ? in.U64BE() : in.U32BE());  // layers and masks

  const int compression = in.U16BE();
  if (compression > 1) in.Fail("unsupported Photoshop compression " + std::to_string(compression));
  const int channels = base + (alpha ? 1 : 0);
  // Bytes in one channel row: 10 pixels at depth 1 give 2 bytes, and at depth 16 give 20.
  const size_t rowBytes = static_cast<size_t>((info.width * info.depth + 7) / 8);
  const uint64_t rows = uint64_t(info.channels) * info.height;
  const int countBytes = info.psb ? 4 : 2;
  // With RLE, every row needs its count entry plus at least 2 bytes of code for each 128 bytes of
  // output. This gives a lower bound on the data size.
  const uint64_t needed = compression == 0 ? rows * rowBytes : rows * (countBytes + (rowBytes + 127) / 128 * 2);
  IECheckPictureSize(path, info.width, info.height, static_cast<int64_t>(needed), static_cast<int64_t>(in.Remaining()));

  TIEPixelKind kind = ie24RGB;
  switch (info.mode) {
    case kBitmap:
      kind = ie1g;
      break;
    case kGrey:
    case kDuotone:
      // 32-bit grey is kept as floats in ie32f.
      kind = info.depth == 8 ? ie8g : info.depth == 16 ? ie16g : ie32f;
      break;
    case kIndexed:
      kind = ie8p;
      break;
    case kRgb:
      kind = info.depth == 8 ? ie24RGB : ieRGB48;
      break;
    case kCmyk:
      kind = ieCMYK;
      break;
    case kLab:
      kind = ieCIELab;
      break;
  }
  const int w = static_cast<int>(info.width), h = static_cast<int>(info.height);

  // Where each row of each channel starts, and how long its code is.
  std::vector<uint64_t> rowStart(size_t(channels) * h), rowLength(size_t(channels) * h, rowBytes);
  if (compression == 1) {
    // The count table covers every channel in the file, and all of its lengths advance at, so the
    // rows that are read start at the right place.
    const uint8_t* counts = in.Take(rows * countBytes);
    uint64_t at = in.Pos();
    for (uint64_t r = 0; r < rows; ++r) {
      const uint8_t* c = counts + r * countBytes;
      // Counts are 4 bytes in PSB files and 2 in PSD files.
      const uint64_t n = info.psb ? (uint64_t(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3] : (c[0] << 8) | c[1];
      if (r < rowStart.size()) {
        rowStart[r] = at;
        rowLength[r] = n;
      }
      at += n;
    }
    // The summed row lengths must fit in the file before any row is unpacked.
    if (at > data.size()) in.Fail("truncated Photoshop image data");
  } else {
    // Raw planes are stored one after another, each rowBytes * h long.
    for (size_t r = 0; r < rowStart.size(); ++r) rowStart[r] = in.Pos() + r * rowBytes;
    in.Skip(uint64_t(channels) * h * rowBytes);
  }

  image.Allocate(w, h, kind);
  if (kind == ie8p) {
    uint8_t* pal = image.Palette();
    for (int i = 0; i < 256; ++i) {
      // Palette entries are stored blue, green, red, taken from the three thirds of the colour
      // table.
      pal[3 * i] = modeData[512 + i];
      pal[3 * i + 1] = modeData[256 + i];
      pal[3 * i + 2] = modeData[i];
    }
  }
  // The alpha plane is requested for an alpha channel, or for an indexed picture with a
  // transparent index in 0..255.
  TIEBitmap* alphaPlane =
      alpha || (kind == ie8p && transparentIndex >= 0 && transparentIndex < 256) ? image.AlphaPlane() : nullptr;

  std::vector<uint8_t> line(rowBytes);
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < h; ++y) {
      // Rows are numbered channel by channel: all rows of channel 0 first, then all rows of
      // channel 1.
      const size_t r = size_t(c) * h + y;
      const uint8_t* src = data.data() + rowStart[r];
      if (compression == 1) {
        if (!UnpackBits(src, static_cast<size_t>(rowLength[r]), line.data(), rowBytes))
          in.Fail("corrupt Photoshop RLE data");
      } else {
        std::memcpy(line.data(), src, rowBytes);
      }
      // The channel after the colour channels fills the alpha plane, scaled to 8 bits.
      if (c == base) {
        uint8_t* a = alphaPlane->Row(y);
        for (int x = 0; x < w; ++x) a[x] = Sample8(line.data(), info.depth, x);
        continue;
      }
      uint8_t* row = image.Row(y);
      switch (kind) {
        case ie1g:
          // The file marks black with 1, and ie1g marks white with 1.
          for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~line[i]);
          break;
        case ie8g:
        case ie8p:
          std::memcpy(row, line.data(), w);
          break;
        case ie16g:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = Sample16(line.data(), 16, x);
            std::memcpy(row + 2 * x, &v, 2);
          }
          break;
        case ie32f:
          for (int x = 0; x < w; ++x) {
            const float f = FloatBE(line.data() + 4 * x);
            std::memcpy(row + 4 * x, &f, 4);
          }
          break;
        case ie24RGB:
          // Channel c (0 = red) goes to byte 2-c because ie24RGB holds blue first.
          for (int x = 0; x < w; ++x) row[3 * x + 2 - c] = line[x];
          break;
        case ieRGB48:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = Sample16(line.data(), info.depth, x);
            // Red stays first. 32-bit RGB is scaled to 16 bits here.
            std::memcpy(row + 6 * x + 2 * c, &v, 2);
          }
          break;
        case ieCMYK:
          // Each sample is stored as 255 minus its file value, so 0 means no ink in ieCMYK.
          for (int x = 0; x < w; ++x) row[4 * x + c] = static_cast<uint8_t>(255 - Sample8(line.data(), info.depth, x));
          break;
        case ieCIELab:
          for (int x = 0; x < w; ++x) {
            const uint8_t v = Sample8(line.data(), info.depth, x);
            // L is kept. a and b are shifted by 128 with wrap-around, so a stored 128 becomes 0.
            row[3 * x + c] = c == 0 ? v : static_cast<uint8_t>(v - 128);
          }
          break;
        default:
          break;
      }
    }
  }
  if (kind == ie8p && alphaPlane)
    for (int y = 0; y < h; ++y) {
      // The index row is copied before the alpha plane row is written. Pixels equal to the
      // transparent index get alpha 0 and all others get 255.
      std::vector<uint8_t> idx(image.Row(y), image.Row(y) + w);
      uint8_t* a = alphaPlane->Row(y);
      for (int x = 0; x < w; ++x) a[x] = idx[x] == transparentIndex ? 0 : 255;
    }
}

// The RLE-coded rows (count table, then codes) of the given planes of an RGB(A) picture.
struct Planes {
  std::vector<uint16_t> counts;
  std::vector<uint8_t> codes;
};

// Channels 0 to 2 are red, green and blue taken from blue-first rows, and channel 3 is the alpha
// plane. Each row is PackBits-coded and its code length recorded.
Planes EncodePlanes(TIEBitmap& image, int first, int count)
{
  const int w = image.Width(), h = image.Height();
  Planes out;
  std::vector<uint8_t> line(w);
  for (int c = first; c < first + count; ++c)
    for (int y = 0; y < h; ++y) {
      if (c == 3) {
        std::memcpy(line.data(), image.AlphaPlane()->Row(y), w);
      } else {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < w; ++x) line[x] = row[3 * x + 2 - c];
      }
      const size_t before = out.codes.size();
      PackBits(line.data(), w, out.codes);
      // The 30000-pixel side limit keeps the longest possible coded row (about 30235 bytes) within
      // 16 bits.
      out.counts.push_back(static_cast<uint16_t>(out.codes.size() - before));
    }
  return out;
}

void WritePlanes(TFileWriter& out, const Planes& planes)
{
  for (uint16_t n : planes.counts) out.U16BE(n);
  out.Write(planes.codes);
}

void Encode(const std::string& path, TIEBitmap& source)
{
  TIEBitmap keep;
  // Every picture is written as 8-bit RGB, so deeper or other kinds are converted first.
  TIEBitmap& image = PictureAs(source, ie24RGB, keep);
  const int w = image.Width(), h = image.Height();
  if (w > kMaxPsdSide || h > kMaxPsdSide)
    IEThrowFileError(path, "the picture is too large for PSD (at most 30000 pixels a side)");
  const bool alpha = image.HasAlpha();
  const int channels = alpha ? 4 : 3;

  TFileWriter out(path);
  out.Text("8BPS");
  out.U16BE(1);
  out.Write(std::vector<uint8_t>(6, 0));
  out.U16BE(static_cast<uint16_t>(channels));
  out.U32BE(static_cast<uint32_t>(h));
  out.U32BE(static_cast<uint32_t>(w));
  out.U16BE(8);
  out.U16BE(kRgb);
  out.U32BE(0);  // colour mode data
  out.U32BE(0);  // image resources

  if (!alpha) {
    out.U32BE(0);
  } else {
    // One layer holding the picture and its transparency; a negative layer count tells readers
    // that the merged picture's first extra channel is its transparency.
    std::vector<Planes> layerPlanes;
    layerPlanes.push_back(EncodePlanes(image, 3, 1));
    for (int c = 0; c < 3; ++c) layerPlanes.push_back(EncodePlanes(image, c, 1));
    const char name[] = "Layer 1";
    // The Pascal name is its length byte plus 7 characters, rounded up to a multiple of 4: 8
    // bytes.
    const size_t nameField = (1 + sizeof name - 1 + 3) / 4 * 4;
    // The fixed part of the layer information: layer count 2, rectangle 16, channel count 2, four
    // 6-byte channel entries, blend signature and mode 8 plus 4 bytes of opacity and flags,
    // extra-data length 4, mask 4, ranges 4, and the name. The loop adds each channel's
    // compression word, counts and codes.
    uint64_t layerInfo = 2 + 16 + 2 + 4 * 6 + 12 + 4 + 4 + 4 + nameField;
    for (const Planes& p : layerPlanes) layerInfo += 2 + p.counts.size() * 2 + p.codes.size();
    // The layer information is padded to an even length.
    const uint64_t padded = (layerInfo + 1) & ~uint64_t(1);
    if (4 + padded + 4 > 0xFFFFFFFFull) IEThrowFileError(path, "the picture is too large for PSD");
    // The section length covers the 4-byte layer-information length, the padded layer information
    // and the 4-byte global mask length.
    out.U32BE(static_cast<uint32_t>(4 + padded + 4));
    out.U32BE(static_cast<uint32_t>(padded));
    out.U16BE(static_cast<uint16_t>(-1));
    out.U32BE(0);
    out.U32BE(0);
    out.U32BE(static_cast<uint32_t>(h));
    out.U32BE(static_cast<uint32_t>(w));
    out.U16BE(4);
    // -1 is the transparency channel. The ids follow the order in which layerPlanes was built, and
    // that order is also written below.
    const int ids[4] = {-1, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
      out.U16BE(static_cast<uint16_t>(ids[i]));
      out.U32BE(static_cast<uint32_t>(2 + layerPlanes[i].counts.size() * 2 + layerPlanes[i].codes.size()));
    }
    out.Text("8BIMnorm");
    const uint8_t blend[4] = {255, 0, 0, 0};  // opacity, clipping, flags (visible), filler
    out.Write(blend, 4);
    // Extra data: the mask length (4), the blending-ranges length (4) and the name.
    out.U32BE(static_cast<uint32_t>(4 + 4 + nameField));
    out.U32BE(0);  // no layer mask
    out.U32BE(0);  // no blending ranges
    std::vector<uint8_t> pascal(nameField, 0);
    pascal[0] = sizeof name - 1;
    std::memcpy(&pascal[1], name, sizeof name - 1);
    out.Write(pascal);
    for (const Planes& p : layerPlanes) {
      out.U16BE(1);
      WritePlanes(out, p);
    }
    // The pad byte is written only when padding was added above.
    if (padded != layerInfo) out.U8(0);
    out.U32BE(0);  // no global layer mask
  }

  // The merged picture is RLE-coded with all its channels; with alpha, the transparency is the
  // fourth channel.
  out.U16BE(1);
  WritePlanes(out, EncodePlanes(image, 0, channels));
  out.Close();
}

const char* Sniff(const uint8_t* h, size_t n)
{
  // A match returns nullptr. Any other header returns the reason it was rejected.
  return n >= 4 && std::memcmp(h, "8BPS", 4) == 0 ? nullptr : "not a Photoshop file";
}

}  // namespace

const TIECodec& PsdCodec()
{
  // The four-byte signature is distinctive enough to be marked Strong.
  static const TFunctionCodec codec(Decode, Encode, Sniff, TIESignature::Strong);
  return codec;
}
