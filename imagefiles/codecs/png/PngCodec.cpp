// PNG reader and writer. libpng reports errors by longjmp: functions that call setjmp keep their
// C++ objects in a state struct made before setjmp.
#include "PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "IEConvert.h"

namespace {

// zlib never packs more than about 1032 bytes into one byte of compressed data.
constexpr int64_t kMaxDeflateRatio = 1032;
// Largest ancillary chunk kept in memory (ICC profiles, text); larger ones are skipped.
constexpr png_alloc_size_t kMaxChunkBytes = 16 << 20;

// Holds libpng's last error message. OnError fills it before the longjmp, and the setjmp branch
// passes it to IEThrowFileError.
struct ErrorInfo {
  char message[256] = "";
};

// Messages are cut to 255 characters. png_longjmp returns to the latest setjmp on png's jump
// buffer, so this function never returns.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
  auto* e = static_cast<ErrorInfo*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

// Warnings are dropped, and reading or writing carries on.
void OnWarning(png_structp, png_const_charp) {}

// Rounds a 16-bit sample to 8 bits: 65535 gives 255, and 32768 gives 128.
inline uint8_t To8(uint16_t v)
{
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

// Reads a sample in the byte order png_set_swap leaves. memcpy allows odd addresses.
inline uint16_t Load16(const uint8_t* p)
{
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Owns libpng's read handle, its info and the open file for one read. The destructor frees them
// whether decoding returns or throws from a setjmp branch.
struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  ErrorInfo err;
  std::vector<uint8_t> scratch;
  ~ReadState()
  {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }
};

// How the rows of one PNG type land in the buffer.
struct Layout {
  TIEPixelKind kind = ieNone;
  int alphaChannel = 0;  // 0: none; else samples per pixel in the read row, alpha last
  int sampleBytes = 1;
};

// Splits one read row (colour then alpha per pixel) into the picture's row and the alpha row,
// or, with pack, puts them back together (interlaced files add pixels to earlier passes).
void SplitAlpha(uint8_t* scratch, uint8_t* row, uint8_t* alpha, const Layout& l, int width, bool pack)
{
  // colour is the number of colour bytes per pixel, and stride the bytes per read pixel. RGBA at 8
  // bits gives 3 and 4; grey with alpha at 16 bits gives 2 and 4.
  const int colour = (l.alphaChannel - 1) * l.sampleBytes;
  const int stride = l.alphaChannel * l.sampleBytes;
  for (int x = 0; x < width; ++x) {
    uint8_t* s = scratch + static_cast<size_t>(x) * stride;
    uint8_t* d = row + static_cast<size_t>(x) * colour;
    if (pack) {
      std::memcpy(s, d, colour);
      if (l.sampleBytes == 2) {
        // 8-bit alpha is widened by 257, so 255 becomes 65535 and To8 turns it back to 255.
        const uint16_t a = static_cast<uint16_t>(alpha[x] * 257);
        std::memcpy(s + colour, &a, 2);
      } else {
        s[colour] = alpha[x];
      }
    } else {
      std::memcpy(d, s, colour);
      alpha[x] = l.sampleBytes == 2 ? To8(Load16(s + colour)) : s[colour];
    }
  }
}

// The alpha plane of a picture whose transparency comes from a tRNS chunk.
void ApplyTransparency(ReadState& s, TIEBitmap& image, int colorType, int bitDepth)
{
  png_bytep transAlpha = nullptr;
  int count = 0;
  png_color_16p key = nullptr;
  if (!png_get_tRNS(s.png, s.info, &transAlpha, &count, &key)) return;
  const int w = image.Width();
  uint8_t table[256];
  // Palette entries past the chunk's count stay opaque.
  std::memset(table, 255, sizeof table);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // Palette pictures need the alpha list and other types need the colour key; without it, no
    // alpha plane is made.
    if (!transAlpha) return;
    for (int i = 0; i < count && i < 256; ++i) table[i] = transAlpha[i];
  } else if (!key) {
    return;
  }
  // A grey key of a 2- or 4-bit picture is compared after the expansion to 8 bits.
  const int scale = (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) ? 255 / ((1 << bitDepth) - 1) : 1;
  TIEBitmap* alpha = image.AlphaPlane();
  std::vector<uint8_t> a(static_cast<size_t>(w));
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* r = image.Row(y);
    for (int x = 0; x < w; ++x) {
      bool clear = false;
      switch (image.PixelKind()) {
        case ie8p:
          a[x] = table[r[x]];
          // Palette pixels take their alpha from the table, and continue skips the key test.
          continue;
        case ie1g:
          // 1-bit pictures stay packed, so the key is compared with the raw bit, without scaling.
          clear = ((r[x >> 3] >> (7 - (x & 7))) & 1) == key->gray;
          break;
        case ie8g:
          // For example, a 2-bit key of 2 gives scale 85 and matches the 8-bit value 170.
          clear = r[x] == key->gray * scale;
          break;
        case ie16g:
          clear = Load16(r + 2 * x) == key->gray;
          break;
        case ie24RGB:
          // After png_set_bgr, rows are blue first, so byte 2 is red.
          clear = r[3 * x + 2] == key->red && r[3 * x + 1] == key->green && r[3 * x] == key->blue;
          break;
        case ieRGB48:
          clear = Load16(r + 6 * x) == key->red && Load16(r + 6 * x + 2) == key->green &&
                  Load16(r + 6 * x + 4) == key->blue;
          break;
        // Any other kind leaves the pixel opaque.
        default:
          break;
      }
      a[x] = clear ? 0 : 255;
    }
    std::memcpy(alpha->Row(y), a.data(), a.size());
  }
  alpha->SetFullyOpaque(false);
}

