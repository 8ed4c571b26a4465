// Saving a corrected JPEG: the coefficients of every block away from the corrected eyes stay the
// source's, for every coding variant libjpeg writes; coding, tables, sampling and markers are
// kept; independent decoders read the result. When only recoding serves, the source's sampling,
// quality and density are kept.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "IEConvert.h"
#include "ImageEnProc.h"
#include "ImageFiles.h"
#include "ImageTestUtil.h"
#include "codecs/jpeg/JpegLossless.h"

using namespace imgtest;

namespace {

// Error manager handed to libjpeg: the library only knows the embedded `pub`, so `JumpExit` casts
// `c->err` back to `JumpErr` to reach the jump buffer and the message. `pub` has to stay the first
// member for that cast to land on the same address.
struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

// Replaces libjpeg's default exit on a fatal error. It formats the library's message into the
// buffer, then jumps back to the `setjmp` in `Code` or `Read`, which report the message as a test
// failure and return an empty result.
[[noreturn]] void JumpExit(j_common_ptr c)
{
  auto* e = reinterpret_cast<JumpErr*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// A photo-like stored picture with two red eyes: smooth light, fine texture, sharp edges.
struct Scene {
  // Sizes are the stored picture in pixels. The eye centres and `radius` are also in stored
  // coordinates; tests map them upright with `Upright` before selecting.
  int w, h;
  int eyeX[2], eyeY[2];
  int radius;
  // Eyes sit at 3/10 and 7/10 of the width and 9/20 of the height. For the default 403 x 301
  // picture that gives centres (120, 135) and (282, 135).
  Scene(int width, int height) : w(width), h(height)
  {
    eyeX[0] = w * 3 / 10, eyeX[1] = w * 7 / 10;
    eyeY[0] = eyeY[1] = h * 9 / 20;
    radius = 8;
  }
  // Writes red, green, blue in that order, unlike the blue-first `ie24RGB` rows the tests read
  // elsewhere.
  void Rgb(int x, int y, uint8_t out[3]) const
  {
    // A per-pixel hash folded into a deterministic noise value from -8 to 8, so repeated runs code
    // the same bytes.
    const unsigned hash = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
    const int noise = int(hash % 17) - 8;
    // Red rises 60 across the width and green 40 down the height. Blue toggles by 30 every 13
    // columns, which gives the sharp edges.
    int r = 150 + 60 * x / w + noise, g = 110 + 40 * y / h + noise, b = 90 + (x / 13 % 2) * 30 + noise;
    for (int e = 0; e < 2; ++e) {
      const int dx = x - eyeX[e], dy = y - eyeY[e];
      const int d2 = dx * dx + dy * dy;
      // Within `radius` of either centre the pixel is overwritten. Closer than 3 pixels (d2 < 9)
      // it is the dark pupil (90, 20, 25); otherwise it is the red iris (210, 35, 40). Noise is
      // not added inside the eye.
      if (d2 <= radius * radius) r = d2 < 9 ? 90 : 210, g = d2 < 9 ? 20 : 35, b = d2 < 9 ? 25 : 40;
    }
    out[0] = uint8_t(std::clamp(r, 0, 255)), out[1] = uint8_t(std::clamp(g, 0, 255));
    out[2] = uint8_t(std::clamp(b, 0, 255));
  }
};

// Where orientation o puts stored pixel (x, y) of a w x h picture, upright.
void Upright(int o, int w, int h, int x, int y, int& ux, int& uy)
{
  // Index 0 is unused and equals 1, the identity; entries 1 to 8 follow the EXIF orientation
  // values. For o = 6, stored (x, y) lands at (h-1-y, x), so the upright picture is h wide. From o
  // = 5 onward width and height swap.
  const int dx[9] = {x, x, w - 1 - x, w - 1 - x, x, y, h - 1 - y, h - 1 - y, y};
  const int dy[9] = {y, y, y, h - 1 - y, h - 1 - y, x, x, w - 1 - x, w - 1 - x};
  ux = dx[o], uy = dy[o];
}

// One coding configuration for the parameterised test. Positional initialisers in `kVariants` fill
// the fields in declaration order: name, space, h0, v0, progressive, restart, optimize, arith,
// orientation, w, h. The default 403 x 301 is not a multiple of 8 or 16, so edge MCUs are partial.
struct Variant {
  const char* name;
  J_COLOR_SPACE space;
  int h0, v0;  // sampling of the first (and, for CMYK, the last) component; the others 1 x 1
  bool progressive = false;
  // Restart interval in MCUs, handed to libjpeg as is; 0 writes no restart markers.
  int restart = 0;
  bool optimize = false;
  bool arith = false;
  int orientation = 0;  // 0: no EXIF block, a JFIF one instead
  int w = 403, h = 301;
  // Sequential scans: 0 one for all components, 1 one for each, 2 the first alone and then the
  // others together.
  int scans = 0;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const Variant& v)
{
  return os << v.name;
}

// The EXIF block with the orientation and a thumbnail at its end, as cameras write it.
std::vector<uint8_t> ExifBlock(int orientation, const std::vector<uint8_t>& thumb)
{
  // The six-byte "Exif\0\0" prefix, then a little-endian TIFF header whose first directory sits at
  // TIFF offset 8. All TIFF offsets below count from the byte after the prefix.
  std::vector<uint8_t> t = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](int v) { t.push_back(v & 0xFF), t.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // IFD0 holds a single entry: the orientation tag as a SHORT with count 1. The value is
  // left-justified in its four-byte field, so a zero pad follows.
  u16(1);
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
  // Offset of IFD1: 8 header bytes + 2 count bytes + 12 entry bytes + 4 next-offset bytes = 26.
  u32(26);
  u16(2);
  // IFD1 gives the thumbnail's offset and length, the two tags Pillow reads back in the thumbnail
  // test. The offset 56 is 26 + 2 + 2 × 12 + 4, the first byte after IFD1's zero next-offset,
  // which is where the thumbnail is appended.
  u16(0x0201), u16(4), u32(1), u32(56);
  u16(0x0202), u16(4), u32(1), u32(static_cast<uint32_t>(thumb.size()));
  u32(0);
  t.insert(t.end(), thumb.begin(), thumb.end());
  return t;
}
// `kThumbStart` is 62, the thumbnail's first byte within the block, counting the 6-byte prefix.
// `kThumbLengthField` is 54, the value field of the length tag in IFD1; the offset tag's value
// lies 12 bytes earlier, at 42.
constexpr size_t kThumbStart = 6 + 56, kThumbLengthField = 6 + 26 + 2 + 12 + 8;

// Owns one compression. The destructor destroys the libjpeg object only once `created` is set, and
// frees the buffer that `jpeg_mem_dest` allocates; `free` on a null pointer does nothing.
struct EncodeState {
  jpeg_compress_struct c;
  JumpErr err;
  unsigned char* out = nullptr;
  unsigned long len = 0;
  bool created = false;
  ~EncodeState()
  {
    if (created) jpeg_destroy_compress(&c);
    std::free(out);
  }
};

// Codes rows of samples (inComponents each) with libjpeg as the variant says.
std::vector<uint8_t> Code(const Variant& v, int w, int h, const std::vector<uint8_t>& samples, int quality,
                          const std::vector<std::pair<int, std::vector<uint8_t>>>& markers)
{
  // The struct is zeroed first, so the destructor's checks see no stale pointers if an error jumps
  // out before `jpeg_create_compress` runs.
  EncodeState s;
  std::memset(&s.c, 0, sizeof s.c);
  s.c.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JumpExit;
  // A fatal libjpeg error lands here through `JumpExit`. The empty vector signals failure to
  // callers such as `SourceJpeg`, and the main test asserts against it.
  if (setjmp(s.err.jump)) {
    ADD_FAILURE() << s.err.message;
    return {};
  }
  jpeg_create_compress(&s.c);
  s.created = true;
  jpeg_mem_dest(&s.c, &s.out, &s.len);
  const bool cmyk = v.space == JCS_CMYK || v.space == JCS_YCCK;
  s.c.image_width = w, s.c.image_height = h;
  s.c.input_components = v.space == JCS_GRAYSCALE ? 1 : cmyk ? 4 : 3;
  s.c.in_color_space = v.space == JCS_GRAYSCALE ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // Defaults must come before `jpeg_set_colorspace`, which rebuilds the component table, and
  // before quality, which scales the tables the defaults installed. The sampling loop after them
  // overrides whatever factors the colour space chose.
  jpeg_set_defaults(&s.c);
  jpeg_set_colorspace(&s.c, v.space);
  jpeg_set_quality(&s.c, quality, TRUE);
  // Every component is reset to 1 x 1, then only the first gets `h0` x `v0`, plus the fourth for
  // CMYK and YCCK. So {2, 2} gives 4:2:0 for YCbCr and a full-size K channel for YCCK.
  for (int ci = 0; ci < s.c.num_components; ++ci) s.c.comp_info[ci].h_samp_factor = s.c.comp_info[ci].v_samp_factor = 1;
  s.c.comp_info[0].h_samp_factor = v.h0, s.c.comp_info[0].v_samp_factor = v.v0;
  if (cmyk) s.c.comp_info[3].h_samp_factor = v.h0, s.c.comp_info[3].v_samp_factor = v.v0;
  // Builds a progression script from the component count, so it has to follow
  // `jpeg_set_colorspace`. A variant that also sets `scans` replaces this script below.
  if (v.progressive) jpeg_simple_progression(&s.c);
  std::vector<jpeg_scan_info> script;
  // Each scan built here is sequential: DC through coefficient 63 with no successive
  // approximation. With `scans` 2, components from index 2 on join the scan opened for component
  // 1. YCbCr thus becomes a luma scan then one chroma scan; CMYK becomes C, then M, Y and K
  // together.
  if (v.scans > 0) {
    for (int ci = 0; ci < s.c.num_components; ++ci) {
      if (v.scans == 2 && ci > 1) {
        script.back().component_index[script.back().comps_in_scan++] = ci;
        continue;
      }
      jpeg_scan_info scan{};
      scan.comps_in_scan = 1;
      scan.component_index[0] = ci;
      scan.Se = 63;
      script.push_back(scan);
    }
    // `script` lives until the end of this function, past `jpeg_finish_compress`, which keeps
    // reading `scan_info`.
    s.c.scan_info = script.data();
    s.c.num_scans = static_cast<int>(script.size());
  }
  s.c.restart_interval = static_cast<unsigned>(v.restart);
  s.c.optimize_coding = v.optimize;
  s.c.arith_code = v.arith;
  // A JFIF header is written only for files without EXIF and outside the RGB, CMYK and YCCK
  // variants, which are named as Adobe files. The 300 dpi density below reaches the file only
  // through that header, which is what the fallback test reads back.
  s.c.write_JFIF_header = v.orientation == 0 && !cmyk && v.space != JCS_RGB;
  s.c.density_unit = 1, s.c.X_density = 300, s.c.Y_density = 300;
  // `jpeg_write_marker` is only valid between `jpeg_start_compress` and the first scanline. The
  // markers therefore follow the headers libjpeg writes itself, in the order the caller listed
  // them.
  jpeg_start_compress(&s.c, TRUE);
  for (const auto& [marker, bytes] : markers)
    jpeg_write_marker(&s.c, marker, bytes.data(), static_cast<unsigned>(bytes.size()));
  // `samples` holds rows packed with no padding, `input_components` bytes per pixel, one row
  // handed over per call.
  const size_t stride = static_cast<size_t>(w) * s.c.input_components;
  while (s.c.next_scanline < s.c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + s.c.next_scanline * stride;
    jpeg_write_scanlines(&s.c, &row, 1);
  }
  jpeg_finish_compress(&s.c);
  return std::vector<uint8_t>(s.out, s.out + s.len);
}

// The scene's samples (reduced by step in each direction) as the variant's input colour space.
std::vector<uint8_t> Samples(const Scene& sc, const Variant& v, int step)
{
  std::vector<uint8_t> out;
  for (int y = 0; y < sc.h / step; ++y)
    for (int x = 0; x < sc.w / step; ++x) {
      uint8_t rgb[3];
      sc.Rgb(x * step, y * step, rgb);
      if (v.space == JCS_GRAYSCALE) {
        // Rounded luma with the 299/587/114 weights. The red iris (210, 35, 40) becomes (62790 +
        // 20545 + 4560 + 500) / 1000 = 88.
        out.push_back(uint8_t((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000));
      } else if (v.space == JCS_CMYK || v.space == JCS_YCCK) {
        // Adobe's inverted ink.
        const uint8_t bgr[3] = {rgb[2], rgb[1], rgb[0]};
        uint8_t ink[4];
        // The bytes were reversed because `ie24RGB` pixels are laid out blue first, as the tests'
        // own pixel reads also assume.
        IEConvertRow(bgr, ie24RGB, nullptr, ink, ieCMYK, nullptr, 1);
        for (uint8_t k : ink) out.push_back(uint8_t(255 - k));
      } else {
        out.insert(out.end(), rgb, rgb + 3);
      }
    }
  return out;
}

// Full-size source for one variant at quality 90, carrying an optional EXIF block, an ICC chunk
// and a comment, so that marker preservation can be checked.
std::vector<uint8_t> SourceJpeg(const Variant& v)
{
  const Scene sc(v.w, v.h);
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
  // Only variants with an orientation get EXIF. Its thumbnail is a quarter-size baseline JPEG at
  // quality 75, grey for grey variants and YCbCr otherwise, always built from RGB samples for
  // colour.
  if (v.orientation) {
    Variant tv{"thumb", v.space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_YCbCr, v.space == JCS_GRAYSCALE ? 1 : 2, 2};
    const std::vector<uint8_t> thumb =
        Code(tv, sc.w / 4, sc.h / 4, Samples(sc, v.space == JCS_GRAYSCALE ? v : Variant{"", JCS_RGB, 1, 1}, 4), 75, {});
    markers.push_back({JPEG_APP0 + 1, ExifBlock(v.orientation, thumb)});
  }
  // The ICC marker header followed by sequence 1 of 1, then 300 filler bytes. The content only has
  // to survive the save unchanged.
  std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  for (int i = 0; i < 300; ++i) icc.push_back(uint8_t(i * 7));
  markers.push_back({JPEG_APP0 + 2, icc});
  const std::string comment = "Kept as it is";
  markers.push_back({JPEG_COM, std::vector<uint8_t>(comment.begin(), comment.end())});
  return Code(v, sc.w, sc.h, Samples(sc, v, 1), 90, markers);
}

// A JPEG as libjpeg reads it: coefficients, tables, sampling, markers and coding.
struct Coefficients {
  // `maxH` and `maxV` are the largest sampling factors, which fix the MCU size; `bw` and `bh`
  // count blocks per component that libjpeg reports as covering the picture.
  int components = 0, maxH = 1, maxV = 1;
  int h[4] = {}, v[4] = {}, bw[4] = {}, bh[4] = {};
  // Per component, every 64-coefficient block in raster order of block rows, as copied out by
  // `Read`.
  std::vector<JCOEF> blocks[4];
  std::vector<uint16_t> quant[4];
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
  bool progressive = false, arith = false;
  unsigned restart = 0;
  int scans = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
};

struct DecodeState {
  jpeg_decompress_struct d;
  JumpErr err;
  bool created = false;
  ~DecodeState()
  {
    if (created) jpeg_destroy_decompress(&d);
  }
};

// Decodes only up to the DCT coefficients, so comparisons see exactly what was entropy coded,
// without any colour or IDCT rounding. On a libjpeg error it records a failure and returns an
// empty result with zero components.
Coefficients Read(const std::vector<uint8_t>& file)
{
  Coefficients r;
  DecodeState s;
  std::memset(&s.d, 0, sizeof s.d);
  s.d.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JumpExit;
  if (setjmp(s.err.jump)) {
    ADD_FAILURE() << s.err.message;
    return {};
  }
  jpeg_create_decompress(&s.d);
  s.created = true;
  jpeg_mem_src(&s.d, file.data(), static_cast<unsigned long>(file.size()));
  // Markers must be registered for saving before `jpeg_read_header`, or libjpeg skips them. The
  // 0xFFFF limit keeps any payload whole.
  jpeg_save_markers(&s.d, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.d, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&s.d, TRUE);
  // Reads every scan, so progressive and multi-scan files also end with complete coefficients in
  // the virtual arrays.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&s.d);
  r.components = s.d.num_components;
  r.maxH = s.d.max_h_samp_factor, r.maxV = s.d.max_v_samp_factor;
  r.progressive = s.d.progressive_mode, r.arith = s.d.arith_code, r.restart = s.d.restart_interval;
  r.space = s.d.jpeg_color_space;
  for (int ci = 0; ci < r.components; ++ci) {
    const jpeg_component_info& c = s.d.comp_info[ci];
    r.h[ci] = c.h_samp_factor, r.v[ci] = c.v_samp_factor;
    r.bw[ci] = static_cast<int>(c.width_in_blocks), r.bh[ci] = static_cast<int>(c.height_in_blocks);
    const JQUANT_TBL* q = s.d.quant_tbl_ptrs[c.quant_tbl_no];
    r.quant[ci].assign(q->quantval, q->quantval + DCTSIZE2);
    // Each call exposes one block row of the virtual array; only the first `bw` blocks are copied,
    // leaving out the padding that fills the last MCU.
    for (int by = 0; by < r.bh[ci]; ++by) {
      JBLOCKARRAY row = (*s.d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s.d), arrays[ci],
                                                       static_cast<JDIMENSION>(by), 1, FALSE);
      r.blocks[ci].insert(r.blocks[ci].end(), row[0][0], row[0][0] + size_t(r.bw[ci]) * DCTSIZE2);
    }
  }
  for (jpeg_saved_marker_ptr m = s.d.marker_list; m; m = m->next)
    r.markers.push_back({m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length)});
  // Counts every FF DA byte pair in the whole file, including any inside saved marker payloads
  // such as the EXIF thumbnail's own scans. It is therefore a figure for comparing two files, not
  // an exact scan count.
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) ++r.scans;
  return r;
}

