// Band-by-band conversion between the row formats. libjpeg reports errors by longjmp: every
// function that calls setjmp keeps its C++ objects in members made before it.
#include "StreamConvert.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include "ChannelSwap.h"
#include "CodecSupport.h"
#include "FormatTable.h"
#include "ImageFiles.h"
#include "SafeWrite.h"
#include "codecs/bmp/BmpCodec.h"
#include "codecs/jpeg/JpegCodec.h"
#include "codecs/jpeg/JpegLossless.h"
#include "codecs/jpeg/JpegSupport.h"
#include "codecs/png/PngCodec.h"
#include "codecs/pnm/PnmCodec.h"
#include "codecs/tiff/TiffCodec.h"

namespace {

// Rows per band: enough to keep the codecs' per-call costs small, few enough to stay in cache.
constexpr int kBandRows = 16;
constexpr int kJpegQuality = 80;  // the JPEG writer's

// Rows top-down, colour as red, green, blue.
class TRowSource {
 public:
  virtual ~TRowSource() = default;
  // Reads the next count rows.
  virtual void Read(uint8_t* const* rows, int count) = 0;

  int Width = 0, Height = 0, Channels = 0;
  int Orientation = 1;
  std::vector<uint8_t> Exif;
  // A JPEG source's coding, which a JPEG output keeps as the photo's save does.
  bool HasCoding = false;
  TJpegSourceCoding Coding;
};

class TRowSink {
 public:
  virtual ~TRowSink() = default;
  virtual void Write(uint8_t* const* rows, int count) = 0;
  virtual void Finish() = 0;
};

class TJpegSource : public TRowSource {
 public:
  explicit TJpegSource(const std::string& path) : m_path(path)
  {
    std::memset(&m_cinfo, 0, sizeof m_cinfo);
    m_cinfo.err = jpeg_std_error(&m_err.pub);
    m_err.pub.error_exit = JpegErrorExit;
    m_err.pub.emit_message = JpegEmitMessage;
    m_file = IEOpenStdio(path, false);
  }
  ~TJpegSource() override
  {
    if (m_created) jpeg_destroy_decompress(&m_cinfo);
    if (m_file) std::fclose(m_file);
  }
  TJpegSource(const TJpegSource&) = delete;
  TJpegSource& operator=(const TJpegSource&) = delete;

  // Reads the header and starts decoding; false when the file needs the whole-picture reader.
  bool Start()
  {
    if (setjmp(m_err.jump)) IEThrowFileError(m_path, m_err.message);
    jpeg_create_decompress(&m_cinfo);
    m_created = true;
    jpeg_stdio_src(&m_cinfo, m_file);
    jpeg_save_markers(&m_cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&m_cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = m_cinfo.marker_list; m; m = m->next)
      if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        Exif.assign(m->data, m->data + m->data_length);
        break;
      }
    HasCoding = JpegCodingOf(m_cinfo, Coding);
    const int64_t w = m_cinfo.image_width, h = m_cinfo.image_height;
    IECheckPictureSize(m_path, w, h, IEJpegLeastBytes(w, h, m_cinfo.arith_code), IEStdioSize(m_file));
    switch (m_cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE:
        m_cinfo.out_color_space = JCS_GRAYSCALE;
        Channels = 1;
        break;
      case JCS_YCbCr:
      case JCS_RGB:
        // The decoder's colour conversion writes the order the sink wants at no cost.
        m_cinfo.out_color_space = JCS_RGB;
        Channels = 3;
        break;
      default:
        return false;
    }
    // Multi-scan files keep every coefficient until the last scan: nothing to gain.
    if (jpeg_has_multiple_scans(&m_cinfo)) return false;
    jpeg_start_decompress(&m_cinfo);
    if (m_cinfo.output_components != Channels) return false;
    Width = static_cast<int>(m_cinfo.output_width);
    Height = static_cast<int>(m_cinfo.output_height);
    return true;
  }

