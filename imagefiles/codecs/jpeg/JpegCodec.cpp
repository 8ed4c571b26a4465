// JPEG reader and writer. libjpeg reports errors by longjmp: every function that calls setjmp
// keeps its C++ objects in a state struct made before setjmp, so no destructor is ever skipped.
#include "JpegCodec.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "IEConvert.h"
#include "JpegEighth.h"
#include "JpegLossless.h"
#include "JpegSupport.h"

void JpegErrorExit(j_common_ptr c)
{
  auto* e = reinterpret_cast<TJpegErrorMgr*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

void JpegEmitMessage(j_common_ptr c, int level)
{
  if (level >= 0) return;
  auto* e = reinterpret_cast<TJpegErrorMgr*>(c->err);
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
      e->hitEof = true;
      break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      JpegErrorExit(c);
    default:
      break;
  }
  c->err->num_warnings++;
}

namespace {

constexpr int kQuality = 80;
// More scans than any real progressive file has; a hostile file could otherwise make the
// decoder spend minutes on one picture.
constexpr int kMaxScans = 1000;

using ErrorMgr = TJpegErrorMgr;
constexpr auto ErrorExit = JpegErrorExit;
constexpr auto EmitMessage = JpegEmitMessage;

void ProgressMonitor(j_common_ptr c)
{
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    std::snprintf(e->message, sizeof e->message, "the file has more than %d scans", kMaxScans);
    std::longjmp(e->jump, 1);
  }
}

// A libjpeg source that reads the file in pieces into one buffer the size of the file, kept by
// the thread for its next file (thumbnail workers read one photo after another; a fresh buffer
// would meet a page fault every 4 KiB). Whatever libjpeg has not read yet can then be had in
// memory at once: the header alone is read for a file whose EXIF thumbnail is used.
class TFileInMemory {
 public:
  // False (and unusable) for files too large to keep a buffer for, or whose size is unknown.
  bool Open(FILE* file, int64_t length)
  {
    constexpr int64_t kKept = int64_t(64) << 20;
    if (length <= 0 || length > kKept) return false;
    thread_local std::unique_ptr<uint8_t[]> kept;
    thread_local size_t keptSize = 0;
    if (keptSize < static_cast<size_t>(length)) {
      kept.reset(new uint8_t[static_cast<size_t>(length)]);
      keptSize = static_cast<size_t>(length);
    }
    m_file = file;
    m_data = kept.get();
    m_size = static_cast<size_t>(length);
    m_pub.init_source = [](j_decompress_ptr) {};
    m_pub.fill_input_buffer = Fill;
    m_pub.skip_input_data = Skip;
    m_pub.resync_to_restart = jpeg_resync_to_restart;
    m_pub.term_source = [](j_decompress_ptr) {};
    m_pub.next_input_byte = m_data;
    m_pub.bytes_in_buffer = 0;
    return true;
  }
  jpeg_source_mgr* Manager() { return &m_pub; }
  // Reads the rest of the file after what libjpeg holds.
  void ReadRest()
  {
    m_filled += std::fread(m_data + m_filled, 1, m_size - m_filled, m_file);
    m_pub.bytes_in_buffer = static_cast<size_t>(m_data + m_filled - m_pub.next_input_byte);
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  static TFileInMemory* Self(j_decompress_ptr c) { return reinterpret_cast<TFileInMemory*>(c->src); }
  static boolean Fill(j_decompress_ptr c)
  {
    TFileInMemory* self = Self(c);
    const size_t n = self->m_filled < self->m_size
                         ? std::fread(self->m_data + self->m_filled, 1, std::min(kPiece, self->m_size - self->m_filled),
                                      self->m_file)
                         : 0;
    if (n == 0) {
      // As libjpeg's file source: an empty file is an error, an early end a warning and an
      // end marker.
      if (self->m_filled == 0) ERREXIT(c, JERR_INPUT_EMPTY);
      WARNMS(c, JWRN_JPEG_EOF);
      static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
      self->m_pub.next_input_byte = kEnd;
      self->m_pub.bytes_in_buffer = 2;
      return TRUE;
    }
    self->m_pub.next_input_byte = self->m_data + self->m_filled;
    self->m_pub.bytes_in_buffer = n;
    self->m_filled += n;
    return TRUE;
  }
  static void Skip(j_decompress_ptr c, long count)
  {
    jpeg_source_mgr* src = c->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
      count -= static_cast<long>(src->bytes_in_buffer);
      Fill(c);
    }
    if (count > 0) {
      src->next_input_byte += count;
      src->bytes_in_buffer -= static_cast<size_t>(count);
    }
  }