// A view without a window, as the command line uses one.
class View : public IImageEnView {
 public:
  // The processor edits the picture and reads the selection through these overrides. Redraw
  // requests are ignored since nothing is shown.
  TIEBitmap& ViewBitmap() override { return picture; }
  TIESelection& ViewSelection() override { return selection; }
  void ViewUpdate() override {}
  TIEBitmap picture;
  TIESelection selection;
};

// Per-variant figures for the notes.
void Report(const std::string& name, const std::string& text)
{
  std::cout << "[figures] " << name << ": " << text << '\n';
}

class JpegLosslessVariants : public testing::TestWithParam<Variant> {};

TEST_P(JpegLosslessVariants, OnlyBlocksNearTheEyesChange)
{
  const Variant& v = GetParam();
  const std::vector<uint8_t> source = SourceJpeg(v);
  ASSERT_FALSE(source.empty());
  const std::string in = TempPath("in.jpg"), out = TempPath("out.jpg"), png = TempPath("out.png");
  WriteFile(in, source);

  View view;
  TIEMetadata metadata;
  TIEReadOptions options;
  options.Metadata = &metadata;
  ASSERT_TRUE(LoadFromFile(in, view.picture, options));
  IEToDisplayKind(view.picture);
  // A source without EXIF is expected to report orientation 1, the identity in `Upright`.
  const int o = v.orientation ? v.orientation : 1;
  ASSERT_EQ(metadata.Orientation, o);
  TIEBitmap before;
  before.CopyFrom(view.picture);

  // Both eyes, one correction each, as the window applies them.
  const Scene sc(v.w, v.h);
  view.selection.SetPictureSize(view.picture.Width(), view.picture.Height());
  TImageEnProc proc;
  proc.AttachView(&view);
  for (int e = 0; e < 2; ++e) {
    int ux, uy;
    Upright(o, v.w, v.h, sc.eyeX[e], sc.eyeY[e], ux, uy);
    // Ellipse centred on the middle of the upright eye pixel, 2 pixels wider than the eye disk, so
    // the whole iris is inside.
    view.selection.SelectEllipse(ux + 0.5, uy + 0.5, sc.radius + 2, sc.radius + 2, false);
    proc.RemoveRedEyes();
    // Grey eyes are not red: a colour lens darkens them instead.
    if (v.space == JCS_GRAYSCALE) proc.Colorize(30, 0, 0.6);
  }
  // Exactly one change rectangle per eye and no change of another kind; otherwise the save would
  // not take the coefficient path this test is about.
  ASSERT_EQ(proc.Changes().Rects.size(), 2u);
  ASSERT_FALSE(proc.Changes().Otherwise);
  ASSERT_TRUE(SaveToFile(out, view.picture, metadata, proc.Changes()));
  ASSERT_TRUE(SaveToFile(png, view.picture));
  const std::vector<uint8_t> result = ReadFile(out);

  // The changed pixels, stored, by MCU.
  const Coefficients a = Read(source), b = Read(result);
  ASSERT_EQ(a.components, b.components);
  // MCU size comes from the largest sampling factors. For 4:2:0 at 403 x 301 that is 16 x 16,
  // giving (403 + 15) / 16 = 26 columns and (301 + 15) / 16 = 19 rows.
  const int mcuW = 8 * a.maxH, mcuH = 8 * a.maxV;
  const int mcusX = (v.w + mcuW - 1) / mcuW, mcusY = (v.h + mcuH - 1) / mcuH;
  std::vector<uint8_t> changedMcu(size_t(mcusX) * mcusY, 0);
  std::vector<std::pair<int, int>> changedUpright;
  if (before.PixelKind() != view.picture.PixelKind()) before.ConvertTo(view.picture.PixelKind());
  const std::vector<uint8_t> pb = Pixels(before), pa = Pixels(view.picture);
  const int bpp = view.picture.ChannelCount(), uw = view.picture.Width();
  // Walks stored coordinates so MCUs can be marked on the stored grid, but compares pixels at the
  // upright position, since both bitmaps were loaded turned.
  for (int y = 0; y < v.h; ++y)
    for (int x = 0; x < v.w; ++x) {
      int ux, uy;
      Upright(o, v.w, v.h, x, y, ux, uy);
      const size_t at = (size_t(uy) * uw + ux) * bpp;
      if (std::memcmp(&pb[at], &pa[at], bpp) != 0) {
        changedMcu[size_t(y / mcuH) * mcusX + x / mcuW] = 1;
        changedUpright.push_back({ux, uy});
      }
    }
  ASSERT_FALSE(changedUpright.empty()) << "the correction changed nothing";

  // Coefficients: identical farther than one MCU from a changed pixel.
  int changedBlocks = 0, totalBlocks = 0;
  for (int ci = 0; ci < a.components; ++ci) {
    SCOPED_TRACE(ci);
    ASSERT_EQ(a.h[ci], b.h[ci]);
    ASSERT_EQ(a.v[ci], b.v[ci]);
    EXPECT_EQ(a.quant[ci], b.quant[ci]);
    ASSERT_EQ(a.blocks[ci].size(), b.blocks[ci].size());
    for (int by = 0; by < a.bh[ci]; ++by)
      for (int bx = 0; bx < a.bw[ci]; ++bx) {
        const size_t at = (size_t(by) * a.bw[ci] + bx) * DCTSIZE2;
        const bool same = std::equal(&a.blocks[ci][at], &a.blocks[ci][at] + DCTSIZE2, &b.blocks[ci][at]);
        ++totalBlocks;
        changedBlocks += !same;
        // A block's MCU is its block index divided by that component's sampling factor. In 4:2:0,
        // luma block x 5 falls in MCU 2 while chroma block x 5 is MCU 5.
        const int mx = bx / a.h[ci], my = by / a.v[ci];
        bool near = false;
        // A block counts as near when any MCU in the 3 x 3 neighbourhood of its own, clipped at
        // the picture edges, holds a changed pixel; only blocks outside that neighbourhood have to
        // match exactly.
        for (int ny = std::max(0, my - 1); ny <= std::min(mcusY - 1, my + 1); ++ny)
          for (int nx = std::max(0, mx - 1); nx <= std::min(mcusX - 1, mx + 1); ++nx)
            near = near || changedMcu[size_t(ny) * mcusX + nx];
        if (!near) {
          EXPECT_TRUE(same) << "block " << bx << "," << by;
        }
      }
  }
  EXPECT_GT(changedBlocks, 0);

  // Coding and markers as the source's; the EXIF block differs only in its thumbnail.
  EXPECT_EQ(b.progressive, a.progressive);
  EXPECT_EQ(b.arith, a.arith);
  EXPECT_EQ(b.restart, a.restart);
  EXPECT_EQ(b.scans, a.scans);
  EXPECT_EQ(b.space, a.space);
  // Same markers in the same order. APP1 is compared over its first 62 bytes, up to where the
  // thumbnail starts.
  ASSERT_EQ(b.markers.size(), a.markers.size());
  for (size_t i = 0; i < a.markers.size(); ++i) {
    EXPECT_EQ(b.markers[i].first, a.markers[i].first);
    if (a.markers[i].first == JPEG_APP0 + 1) {
      std::vector<uint8_t> ha(a.markers[i].second.begin(), a.markers[i].second.begin() + kThumbStart);
      std::vector<uint8_t> hb(b.markers[i].second.begin(), b.markers[i].second.begin() + kThumbStart);
      // The thumbnail length is zeroed in both copies because the recoded thumbnail may differ in
      // size; every other directory byte must match.
      for (size_t k = kThumbLengthField; k < kThumbLengthField + 4; ++k) ha[k] = hb[k] = 0;
      EXPECT_EQ(ha, hb);
    } else {
      EXPECT_EQ(b.markers[i].second, a.markers[i].second) << "marker " << b.markers[i].first;
    }
  }
  // Recoding only the changed blocks should leave the file within 1% of the source's size.
  const double ratio = double(result.size()) / double(source.size());
  EXPECT_LE(ratio, 1.01);

  // Decoded, the corrected pupils are the PNG's apart from the coding of their blocks.
  TIEBitmap jpg, ref;
  ASSERT_TRUE(LoadFromFile(out, jpg));
  IEToDisplayKind(jpg);
  ASSERT_TRUE(LoadFromFile(png, ref));
  if (jpg.PixelKind() != ref.PixelKind()) jpg.ConvertTo(ref.PixelKind());
  ASSERT_EQ(jpg.Width(), ref.Width());
  const std::vector<uint8_t> pj = Pixels(jpg), pr = Pixels(ref);
  const int rbpp = ref.ChannelCount();
  ASSERT_EQ(jpg.ChannelCount(), rbpp);
  // `sum` collects absolute differences over all channels of the changed pixels. The red totals
  // use the last channel, which is red for three-channel blue-first pixels.
  double sum = 0, redJpg = 0, redPng = 0;
  for (const auto& [x, y] : changedUpright) {
    const size_t at = (size_t(y) * uw + x) * rbpp;
    for (int c = 0; c < rbpp; ++c) sum += std::abs(int(pj[at + c]) - int(pr[at + c]));
    redJpg += pj[at + rbpp - 1], redPng += pr[at + rbpp - 1];
  }
  const double n = double(changedUpright.size());
  EXPECT_LE(sum / (n * rbpp), 10.0);
  EXPECT_NEAR(redJpg / n, redPng / n, 8.0);

  // An independent decoder reads the file (stored as it was, not turned) as ours does.
  if (v.space != JCS_CMYK && v.space != JCS_YCCK) {
    const std::string pnm = TempPath("djpeg.pnm");
    // djpeg writes the stored, unturned picture, hence the comparison against our decode with
    // auto-rotation off. A maximum difference of 1 allows for rounding between decoders.
    ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", pnm, out}), 0);
    const TNetpbm d = ReadNetpbm(pnm);
    TIEBitmap stored;
    TIEReadOptions asStored;
    asStored.AutoRotate = false;
    ASSERT_TRUE(LoadFromFile(out, stored, asStored));
    ASSERT_EQ(d.width, stored.Width());
    const std::vector<uint8_t> ours = Rgba8(stored), theirs = Rgba8(d);
    EXPECT_LE(MaxDiff(ours, theirs), 1);
  } else {
    // djpeg's PNM output is left out for CMYK and YCCK; Pillow instead has to open and fully load
    // the file as CMYK at the stored size.
    EXPECT_EQ(RunTool({PillowPython(), "-c",
                       "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nim.load()\n"
                       "assert im.mode=='CMYK' and im.size==(int(sys.argv[2]),int(sys.argv[3]))",
                       out, std::to_string(v.w), std::to_string(v.h)}),
              0);
  }

  // The EXIF thumbnail shows the corrected eyes.
  if (v.orientation) {
    TIEReadOptions thumbOptions;
    thumbOptions.UseThumbnail = true;
    thumbOptions.AutoRotate = false;
    TIEBitmap oldThumb, newThumb;
    ASSERT_TRUE(LoadFromFile(in, oldThumb, thumbOptions));
    ASSERT_TRUE(LoadFromFile(out, newThumb, thumbOptions));
    // The new thumbnail keeps the quarter size used when the source was built.
    ASSERT_EQ(newThumb.Width(), v.w / 4);
    if (newThumb.PixelKind() == ie24RGB) {
      for (int e = 0; e < 2; ++e) {
        const uint8_t* po = oldThumb.Row(sc.eyeY[e] / 4) + 3 * (sc.eyeX[e] / 4);
        const uint8_t* pn = newThumb.Row(sc.eyeY[e] / 4) + 3 * (sc.eyeX[e] / 4);
        // Index 2 is red in the blue-first layout. The corrected eye in the new thumbnail has to
        // be more than 40 less red than in the old one.
        EXPECT_LT(pn[2] + 40, po[2]) << "eye " << e;
      }
    }
  }
  Report(v.name, "size " + std::to_string(result.size()) + "/" + std::to_string(source.size()) + " = " +
                     std::to_string(ratio) + ", blocks changed " + std::to_string(changedBlocks) + "/" +
                     std::to_string(totalBlocks) + ", every block beyond one MCU identical");
}