  void Read(uint8_t* const* rows, int count) override
  {
    if (setjmp(m_err.jump)) IEThrowFileError(m_path, m_err.message);
    for (int done = 0; done < count;) {
      const JDIMENSION n =
          jpeg_read_scanlines(&m_cinfo, const_cast<JSAMPARRAY>(rows + done), static_cast<JDIMENSION>(count - done));
      if (n == 0) IEThrowFileError(m_path, "the file is truncated");
      done += static_cast<int>(n);
    }
  }

 private:
  std::string m_path;
  jpeg_decompress_struct m_cinfo;
  TJpegErrorMgr m_err;
  FILE* m_file = nullptr;
  bool m_created = false;
};

bool IsSpace(int c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Binary PGM and PPM with maxval 255: the rows are the file's bytes.
class TPnmSource : public TRowSource {
 public:
  explicit TPnmSource(const std::string& path) : m_in(path) {}

  // Reads the header; false for every other Netpbm variant.
  bool Start()
  {
    if (m_in.Size() < 3 || m_in.U8() != 'P') return false;
    const int type = m_in.U8();
    if (type != '5' && type != '6') return false;
    Channels = type == '6' ? 3 : 1;
    int64_t values[3];
    for (int64_t& v : values)
      if (!Number(v)) return false;
    if (values[2] != 255) return false;
    const int64_t rowBytes = values[0] * Channels;
    IECheckPictureSize(m_in.Path(), values[0], values[1], m_in.Tell() + rowBytes * values[1], m_in.Size());
    Width = static_cast<int>(values[0]);
    Height = static_cast<int>(values[1]);
    return true;
  }

  void Read(uint8_t* const* rows, int count) override
  {
    for (int i = 0; i < count; ++i) m_in.Read(rows[i], static_cast<size_t>(Width) * Channels);
  }

 private:
  // A header number: white space and comments before it, exactly one white-space character
  // after it (the raster starts right after the last one). False for anything else.
  bool Number(int64_t& v)
  {
    int c;
    for (;;) {
      if (m_in.Remaining() == 0) return false;
      c = m_in.U8();
      if (c == '#') {
        while (m_in.Remaining() > 0 && m_in.U8() != '\n') {
        }
        continue;
      }
      if (!IsSpace(c)) break;
    }
    if (c < '0' || c > '9') return false;
    v = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > 0xFFFFFFFF || m_in.Remaining() == 0) return false;
      c = m_in.U8();
    }
    return IsSpace(c);
  }

  TIEFileReader m_in;
};

// 8-bit grey or colour PNG without transparency, not interlaced.
class TPngSource : public TRowSource {
 public:
  bool Start(const std::string& path)
  {
    if (!m_png.Open(path)) return false;
    Width = m_png.Width;
    Height = m_png.Height;
    Channels = m_png.Channels;
    return true;
  }
  void Read(uint8_t* const* rows, int count) override
  {
    for (int i = 0; i < count; ++i) m_png.ReadRow(rows[i]);
  }

 private:
  TIEPngRowReader m_png;
};

// TIFF pages the reader reads as 8-bit grey or colour without alpha: strips, and tiles a band of
// tiles at a time.
class TTiffSource : public TRowSource {
 public:
  bool Start(const std::string& path)
  {
    if (!m_tiff.Open(path)) return false;
    Width = m_tiff.Width;
    Height = m_tiff.Height;
    Channels = m_tiff.Kind == ie24RGB ? 3 : 1;
    Orientation = m_tiff.Orientation;
    return true;
  }
  void Read(uint8_t* const* rows, int count) override
  {
    for (int i = 0; i < count; ++i) {
      m_tiff.ReadRow(rows[i]);
      if (Channels == 3) IESwapRedBlue(rows[i], rows[i], static_cast<size_t>(Width));
    }
    m_read += count;
    if (m_read == Height) m_tiff.Finish();
  }

 private:
  TIETiffRowReader m_tiff;
  int m_read = 0;
};

