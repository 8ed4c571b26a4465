// JPEG in memory with libjpeg. libjpeg reports errors by longjmp: each function keeps its libjpeg
// state and buffers in one struct made before setjmp, so no C++ destructor is ever skipped.
#include "JpegMemory.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "CodecSupport.h"

namespace {

// pub must stay the first member. libjpeg hands back a pointer to it as c->err, and JpegErrorExit
// casts that pointer back to the whole JpegError.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr c)
{
  auto* e = reinterpret_cast<JpegError*>(c->err);
  // The message is formatted into the struct before the jump, so it is still readable at the
  // setjmp branch.
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// Treats warnings (premature end, corrupt entropy data) as errors: damaged data is refused.
void JpegWarning(j_common_ptr c, int level)
{
  // libjpeg passes -1 for warnings and 0 or more for trace messages, which are ignored here.
  if (level < 0) JpegErrorExit(c);
}

}  // namespace

bool DecodeJpegMemory(const uint8_t* data, size_t size, const std::string& path, TIEBitmap& image, std::string& why)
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
  // Control comes back here with a nonzero value after any longjmp, from libjpeg or from the
  // colour-space check below. State's destructor then still runs on return.
  if (setjmp(s.err.jump)) {
    why = s.err.message;
    return false;
  }
  jpeg_create_decompress(&s.cinfo);
  jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s.cinfo, TRUE);
  const bool grey = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // Anything other than greyscale or three components, such as four-component CMYK, is refused.
  if (!grey && s.cinfo.num_components != 3) {
    std::strcpy(s.err.message, "unsupported JPEG colour space");
    std::longjmp(s.err.jump, 1);
  }
  // The libjpeg-turbo extension JCS_EXT_BGR emits blue, green, red, the byte order the BMP reader
  // also copies straight into ie24RGB rows.
  s.cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // A compressed picture cannot be smaller than about one byte per 200 pixels.
  IECheckPictureSize(path, s.cinfo.image_width, s.cinfo.image_height,
                     int64_t(s.cinfo.image_width) * s.cinfo.image_height / 200, static_cast<int64_t>(size));
  // output_width and output_height are final only after jpeg_start_decompress.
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

std::vector<uint8_t> EncodeJpegMemory(const uint8_t* samples, int width, int height, int components, int quality,
                                      const std::string& path)
{
  struct State {
    jpeg_compress_struct cinfo;
    JpegError err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~State()
    {
      jpeg_destroy_compress(&cinfo);
      std::free(buffer);
    }
  } s{};
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JpegErrorExit;
  // The throw happens after longjmp has returned to this frame, so unwinding runs State's
  // destructor and frees any buffer libjpeg allocated.
  if (setjmp(s.err.jump)) IEThrowFileError(path, std::string("cannot compress the picture: ") + s.err.message);
  jpeg_create_compress(&s.cinfo);
  jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
  s.cinfo.image_width = static_cast<JDIMENSION>(width);
  s.cinfo.image_height = static_cast<JDIMENSION>(height);
  s.cinfo.input_components = components;
  // Three-component samples are taken as red, green, blue in that order, not in the BGR order the
  // decoder produces.
  s.cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, quality, TRUE);
  // Setting every factor to 1 turns off chroma subsampling, so colour keeps full resolution.
  for (int c = 0; c < s.cinfo.num_components; ++c)
    s.cinfo.comp_info[c].h_samp_factor = s.cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&s.cinfo, TRUE);
  const size_t rowBytes = size_t(width) * components;
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    // The cast only suits libjpeg's non-const row type; the rows are read, not written.
    JSAMPROW row = const_cast<JSAMPROW>(samples + rowBytes * s.cinfo.next_scanline);
    jpeg_write_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_compress(&s.cinfo);
  // The bytes are copied out because s.buffer is released by State's destructor on return.
  return std::vector<uint8_t>(s.buffer, s.buffer + s.size);
}