// Covers baseline, progressive, optimised and arithmetic coding, restart markers, sampling 4:4:4,
// 4:2:2, 4:2:0 and 4:4:0, grey, Adobe CMYK, YCCK and RGB, and all eight orientations. 192 x 128 is
// a whole number of 16 x 16 MCUs. At 41 x 23 the picture is 3 x 2 MCUs, every one of them partial
// on the right or bottom.
const Variant kVariants[] = {
    {"baseline_420_standard_tables", JCS_YCbCr, 2, 2},
    {"baseline_420_optimised", JCS_YCbCr, 2, 2, false, 0, true},
    {"progressive_420", JCS_YCbCr, 2, 2, true},
    {"baseline_422", JCS_YCbCr, 2, 1},
    {"progressive_422", JCS_YCbCr, 2, 1, true},
    {"baseline_444", JCS_YCbCr, 1, 1},
    {"progressive_444", JCS_YCbCr, 1, 1, true},
    {"baseline_440", JCS_YCbCr, 1, 2},
    {"grey_baseline", JCS_GRAYSCALE, 1, 1},
    {"grey_progressive", JCS_GRAYSCALE, 1, 1, true},
    {"cmyk_adobe", JCS_CMYK, 1, 1},
    {"ycck_adobe_420", JCS_YCCK, 2, 2},
    {"ycck_adobe_progressive", JCS_YCCK, 1, 1, true},
    {"rgb_adobe", JCS_RGB, 1, 1},
    {"restart_420", JCS_YCbCr, 2, 2, false, 3},
    {"restart_progressive_420", JCS_YCbCr, 2, 2, true, 5},
    {"arithmetic_420", JCS_YCbCr, 2, 2, false, 0, false, true},
    {"arithmetic_progressive_444", JCS_YCbCr, 1, 1, true, 2, false, true},
    {"mcu_multiple_size_420", JCS_YCbCr, 2, 2, false, 0, false, false, 0, 192, 128},
    {"tiny_partial_mcus_420", JCS_YCbCr, 2, 2, false, 0, false, false, 0, 41, 23},
    {"orientation_1", JCS_YCbCr, 2, 2, false, 0, false, false, 1},
    {"orientation_2", JCS_YCbCr, 2, 2, false, 0, false, false, 2},
    {"orientation_3", JCS_YCbCr, 2, 2, false, 0, false, false, 3},
    {"orientation_4", JCS_YCbCr, 2, 2, false, 0, false, false, 4},
    {"orientation_5", JCS_YCbCr, 2, 2, false, 0, false, false, 5},
    {"orientation_6", JCS_YCbCr, 2, 2, false, 0, false, false, 6},
    {"orientation_7", JCS_YCbCr, 2, 2, false, 0, false, false, 7},
    {"orientation_8", JCS_YCbCr, 2, 2, false, 0, false, false, 8},
    {"orientation_6_progressive_422", JCS_YCbCr, 2, 1, true, 0, false, false, 6},
    {"orientation_8_grey", JCS_GRAYSCALE, 1, 1, false, 0, false, false, 8},
    {.name = "scan_per_component_420", .space = JCS_YCbCr, .h0 = 2, .v0 = 2, .scans = 1},
    {.name = "scan_per_component_optimized_422", .space = JCS_YCbCr, .h0 = 2, .v0 = 1, .optimize = true, .scans = 1},
    {.name = "scan_luma_then_chroma_restart_420", .space = JCS_YCbCr, .h0 = 2, .v0 = 2, .restart = 4, .scans = 2},
    {.name = "scan_per_component_cmyk_adobe", .space = JCS_CMYK, .h0 = 2, .v0 = 2, .scans = 1},
};

