// Camera raw reading with LibRaw.
#include "RawCodec.h"

#include <libraw/libraw.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ChannelSwap.h"
#include "CodecSupport.h"
#include "codecs/common/JpegMemory.h"

namespace {

// LibRaw reports damaged data through a callback and goes on; the read must fail instead.
void NoteDataError(void* data, const char*, const int)
{
  *static_cast<bool*>(data) = true;
}

// Memory errors reach this handler, which does nothing, so unlike data errors they never set the
// damaged flag.
void IgnoreMemoryError(void*, const char*, const char*) {}

// The EXIF orientation tag for LibRaw's flip value.
int OrientationOfFlip(int flip)
{
  // Only flips 3, 5 and 6 give a turned orientation, for example flip 5 gives tag 8; every other
  // value, 0 included, reads as 1 (upright).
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

// The embedded preview as a picture; false when there is none or it cannot be decoded.
bool ReadPreview(LibRaw& raw, const std::string& path, TIEBitmap& image)
{
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
  int err = 0;
  libraw_processed_image_t* thumb = raw.dcraw_make_mem_thumb(&err);
  if (!thumb) return false;
  // The holder frees the thumbnail with dcraw_clear_mem on every return path, the JPEG one
  // included.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> keep(thumb, LibRaw::dcraw_clear_mem);
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    std::string why;
    // JPEG previews go to the shared memory decoder; its error text is dropped and only success
    // counts.
    return DecodeJpegMemory(thumb->data, thumb->data_size, path, image, why);
  }
  const int w = thumb->width, h = thumb->height, colours = thumb->colors;
  // Only 8-bit grey or three-colour bitmaps are copied, and the buffer must hold w*h*colours
  // bytes, e.g. 57600 for a 160x120 RGB preview.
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
      // LibRaw delivers red first; red and blue are swapped while copying into the bitmap row.
      IESwapRedBlue(s, row, static_cast<size_t>(w));
    }
  }
  return true;
}

class TRawCodec : public TIECodec {
 public:
  // Most raw files are TIFF files with a camera's own tags; the others start with their maker's
  // mark. A file of a format without either is left to LibRaw.
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    // A header shorter than the mark never matches, so short input is safe to test.
    auto starts = [&](const char* mark, size_t len) { return n >= len && std::memcmp(h, mark, len) == 0; };
    // Lengths are passed explicitly because several marks hold zero bytes, e.g. the 14-byte one.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("IIRO", 4) || starts("IIRS", 4) || starts("MMOR", 4) ||
        starts("IIU\0", 4) || starts("FUJIFILM", 8) || starts("FOVb", 4) || starts("\0MRM", 4) ||
        starts("II\x1A\0\0\0HEAPCCDR", 14))
      return TIESignature::Strong;
    // Weak, not a rejection, so raw formats without a known mark can still be tried by LibRaw.
    return TIESignature::Weak;
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const override
  {
    ::close(IEOpenForReading(path));
    auto raw = std::make_unique<LibRaw>(0);
    bool damaged = false;
    // The flag is shared with the handler and checked after the preview attempt and again after
    // development.
    raw->set_dataerror_handler(NoteDataError, &damaged);
    raw->set_memerror_handler(IgnoreMemoryError, nullptr);
    // Any code other than success becomes a file error, with its own message for formats LibRaw
    // does not support.
    auto check = [&](int rc) {
      if (rc != LIBRAW_SUCCESS)
        IEThrowFileError(path, rc == LIBRAW_FILE_UNSUPPORTED
                                   ? "not a camera raw file this reader knows"
                                   : std::string("cannot read the raw picture (") + libraw_strerror(rc) + ")");
    };
    check(raw->open_file(path.c_str()));
    if (options.UseThumbnail) {
      TIEBitmap preview;
      // A preview counts only if it decoded and no data error was reported while it was unpacked.
      if (ReadPreview(*raw, path, preview) && !damaged) {
        image.CopyFrom(preview);
        // FullSize reports the developed size, not the smaller preview's.
        if (options.FullSize) *options.FullSize = {raw->imgdata.sizes.width, raw->imgdata.sizes.height};
        // The preview is not turned here, so the caller gets the orientation to apply.
        return OrientationOfFlip(raw->imgdata.sizes.flip);
      }
      // Data errors from a failed preview attempt are forgotten so they do not fail the full
      // development.
      damaged = false;
    }
    // Both the sensor size and the output size are checked before the costly unpack.
    IECheckPictureSize(path, raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height, 0, 0);
    IECheckPictureSize(path, raw->imgdata.sizes.width, raw->imgdata.sizes.height, 0, 0);
    // Camera white balance and 8-bit output, which the ie24RGB copy below relies on.
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    check(raw->unpack());
    check(raw->dcraw_process());
    // Data errors do not make unpack or dcraw_process fail, so the flag is checked here.
    if (damaged) IEThrowFileError(path, "the raw picture data is truncated or damaged");
    int err = LIBRAW_SUCCESS;
    libraw_processed_image_t* out = raw->dcraw_make_mem_image(&err);
    // A null image is treated as an error even when err says success.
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
      IESwapRedBlue(s, row, static_cast<size_t>(w));
    }
    // The developed picture is already upright, so orientation 1 is returned.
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
  // One shared instance, built on first use.
  static const TRawCodec codec;
  return codec;
}
