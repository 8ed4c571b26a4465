// TIFF reader and writer. Errors and warnings go to handlers of this TIFF handle only, so
// several threads can read at once.
#include "TiffCodec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "IEConvert.h"
#include "ImageFiles.h"
#include "RawFax.h"

namespace {

constexpr uint64_t kMaxTileBytes = uint64_t(256) << 20;

struct TiffState {
  TIFF* tif = nullptr;
  TIFFOpenOptions* opts = nullptr;
  std::string error;
  std::string damage;  // a warning that means lost picture data
  TIFFRGBAImage rgba;
  bool rgbaBegun = false;
  ~TiffState()
  {
    if (rgbaBegun) TIFFRGBAImageEnd(&rgba);
    if (tif) TIFFClose(tif);
    if (opts) TIFFOpenOptionsFree(opts);
  }
};

std::string Format(const char* fmt, va_list ap)
{
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

int OnError(TIFF*, void* user, const char*, const char* fmt, va_list ap)
{
  auto* s = static_cast<TiffState*>(user);
  if (s->error.empty()) s->error = Format(fmt, ap);
  return 1;
}

// Decoders that fill missing data with blank rows only warn; those warnings count as damage.
int OnWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap)
{
  auto* s = static_cast<TiffState*>(user);
  const std::string text = Format(fmt, ap);
  for (const char* sign : {"Premature", "Corrupt", "Bad code word", "Not enough data", "truncat"})
    if (s->damage.empty() && text.find(sign) != std::string::npos) s->damage = text;
  return 1;
}

void MakeOptions(TiffState& s)
{
  s.opts = TIFFOpenOptionsAlloc();
  if (!s.opts) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(s.opts, OnError, &s);
  // libtiff's own buffers: a lying header cannot make it ask for more than this at once.
  TIFFOpenOptionsSetMaxSingleMemAlloc(s.opts, tmsize_t(1) << 30);
  TIFFOpenOptionsSetWarningHandlerExtR(s.opts, OnWarning, &s);
}

// libtiff's messages often begin with the file's name, which the error names already.
std::string Cause(const std::string& message, const std::string& path)
{
  const std::string prefix = path + ": ";
  return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

[[noreturn]] void Fail(const TiffState& s, const std::string& path, const char* fallback)
{
  IEThrowFileError(path, s.error.empty() ? fallback : Cause(s.error, path));
}

// The least bytes a strip or tile of this compression needs for raw bytes of picture data.
int64_t BytesNeeded(int compression, int64_t rawBytes, int64_t width, int64_t height)
{
  switch (compression) {
    case COMPRESSION_NONE:
      return rawBytes;
    case COMPRESSION_PACKBITS:
      return rawBytes / 64;
    case COMPRESSION_LZW:
      return rawBytes / 4096;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
      return rawBytes / 1032;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return width * height / 2048;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return height / 8;
    default:
      // Other compressions (ZSTD, LZMA, WebP, JBIG, unknown ones) still need a byte per
      // million pixels: a tiny file cannot state a huge picture.
      return width * height / 1000000;
  }
}

// How the samples of a decoded row land in the picture.
struct Plan {
  TIEPixelKind kind = ieNone;
  int bps = 8;
  int spp = 1;          // samples per pixel in a decoded row
  int colour = 1;       // colour samples
  int alphaIndex = -1;  // sample that holds alpha
  bool associated = false;
  bool minIsWhite = false;
};

inline uint32_t Sample(const uint8_t* row, int64_t index, int bps)
{
  switch (bps) {
    case 8:
      return row[index];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + 2 * index, 2);
      return v;
    }
    default: {
      const int64_t bit = index * bps;
      return (row[bit >> 3] >> (8 - bps - (bit & 7))) & ((1u << bps) - 1);
    }
  }
}

inline uint8_t Unpremultiply(uint32_t c, uint32_t a)
{
  return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}