// Test names come from `Variant::name`, so names must stay unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codings, JpegLosslessVariants, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// Copying entropy-coded bits gives what putting them one at a time gives, for every phase of
// the writer and every bit offset in the source, on data full of 0xFF (each needs its stuffed
// zero) and on data where 0xFF comes and goes.
TEST(JpegBitWriter, CopyMatchesBitByBit)
{
  for (const bool allFF : {true, false}) {
    // The furthest bit read is 8 × 3 + 7 + 2911 - 1 = 2941, in byte 367, so the copy never reaches
    // past the data.
    std::vector<uint8_t> data(400);  // the last 9 bytes are slack
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = allFF ? 0xFF : static_cast<uint8_t>(i % 3 == 0 ? 0xFF : (i * 37 + 11) & 0xFF);
    for (int phase = 0; phase < 8; ++phase)
      for (int offset = 0; offset < 8; ++offset)
        for (const uint64_t length : {0, 1, 7, 8, 9, 63, 64, 65, 200, 2911}) {
          std::vector<uint8_t> fast, slow;
          JpegBitWriter a(fast), b(slow);
          // The first `phase` bits of 0x55 leave each writer that many bits into a byte; phase 0
          // writes nothing.
          a.Put(0x55, phase);
          b.Put(0x55, phase);
          // Starts three bytes in, plus 0 to 7 bits, so every alignment of the source relative to
          // the writer is exercised.
          const uint64_t from = 8 * 3 + static_cast<uint64_t>(offset);
          a.Copy(data, from, from + length);
          // The reference path: each source bit, most significant first, handed over with a count
          // of one.
          for (uint64_t bit = from; bit < from + length; ++bit) b.Put((data[bit / 8] >> (7 - bit % 8)) & 1, 1);
          ASSERT_EQ(a.Phase(), b.Phase());
          // The writer goes on where the copy ended.
          a.Put(0x5, 3);
          b.Put(0x5, 3);
          a.Align();
          b.Align();
          ASSERT_EQ(fast, slow) << "0xFF only " << allFF << ", phase " << phase << ", offset " << offset << ", length "
                                << length;
        }
  }
}