// Reads the header with the size checks. Calls setjmp itself only for the handle's creation: the
// caller's own setjmp must be in force.
void ReadHeader(ReadState& s, const std::string& path, int64_t fileSize)
{
  // libpng's own limits are raised to the maximum so that oversized pictures are rejected only by
  // IECheckPictureSize.
  png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);  // the size guard below decides
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  png_init_io(s.png, s.file);
  png_read_info(s.png, s.info);
  png_uint_32 w32, h32;
  int depth, colorType, interlace;
  png_get_IHDR(s.png, s.info, &w32, &h32, &depth, &colorType, &interlace, nullptr, nullptr);
  const int64_t w = w32, h = h32;
  // A raw row is one filter byte plus the packed samples. Dividing all rows by the largest deflate
  // ratio gives the smallest file that could hold them: 1000 pixels of 8-bit RGB make 3001-byte
  // rows, and 1000 rows need at least 2907 bytes.
  const int64_t rawRow = 1 + (w * png_get_channels(s.png, s.info) * depth + 7) / 8;
  IECheckPictureSize(path, w, h, rawRow * h / kMaxDeflateRatio, fileSize);
}

void Decode(ReadState& s, const std::string& path, int64_t fileSize, TIEBitmap& image)
{
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.err, OnError, OnWarning);
  if (!s.png) throw std::bad_alloc();
  // From here, any libpng error longjmps back to this line and is thrown as a file error. The
  // ReadState destructor then frees the handle and closes the file.
  if (setjmp(png_jmpbuf(s.png))) IEThrowFileError(path, s.err.message);
  s.info = png_create_info_struct(s.png);
  if (!s.info) throw std::bad_alloc();
  ReadHeader(s, path, fileSize);

  png_uint_32 w32, h32;
  int depth, colorType, interlace;
  // The header fields are fetched again because ReadHeader keeps them local.
  png_get_IHDR(s.png, s.info, &w32, &h32, &depth, &colorType, &interlace, nullptr, nullptr);
  const int64_t w = w32, h = h32;

  Layout l;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
      if (depth == 1) {
        // 1-bit grey stays packed eight pixels to a byte, high bit first, as ie1g.
        l.kind = ie1g;
      } else if (depth < 8) {
        png_set_expand_gray_1_2_4_to_8(s.png);
        l.kind = ie8g;
      } else {
        l.kind = depth == 16 ? ie16g : ie8g;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      l.kind = depth == 16 ? ie16g : ie8g;
      l.alphaChannel = 2;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      // Palette indices below 8 bits are unpacked to one byte each.
      if (depth < 8) png_set_packing(s.png);
      l.kind = ie8p;
      break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      // ie24RGB keeps blue first, ieRGB48 red first.
      if (depth == 8) png_set_bgr(s.png);
      l.kind = depth == 16 ? ieRGB48 : ie24RGB;
      l.alphaChannel = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 0;
      break;
    default:
      IEThrowFileError(path, "unknown PNG colour type");
  }
  if (depth == 16) {
    l.sampleBytes = 2;
    png_set_swap(s.png);  // native byte order
  }
  // Returns the number of passes (7 for Adam7, else 1); each pass reads every row again.
  const int passes = png_set_interlace_handling(s.png);
  // Must come after all the transforms so that rowbytes below reflects the transformed row.
  png_read_update_info(s.png, s.info);

  image.Allocate(static_cast<int>(w), static_cast<int>(h), l.kind);
  if (l.kind == ie8p) {
    png_colorp palette = nullptr;
    int count = 0;
    uint8_t* p = image.Palette();
    std::memset(p, 0, 768);
    if (png_get_PLTE(s.png, s.info, &palette, &count))
      for (int i = 0; i < count && i < 256; ++i) {
        // The picture's palette is blue first; entries past count stay zero.
        p[3 * i] = palette[i].blue;
        p[3 * i + 1] = palette[i].green;
        p[3 * i + 2] = palette[i].red;
      }
    image.PaletteChanged();
  }
  TIEBitmap* alpha = l.alphaChannel ? image.AlphaPlane() : nullptr;
  if (alpha) alpha->SetFullyOpaque(false);
  const size_t rowBytes = png_get_rowbytes(s.png, s.info);
  // scratch is needed when alpha must be split off, or when libpng's row is longer than the
  // picture's. Otherwise rows are read straight into the picture.
  if (l.alphaChannel || rowBytes > static_cast<size_t>(image.RowLen())) s.scratch.assign(rowBytes, 0);

  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = image.Row(y);
      if (s.scratch.empty()) {
        png_read_row(s.png, row, nullptr);
        continue;
      }
      uint8_t* a = alpha ? alpha->Row(y) : nullptr;
      // On later passes, the scratch row is first rebuilt from the picture and alpha rows, because
      // libpng keeps the pixels of earlier passes already in the buffer it is given.
      if (pass > 0 && a) SplitAlpha(s.scratch.data(), row, a, l, static_cast<int>(w), true);
      png_read_row(s.png, s.scratch.data(), nullptr);
      if (a)
        SplitAlpha(s.scratch.data(), row, a, l, static_cast<int>(w), false);
      else
        std::memcpy(row, s.scratch.data(), static_cast<size_t>(image.RowLen()));
    }
  }
  // Types with an alpha channel skip tRNS; all others may get an alpha plane from it.
  if (!l.alphaChannel) ApplyTransparency(s, image, colorType, depth);
}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  ErrorInfo err;
  std::vector<uint8_t> row, converted;
  ~WriteState()
  {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

void Encode(WriteState& s, const std::string& path, TIEBitmap& image)
{
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.err, OnError, OnWarning);
  if (!s.png) throw std::bad_alloc();
  if (setjmp(png_jmpbuf(s.png))) IEThrowFileError(path, s.err.message);
  s.info = png_create_info_struct(s.png);
  if (!s.info) throw std::bad_alloc();
  png_init_io(s.png, s.file);

  const int w = image.Width(), h = image.Height();
  const TIEPixelKind src = image.PixelKind();
  // An alpha plane that is fully opaque is not written.
  TIEBitmap* alpha = image.HasAlpha() && !image.AlphaPlane()->FullyOpaque() ? image.AlphaPlane() : nullptr;
  // The kind the rows are written in.
  TIEPixelKind kind = src;
  // CMYK, Lab, and palette or 1-bit pictures with alpha are written as 8-bit RGB; float pictures
  // are written as 16-bit grey.
  if (src == ieCMYK || src == ieCIELab || (src == ie8p && alpha) || (src == ie1g && alpha)) kind = ie24RGB;
  if (src == ie32f) kind = ie16g;
  int colorType, depth = 8;
  switch (kind) {
    case ie1g:
      colorType = PNG_COLOR_TYPE_GRAY, depth = 1;
      break;
    case ie8p:
      colorType = PNG_COLOR_TYPE_PALETTE;
      break;
    case ie8g:
      colorType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
      break;
    case ie16g:
      colorType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY, depth = 16;
      break;
    case ieRGB48:
      colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, depth = 16;
      break;
    default:
      colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
      break;
  }
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind == ie8p) {
    png_color palette[256];
    const uint8_t* p = image.Palette();
    for (int i = 0; i < 256; ++i) palette[i] = {p[3 * i + 2], p[3 * i + 1], p[3 * i]};
    // All 256 entries are written, however many the picture uses.
    png_set_PLTE(s.png, s.info, palette, 256);
  }
  // zlib's level 3 writes photos about three times as fast as its default 6, for files a few
  // per cent larger at most.
  png_set_compression_level(s.png, 3);
  png_write_info(s.png, s.info);
  // These are set after png_write_info: rows given to libpng are blue first for ie24RGB, and
  // 16-bit samples are swapped, matching the reader.
  if (kind == ie24RGB) png_set_bgr(s.png);
  if (depth == 16) png_set_swap(s.png);

  // For example, 16-bit grey with alpha has 2 samples of 2 bytes, so 4 bytes per pixel.
  const int samples = IEChannelCount(kind) + (alpha ? 1 : 0);
  const int sampleBytes = depth == 16 ? 2 : 1;
  if (kind != src) s.converted.resize(static_cast<size_t>(IERowLength(w, kind)));
  if (alpha) s.row.resize(static_cast<size_t>(w) * samples * sampleBytes);
  Layout l;
  // SplitAlpha reads only alphaChannel and sampleBytes; here alphaChannel is the sample count,
  // with alpha last.
  l.alphaChannel = samples;
  l.sampleBytes = sampleBytes;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.Row(y);
    if (kind != src) {
      IEConvertRow(row, src, image.Palette(), s.converted.data(), kind, nullptr, w);
      row = s.converted.data();
    }
    if (alpha) {
      // The colour row is copied before the alpha row is asked for: they are different buffers,
      // but the picture's row pointer must not be kept across another call.
      SplitAlpha(s.row.data(), row, alpha->Row(y), l, w, true);
      row = s.row.data();
    }
    png_write_row(s.png, row);
  }
  png_write_end(s.png, s.info);
}