// Uncompressed 24-bit BMP and 8-bit BMP with the grey palette, bottom-up or top-down: a band is
// one read of the file either way.
class TBmpSource : public TRowSource {
 public:
  explicit TBmpSource(const std::string& path) : m_in(path) {}
  bool Start()
  {
    if (!IEBmpRowLayout(m_in.Path(), m_layout)) return false;
    Width = m_layout.Width;
    Height = m_layout.Height;
    Channels = m_layout.Kind == ie24RGB ? 3 : 1;
    return true;
  }
  void Read(uint8_t* const* rows, int count) override
  {
    const int64_t rowBytes = m_layout.RowBytes;
    const size_t pixelBytes = static_cast<size_t>(Width) * Channels;
    // The band's rows in file order: from m_next down for bottom-up files.
    const int64_t first = m_layout.TopDown ? m_next : Height - m_next - count;
    m_band.resize(static_cast<size_t>(rowBytes * count));
    m_in.Seek(m_layout.PixelOffset + first * rowBytes);
    // The last row of the file may come without its padding.
    const size_t got = m_in.ReadSome(m_band.data(), m_band.size());
    if (got < static_cast<size_t>(rowBytes * (count - 1)) + pixelBytes) m_in.Fail("the file is truncated");
    for (int i = 0; i < count; ++i) {
      const int fileRow = m_layout.TopDown ? i : count - 1 - i;
      const uint8_t* src = m_band.data() + rowBytes * fileRow;
      if (Channels == 3)
        IESwapRedBlue(src, rows[i], static_cast<size_t>(Width));
      else
        std::memcpy(rows[i], src, pixelBytes);
    }
    m_next += count;
  }

 private:
  TIEFileReader m_in;
  TIEBmpRows m_layout;
  std::vector<uint8_t> m_band;
  int64_t m_next = 0;
};

class TJpegSink : public TRowSink {
 public:
  TJpegSink(const std::string& path, const TRowSource& source) : m_path(path)
  {
    std::memset(&m_cinfo, 0, sizeof m_cinfo);
    m_cinfo.err = jpeg_std_error(&m_err.pub);
    m_err.pub.error_exit = JpegErrorExit;
    m_exif = IEJpegSavedExif(source.Exif, source.Width, source.Height);
    m_file = IEOpenStdio(path, true);
    Start(source);
  }
  ~TJpegSink() override
  {
    if (m_created) jpeg_destroy_compress(&m_cinfo);
    if (m_file) std::fclose(m_file);
  }
  TJpegSink(const TJpegSink&) = delete;
  TJpegSink& operator=(const TJpegSink&) = delete;

  void Write(uint8_t* const* rows, int count) override
  {
    if (setjmp(m_err.jump)) IEThrowFileError(m_path, m_err.message);
    jpeg_write_scanlines(&m_cinfo, const_cast<JSAMPARRAY>(rows), static_cast<JDIMENSION>(count));
  }

  void Finish() override
  {
    if (setjmp(m_err.jump)) IEThrowFileError(m_path, m_err.message);
    jpeg_finish_compress(&m_cinfo);
    FILE* f = m_file;
    m_file = nullptr;
    IECloseWritten(f, m_path);
  }

 private:
  // The JPEG writer's settings, with the rows taken in the source's order.
  void Start(const TRowSource& source)
  {
    if (setjmp(m_err.jump)) IEThrowFileError(m_path, m_err.message);
    jpeg_create_compress(&m_cinfo);
    m_created = true;
    jpeg_stdio_dest(&m_cinfo, m_file);
    m_cinfo.in_color_space = source.Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    m_cinfo.image_width = static_cast<JDIMENSION>(source.Width);
    m_cinfo.image_height = static_cast<JDIMENSION>(source.Height);
    m_cinfo.input_components = source.Channels;
    jpeg_set_defaults(&m_cinfo);
    if (source.HasCoding)
      JpegApplyCoding(m_cinfo, source.Coding);
    else
      jpeg_set_quality(&m_cinfo, kJpegQuality, TRUE);
    if (!m_exif.empty()) m_cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&m_cinfo, TRUE);
    if (!m_exif.empty())
      jpeg_write_marker(&m_cinfo, JPEG_APP0 + 1, m_exif.data(), static_cast<unsigned>(m_exif.size()));
  }

  std::string m_path;
  jpeg_compress_struct m_cinfo;
  TJpegErrorMgr m_err;
  std::vector<uint8_t> m_exif;
  FILE* m_file = nullptr;
  bool m_created = false;
};