  jpeg_source_mgr m_pub{};  // first: libjpeg sees this object as its source
  FILE* m_file = nullptr;
  uint8_t* m_data = nullptr;
  size_t m_size = 0, m_filled = 0;
};

// libjpeg's state for one decoding; made before setjmp, released by its destructor.
struct DecodeState {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  jpeg_progress_mgr progress;
  FILE* file = nullptr;
  TFileInMemory* whole = nullptr;  // the source instead of file, when set
  bool created = false;
  DecodeState()
  {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    progress.progress_monitor = ProgressMonitor;
  }
  ~DecodeState()
  {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (file) std::fclose(file);
  }
  DecodeState(const DecodeState&) = delete;
  DecodeState& operator=(const DecodeState&) = delete;
};

// What the EXIF block tells the reader.
struct ExifInfo {
  int orientation = 1;
  std::vector<uint8_t> thumbnail;
  std::vector<uint8_t> block;  // the whole EXIF block, when wanted
  bool wantBlock = false;
};

void ParseExif(jpeg_saved_marker_ptr markers, bool wantThumbnail, ExifInfo& info)
{
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    if (info.wantBlock) info.block.assign(m->data, m->data + m->data_length);
    ExifData* ed = exif_data_new();
    if (!ed) return;
    // Take the block as it is: no repairs, no entries added.
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed, m->data, m->data_length);
    if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
      if (e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2 && e->data) {
        const int v = exif_get_short(e->data, exif_data_get_byte_order(ed));
        if (v >= 1 && v <= 8) info.orientation = v;
      }
    }
    if (wantThumbnail && ed->data && ed->size > 0) info.thumbnail.assign(ed->data, ed->data + ed->size);
    exif_data_unref(ed);
    return;
  }
}