// Turns one decoded row of samples into the picture's row and alpha row.
void ConvertRow(const Plan& p, const uint8_t* raw, uint8_t* dst, uint8_t* alpha, int width)
{
  const int bps = p.bps;
  const uint32_t maxv = bps == 32 ? 0 : (1u << bps) - 1;
  if (p.kind == ie1g) {
    const size_t n = static_cast<size_t>((width + 7) / 8);
    for (size_t i = 0; i < n; ++i) dst[i] = p.minIsWhite ? static_cast<uint8_t>(~raw[i]) : raw[i];
    if (width % 8) dst[n - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));  // clean padding bits
    return;
  }
  if (p.kind == ie32f) {
    std::memcpy(dst, raw, static_cast<size_t>(width) * 4);
    return;
  }
  for (int x = 0; x < width; ++x) {
    const int64_t base = static_cast<int64_t>(x) * p.spp;
    const uint32_t a16 = p.alphaIndex >= 0 ? Sample(raw, base + p.alphaIndex, bps) : maxv;
    const uint32_t a8 = bps == 16 ? (a16 * 255 + 32767) / 65535 : a16;
    if (alpha) alpha[x] = static_cast<uint8_t>(a8);
    auto colour = [&](int c) -> uint32_t {
      uint32_t v = Sample(raw, base + c, bps);
      if (p.minIsWhite) v = maxv - v;
      if (p.associated && a16 != maxv) v = a16 ? std::min<uint32_t>(maxv, (v * maxv + a16 / 2) / a16) : 0;
      return v;
    };
    switch (p.kind) {
      case ie8p:
        dst[x] = static_cast<uint8_t>(Sample(raw, base, bps));
        break;
      case ie8g:
        dst[x] = static_cast<uint8_t>(bps == 8 ? colour(0) : colour(0) * 255 / maxv);
        break;
      case ie16g: {
        const uint16_t v = static_cast<uint16_t>(colour(0));
        std::memcpy(dst + 2 * x, &v, 2);
        break;
      }
      case ie24RGB:
        for (int c = 0; c < 3; ++c) dst[3 * x + 2 - c] = static_cast<uint8_t>(colour(c));
        break;
      case ieRGB48:
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = static_cast<uint16_t>(colour(c));
          std::memcpy(dst + 6 * x + 2 * c, &v, 2);
        }
        break;
      case ieCMYK:
        for (int c = 0; c < 4; ++c) {
          const uint32_t v = Sample(raw, base + c, bps);
          dst[4 * x + c] = static_cast<uint8_t>(bps == 16 ? (v * 255 + 32767) / 65535 : v);
        }
        break;
      default:
        break;
    }
  }
}