class TPnmSink : public TRowSink {
 public:
  TPnmSink(const std::string& path, const TRowSource& source)
      : m_out(path), m_rowBytes(static_cast<size_t>(source.Width) * source.Channels)
  {
    const std::string head = std::string(source.Channels == 3 ? "P6" : "P5") + "\n" + std::to_string(source.Width) +
                             " " + std::to_string(source.Height) + "\n255\n";
    m_out.Write(head.data(), head.size());
  }
  void Write(uint8_t* const* rows, int count) override
  {
    for (int i = 0; i < count; ++i) m_out.Write(rows[i], m_rowBytes);
  }
  void Finish() override { m_out.Close(); }

 private:
  TIEFileWriter m_out;
  size_t m_rowBytes;
};

// LZW-coded TIFF strips, as the TIFF writer writes them.
class TTiffSink : public TRowSink {
 public:
  TTiffSink(const std::string& path, const TRowSource& source)
      : m_tiff(path, source.Width, source.Height, source.Channels == 3 ? ie24RGB : ie8g)
  {
  }
  void Write(uint8_t* const* rows, int count) override
  {
    for (int i = 0; i < count; ++i) m_tiff.WriteRow(rows[i]);
  }
  void Finish() override { m_tiff.Finish(); }

 private:
  TIETiffRowWriter m_tiff;
};

// A bottom-up BMP as the BMP writer writes it: each band goes to its place from the end of the
// file, in one write.
class TBmpSink : public TRowSink {
 public:
  TBmpSink(const std::string& path, const TRowSource& source)
      : m_out(path), m_width(source.Width), m_height(source.Height), m_channels(source.Channels)
  {
    m_rowBytes = IEBmpWriteHeader(m_out, path, m_width, m_height, m_channels == 3 ? ie24RGB : ie8g);
    m_pixelOffset = 14 + 40 + (m_channels == 3 ? 0 : 4 * 256);
  }
  void Write(uint8_t* const* rows, int count) override
  {
    const size_t pixelBytes = static_cast<size_t>(m_width) * m_channels;
    m_band.assign(static_cast<size_t>(m_rowBytes * count), 0);
    for (int i = 0; i < count; ++i) {
      uint8_t* dst = m_band.data() + m_rowBytes * (count - 1 - i);
      if (m_channels == 3)
        IESwapRedBlue(rows[i], dst, static_cast<size_t>(m_width));
      else
        std::memcpy(dst, rows[i], pixelBytes);
    }
    m_out.Seek(m_pixelOffset + (m_height - m_next - count) * m_rowBytes);
    m_out.Write(m_band.data(), m_band.size());
    m_next += count;
  }
  void Finish() override { m_out.Close(); }

 private:
  TIEFileWriter m_out;
  int m_width, m_height, m_channels;
  int64_t m_rowBytes = 0, m_pixelOffset = 0, m_next = 0;
  std::vector<uint8_t> m_band;
};

struct PngErrors {
  jmp_buf jump;
  char message[200] = "";
};

