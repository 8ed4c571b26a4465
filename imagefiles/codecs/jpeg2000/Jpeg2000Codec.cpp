// JPEG 2000 reading and writing with OpenJPEG.
#include "Jpeg2000Codec.h"

#include <fcntl.h>
#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/common/CodecIO.h"

namespace {

// Tile edge in pixels. Encode uses it both for the encoder's tile grid and for cutting the picture
// into the buffers passed to opj_write_tile, which keeps the two in step. A 2500 x 1100 picture
// gives 3 x 2 tiles: the last column is 452 wide and the last row 76 high.
constexpr int kTileSide = 1024;

// OpenJPEG's last error text, kept instead of printed.
void KeepMessage(const char* msg, void* client)
{
  // client is the std::string that Decode or Encode registered with opj_set_error_handler. Each
  // new error replaces the one before, so the caller can append only the last message to its
  // exception text.
  std::string& text = *static_cast<std::string*>(client);
  text = msg ? msg : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

// Installed for warnings and info messages so that OpenJPEG prints nothing of its own.
void Ignore(const char*, void*) {}

// These deleters release codec, stream and image on every path, including the exceptions thrown by
// IEThrowFileError partway through decoding or encoding.
struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// An output stream on a file descriptor that reports write errors instead of retrying them.
struct OutFile {
  // While it is non-negative, Encode's Closer owns the descriptor. Encode sets it to -1 just
  // before closing it itself.
  int fd = -1;
  // errno of the first failed write, skip or seek, and 0 while none has failed. Encode's fail()
  // reports it in preference to OpenJPEG's message.
  int err = 0;
};

// Write callback. It loops because write may take fewer bytes than asked, and EINTR is retried. A
// write of zero bytes gives no errno, so it is recorded as ENOSPC. Returning (OPJ_SIZE_T)-1 makes
// OpenJPEG treat the write as failed.
OPJ_SIZE_T WriteOut(void* buf, OPJ_SIZE_T n, void* user)
{
  OutFile& f = *static_cast<OutFile*>(user);
  const char* p = static_cast<const char*>(buf);
  for (OPJ_SIZE_T done = 0; done < n;) {
    const ssize_t k = ::write(f.fd, p + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      f.err = k < 0 ? errno : ENOSPC;
      return static_cast<OPJ_SIZE_T>(-1);
    }
    done += static_cast<OPJ_SIZE_T>(k);
  }
  return n;
}

// Skip callback. It moves n bytes from the current offset and returns n as the count skipped, or
// returns -1 with err set.
OPJ_OFF_T SkipOut(OPJ_OFF_T n, void* user)
{
  OutFile& f = *static_cast<OutFile*>(user);
  if (::lseek(f.fd, n, SEEK_CUR) < 0) {
    f.err = errno;
    return -1;
  }
  return n;
}

// Seek callback to an absolute offset. On failure it keeps errno in err for fail().
OPJ_BOOL SeekOut(OPJ_OFF_T pos, void* user)
{
  OutFile& f = *static_cast<OutFile*>(user);
  if (::lseek(f.fd, pos, SEEK_SET) < 0) {
    f.err = errno;
    return OPJ_FALSE;
  }
  return OPJ_TRUE;
}

int Threads()
{
  // Hardware threads held to 1..8. When hardware_concurrency reports 0, the result is 1.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// A component's sample at picture pixel (x, y), scaled to 0..maxOut; smaller (subsampled)
// components are enlarged by taking the nearest sample.
class ComponentReader {
 public:
  // The reader keeps a reference to c, so the decoded image must outlive it; Decode holds img for
  // the whole pixel loop. Decode has already checked that prec is 1..31, which keeps both shifts
  // inside int64_t.
  ComponentReader(const opj_image_comp_t& c, int width, int height, int bits)
      : m_c(c), m_width(width), m_height(height), m_bits(bits)
  {
    // Lifts signed samples into 0..m_max. For a signed 12-bit component the offset is 2048, so
    // -2048 becomes 0 and 2047 becomes 4095.
    m_offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0;
    m_max = (int64_t(1) << c.prec) - 1;
  }
  int64_t Raw(int x, int y) const
  {
    // Nearest-sample lookup for subsampled components. With a picture 1000 wide and a component
    // 500 wide, x = 999 reads column 999 * 500 / 1000 = 499. A full-size component is read
    // directly.
    const uint32_t cx = m_c.w == uint32_t(m_width) ? x : uint32_t(int64_t(x) * m_c.w / m_width);
    const uint32_t cy = m_c.h == uint32_t(m_height) ? y : uint32_t(int64_t(y) * m_c.h / m_height);
    // Clamping to 0..m_max keeps out-of-range decoded values from wrapping when they are later
    // cast to 8 or 16 bits.
    return std::clamp<int64_t>(int64_t(m_c.data[size_t(cy) * m_c.w + cx]) + m_offset, 0, m_max);
  }
  // The sample scaled to the output's bits.
  uint32_t At(int x, int y) const
  {
    const int64_t v = Raw(x, y);
    const int64_t outMax = (int64_t(1) << m_bits) - 1;
    // Rounded rescale from the component's range to the output's. A 12-bit 4095 becomes
    // (4095*255+2047)/4095 = 255, and 2048 becomes 128. A 1-bit component read at 8 bits maps 1 to
    // 255.
    return m_max == outMax ? uint32_t(v) : uint32_t((v * outMax + m_max / 2) / m_max);
  }
  // The sample as a fraction 0..1 whatever its precision, used by the YCC conversion.
  double Unit(int x, int y) const { return double(Raw(x, y)) / double(m_max); }

 private:
  const opj_image_comp_t& m_c;
  int m_width, m_height, m_bits;
  int64_t m_offset, m_max;
};

uint8_t Clamp8(double v)
{
  // Rounds a 0..1 value to 0..255. The clamp absorbs the values below 0 or above 1 that the YCC
  // matrix produces near the gamut edges.
  return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

void Decode(const std::string& path, OPJ_CODEC_FORMAT format, TIEBitmap& image)
{
  ::close(IEOpenForReading(path));
  std::string error;
  CodecPtr codec(opj_create_decompress(format));
  // Registered before any other call, so messages from setup, header reading and decoding all end
  // up in error.
  opj_set_error_handler(codec.get(), KeepMessage, &error);
  opj_set_warning_handler(codec.get(), Ignore, nullptr);
  opj_set_info_handler(codec.get(), Ignore, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  StreamPtr stream(opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE));
  if (!stream) IEThrowFileError(path, "cannot open the file");
  if (!opj_setup_decoder(codec.get(), &params)) IEThrowFileError(path, "cannot set up the JPEG 2000 decoder");
  opj_codec_set_threads(codec.get(), Threads());
  const char* what = format == OPJ_CODEC_JP2 ? "not a readable JPEG 2000 file" : "not a readable JPEG 2000 code stream";
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    // A failed header read can still leave an image in raw, so it is destroyed before the throw.
    // Otherwise ImagePtr takes it.
    opj_image_destroy(raw);
    IEThrowFileError(path, std::string(what) + (error.empty() ? "" : " (" + error + ")"));
  }
  ImagePtr img(raw);
  if (img->numcomps == 0 || !img->comps) IEThrowFileError(path, what);
  // The widths use int64_t so that x1 - x0 cannot overflow before IECheckPictureSize sees it.
  const int64_t w = int64_t(img->x1) - img->x0, h = int64_t(img->y1) - img->y0;
  IECheckPictureSize(path, w, h, 0, 0);
  // The decoder holds every sample as a 32-bit number. A tiny code stream can state a huge flat
  // picture (a blank 6000 x 4000 page takes 322 bytes), so the file's size bounds nothing here;
  // the gigapixel rule and half the free memory do.
  const uint64_t working = uint64_t(w) * h * 4 * img->numcomps;
  const int64_t available = IEAvailablePhysicalMemory();
  if (available > 0 && working > uint64_t(available) / 2)
    IEThrowFileError(path, "not enough memory to decode a JPEG 2000 picture of " + std::to_string(w) + " x " +
                               std::to_string(h) + " pixels");
  // Precisions outside 1..31 are rejected before the costly opj_decode. ComponentReader's shifts
  // depend on this range.
  for (uint32_t i = 0; i < img->numcomps; ++i)
    if (img->comps[i].prec < 1 || img->comps[i].prec > 31)
      IEThrowFileError(path, "unsupported JPEG 2000 sample precision");
  if (!opj_decode(codec.get(), stream.get(), img.get()) || !opj_end_decompress(codec.get(), stream.get()))
    IEThrowFileError(path, "corrupt or truncated JPEG 2000 data" + (error.empty() ? "" : " (" + error + ")"));

  // The first component's size becomes the picture size, and every other component is scaled to it
  // by ComponentReader.
  const int width = static_cast<int>(img->comps[0].w), height = static_cast<int>(img->comps[0].h);
  const uint32_t n = img->numcomps;
  // Every component must have data and a non-zero size before ComponentReader indexes it.
  for (uint32_t i = 0; i < n; ++i)
    if (!img->comps[i].data || img->comps[i].w == 0 || img->comps[i].h == 0)
      IEThrowFileError(path, "corrupt JPEG 2000 data (a component is missing)");
  if (width <= 0 || height <= 0) IEThrowFileError(path, "the picture has no pixels");

  // Colour channels, and the alpha channel: the one the file marks, else the last of 2 or 4.
  int alpha = -1;
  // If several components are flagged as alpha, the last flagged one wins.
  for (uint32_t i = 0; i < n; ++i)
    if (img->comps[i].alpha) alpha = static_cast<int>(i);
  const bool cmyk = img->color_space == OPJ_CLRSPC_CMYK && n >= 4;
  // Without a flag, 2 components are grey plus alpha and 4 are RGBA. The exception is a CMYK
  // colour space, where the fourth component is K.
  if (alpha < 0 && !cmyk && (n == 2 || n == 4)) alpha = static_cast<int>(n) - 1;
  std::vector<int> colour;
  // Collects the non-alpha components in order, up to 4 for CMYK and 3 otherwise. With 5
  // components and alpha flagged on index 0, colour is {1, 2, 3}.
  for (uint32_t i = 0; i < n && colour.size() < (cmyk ? 4u : 3u); ++i)
    if (static_cast<int>(i) != alpha) colour.push_back(static_cast<int>(i));
  const bool grey = colour.size() < 3;
  // Fewer than 3 colour components means grey, and only the first one is read.
  colour.resize(grey ? 1 : colour.size());
  const uint32_t prec = img->comps[colour[0]].prec;
  const bool wide = prec > 8;
  // The components are treated as YCC when the file says sYCC, or when the space is not sRGB and
  // the second colour component is subsampled more widely than the first.
  const bool ycc = !grey && !cmyk &&
                   (img->color_space == OPJ_CLRSPC_SYCC ||
                    (img->color_space != OPJ_CLRSPC_SRGB && img->comps[colour[1]].dx > img->comps[colour[0]].dx));

  TIEPixelKind kind = grey ? (prec == 1 ? ie1g : wide ? ie16g : ie8g) : cmyk ? ieCMYK : wide ? ieRGB48 : ie24RGB;
  // YCC goes through Unit and Clamp8, so it always becomes 8-bit RGB, even from 12- or 16-bit
  // components.
  if (ycc) kind = ie24RGB;
  // CMYK is always written at 8 bits. Readers for ie1g get 1 bit, so At yields 0 or 1.
  const int bits = wide && !cmyk ? 16 : 8;
  std::vector<ComponentReader> c;
  for (int i : colour) c.emplace_back(img->comps[i], width, height, kind == ie1g ? 1 : bits);
  image.Allocate(width, height, kind);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    // 1-bit rows are cleared first because pixels are set by OR-ing bits, most significant bit
    // first.
    if (kind == ie1g) std::memset(row, 0, (width + 7) / 8);
    for (int x = 0; x < width; ++x) {
      switch (kind) {
        case ie1g:
          if (c[0].At(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          break;
        case ie8g:
          row[x] = static_cast<uint8_t>(c[0].At(x, y));
          break;
        case ie16g: {
          const uint16_t v = static_cast<uint16_t>(c[0].At(x, y));
          // memcpy stores the sample in host byte order and does not depend on the row being
          // 2-byte aligned.
          std::memcpy(row + 2 * x, &v, 2);
          break;
        }
        case ieCMYK:
          for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(c[k].At(x, y));
          break;
        case ieRGB48:
          for (int k = 0; k < 3; ++k) {
            const uint16_t v = static_cast<uint16_t>(c[k].At(x, y));
            std::memcpy(row + 6 * x + 2 * k, &v, 2);
          }
          break;
        default:
          if (ycc) {
            // The JFIF YCbCr-to-RGB matrix, with chroma centred at 0.5. For example, Y = 0.5 with
            // cb = cr = 0 gives 128 in all three bytes.
            const double Y = c[0].Unit(x, y), cb = c[1].Unit(x, y) - 0.5, cr = c[2].Unit(x, y) - 0.5;
            // ie24RGB pixels are stored blue, green, red, so red goes to byte 2 and blue to byte
            // 0.
            row[3 * x + 2] = Clamp8(Y + 1.402 * cr);
            row[3 * x + 1] = Clamp8(Y - 0.344136 * cb - 0.714136 * cr);
            row[3 * x] = Clamp8(Y + 1.772 * cb);
          } else {
            for (int k = 0; k < 3; ++k) row[3 * x + 2 - k] = static_cast<uint8_t>(c[k].At(x, y));
          }
      }
    }
  }
  if (alpha >= 0) {
    // Alpha is always read at 8 bits, whatever its precision.
    const ComponentReader a(img->comps[alpha], width, height, 8);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = image.AlphaPlane()->Row(y);
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(a.At(x, y));
    }
  }
}

// The components written for a picture of one kind.
struct Layout {
  // Encode converts the picture to this kind. It then writes colours components of prec bits each,
  // in colour space space, plus one more for alpha if there is one.
  TIEPixelKind kind;  // the kind the picture is converted to
  int colours;
  int prec;
  OPJ_COLOR_SPACE space;
};

// ie32f is written as 16-bit grey, and every kind not listed becomes 8-bit RGB.
Layout LayoutFor(TIEPixelKind kind)
{
  switch (kind) {
    case ie1g:
      return {ie1g, 1, 1, OPJ_CLRSPC_GRAY};
    case ie8g:
      return {ie8g, 1, 8, OPJ_CLRSPC_GRAY};
    case ie16g:
    case ie32f:
      return {ie16g, 1, 16, OPJ_CLRSPC_GRAY};
    case ieRGB48:
      return {ieRGB48, 3, 16, OPJ_CLRSPC_SRGB};
    default:  // CMYK too: a code stream cannot say CMYK, and OpenJPEG's JP2 writer does not
      return {ie24RGB, 3, 8, OPJ_CLRSPC_SRGB};
  }
}

// Puts the samples of one tile, component after component, into buf (1 byte a sample up to
// 8 bits of precision, else 2).
void TileSamples(TIEBitmap& image, const Layout& l, bool alpha, int x0, int y0, int tw, int th,
                 std::vector<uint8_t>& buf)
{
  // buf holds one plane per component, each tw * th samples, one after another, as opj_write_tile
  // takes them. A full 1024 x 1024 RGBA 8-bit tile fills 4 MiB.
  const int comps = l.colours + (alpha ? 1 : 0);
  const size_t bytes = l.prec > 8 ? 2 : 1, plane = size_t(tw) * th;
  buf.resize(plane * comps * bytes);
  auto put = [&](int comp, size_t i, uint32_t v) {
    if (bytes == 1) {
      buf[comp * plane + i] = static_cast<uint8_t>(v);
    } else {
      const uint16_t s = static_cast<uint16_t>(v);
      std::memcpy(&buf[(comp * plane + i) * 2], &s, 2);
    }
  };
  for (int y = 0; y < th; ++y) {
    const uint8_t* row = image.Row(y0 + y);
    for (int x = 0; x < tw; ++x) {
      const int px = x0 + x;
      const size_t i = size_t(y) * tw + x;
      switch (l.kind) {
        case ie1g:
          // Unpacks the 1-bit row, most significant bit first, into samples of 0 or 1.
          put(0, i, (row[px / 8] >> (7 - px % 8)) & 1);
          break;
        case ie8g:
          put(0, i, row[px]);
          break;
        case ie16g: {
          uint16_t v;
          std::memcpy(&v, row + 2 * px, 2);
          put(0, i, v);
          break;
        }
        case ieRGB48:
          for (int k = 0; k < 3; ++k) {
            uint16_t v;
            std::memcpy(&v, row + 6 * px + 2 * k, 2);
            put(k, i, v);
          }
          break;
        case ieCMYK:
          for (int k = 0; k < 4; ++k) put(k, i, row[4 * px + k]);
          break;
        default:
          // ie24RGB pixels are stored blue first, so component k (red, green, blue) comes from
          // byte 2 - k.
          for (int k = 0; k < 3; ++k) put(k, i, row[3 * px + 2 - k]);
      }
    }
  }
  if (!alpha) return;
  for (int y = 0; y < th; ++y) {
    const uint8_t* a = image.AlphaPlane()->Row(y0 + y);
    // For 16-bit layouts, 8-bit alpha is widened by 257, so 255 becomes 65535.
    for (int x = 0; x < tw; ++x) put(l.colours, size_t(y) * tw + x, bytes == 2 ? a[x0 + x] * 257u : a[x0 + x]);
  }
}

void Encode(const std::string& path, OPJ_CODEC_FORMAT format, TIEBitmap& source)
{
  const Layout l = LayoutFor(source.PixelKind());
  TIEBitmap keep;
  // PictureAs returns either source or a converted copy held in keep. keep must therefore stay
  // alive for as long as image is used.
  TIEBitmap& image = PictureAs(source, l.kind, keep);
  // 1-bit pictures are written without alpha.
  const bool alpha = image.HasAlpha() && l.kind != ie1g;
  const int w = image.Width(), h = image.Height(), comps = l.colours + (alpha ? 1 : 0);

  std::vector<opj_image_cmptparm_t> parms(comps);
  for (auto& p : parms) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(w);
    p.h = static_cast<OPJ_UINT32>(h);
    p.prec = static_cast<OPJ_UINT32>(alpha && l.prec == 1 ? 8 : l.prec);
  }
  ImagePtr img(opj_image_tile_create(static_cast<OPJ_UINT32>(comps), parms.data(), l.space));
  if (!img) IEThrowFileError(path, "not enough memory for the JPEG 2000 encoder");
  img->x0 = img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(w);
  img->y1 = static_cast<OPJ_UINT32>(h);
  if (alpha) img->comps[comps - 1].alpha = 1;

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  // One layer with rate 0, combined with the reversible transform below, makes the encoding
  // lossless.
  params.tcp_rates[0] = 0;  // lossless
  params.cp_disto_alloc = 1;
  params.irreversible = 0;
  // The multiple-component transform is only enabled when there are at least three components.
  params.tcp_mct = comps >= 3 ? 1 : 0;
  params.tile_size_on = OPJ_TRUE;
  params.cp_tx0 = params.cp_ty0 = 0;
  params.cp_tdx = params.cp_tdy = kTileSide;
  // Every resolution level halves the picture; small pictures get fewer levels.
  int levels = 1;
  while (levels < 6 && (std::min(w, h) >> levels) > 0) ++levels;
  params.numresolution = levels;

  std::string error;
  CodecPtr codec(opj_create_compress(format));
  opj_set_error_handler(codec.get(), KeepMessage, &error);
  opj_set_warning_handler(codec.get(), Ignore, nullptr);
  opj_set_info_handler(codec.get(), Ignore, nullptr);
  if (!opj_setup_encoder(codec.get(), &params, img.get()))
    IEThrowFileError(path, "cannot set up the JPEG 2000 encoder (" + error + ")");
  opj_codec_set_threads(codec.get(), Threads());
  OutFile out;
  // The file is created or truncated before any encoding, so a failure later leaves a partial file
  // behind.
  out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) IEThrowErrno(path, errno);
  // Closes the descriptor if anything throws. The normal path sets out.fd to -1 before its own
  // close, so the descriptor is never closed twice.
  struct Closer {
    int& fd;
    ~Closer()
    {
      if (fd >= 0) ::close(fd);
    }
  } closer{out.fd};
  // A 1 MiB output stream (OPJ_FALSE selects output). Its user data points at the stack object
  // out, and no free function is given.
  StreamPtr stream(opj_stream_create(1 << 20, OPJ_FALSE));
  opj_stream_set_user_data(stream.get(), &out, nullptr);
  opj_stream_set_write_function(stream.get(), WriteOut);
  opj_stream_set_skip_function(stream.get(), SkipOut);
  opj_stream_set_seek_function(stream.get(), SeekOut);
  // A stored errno such as ENOSPC is reported in preference to OpenJPEG's own message.
  auto fail = [&]() {
    if (out.err) IEThrowErrno(path, out.err);
    IEThrowFileError(path, "cannot write the JPEG 2000 file" + (error.empty() ? "" : " (" + error + ")"));
  };
  if (!opj_start_compress(codec.get(), img.get(), stream.get())) fail();
  std::vector<uint8_t> buf;
  const int tilesX = (w + kTileSide - 1) / kTileSide, tilesY = (h + kTileSide - 1) / kTileSide;
  // Tiles are numbered row by row: tile (tx, ty) is written with index ty * tilesX + tx, matching
  // the encoder's tile grid.
  for (int ty = 0; ty < tilesY; ++ty)
    for (int tx = 0; tx < tilesX; ++tx) {
      const int x0 = tx * kTileSide, y0 = ty * kTileSide;
      const int tw = std::min(kTileSide, w - x0), th = std::min(kTileSide, h - y0);
      TileSamples(image, l, alpha, x0, y0, tw, th, buf);
      if (!opj_write_tile(codec.get(), static_cast<OPJ_UINT32>(ty * tilesX + tx), buf.data(),
                          static_cast<OPJ_UINT32>(buf.size()), stream.get()))
        fail();
    }
  // out.err is checked as well, so a write error is reported even when OpenJPEG's own result does
  // not show it.
  if (!opj_end_compress(codec.get(), stream.get()) || out.err) fail();
  // The stream holds a pointer to out, so it is destroyed before the descriptor is closed. A
  // failing close is then reported separately.
  stream.reset();
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) IEThrowErrno(path, errno);
}

class TJpeg2000Codec : public TIECodec {
 public:
  explicit TJpeg2000Codec(OPJ_CODEC_FORMAT format) : m_format(format) {}
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    // The read options are not used.
    Decode(path, m_format, image);
    return 1;
  }
  void Write(const std::string& path, TIEBitmap& image) const override { Encode(path, m_format, image); }
  // The JP2 signature box, or a code stream's SOC and SIZ markers.
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    // Sniff compares the first 12 bytes with the JP2 signature box, or the first four bytes with
    // the code stream's opening markers. Anything shorter than that never matches.
    const bool match = m_format == OPJ_CODEC_JP2
                           ? n >= 12 && std::memcmp(h, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0
                           : n >= 4 && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51;
    return match ? TIESignature::Strong : TIESignature::None;
  }

 private:
  OPJ_CODEC_FORMAT m_format;
};

}  // namespace

const TIECodec& Jp2Codec()
{
  // A single shared codec per format, created on first use.
  static const TJpeg2000Codec codec(OPJ_CODEC_JP2);
  return codec;
}

const TIECodec& J2kCodec()
{
  static const TJpeg2000Codec codec(OPJ_CODEC_J2K);
  return codec;
}