// Hands out the decoded rows top to bottom, each with all samples of a pixel together, from
// strips or tiles, contiguous or separate planes.
class RowReader {
 public:
  RowReader(TiffState& s, const std::string& path, const Plan& p, int64_t width, int64_t height)
      : m_s(s), m_path(path), m_p(p), m_width(width), m_height(height)
  {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_PLANARCONFIG, &planar);
    m_separate = planar == PLANARCONFIG_SEPARATE && p.spp > 1;
    if (m_separate && p.bps % 8 != 0) IEThrowFileError(path, "separate planes of this bit depth are not supported");
    m_rowBytes = (width * p.spp * p.bps + 7) / 8;
    m_tiled = TIFFIsTiled(s.tif);
    m_row.resize(static_cast<size_t>(m_rowBytes) + 8);
    if (m_tiled) {
      uint32_t tw = 0, th = 0;
      TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &th);
      // Tiles may be larger than the picture, but no real file has tiles of this size.
      const uint64_t tileBytes = TIFFTileSize64(s.tif);
      if (tw == 0 || th == 0 || tw % 16 != 0 || tileBytes == 0 || tileBytes > kMaxTileBytes)
        IEThrowFileError(path, "bad tile size");
      m_tw = tw, m_band = th;
      m_tile.resize(static_cast<size_t>(tileBytes));
    } else if (m_separate) {
      // Each plane is read a row at a time by a handle of its own, so that no strip (a whole
      // plane in a file of one strip per plane) is ever held decoded and no strip is decoded
      // twice: one handle switching planes would restart the strip's decoder at every row.
      m_band = 1;
      m_tile.resize(static_cast<size_t>(TIFFScanlineSize64(s.tif)));
      for (int plane = 1; plane < p.spp; ++plane) {
        auto extra = std::make_unique<TiffState>();
        MakeOptions(*extra);
        const int fd = IEOpenForReading(path);
        extra->tif = TIFFFdOpenExt(fd, path.c_str(), "rm", extra->opts);
        if (!extra->tif) {
          ::close(fd);
          Fail(*extra, path, "not a TIFF file");
        }
        if (!TIFFSetDirectory(extra->tif, TIFFCurrentDirectory(s.tif))) Fail(*extra, path, "the picture is damaged");
        m_planes.push_back(std::move(extra));
      }
    }
    if (m_tiled || m_separate) m_bandBuf.resize(static_cast<size_t>(m_rowBytes * std::min(m_band, height)));
  }

  const uint8_t* Row(int64_t y)
  {
    if (!m_tiled && !m_separate) {
      if (TIFFReadScanline(m_s.tif, m_row.data(), static_cast<uint32_t>(y), 0) < 0) Broken();
      return m_row.data();
    }
    if (y < m_bandStart || y >= m_bandStart + m_band) LoadBand(y - y % m_band);
    return m_bandBuf.data() + (y - m_bandStart) * m_rowBytes;
  }

 private:
  [[noreturn]] void Broken() { Fail(m_s, m_path, "the picture data is damaged"); }

  void LoadBand(int64_t y0)
  {
    m_bandStart = y0;
    const int64_t rows = std::min(m_band, m_height - y0);
    const int planes = m_separate ? m_p.spp : 1;
    const int bytesPerSample = m_p.bps / 8;
    for (int plane = 0; plane < planes; ++plane) {
      if (m_tiled) {
        for (int64_t x0 = 0; x0 < m_width; x0 += m_tw) {
          if (TIFFReadTile(m_s.tif, m_tile.data(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0,
                           static_cast<uint16_t>(plane)) < 0)
            Broken();
          const int64_t cols = std::min(m_tw, m_width - x0);
          const int64_t tileRow = m_separate ? (m_tw * m_p.bps + 7) / 8 : (m_tw * m_p.spp * m_p.bps + 7) / 8;
          for (int64_t r = 0; r < rows; ++r) Place(m_tile.data() + r * tileRow, r, x0, cols, plane, bytesPerSample);
        }
      } else {
        TiffState& handle = plane == 0 ? m_s : *m_planes[static_cast<size_t>(plane - 1)];
        if (TIFFReadScanline(handle.tif, m_tile.data(), static_cast<uint32_t>(y0), static_cast<uint16_t>(plane)) < 0)
          Fail(handle, m_path, "the picture data is damaged");
        if (!handle.damage.empty()) IEThrowFileError(m_path, Cause(handle.damage, m_path));
        Place(m_tile.data(), 0, 0, m_width, plane, bytesPerSample);
      }
    }
  }

  // Copies cols pixels of one tile or strip row into band row r at column x0.
  void Place(const uint8_t* src, int64_t r, int64_t x0, int64_t cols, int plane, int bytesPerSample)
  {
    uint8_t* row = m_bandBuf.data() + r * m_rowBytes;
    if (!m_separate) {
      const int64_t from = x0 * m_p.spp * m_p.bps / 8;
      std::memcpy(row + from, src,
                  static_cast<size_t>(std::min((cols * m_p.spp * m_p.bps + 7) / 8, m_rowBytes - from)));
      return;
    }
    const int64_t pixelBytes = static_cast<int64_t>(m_p.spp) * bytesPerSample;
    for (int64_t x = 0; x < cols; ++x)
      std::memcpy(row + (x0 + x) * pixelBytes + plane * bytesPerSample, src + x * bytesPerSample, bytesPerSample);
  }

  TiffState& m_s;
  const std::string& m_path;
  const Plan& m_p;
  int64_t m_width, m_height;
  bool m_separate = false, m_tiled = false;
  int64_t m_rowBytes = 0, m_tw = 0, m_band = 1, m_bandStart = INT64_MIN / 2;  // no band loaded yet
  std::vector<uint8_t> m_row, m_tile, m_bandBuf;
  std::vector<std::unique_ptr<TiffState>> m_planes;  // the readers of planes 1 and up
};