[[noreturn]] void PngError(png_structp png, png_const_charp text)
{
  auto* e = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", text);
  std::longjmp(e->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The PNG writer's settings for a picture without alpha: 8-bit grey or RGB, zlib level 3.
class TPngSink : public TRowSink {
 public:
  TPngSink(const std::string& path, const TRowSource& source) : m_path(path)
  {
    m_file = IEOpenStdio(path, true);
    m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_err, PngError, PngWarning);
    if (!m_png) throw std::bad_alloc();
    m_info = png_create_info_struct(m_png);
    if (!m_info) throw std::bad_alloc();
    Start(source);
  }
  ~TPngSink() override
  {
    if (m_png) png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr);
    if (m_file) std::fclose(m_file);
  }
  TPngSink(const TPngSink&) = delete;
  TPngSink& operator=(const TPngSink&) = delete;

  void Write(uint8_t* const* rows, int count) override
  {
    if (setjmp(png_jmpbuf(m_png))) IEThrowFileError(m_path, m_err.message);
    png_write_rows(m_png, const_cast<png_bytepp>(rows), static_cast<png_uint_32>(count));
  }

  void Finish() override
  {
    if (setjmp(png_jmpbuf(m_png))) IEThrowFileError(m_path, m_err.message);
    png_write_end(m_png, m_info);
    FILE* f = m_file;
    m_file = nullptr;
    IECloseWritten(f, m_path);
  }

 private:
  void Start(const TRowSource& source)
  {
    if (setjmp(png_jmpbuf(m_png))) IEThrowFileError(m_path, m_err.message);
    png_init_io(m_png, m_file);
    png_set_IHDR(m_png, m_info, static_cast<png_uint_32>(source.Width), static_cast<png_uint_32>(source.Height), 8,
                 source.Channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(m_png, 3);
    png_write_info(m_png, m_info);
  }

  std::string m_path;
  PngErrors m_err;
  FILE* m_file = nullptr;
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
};

enum class TRowFormat { None, Jpeg, Pnm, Png, Tiff, Bmp };

TRowFormat RowFormatOf(const TIEFormatRecord* rec)
{
  if (!rec) return TRowFormat::None;
  if (rec->Codec == &JpegCodec()) return TRowFormat::Jpeg;
  if (rec->Codec == &PnmCodec()) return TRowFormat::Pnm;
  if (rec->Codec == &PngCodec()) return TRowFormat::Png;
  if (rec->Codec == &TiffCodec()) return TRowFormat::Tiff;
  if (rec->Codec == &BmpCodec()) return TRowFormat::Bmp;
  return TRowFormat::None;
}

// Mirrors each row left to right (orientation 2).
void MirrorRows(uint8_t* const* rows, int count, int width, int channels)
{
  for (int i = 0; i < count; ++i) {
    uint8_t* a = rows[i];
    uint8_t* b = rows[i] + static_cast<size_t>(width - 1) * channels;
    for (; a < b; a += channels, b -= channels)
      for (int c = 0; c < channels; ++c) std::swap(a[c], b[c]);
  }
}

}  // namespace