class TPngCodec : public TIECodec {
 public:
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    // Checks the fixed 8-byte PNG signature.
    return n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1A\n", 8) == 0 ? TIESignature::Strong : TIESignature::None;
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    ReadState s;
    s.file = IEOpenStdio(path, false);
    Decode(s, path, IEStdioSize(s.file), image);
    return 1;
  }

  void Write(const std::string& path, TIEBitmap& image) const override
  {
    WriteState s;
    s.file = IEOpenStdio(path, true);
    Encode(s, path, image);
    // The file is taken out of the state so that the destructor does not close it again;
    // IECloseWritten closes it before the write handle is destroyed.
    FILE* f = s.file;
    s.file = nullptr;
    IECloseWritten(f, path);
  }
};

}  // namespace

const TIECodec& PngCodec()
{
  static const TPngCodec codec;
  return codec;
}

// Keeps the read state alive from Open through the ReadRow calls.
struct TIEPngRowReader::TImpl {
  ReadState s;
  std::string path;
};

TIEPngRowReader::TIEPngRowReader() = default;
TIEPngRowReader::~TIEPngRowReader() = default;

bool TIEPngRowReader::Open(const std::string& path)
{
  // Opening again replaces any earlier state, which closes its file and frees its handle.
  m = std::make_unique<TImpl>();
  m->path = path;
  ReadState& s = m->s;
  s.file = IEOpenStdio(path, false);
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.err, OnError, OnWarning);
  if (!s.png) throw std::bad_alloc();
  if (setjmp(png_jmpbuf(s.png))) IEThrowFileError(path, s.err.message);
  s.info = png_create_info_struct(s.png);
  if (!s.info) throw std::bad_alloc();
  ReadHeader(s, path, IEStdioSize(s.file));
  png_uint_32 w, h;
  int depth, colorType, interlace;
  png_get_IHDR(s.png, s.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  // Only 8-bit, non-interlaced grey or RGB without tRNS is accepted, because those rows need no
  // transform. For any other file, false is returned and the file stays open in m.
  if (depth != 8 || interlace != PNG_INTERLACE_NONE) return false;
  if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_RGB) return false;
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) return false;
  png_read_update_info(s.png, s.info);
  Width = static_cast<int>(w);
  Height = static_cast<int>(h);
  // ReadRow fills Width times Channels bytes per row; RGB stays red first, because png_set_bgr is
  // not set.
  Channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  return true;
}

void TIEPngRowReader::ReadRow(uint8_t* dst)
{
  ReadState& s = m->s;
  // Open's jump buffer belongs to a frame that has already returned, so each call sets its own
  // before libpng can longjmp. Open must have returned true.
  if (setjmp(png_jmpbuf(s.png))) IEThrowFileError(m->path, s.err.message);
  png_read_row(s.png, dst, nullptr);
}