// Loads a JPEG like the command line does, with its metadata.
void Load(const std::string& path, View& view, TIEMetadata& metadata)
{
  TIEReadOptions options;
  options.Metadata = &metadata;
  ASSERT_TRUE(LoadFromFile(path, view.picture, options));
  IEToDisplayKind(view.picture);
  // The selection takes the loaded, upright size, so later ellipses and rectangles are in upright
  // coordinates.
  view.selection.SetPictureSize(view.picture.Width(), view.picture.Height());
}

// Undone corrections leave nothing to code again: every block is the source's.
TEST(JpegLosslessHistory, UndoneCorrectionsKeepEveryBlock)
{
  const Variant v{"undo", JCS_YCbCr, 2, 2, true};
  const std::vector<uint8_t> source = SourceJpeg(v);
  const std::string in = TempPath("in.jpg"), out = TempPath("out.jpg");
  WriteFile(in, source);
  View view;
  TIEMetadata metadata;
  Load(in, view, metadata);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.SetUndoLimit(20);
  const Scene sc(v.w, v.h);
  view.selection.SelectEllipse(sc.eyeX[0], sc.eyeY[0], 10, 10, false);
  proc.RemoveRedEyes();
  ASSERT_FALSE(proc.Changes().None());
  proc.Undo();
  // After `Undo` followed by `DropLastUndo`, the processor has to report no changes at all, which
  // is what lets the save copy every block.
  proc.DropLastUndo();
  ASSERT_TRUE(proc.Changes().None());
  ASSERT_TRUE(SaveToFile(out, view.picture, metadata, proc.Changes()));
  const Coefficients a = Read(source), b = Read(ReadFile(out));
  for (int ci = 0; ci < a.components; ++ci) EXPECT_EQ(a.blocks[ci], b.blocks[ci]);
}