// Decodes one JPEG from the open file or from memory into image. With exif, reads the EXIF block
// first and returns early with the thumbnail when exif->thumbnail is wanted and found. With
// reduceTo > 0 the decoder's own scaling reduces the picture by the largest of 8, 4 and 2 that
// keeps both sides at least reduceTo pixels.
void Decode(DecodeState& s, const std::string& path, const uint8_t* mem, size_t memLen, int64_t fileSize,
            TIEBitmap& image, ExifInfo* exif, bool stopAtThumbnail, int reduceTo = 0,
            TIEPictureSize* fullSize = nullptr)
{
  if (setjmp(s.err.jump)) IEThrowFileError(path, s.err.message);
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  if (mem)
    jpeg_mem_src(&s.cinfo, mem, static_cast<unsigned long>(memLen));
  else if (s.whole)
    s.cinfo.src = s.whole->Manager();
  else
    jpeg_stdio_src(&s.cinfo, s.file);
  s.cinfo.progress = &s.progress;
  if (exif) jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s.cinfo, TRUE);
  if (fullSize) *fullSize = {static_cast<int>(s.cinfo.image_width), static_cast<int>(s.cinfo.image_height)};
  if (exif) {
    ParseExif(s.cinfo.marker_list, stopAtThumbnail, *exif);
    if (stopAtThumbnail && !exif->thumbnail.empty()) return;
  }

  const int64_t w = s.cinfo.image_width, h = s.cinfo.image_height;
  const int64_t needed = IEJpegLeastBytes(w, h, s.cinfo.arith_code);
  IECheckPictureSize(path, w, h, needed, fileSize);

  TIEPixelKind kind;
  switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      s.cinfo.out_color_space = JCS_GRAYSCALE;
      kind = ie8g;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      s.cinfo.out_color_space = JCS_EXT_BGR;
      kind = ie24RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      s.cinfo.out_color_space = JCS_CMYK;
      kind = ieCMYK;
      break;
    default:
      IEThrowFileError(path, "the JPEG colour space is not supported");
  }
  // Multi-scan files keep all coefficients in memory; beyond this libjpeg fails cleanly.
  const int64_t avail = IEAvailablePhysicalMemory();
  s.cinfo.mem->max_memory_to_use = static_cast<long>(std::max<int64_t>(int64_t(512) << 20, avail / 2));

  if (reduceTo > 0)
    for (const int64_t d : {8, 4, 2})
      if ((w + d - 1) / d >= reduceTo && (h + d - 1) / d >= reduceTo) {
        s.cinfo.scale_num = 1;
        s.cinfo.scale_denom = static_cast<unsigned>(d);
        break;
      }

  // At an eighth only the DC values count; the file in memory can be read without libjpeg's
  // entropy decoder, which also works out every AC term. 4:2:0 chroma then has half the
  // resolution of libjpeg's: taken only when the picture is at least twice the size asked
  // for, so that the reduction after it hides the difference.
  if ((mem || s.whole) && s.cinfo.scale_denom == 8 && kind != ieCMYK) {
    if (s.whole) s.whole->ReadRest();
    const bool shaded = (w + 7) / 8 >= 2 * reduceTo && (h + 7) / 8 >= 2 * reduceTo;
    if (IEDecodeJpegEighth(s.cinfo, s.cinfo.src->next_input_byte, s.cinfo.src->bytes_in_buffer, image, shaded)) return;
  }

  jpeg_start_decompress(&s.cinfo);
  if (s.cinfo.output_components != IEChannelCount(kind)) IEThrowFileError(path, "unexpected JPEG components");
  const int ow = static_cast<int>(s.cinfo.output_width), oh = static_cast<int>(s.cinfo.output_height);
  image.Allocate(ow, oh, kind);
  // Adobe applications store CMYK inverted (0 = full ink).
  const bool invert = kind == ieCMYK && s.cinfo.saw_Adobe_marker;
  const size_t rowBytes = static_cast<size_t>(ow) * IEChannelCount(kind);
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JSAMPROW row = image.Row(static_cast<int>(s.cinfo.output_scanline));
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) IEThrowFileError(path, "the file is truncated");
    if (invert)
      for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
  }
  // The end of the file before the end marker only costs data when the decoder ran short
  // within a scan (reported above) or more scans were still to come.
  if (s.err.hitEof && jpeg_has_multiple_scans(&s.cinfo)) IEThrowFileError(path, "the file is truncated");
}

// libjpeg's state for one encoding.
struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  FILE* file = nullptr;
  bool created = false;
  std::vector<uint8_t> scratch;
  EncodeState()
  {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
  }
  ~EncodeState()
  {
    if (created) jpeg_destroy_compress(&cinfo);
    if (file) std::fclose(file);
  }
  EncodeState(const EncodeState&) = delete;
  EncodeState& operator=(const EncodeState&) = delete;
};

// The EXIF block for a saved photo: marked upright (its pixels were turned when read), its
// stated size set to the picture's, and without the thumbnail, which shows the photo as it was.
// Empty when the block does not load or does not fit one marker.
std::vector<uint8_t> SavedExif(const std::vector<uint8_t>& block, int width, int height)
{
  if (block.size() < 6 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return {};
  ExifData* ed = exif_data_new();
  if (!ed) return {};
  // Keep the block as it is, unknown tags included.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(ed, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(ed, block.data(), static_cast<unsigned>(block.size()));
  const ExifByteOrder order = exif_data_get_byte_order(ed);
  if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION))
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2 && e->data) exif_set_short(e->data, order, 1);
  for (const auto& [tag, value] : {std::pair{EXIF_TAG_PIXEL_X_DIMENSION, width}, {EXIF_TAG_PIXEL_Y_DIMENSION, height}})
    if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], tag); e && e->data) {
      if (e->format == EXIF_FORMAT_SHORT && e->size >= 2 && value <= 65535)
        exif_set_short(e->data, order, static_cast<ExifShort>(value));
      else if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
        exif_set_long(e->data, order, static_cast<ExifLong>(value));
    }
  // libexif's default allocator is the C library's.
  std::free(ed->data);
  ed->data = nullptr;
  ed->size = 0;
  ExifContent* thumb = ed->ifd[EXIF_IFD_1];
  while (thumb && thumb->count > 0) exif_content_remove_entry(thumb, thumb->entries[thumb->count - 1]);
  unsigned char* out = nullptr;
  unsigned int len = 0;
  exif_data_save_data(ed, &out, &len);
  exif_data_unref(ed);
  std::vector<uint8_t> result;
  if (out && len > 6 && len <= 65533) result.assign(out, out + len);
  std::free(out);
  return result;
}