namespace {

// IEStreamConvert, with the band of rows that plan names handed to work on the way (both null:
// plain conversion).
bool Stream(const std::string& In, const std::string& Out,
            const std::function<TIEStreamBand(int width, int height)>* plan,
            const std::function<void(TIEBitmap& band)>* work)
{
  const TIEFormatRecord* inRec = IEFormatOfContent(In);
  const TIEFormatRecord* outRec = IEFormatOfFile(Out);
  if (!inRec || !inRec->CanRead || !outRec || !outRec->CanWrite) return false;
  const TRowFormat from = RowFormatOf(inRec), to = RowFormatOf(outRec);
  if (from == TRowFormat::None || to == TRowFormat::None) return false;
  // A changed JPEG saved as JPEG keeps the coefficients of what did not change.
  if (work && from == TRowFormat::Jpeg && to == TRowFormat::Jpeg) return false;

  std::unique_ptr<TRowSource> source;
  if (from == TRowFormat::Jpeg) {
    auto jpeg = std::make_unique<TJpegSource>(In);
    if (!jpeg->Start()) return false;
    jpeg->Orientation = IEJpegExifOrientation(jpeg->Exif);
    source = std::move(jpeg);
  } else if (from == TRowFormat::Png) {
    auto png = std::make_unique<TPngSource>();
    if (!png->Start(In)) return false;
    source = std::move(png);
  } else if (from == TRowFormat::Tiff) {
    auto tiff = std::make_unique<TTiffSource>();
    if (!tiff->Start(In)) return false;
    source = std::move(tiff);
  } else if (from == TRowFormat::Bmp) {
    auto bmp = std::make_unique<TBmpSource>(In);
    if (!bmp->Start()) return false;
    source = std::move(bmp);
  } else {
    auto pnm = std::make_unique<TPnmSource>(In);
    if (!pnm->Start()) return false;
    source = std::move(pnm);
  }
  // Turns other than a mirror need rows from the bottom or columns of the whole picture.
  if (source->Orientation != 1 && source->Orientation != 2) return false;
  // Work is done on colour pictures, which grey ones would become.
  if (work && source->Channels != 3) return false;
  TIEStreamBand band;
  if (plan) {
    band = (*plan)(source->Width, source->Height);
    band.First = std::clamp(band.First, 0, source->Height);
    band.Count = std::clamp(band.Count, 0, source->Height - band.First);
  }

  const size_t rowBytes = static_cast<size_t>(source->Width) * source->Channels;
  std::vector<uint8_t> buffer(rowBytes * kBandRows);
  std::vector<uint8_t*> rows(kBandRows);
  for (int i = 0; i < kBandRows; ++i) rows[static_cast<size_t>(i)] = buffer.data() + rowBytes * static_cast<size_t>(i);
  IEWriteFileSafely(Out, [&](const std::string& temp) {
    std::unique_ptr<TRowSink> sink;
    if (to == TRowFormat::Jpeg)
      sink = std::make_unique<TJpegSink>(temp, *source);
    else if (to == TRowFormat::Png)
      sink = std::make_unique<TPngSink>(temp, *source);
    else if (to == TRowFormat::Tiff)
      sink = std::make_unique<TTiffSink>(temp, *source);
    else if (to == TRowFormat::Bmp)
      sink = std::make_unique<TBmpSink>(temp, *source);
    else
      sink = std::make_unique<TPnmSink>(temp, *source);
    // The next count rows, upright.
    const auto read = [&](int count) {
      source->Read(rows.data(), count);
      if (source->Orientation == 2) MirrorRows(rows.data(), count, source->Width, source->Channels);
    };
    for (int y = 0; y < source->Height;) {
      if (band.Count > 0 && y == band.First) {
        // The band is read whole, worked on in the buffer's order and written.
        TIEBitmap picture;
        picture.SetFileThreshold(INT64_MAX);
        picture.Allocate(source->Width, band.Count, ie24RGB);
        for (int i = 0; i < band.Count; i += kBandRows) {
          const int count = std::min(kBandRows, band.Count - i);
          read(count);
          for (int k = 0; k < count; ++k)
            IESwapRedBlue(rows[static_cast<size_t>(k)], picture.Row(i + k), static_cast<size_t>(source->Width));
        }
        (*work)(picture);
        for (int i = 0; i < band.Count; i += kBandRows) {
          const int count = std::min(kBandRows, band.Count - i);
          for (int k = 0; k < count; ++k)
            IESwapRedBlue(picture.Row(i + k), rows[static_cast<size_t>(k)], static_cast<size_t>(source->Width));
          sink->Write(rows.data(), count);
        }
        y += band.Count;
        continue;
      }
      // Plain bands stop where the worked band begins.
      const int end = band.Count > 0 && y < band.First ? band.First : source->Height;
      const int count = std::min(kBandRows, end - y);
      read(count);
      sink->Write(rows.data(), count);
      y += count;
    }
    sink->Finish();
  });
  return true;
}

}  // namespace

bool IEStreamConvert(const std::string& In, const std::string& Out)
{
  return Stream(In, Out, nullptr, nullptr);
}

bool IEStreamConvertWithBand(const std::string& In, const std::string& Out,
                             const std::function<TIEStreamBand(int width, int height)>& plan,
                             const std::function<void(TIEBitmap& band)>& work)
{
  return Stream(In, Out, &plan, &work);
}
