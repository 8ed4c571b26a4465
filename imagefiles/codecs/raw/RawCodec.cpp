// Camera raw reading with LibRaw; JPEG previews decoded with libjpeg.
#include "RawCodec.h"

#include <unistd.h>

#include <libraw/libraw.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "CodecSupport.h"

namespace {

// LibRaw reports damaged data through a callback and goes on; the read must fail instead.
void NoteDataError(void* data, const char*, const int)
{
  *static_cast<bool*>(data) = true;
}

void IgnoreMemoryError(void*, const char*, const char*) {}

// The EXIF orientation tag for LibRaw's flip value.
int OrientationOfFlip(int flip)
{
  switch (flip) {
    case 3:
      return 3;
    case 5:
      return 8;
    case 6:
      return 6;
    default:
      return 1;
  }
}

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr c)
{
  auto* e = reinterpret_cast<JpegError*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// Treats warnings (premature end, corrupt entropy data) as errors: a damaged preview is refused.
void JpegWarning(j_common_ptr c, int level)
{
  if (level < 0) JpegErrorExit(c);
}

// Decodes a JPEG preview held in memory as grey or RGB; false with why set on damage.
bool DecodeJpeg(const uint8_t* data, size_t size, const std::string& path, TIEBitmap& image, std::string& why)
{
  struct State {
    jpeg_decompress_struct cinfo;
    JpegError err;
    std::vector<uint8_t> line;
    ~State() { jpeg_destroy_decompress(&cinfo); }
  } s{};
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JpegErrorExit;
  s.err.pub.emit_message = JpegWarning;
  if (setjmp(s.err.jump)) {
    why = s.err.message;
    return false;
  }
  jpeg_create_decompress(&s.cinfo);
  jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s.cinfo, TRUE);
  const bool grey = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && s.cinfo.num_components != 3) {
    std::strcpy(s.err.message, "unsupported preview colour space");
    std::longjmp(s.err.jump, 1);
  }
  s.cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // A compressed picture cannot be smaller than about one byte per 200 pixels.
  IECheckPictureSize(path, s.cinfo.image_width, s.cinfo.image_height,
                     int64_t(s.cinfo.image_width) * s.cinfo.image_height / 200, static_cast<int64_t>(size));
  jpeg_start_decompress(&s.cinfo);
  const int w = static_cast<int>(s.cinfo.output_width), h = static_cast<int>(s.cinfo.output_height);
  image.Allocate(w, h, grey ? ie8g : ie24RGB);
  s.line.resize(size_t(w) * (grey ? 1 : 3));
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = s.line.data();
    jpeg_read_scanlines(&s.cinfo, &row, 1);
    std::memcpy(image.Row(y), s.line.data(), s.line.size());
  }
  jpeg_finish_decompress(&s.cinfo);
  return true;
}

// The embedded preview as a picture; false when there is none or it cannot be decoded.
bool ReadPreview(LibRaw& raw, const std::string& path, TIEBitmap& image)
{
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
  int err = 0;
  libraw_processed_image_t* thumb = raw.dcraw_make_mem_thumb(&err);
  if (!thumb) return false;
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> keep(thumb, LibRaw::dcraw_clear_mem);
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    std::string why;
    return DecodeJpeg(thumb->data, thumb->data_size, path, image, why);
  }
  const int w = thumb->width, h = thumb->height, colours = thumb->colors;
  if (thumb->type != LIBRAW_IMAGE_BITMAP || thumb->bits != 8 || (colours != 1 && colours != 3) || w <= 0 || h <= 0 ||
      uint64_t(w) * h * colours > thumb->data_size)
    return false;
  image.Allocate(w, h, colours == 1 ? ie8g : ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.Row(y);
    const uint8_t* s = thumb->data + size_t(y) * w * colours;
    if (colours == 1) {
      std::memcpy(row, s, w);
    } else {
      for (int x = 0; x < w; ++x) {
        row[3 * x] = s[3 * x + 2];
        row[3 * x + 1] = s[3 * x + 1];
        row[3 * x + 2] = s[3 * x];
      }
    }
  }
  return true;
}

class TRawCodec : public TIECodec {
 public:
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const override
  {
    ::close(IEOpenForReading(path));
    auto raw = std::make_unique<LibRaw>(0);
    bool damaged = false;
    raw->set_dataerror_handler(NoteDataError, &damaged);
    raw->set_memerror_handler(IgnoreMemoryError, nullptr);
    auto check = [&](int rc) {
      if (rc != LIBRAW_SUCCESS)
        IEThrowFileError(path, rc == LIBRAW_FILE_UNSUPPORTED ? "not a camera raw file this reader knows"
                                                             : std::string("cannot read the raw picture (") +
                                                                   libraw_strerror(rc) + ")");
    };
    check(raw->open_file(path.c_str()));
    if (options.UseThumbnail) {
      TIEBitmap preview;
      if (ReadPreview(*raw, path, preview) && !damaged) {
        image.CopyFrom(preview);
        return OrientationOfFlip(raw->imgdata.sizes.flip);
      }
      damaged = false;
    }
    IECheckPictureSize(path, raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height, 0, 0);
    IECheckPictureSize(path, raw->imgdata.sizes.width, raw->imgdata.sizes.height, 0, 0);
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    check(raw->unpack());
    check(raw->dcraw_process());
    if (damaged) IEThrowFileError(path, "the raw picture data is truncated or damaged");
    int err = LIBRAW_SUCCESS;
    libraw_processed_image_t* out = raw->dcraw_make_mem_image(&err);
    check(out ? err : LIBRAW_UNSPECIFIED_ERROR);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> keep(out, LibRaw::dcraw_clear_mem);
    const int w = out->width, h = out->height;
    if (out->type != LIBRAW_IMAGE_BITMAP || out->colors != 3 || out->bits != 8 || w <= 0 || h <= 0 ||
        uint64_t(w) * h * 3 > out->data_size)
      IEThrowFileError(path, "the raw file holds no picture");
    image.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = image.Row(y);
      const uint8_t* s = out->data + size_t(y) * w * 3;
      for (int x = 0; x < w; ++x) {
        row[3 * x] = s[3 * x + 2];
        row[3 * x + 1] = s[3 * x + 1];
        row[3 * x + 2] = s[3 * x];
      }
    }
    return 1;
  }

  void Write(const std::string& path, TIEBitmap&) const override
  {
    IEThrowFileError(path, "camera raw files cannot be written");
  }
};

}  // namespace

const TIECodec& RawCodec()
{
  static const TRawCodec codec;
  return codec;
}