// Chooses how the file's pixels map onto a pixel kind; false when libtiff's RGBA interface must do it.
bool MakePlan(TIFF* tif, Plan& p)
{
  uint16_t bps = 1, spp = 1, photometric = 0, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  uint16_t inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (extraCount >= spp || compression == COMPRESSION_OJPEG) return false;
  p.bps = bps;
  p.spp = spp;
  p.colour = spp - extraCount;
  for (int i = 0; i < extraCount; ++i)
    if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
      p.alphaIndex = p.colour + i;
      p.associated = extra[i] == EXTRASAMPLE_ASSOCALPHA;
      break;
    }
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bps != 32 || spp != 1 || (photometric != PHOTOMETRIC_MINISBLACK)) return false;
    p.kind = ie32f;
    return true;
  }
  if (format != SAMPLEFORMAT_UINT) return false;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (p.colour != 1) return false;
      p.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
      if (bps == 1 && spp == 1)
        p.kind = ie1g;
      else if (bps == 2 || bps == 4 || bps == 8)
        p.kind = ie8g;
      else if (bps == 16)
        p.kind = ie16g;
      return p.kind != ieNone;
    case PHOTOMETRIC_PALETTE:
      if (p.colour != 1 || bps > 8 || (bps & (bps - 1))) return false;
      p.kind = ie8p;
      return true;
    case PHOTOMETRIC_YCBCR:
      if (compression != COMPRESSION_JPEG || bps != 8 || p.colour != 3) return false;
      // libtiff's JPEG codec hands out RGB.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      p.kind = ie24RGB;
      return true;
    case PHOTOMETRIC_RGB:
      if (p.colour != 3 || (bps != 8 && bps != 16)) return false;
      p.kind = bps == 8 ? ie24RGB : ieRGB48;
      return true;
    case PHOTOMETRIC_SEPARATED:
      if (p.colour != 4 || inkset != INKSET_CMYK || (bps != 8 && bps != 16)) return false;
      p.kind = ieCMYK;
      return true;
    default:
      return false;
  }
}

void ReadPalette(TIFF* tif, int bps, TIEBitmap& image)
{
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  uint8_t* pal = image.Palette();
  std::memset(pal, 0, 768);
  const int n = 1 << bps;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
    // Some writers store 8-bit values in the 16-bit colour map.
    bool eightBit = true;
    for (int i = 0; i < n; ++i)
      if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
    auto to8 = [&](uint16_t v) { return static_cast<uint8_t>(eightBit ? v : (v * 255u + 32767u) / 65535u); };
    for (int i = 0; i < n; ++i) {
      pal[3 * i] = to8(b[i]);
      pal[3 * i + 1] = to8(g[i]);
      pal[3 * i + 2] = to8(r[i]);
    }
  } else {
    for (int i = 0; i < n; ++i) pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = static_cast<uint8_t>(i * 255 / (n - 1));
  }
  image.PaletteChanged();
}