// Whether every pixel of a 24-bit picture has equal red, green and blue.
bool IsGrey(TIEBitmap& image)
{
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* p = image.Row(y);
    for (int x = 0; x < image.Width(); ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// Codes image as a new JPEG; with coding, the way the source photo was coded (its quality,
// its chroma sampling where the components match, its density).
void Encode(EncodeState& s, const std::string& path, TIEBitmap& image, const std::vector<uint8_t>* exif = nullptr,
            const TJpegSourceCoding* coding = nullptr)
{
  if (setjmp(s.err.jump)) IEThrowFileError(path, s.err.message);
  jpeg_create_compress(&s.cinfo);
  s.created = true;
  jpeg_stdio_dest(&s.cinfo, s.file);

  const TIEPixelKind src = image.PixelKind();
  TIEPixelKind kind;
  switch (src) {
    case ie1g:
    case ie8g:
    case ie16g:
    case ie32f:
      kind = ie8g;
      s.cinfo.in_color_space = JCS_GRAYSCALE;
      break;
    case ieCMYK:
      kind = ieCMYK;
      s.cinfo.in_color_space = JCS_CMYK;
      break;
    default:
      kind = ie24RGB;
      s.cinfo.in_color_space = JCS_EXT_BGR;
      break;
  }
  // A grey photo stays grey when its correction (which works in colour) left it grey.
  if (coding && coding->Components == 1 && kind == ie24RGB && src == ie24RGB && IsGrey(image)) {
    kind = ie8g;
    s.cinfo.in_color_space = JCS_GRAYSCALE;
  }
  s.cinfo.image_width = static_cast<JDIMENSION>(image.Width());
  s.cinfo.image_height = static_cast<JDIMENSION>(image.Height());
  s.cinfo.input_components = IEChannelCount(kind);
  jpeg_set_defaults(&s.cinfo);  // CMYK gets the Adobe marker and is stored inverted like Adobe's
  if (coding)
    JpegApplyCoding(s.cinfo, *coding);
  else
    jpeg_set_quality(&s.cinfo, kQuality, TRUE);
  const std::vector<uint8_t> saved = exif ? SavedExif(*exif, image.Width(), image.Height()) : std::vector<uint8_t>{};
  // An EXIF file starts with its EXIF block, in place of the JFIF one (the EXIF block carries
  // its own resolution).
  if (!saved.empty()) s.cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&s.cinfo, TRUE);
  if (!saved.empty()) jpeg_write_marker(&s.cinfo, JPEG_APP0 + 1, saved.data(), static_cast<unsigned>(saved.size()));

  const size_t rowBytes = static_cast<size_t>(image.Width()) * IEChannelCount(kind);
  const bool convert = kind != src;
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Row(y);
    if (convert || kind == ieCMYK) {
      s.scratch.resize(rowBytes);
      if (convert)
        IEConvertRow(row, src, image.Palette(), s.scratch.data(), kind, nullptr, image.Width());
      else
        for (size_t i = 0; i < rowBytes; ++i) s.scratch[i] = static_cast<uint8_t>(255 - row[i]);
      row = s.scratch.data();
    }
    JSAMPROW r = row;
    jpeg_write_scanlines(&s.cinfo, &r, 1);
  }
  jpeg_finish_compress(&s.cinfo);
}

// The whole of an open file.
std::vector<uint8_t> ReadAll(FILE* file, const std::string& path)
{
  std::vector<uint8_t> bytes;
  const int64_t size = IEStdioSize(file);
  if (size > 0) bytes.reserve(static_cast<size_t>(size));
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(file)) IEThrowFileError(path, "the file cannot be read");
  return bytes;
}