// The path from the source's coefficients refuses, writing nothing, what it cannot serve; the
// save then codes the photo again and still succeeds.
TEST(JpegLosslessHistory, RefusesWhatItCannotServe)
{
  const Variant v{"refusals", JCS_YCbCr, 2, 2};
  const std::vector<uint8_t> source = SourceJpeg(v);
  const std::string in = TempPath("in.jpg"), out = TempPath("out.jpg");
  WriteFile(in, source);
  View view;
  TIEMetadata metadata;
  Load(in, view, metadata);
  // One rectangle and nothing else changed: this must succeed first, so each refusal below is
  // caused by its single alteration alone.
  const TIEChanges eyes{{{100, 100, 120, 120}}, false};
  ASSERT_TRUE(JpegWriteFromSource(out, view.picture, metadata, eyes));

  struct Case {
    const char* what;
    std::function<void(TIEMetadata&, TIEChanges&, TIEBitmap&)> change;
  } cases[] = {
      {"a change of another kind", [](TIEMetadata&, TIEChanges& c, TIEBitmap&) { c.Otherwise = true; }},
      {"no source", [](TIEMetadata& m, TIEChanges&, TIEBitmap&) { m.Source.reset(); }},
      {"a truncated source",
       [&](TIEMetadata& m, TIEChanges&, TIEBitmap&) {
         m.Source = std::make_shared<std::vector<uint8_t>>(source.begin(), source.begin() + source.size() / 2);
       }},
      {"not a JPEG",
       [](TIEMetadata& m, TIEChanges&, TIEBitmap&) { m.Source = std::make_shared<std::vector<uint8_t>>(1000, 0x42); }},
      {"another size", [](TIEMetadata&, TIEChanges&, TIEBitmap& b) { b.Allocate(100, 100, ie24RGB); }},
      {"turned otherwise", [](TIEMetadata& m, TIEChanges&, TIEBitmap&) { m.Orientation = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEMetadata m = metadata;
    TIEChanges changes = eyes;
    TIEBitmap picture;
    picture.CopyFrom(view.picture);
    c.change(m, changes, picture);
    // The output is removed before each attempt, so an empty read afterwards shows the refused
    // call wrote nothing.
    std::remove(out.c_str());
    EXPECT_FALSE(JpegWriteFromSource(out, picture, m, changes));
    EXPECT_TRUE(ReadFile(out).empty());
    ASSERT_TRUE(SaveToFile(out, picture, m, changes));
    TIEBitmap again;
    ASSERT_TRUE(LoadFromFile(out, again));
    EXPECT_EQ(again.Width(), picture.Width());
  }
}

// An EXIF thumbnail that grows and has other data after it moves to the end of the block: the
// data after it stays where it was, and the new thumbnail shows the change.
TEST(JpegLosslessHistory, GrownThumbnailMovesToTheEnd)
{
  const Variant v{"exif_tail", JCS_YCbCr, 2, 2};
  const Scene sc(v.w, v.h);
  // A flat grey thumbnail with optimised tables codes smaller than any repainted one.
  const Variant tv{"thumb", JCS_YCbCr, 2, 2, false, 0, true};
  const std::vector<uint8_t> thumb =
      Code(tv, v.w / 4, v.h / 4, std::vector<uint8_t>(size_t(v.w / 4) * (v.h / 4) * 3, 128), 75, {});
  // The thumbnail length here is the flat one; the 40 bytes added after it are the data that must
  // not move.
  std::vector<uint8_t> block = ExifBlock(1, thumb);
  const size_t tailStart = block.size();
  // Appending beyond the directory's offsets leaves the thumbnail followed by data no tag points
  // into.
  for (int i = 0; i < 40; ++i) block.push_back(uint8_t(0xA0 + i));
  const std::vector<uint8_t> source = Code(v, v.w, v.h, Samples(sc, v, 1), 90, {{JPEG_APP0 + 1, block}});
  const std::string in = TempPath("in.jpg"), out = TempPath("out.jpg"), thumbPath = TempPath("thumb.jpg");
  WriteFile(in, source);
  View view;
  TIEMetadata metadata;
  Load(in, view, metadata);
  // Blue where the change is.
  const TIERect rect{200, 100, 240, 140};
  for (int y = rect.Y1; y < rect.Y2; ++y)
    for (int x = rect.X1; x < rect.X2; ++x) {
      uint8_t* p = view.picture.Row(y) + 3 * x;
      p[0] = 255, p[1] = 0, p[2] = 0;
    }
  ASSERT_TRUE(JpegWriteFromSource(out, view.picture, metadata, TIEChanges{{rect}, false}));

  std::vector<uint8_t> exif;
  for (const auto& [marker, bytes] : Read(ReadFile(out)).markers)
    if (marker == JPEG_APP0 + 1) exif = bytes;
  ASSERT_GT(exif.size(), tailStart + 40);
  EXPECT_EQ(std::vector<uint8_t>(exif.begin() + tailStart, exif.begin() + tailStart + 40),
            std::vector<uint8_t>(block.begin() + tailStart, block.end()));
  // The old thumbnail's bytes are zeroed in place rather than removed, which is what keeps the
  // tail at its original offset.
  EXPECT_EQ(std::vector<uint8_t>(exif.begin() + kThumbStart, exif.begin() + tailStart),
            std::vector<uint8_t>(tailStart - kThumbStart, 0));
  auto u32 = [&](size_t at) {
    return exif[at] | exif[at + 1] << 8 | exif[at + 2] << 16 | uint32_t(exif[at + 3]) << 24;
  };
  // The offset is read from the value of the 0x0201 tag (42) and made file-relative by adding 6
  // for the prefix; the length comes from the 0x0202 tag.
  const size_t offset = 6 + u32(kThumbLengthField - 12), length = u32(kThumbLengthField);
  ASSERT_GE(offset, tailStart + 40);
  ASSERT_GT(length, thumb.size());
  ASSERT_EQ(offset + length, exif.size());
  WriteFile(thumbPath, std::vector<uint8_t>(exif.begin() + offset, exif.end()));
  TIEBitmap shown;
  ASSERT_TRUE(LoadFromFile(thumbPath, shown));
  ASSERT_EQ(shown.Width(), v.w / 4);
  // Thumbnail pixel at the rectangle's centre divided by 4: (440 / 8, 240 / 8) = (55, 30). `p[0]`
  // is blue in this layout.
  const uint8_t* p = shown.Row((rect.Y1 + rect.Y2) / 8) + 3 * ((rect.X1 + rect.X2) / 8);
  EXPECT_GT(p[0], 200);
  EXPECT_LT(p[2], 60);
  // Pillow finds the same thumbnail through the block's directory.
  EXPECT_EQ(RunTool({PillowPython(), "-c",
                     "import io, sys\nfrom PIL import Image, ExifTags\nim=Image.open(sys.argv[1])\n"
                     "ifd1=im.getexif().get_ifd(ExifTags.IFD.IFD1)\no, n=ifd1[0x201], ifd1[0x202]\n"
                     "t=Image.open(io.BytesIO(im.info['exif'][6+o:6+o+n])).convert('RGB')\n"
                     "r, g, b=t.getpixel((int(sys.argv[2]), int(sys.argv[3])))\nassert b>200 and r<60",
                     out, std::to_string((rect.X1 + rect.X2) / 8), std::to_string((rect.Y1 + rect.Y2) / 8)}),
            0);
}

// A photo changed otherwise, or saved without knowing what changed, is coded again: with the
// source's sampling, its quality on the IJG scale and its density.
struct FallbackCase {
  const char* name;
  J_COLOR_SPACE space;
  int h0, v0, quality;
};

class JpegFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(JpegFallback, KeepsSamplingQualityAndDensity)
{
  const FallbackCase& c = GetParam();
  const Variant v{c.name, c.space, c.h0, c.v0};
  const Scene sc(v.w, v.h);
  // No markers are passed, so the only header is JFIF with the 300 dpi density that `Code` sets.
  const std::vector<uint8_t> source = Code(v, v.w, v.h, Samples(sc, v, 1), c.quality, {});
  const std::string in = TempPath("in.jpg"), out = TempPath("out.jpg");
  WriteFile(in, source);
  View view;
  TIEMetadata metadata;
  Load(in, view, metadata);
  TImageEnProc proc;
  proc.AttachView(&view);
  // Without a selection the change covers the whole picture and is flagged as another kind, which
  // forces a full recode.
  proc.RemoveRedEyes();  // no selection: the whole picture
  ASSERT_TRUE(proc.Changes().Otherwise);
  ASSERT_TRUE(SaveToFile(out, view.picture, metadata, proc.Changes()));
  const Coefficients a = Read(source), b = Read(ReadFile(out));
  ASSERT_EQ(b.components, a.components);
  for (int ci = 0; ci < a.components; ++ci) {
    EXPECT_EQ(b.h[ci], a.h[ci]);
    EXPECT_EQ(b.v[ci], a.v[ci]);
    // Equal tables mean the recode used the quality that reproduces the source's tables, not a
    // default.
    EXPECT_EQ(b.quant[ci], a.quant[ci]);
  }
  // The density, read by Pillow.
  const std::string dpi = TempPath("dpi.txt");
  ASSERT_EQ(RunTool({PillowPython(), "-c",
                     "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                     "open(sys.argv[2],'w').write('%d %d' % tuple(round(d) for d in im.info['dpi']))",
                     out, dpi}),
            0);
  const std::vector<uint8_t> text = ReadFile(dpi);
  EXPECT_EQ(std::string(text.begin(), text.end()), "300 300");
  // Without knowing what changed, the same.
  ASSERT_TRUE(SaveToFile(out, view.picture, metadata));
  const Coefficients d = Read(ReadFile(out));
  // The plain save, with no change record, has to pick the same luma table and sampling.
  EXPECT_EQ(d.quant[0], a.quant[0]);
  EXPECT_EQ(d.h[0], a.h[0]);
}

INSTANTIATE_TEST_SUITE_P(Sources, JpegFallback,
                         testing::Values(FallbackCase{"q92_444", JCS_YCbCr, 1, 1, 92},
                                         FallbackCase{"q70_422", JCS_YCbCr, 2, 1, 70},
                                         FallbackCase{"q50_420", JCS_YCbCr, 2, 2, 50},
                                         FallbackCase{"q97_440", JCS_YCbCr, 1, 2, 97},
                                         FallbackCase{"q85_grey", JCS_GRAYSCALE, 1, 1, 85}),
                         [](const testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

// A photo from another format is written as before: quality 80, 4:2:0, no source to follow.
TEST(JpegFallbackOther, PhotoFromPngIsCodedAsBefore)
{
  const Variant v{"png", JCS_YCbCr, 2, 2};
  const std::string in = TempPath("in.png"), out = TempPath("out.jpg");
  TIEBitmap picture;
  picture.Allocate(64, 48, ie24RGB);
  Pattern(picture);
  ASSERT_TRUE(SaveToFile(in, picture));
  View view;
  TIEMetadata metadata;
  Load(in, view, metadata);
  EXPECT_FALSE(metadata.Source);
  ASSERT_TRUE(SaveToFile(out, view.picture, metadata, TIEChanges{{{0, 0, 8, 8}}, false}));
  // Quantisation tables depend only on quality, so a flat 16 x 16 picture is enough as the
  // reference for what quality 80 gives.
  const std::vector<uint8_t> q80 = Code(v, 16, 16, std::vector<uint8_t>(16 * 16 * 3, 128), 80, {});
  const Coefficients b = Read(ReadFile(out)), ref = Read(q80);
  EXPECT_EQ(b.quant[0], ref.quant[0]);
  EXPECT_EQ(b.h[0], 2);
  EXPECT_EQ(b.v[0], 2);
}

}  // namespace