// Anything else libtiff understands, through its RGBA interface, a band of rows at a time.
void ReadThroughRgba(TiffState& s, const std::string& path, TIEBitmap& image, int64_t w, int64_t h)
{
  char message[1024] = "";
  if (!TIFFRGBAImageOK(s.tif, message)) IEThrowFileError(path, message[0] ? message : "unsupported TIFF type");
  // One raster row must stay within reason: a file can state a width it does not hold.
  if (w > (int64_t(64) << 20)) IEThrowFileError(path, "the picture is too wide for this kind of TIFF");
  // Stop at the first error instead of handing back blank rows for data that cannot be decoded.
  if (!TIFFRGBAImageBegin(&s.rgba, s.tif, 1, message)) IEThrowFileError(path, message);
  s.rgbaBegun = true;
  s.rgba.req_orientation = s.rgba.orientation;  // stored order; the front turns the picture
  const bool hasAlpha = s.rgba.alpha != 0;
  image.Allocate(static_cast<int>(w), static_cast<int>(h), ie24RGB);
  TIEBitmap* alpha = hasAlpha ? image.AlphaPlane() : nullptr;
  if (alpha) alpha->SetFullyOpaque(false);
  const int64_t band = std::clamp<int64_t>((int64_t(4) << 20) / (w * 4), 1, h);
  std::vector<uint32_t> raster(static_cast<size_t>(w * band));
  for (int64_t y0 = 0; y0 < h; y0 += band) {
    const int64_t rows = std::min(band, h - y0);
    s.rgba.row_offset = static_cast<int>(y0);
    s.rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&s.rgba, raster.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(rows)) ||
        !s.error.empty())
      Fail(s, path, "the picture data is damaged");
    for (int64_t r = 0; r < rows; ++r) {
      const uint32_t* src = raster.data() + r * w;
      uint8_t* d = image.Row(static_cast<int>(y0 + r));
      for (int64_t x = 0; x < w; ++x) {
        const uint32_t px = src[x], a = TIFFGetA(px);
        const uint32_t c[3] = {TIFFGetR(px), TIFFGetG(px), TIFFGetB(px)};
        for (int k = 0; k < 3; ++k) d[3 * x + 2 - k] = hasAlpha && a != 255 ? Unpremultiply(c[k], a) : uint8_t(c[k]);
      }
      if (alpha) {
        uint8_t* ar = alpha->Row(static_cast<int>(y0 + r));
        for (int64_t x = 0; x < w; ++x) ar[x] = static_cast<uint8_t>(TIFFGetA(src[x]));
      }
    }
  }
}