class TJpegCodec : public TIECodec {
 public:
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF ? TIESignature::Strong : TIESignature::None;
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const override
  {
    ExifInfo exif;
    exif.wantBlock = options.Metadata != nullptr;
    {
      DecodeState s;
      s.file = IEOpenStdio(path, false);
      if (options.Metadata) {
        // The file's bytes travel with the picture, so that saving it can keep what did not change.
        auto bytes = std::make_shared<std::vector<uint8_t>>(ReadAll(s.file, path));
        Decode(s, path, bytes->data(), bytes->size(), static_cast<int64_t>(bytes->size()), image, &exif,
               options.UseThumbnail, options.ReduceTo, options.FullSize);
        options.Metadata->Source = std::move(bytes);
      } else if (options.ReduceTo > 0) {
        // A reduced read may skip libjpeg's entropy decoder, which needs the bytes in memory.
        const int64_t size = IEStdioSize(s.file);
        TFileInMemory whole;
        if (whole.Open(s.file, size)) s.whole = &whole;
        Decode(s, path, nullptr, 0, size, image, &exif, options.UseThumbnail, options.ReduceTo, options.FullSize);
      } else {
        Decode(s, path, nullptr, 0, IEStdioSize(s.file), image, &exif, options.UseThumbnail, options.ReduceTo,
               options.FullSize);
      }
      if (options.Metadata) options.Metadata->Exif = exif.block;
      if (exif.thumbnail.empty()) return exif.orientation;
    }
    // The EXIF thumbnail, if it decodes; the full picture otherwise.
    try {
      DecodeState t;
      Decode(t, path, exif.thumbnail.data(), exif.thumbnail.size(), static_cast<int64_t>(exif.thumbnail.size()), image,
             nullptr, false);
      return exif.orientation;
    } catch (const EImageFileError&) {
    }
    DecodeState s;
    s.file = IEOpenStdio(path, false);
    Decode(s, path, nullptr, 0, IEStdioSize(s.file), image, nullptr, false, options.ReduceTo);
    return exif.orientation;
  }

  void Write(const std::string& path, TIEBitmap& image) const override { WriteWithMetadata(path, image, {}); }

  void WriteWithMetadata(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata) const override
  {
    WriteEdited(path, image, metadata, TIEChanges{{}, true});
  }

  void WriteEdited(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata,
                   const TIEChanges& changes) const override
  {
    if (JpegWriteFromSource(path, image, metadata, changes)) return;
    TJpegSourceCoding coding;
    const bool fromJpeg = metadata.Source && JpegReadSourceCoding(*metadata.Source, coding);
    EncodeState s;
    s.file = IEOpenStdio(path, true);
    Encode(s, path, image, &metadata.Exif, fromJpeg ? &coding : nullptr);
    FILE* f = s.file;
    s.file = nullptr;
    IECloseWritten(f, path);
  }
};

}  // namespace

std::vector<uint8_t> IEJpegSavedExif(const std::vector<uint8_t>& block, int width, int height)
{
  return SavedExif(block, width, height);
}

int IEJpegExifOrientation(const std::vector<uint8_t>& block)
{
  if (block.empty()) return 1;
  jpeg_marker_struct marker{};
  marker.marker = JPEG_APP0 + 1;
  marker.data_length = static_cast<unsigned>(block.size());
  marker.data = const_cast<JOCTET*>(block.data());
  ExifInfo info;
  ParseExif(&marker, false, info);
  return info.orientation;
}

int64_t IEJpegLeastBytes(int64_t width, int64_t height, bool arithmetic)
{
  // Huffman coding spends at least one bit on every block of the first component, which has at
  // least a quarter of the picture's blocks. Arithmetic coding spends next to nothing on blocks
  // of one flat colour (a flat 1024 x 1024 picture takes 126 bytes), so up to 16 megapixels it
  // has no floor and beyond them a ratio no photo comes near: a byte for 64 more blocks.
  const int64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
  constexpr int64_t kFreeArithBlocks = (int64_t(16) << 20) / 64;
  return arithmetic ? std::max<int64_t>(0, blocks - kFreeArithBlocks) / 64 : blocks / 32;
}

const TIECodec& JpegCodec()
{
  static const TJpegCodec codec;
  return codec;
}