// Opens fd (which it takes over) or, when fd is -1, path, and reads the first page's size and
// orientation with the size checks.
void OpenPage(TiffState& s, const std::string& path, int fd, uint32_t& w, uint32_t& h, uint16_t& orientation)
{
  MakeOptions(s);
  if (fd < 0) fd = IEOpenForReading(path);
  struct stat st;
  const int64_t fileSize = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  // "m": no memory mapping, so a file cut short while it is read is an error, not a crash.
  s.tif = TIFFFdOpenExt(fd, path.c_str(), "rm", s.opts);
  if (!s.tif) {
    ::close(fd);
    Fail(s, path, "not a TIFF file");
  }
  TIFFGetField(s.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(s.tif, TIFFTAG_IMAGELENGTH, &h);
  uint16_t compression = COMPRESSION_NONE, bps = 1, spp = 1;
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  const int64_t rawBytes = (int64_t(w) * spp * bps + 7) / 8 * h;
  IECheckPictureSize(path, w, h, BytesNeeded(compression, rawBytes, w, h), fileSize);
}

// Reads a TIFF from fd (which it takes over) or, when fd is -1, from path.
int Decode(TiffState& s, const std::string& path, TIEBitmap& image, int fd = -1)
{
  uint32_t w = 0, h = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  OpenPage(s, path, fd, w, h, orientation);

  Plan p;
  if (!MakePlan(s.tif, p)) {
    ReadThroughRgba(s, path, image, w, h);
  } else {
    RowReader rows(s, path, p, w, h);
    image.Allocate(static_cast<int>(w), static_cast<int>(h), p.kind);
    if (p.kind == ie8p) ReadPalette(s.tif, p.bps, image);
    TIEBitmap* alpha = p.alphaIndex >= 0 ? image.AlphaPlane() : nullptr;
    if (alpha) alpha->SetFullyOpaque(false);
    std::vector<uint8_t> a(alpha ? w : 0);
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* raw = rows.Row(y);
      ConvertRow(p, raw, image.Row(static_cast<int>(y)), alpha ? a.data() : nullptr, static_cast<int>(w));
      if (alpha) std::memcpy(alpha->Row(static_cast<int>(y)), a.data(), a.size());
    }
  }
  if (!s.damage.empty()) IEThrowFileError(path, Cause(s.damage, path));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The layout a written picture gets.
struct WriteLayout {
  uint16_t colour = 1, spp = 1, bps = 8;
};

// Creates path and sets the tags of a picture of kind (with an alpha sample when alpha; palette
// for ie8p) as the writer writes it.
WriteLayout BeginWriting(TiffState& s, const std::string& path, int w, int h, TIEPixelKind kind, bool alpha,
                         const uint8_t* palette)
{
  // Classic TIFF offsets end at 4 GiB; larger pictures are written as BigTIFF.
  // Classic TIFF ends at 4 GiB: count the alpha samples and allow for data that compresses badly.
  const int64_t plain = (IERowLength(w, kind) + (alpha ? int64_t(w) * IEBytesPerPixel(kind) : 0)) * h;
  const bool big = plain + plain / 8 > (int64_t(3) << 30);
  s.tif = TIFFOpenExt(path.c_str(), big ? "w8" : "w", s.opts);
  if (!s.tif) Fail(s, path, "cannot create the file");

  uint16_t photometric = PHOTOMETRIC_MINISBLACK, bps = 8, colour = 1, compression = COMPRESSION_LZW;
  uint16_t predictor = PREDICTOR_HORIZONTAL, format = SAMPLEFORMAT_UINT;
  switch (kind) {
    case ie1g:
      photometric = PHOTOMETRIC_MINISWHITE, bps = 1, compression = COMPRESSION_CCITTFAX4, predictor = 0;
      break;
    case ie8p:
      photometric = PHOTOMETRIC_PALETTE, predictor = PREDICTOR_NONE;
      break;
    case ie16g:
      bps = 16;
      break;
    case ie32f:
      bps = 32, format = SAMPLEFORMAT_IEEEFP, predictor = PREDICTOR_NONE;
      break;
    case ieCMYK:
      photometric = PHOTOMETRIC_SEPARATED, colour = 4;
      break;
    case ieRGB48:
      photometric = PHOTOMETRIC_RGB, colour = 3, bps = 16;
      break;
    case ie24RGB:
      photometric = PHOTOMETRIC_RGB, colour = 3;
      break;
    default:
      break;
  }
  const uint16_t spp = static_cast<uint16_t>(colour + (alpha ? 1 : 0));
  TIFFSetField(s.tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(s.tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(s.tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(s.tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(s.tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(s.tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(s.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(s.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(s.tif, TIFFTAG_COMPRESSION, compression);
  if (predictor) TIFFSetField(s.tif, TIFFTAG_PREDICTOR, predictor);
  if (kind == ieCMYK) TIFFSetField(s.tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (alpha) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(s.tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint16_t> map(3 * 256);
  if (kind == ie8p) {
    for (int i = 0; i < 256; ++i) {
      map[i] = static_cast<uint16_t>(palette[3 * i + 2] * 257);
      map[256 + i] = static_cast<uint16_t>(palette[3 * i + 1] * 257);
      map[512 + i] = static_cast<uint16_t>(palette[3 * i] * 257);
    }
    TIFFSetField(s.tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  }
  TIFFSetField(s.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(s.tif, 0));
  return {colour, spp, bps};
}

// Writes what is left and closes the file.
void EndWriting(TiffState& s, const std::string& path)
{
  if (!TIFFFlush(s.tif)) Fail(s, path, "cannot write the file");
  TIFFClose(s.tif);
  s.tif = nullptr;
  if (!s.error.empty()) IEThrowFileError(path, Cause(s.error, path));
}

void Encode(TiffState& s, const std::string& path, TIEBitmap& image)
{
  MakeOptions(s);
  const int w = image.Width(), h = image.Height();
  const TIEPixelKind src = image.PixelKind();
  TIEBitmap* alpha = image.HasAlpha() && !image.AlphaPlane()->FullyOpaque() ? image.AlphaPlane() : nullptr;
  TIEPixelKind kind = src;
  if (src == ieCIELab || (alpha && (src == ie8p || src == ieCMYK))) kind = ie24RGB;
  if (alpha && src == ie1g) kind = ie8g;
  const auto [colour, spp, bps] = BeginWriting(s, path, w, h, kind, alpha != nullptr, image.Palette());

  const int bytes = bps / 8;
  std::vector<uint8_t> conv(static_cast<size_t>(IERowLength(w, kind)));
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(TIFFScanlineSize64(s.tif), 1)));
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.Row(y);
    if (kind != src) {
      IEConvertRow(row, src, image.Palette(), conv.data(), kind, nullptr, w);
      row = conv.data();
    }
    if (kind == ie1g) {
      for (int i = 0; i < (w + 7) / 8; ++i) out[i] = static_cast<uint8_t>(~row[i]);
    } else {
      const int pixel = colour * bytes;
      for (int x = 0; x < w; ++x) {
        uint8_t* o = out.data() + static_cast<size_t>(x) * spp * bytes;
        if (kind == ie24RGB) {
          o[0] = row[3 * x + 2], o[1] = row[3 * x + 1], o[2] = row[3 * x];
        } else {
          std::memcpy(o, row + static_cast<size_t>(x) * pixel, pixel);
        }
      }
    }
    if (alpha) {
      const uint8_t* a = alpha->Row(y);
      for (int x = 0; x < w; ++x) {
        uint8_t* o = out.data() + (static_cast<size_t>(x) * spp + colour) * bytes;
        if (bytes == 2) {
          const uint16_t v = static_cast<uint16_t>(a[x] * 257);
          std::memcpy(o, &v, 2);
        } else if (bytes == 4) {
          const float v = a[x] / 255.0f;  // float samples: alpha as a float too
          std::memcpy(o, &v, 4);
        } else {
          o[0] = a[x];
        }
      }
    }
    if (TIFFWriteScanline(s.tif, out.data(), static_cast<uint32_t>(y), 0) < 0) Fail(s, path, "cannot write the file");
  }
  EndWriting(s, path);
}

// A raw fax page under a fax extension: wrapped as TIFF, in memory. The bit order is the one
// in which more end-of-line codes show; the coding and width are tried until one decodes.
int DecodeRawFax(const std::string& path, std::vector<uint8_t> data, TIEBitmap& image)
{
  const bool lsb = IECountFaxLines(data, true, false) > IECountFaxLines(data, false, false);
  const bool fine = IEExtractFileExt(path).size() == 4 && (path.back() | 0x20) == 'f';
  std::string firstError;
  for (bool twoD : {false, true})
    for (int width : {1728, 2048, 2432}) {
      const int lines = IECountFaxLines(data, lsb, twoD);
      if (lines <= 0) IEThrowFileError(path, "not a TIFF file or a fax page");
      const std::vector<uint8_t> tiff = IEWrapRawFax(data, lines, {width, twoD, lsb}, fine);
      const int fd = ::memfd_create("fax", MFD_CLOEXEC);
      if (fd < 0) IEThrowErrno(path, errno);
      size_t done = 0;
      while (done < tiff.size()) {
        const ssize_t n = ::write(fd, tiff.data() + done, tiff.size() - done);
        if (n <= 0) {
          ::close(fd);
          IEThrowErrno(path, errno);
        }
        done += static_cast<size_t>(n);
      }
      ::lseek(fd, 0, SEEK_SET);
      try {
        TiffState s;
        return Decode(s, path, image, fd);
      } catch (const EImageFileError& e) {
        if (firstError.empty()) firstError = e.what();
      }
    }
  throw EImageFileError(firstError);
}

class TTiffCodec : public TIECodec {
 public:
  // Classic and big TIFF headers; raw fax data (.fax, .g3n, .g3f) has no signature at all.
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    if (n < 4) return TIESignature::Weak;
    const bool ii = h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0;
    const bool mm = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43);
    return ii || mm ? TIESignature::Strong : TIESignature::Weak;
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    const std::string ext = IEExtractFileExt(path);
    std::string lower(ext.size(), ' ');
    std::transform(ext.begin(), ext.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == ".fax" || lower == ".g3n" || lower == ".g3f") {
      TIEFileReader in(path);
      std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(in.Size(), 4)));
      in.Read(head.data(), head.size());
      if (!IELooksLikeTiff(head)) {
        // A fax page is a few hundred kilobytes; a bound keeps a stray large file out of memory.
        if (in.Size() > (int64_t(64) << 20)) in.Fail("too large for a fax page");
        std::vector<uint8_t> data(static_cast<size_t>(in.Size()));
        in.Seek(0);
        in.Read(data.data(), data.size());
        return DecodeRawFax(path, std::move(data), image);
      }
    }
    TiffState s;
    return Decode(s, path, image);
  }
  void Write(const std::string& path, TIEBitmap& image) const override
  {
    TiffState s;
    Encode(s, path, image);
  }
};

}  // namespace

const TIECodec& TiffCodec()
{
  static const TTiffCodec codec;
  return codec;
}

struct TIETiffRowReader::TImpl {
  TiffState s;
  std::string path;
  Plan plan;
  std::unique_ptr<RowReader> rows;
  int64_t next = 0;
};

TIETiffRowReader::TIETiffRowReader() = default;
TIETiffRowReader::~TIETiffRowReader() = default;

bool TIETiffRowReader::Open(const std::string& path)
{
  // Fax pages under their own names may be raw fax data, which only the whole reader reads.
  std::string ext = IEExtractFileExt(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".fax" || ext == ".g3n" || ext == ".g3f") return false;
  m = std::make_unique<TImpl>();
  m->path = path;
  TiffState& s = m->s;
  uint32_t w = 0, h = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  OpenPage(s, path, -1, w, h, orientation);
  if (!MakePlan(s.tif, m->plan) || m->plan.alphaIndex >= 0) return false;
  if (m->plan.kind != ie8g && m->plan.kind != ie24RGB) return false;
  m->rows = std::make_unique<RowReader>(s, m->path, m->plan, w, h);
  Width = static_cast<int>(w);
  Height = static_cast<int>(h);
  Kind = m->plan.kind;
  Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  return true;
}

void TIETiffRowReader::ReadRow(uint8_t* dst)
{
  ConvertRow(m->plan, m->rows->Row(m->next++), dst, nullptr, Width);
}

void TIETiffRowReader::Finish()
{
  if (!m->s.damage.empty()) IEThrowFileError(m->path, Cause(m->s.damage, m->path));
}

struct TIETiffRowWriter::TImpl {
  TiffState s;
  std::string path;
  uint32_t next = 0;
};

TIETiffRowWriter::TIETiffRowWriter(const std::string& path, int width, int height, TIEPixelKind kind)
    : m(std::make_unique<TImpl>())
{
  m->path = path;
  MakeOptions(m->s);
  BeginWriting(m->s, path, width, height, kind, false, nullptr);
}

TIETiffRowWriter::~TIETiffRowWriter() = default;

void TIETiffRowWriter::WriteRow(uint8_t* row)
{
  if (TIFFWriteScanline(m->s.tif, row, m->next++, 0) < 0) Fail(m->s, m->path, "cannot write the file");
}

void TIETiffRowWriter::Finish()
{
  EndWriting(m->s, m->path);
}
