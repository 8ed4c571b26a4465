// Saving a JPEG from its source's coefficients: only the MCUs that hold changed pixels are coded
// again. libjpeg reports errors by longjmp: each function that calls setjmp keeps its C++
// objects in a state struct made before setjmp, and the functions it calls between setjmp and
// its last libjpeg call keep no objects that need destroying.
#include "JpegLossless.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "CodecSupport.h"
#include "IEConvert.h"
#include "JpegSupport.h"

namespace {

// More scans than any real progressive file has.
constexpr int kMaxScans = 1000;

void StoredToUpright(int o, int w, int h, int sx, int sy, int& ux, int& uy)
{
  switch (o) {
    case 2:
      ux = w - 1 - sx, uy = sy;
      break;
    case 3:
      ux = w - 1 - sx, uy = h - 1 - sy;
      break;
    case 4:
      ux = sx, uy = h - 1 - sy;
      break;
    case 5:
      ux = sy, uy = sx;
      break;
    case 6:
      ux = h - 1 - sy, uy = sx;
      break;
    case 7:
      ux = h - 1 - sy, uy = w - 1 - sx;
      break;
    case 8:
      ux = sy, uy = w - 1 - sx;
      break;
    default:
      ux = sx, uy = sy;
      break;
  }
}

void UprightToStored(int o, int w, int h, int ux, int uy, int& sx, int& sy)
{
  switch (o) {
    case 2:
      sx = w - 1 - ux, sy = uy;
      break;
    case 3:
      sx = w - 1 - ux, sy = h - 1 - uy;
      break;
    case 4:
      sx = ux, sy = h - 1 - uy;
      break;
    case 5:
      sx = uy, sy = ux;
      break;
    case 6:
      sx = uy, sy = h - 1 - ux;
      break;
    case 7:
      sx = w - 1 - uy, sy = h - 1 - ux;
      break;
    case 8:
      sx = w - 1 - uy, sy = ux;
      break;
    default:
      sx = ux, sy = uy;
      break;
  }
}

// The upright pixels that the stored rectangle r covers.
TIERect UprightRect(const TIERect& r, int storedW, int storedH, int o)
{
  int ax, ay, bx, by;
  StoredToUpright(o, storedW, storedH, r.X1, r.Y1, ax, ay);
  StoredToUpright(o, storedW, storedH, r.X2 - 1, r.Y2 - 1, bx, by);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

// Where an EXIF block (from "Exif\0\0" on) keeps its JPEG thumbnail.
struct ExifThumbnail {
  size_t offset = 0, length = 0;  // in the block
  size_t lengthField = 0;         // where the length tag's value is, in the block
  bool lengthIsLong = true;
  bool little = true;
};

bool FindExifThumbnail(const std::vector<uint8_t>& block, ExifThumbnail& t)
{
  if (block.size() < 14 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return false;
  const uint8_t* tiff = block.data() + 6;
  const size_t n = block.size() - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) return false;
  const size_t ifd0 = u32(4);
  if (ifd0 + 2 > n) return false;
  const size_t next = ifd0 + 2 + 12 * size_t(u16(ifd0));
  if (next + 4 > n) return false;
  const size_t ifd1 = u32(next);
  if (ifd1 == 0 || ifd1 + 2 > n) return false;
  const size_t count = u16(ifd1);
  if (ifd1 + 2 + 12 * count > n) return false;
  bool haveOffset = false, haveLength = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = ifd1 + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2);
    if ((type != 3 && type != 4) || u32(e + 4) != 1) continue;
    const uint32_t value = type == 4 ? u32(e + 8) : u16(e + 8);
    if (tag == 0x0201) {
      t.offset = value;
      haveOffset = true;
    } else if (tag == 0x0202) {
      t.length = value;
      t.lengthField = 6 + e + 8;
      t.lengthIsLong = type == 4;
      haveLength = true;
    }
  }
  if (!haveOffset || !haveLength || t.length == 0 || t.offset > n || t.length > n - t.offset) return false;
  t.offset += 6;
  t.little = little;
  return true;
}

// The block with its thumbnail replaced by thumb, when thumb fits where the old one was (or the
// old one ends the block); empty otherwise.
std::vector<uint8_t> WithThumbnail(const std::vector<uint8_t>& block, const ExifThumbnail& t,
                                   const std::vector<uint8_t>& thumb)
{
  const bool atEnd = t.offset + t.length == block.size();
  if (thumb.empty() || (!atEnd && thumb.size() > t.length)) return {};
  if (!t.lengthIsLong && thumb.size() > 65535) return {};
  std::vector<uint8_t> out(block.begin(), block.begin() + static_cast<ptrdiff_t>(t.offset));
  out.insert(out.end(), thumb.begin(), thumb.end());
  if (!atEnd) {
    // The bytes after a shorter thumbnail up to where the old one ended are left as zeros, so
    // nothing after it moves.
    out.resize(t.offset + t.length, 0);
    out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(t.offset + t.length), block.end());
  }
  if (out.size() > 65533) return {};
  const uint32_t len = static_cast<uint32_t>(thumb.size());
  uint8_t* f = out.data() + t.lengthField;
  if (t.lengthIsLong) {
    for (int i = 0; i < 4; ++i) f[t.little ? i : 3 - i] = static_cast<uint8_t>(len >> (8 * i));
  } else {
    for (int i = 0; i < 2; ++i) f[t.little ? i : 1 - i] = static_cast<uint8_t>(len >> (8 * i));
  }
  return out;
}

// Pixels of a picture as B, G, R bytes (grey spread to all three).
void ToBgr(TIEBitmap& area, int y, std::vector<uint8_t>& row)
{
  row.resize(static_cast<size_t>(area.Width()) * 3);
  if (area.PixelKind() == ie24RGB)
    std::memcpy(row.data(), area.Row(y), row.size());
  else
    IEConvertRow(area.Row(y), area.PixelKind(), area.Palette(), row.data(), ie24RGB, nullptr, area.Width());
}

// libjpeg's state for decoding the old thumbnail and coding the new one.
struct ThumbnailState {
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  TJpegErrorMgr err;
  bool dCreated = false, cCreated = false;
  unsigned char* out = nullptr;
  unsigned long outLen = 0;
  std::vector<uint8_t> pixels;
  ThumbnailState()
  {
    std::memset(&d, 0, sizeof d);
    std::memset(&c, 0, sizeof c);
    d.err = c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
  }
  ~ThumbnailState()
  {
    if (cCreated) jpeg_destroy_compress(&c);
    if (dCreated) jpeg_destroy_decompress(&d);
    std::free(out);
  }
  ThumbnailState(const ThumbnailState&) = delete;
  ThumbnailState& operator=(const ThumbnailState&) = delete;
};

// The thumbnail decoded, repainted by repaint(width, height, components, pixels) and coded again
// with its own tables and sampling; empty when it is not a baseline grey or YCbCr JPEG.
using Repaint = std::function<void(int, int, int, uint8_t*)>;
std::vector<uint8_t> RecodeThumbnail(const uint8_t* data, size_t len, const Repaint& repaint)
{
  ThumbnailState s;
  if (setjmp(s.err.jump)) return {};
  jpeg_create_decompress(&s.d);
  s.dCreated = true;
  jpeg_mem_src(&s.d, data, static_cast<unsigned long>(len));
  jpeg_read_header(&s.d, TRUE);
  if (s.d.jpeg_color_space != JCS_YCbCr && s.d.jpeg_color_space != JCS_GRAYSCALE) return {};
  const bool grey = s.d.jpeg_color_space == JCS_GRAYSCALE;
  s.d.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  if (int64_t(s.d.image_width) * s.d.image_height > (int64_t(1) << 22)) return {};
  jpeg_start_decompress(&s.d);
  const int w = static_cast<int>(s.d.output_width), h = static_cast<int>(s.d.output_height);
  const int comps = s.d.output_components;
  s.pixels.resize(static_cast<size_t>(w) * h * comps);
  while (s.d.output_scanline < s.d.output_height) {
    JSAMPROW row = s.pixels.data() + static_cast<size_t>(s.d.output_scanline) * w * comps;
    jpeg_read_scanlines(&s.d, &row, 1);
  }
  repaint(w, h, comps, s.pixels.data());
  // The tables live until the decompressor is destroyed, so they are copied from it now.
  jpeg_create_compress(&s.c);
  s.cCreated = true;
  jpeg_mem_dest(&s.c, &s.out, &s.outLen);
  jpeg_copy_critical_parameters(&s.d, &s.c);
  s.c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  s.c.input_components = comps;
  s.c.write_JFIF_header = FALSE;
  s.c.write_Adobe_marker = FALSE;
  s.c.optimize_coding = TRUE;
  jpeg_start_compress(&s.c, TRUE);
  while (s.c.next_scanline < s.c.image_height) {
    JSAMPROW row = s.pixels.data() + static_cast<size_t>(s.c.next_scanline) * w * comps;
    jpeg_write_scanlines(&s.c, &row, 1);
  }
  jpeg_finish_compress(&s.c);
  return std::vector<uint8_t>(s.out, s.out + s.outLen);
}

// The blocks of one patch, coded with the source's tables and sampling, per component.
struct PatchBlocks {
  int widthInBlocks[4] = {}, heightInBlocks[4] = {};
  std::vector<JCOEF> coefs[4];  // DCTSIZE2 per block, rows of blocks top first
};

// libjpeg's state for coding a patch and reading its coefficients back.
struct PatchState {
  jpeg_compress_struct c;
  jpeg_decompress_struct d;
  TJpegErrorMgr err;
  bool cCreated = false, dCreated = false;
  unsigned char* out = nullptr;
  unsigned long outLen = 0;
  PatchState()
  {
    std::memset(&c, 0, sizeof c);
    std::memset(&d, 0, sizeof d);
    c.err = d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
  }
  ~PatchState()
  {
    if (dCreated) jpeg_destroy_decompress(&d);
    if (cCreated) jpeg_destroy_compress(&c);
    std::free(out);
  }
  PatchState(const PatchState&) = delete;
  PatchState& operator=(const PatchState&) = delete;
};

// Codes rows (w x h samples of inComponents in inSpace, as libjpeg takes them) with the tables,
// sampling and colour space of src and puts the coefficients into blocks.
void CodePatch(j_decompress_ptr src, const std::vector<uint8_t>& rows, int w, int h, J_COLOR_SPACE inSpace,
               int inComponents, PatchBlocks& blocks, const std::string& path)
{
  PatchState s;
  if (setjmp(s.err.jump)) IEThrowFileError(path, s.err.message);
  jpeg_create_compress(&s.c);
  s.cCreated = true;
  jpeg_mem_dest(&s.c, &s.out, &s.outLen);
  jpeg_copy_critical_parameters(src, &s.c);
  s.c.image_width = static_cast<JDIMENSION>(w);
  s.c.image_height = static_cast<JDIMENSION>(h);
  s.c.in_color_space = inSpace;
  s.c.input_components = inComponents;
  s.c.write_JFIF_header = FALSE;
  s.c.write_Adobe_marker = FALSE;
  s.c.arith_code = FALSE;
  s.c.optimize_coding = FALSE;
  s.c.restart_interval = 0;
  jpeg_start_compress(&s.c, TRUE);
  const size_t stride = static_cast<size_t>(w) * inComponents;
  while (s.c.next_scanline < s.c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rows.data()) + s.c.next_scanline * stride;
    jpeg_write_scanlines(&s.c, &row, 1);
  }
  jpeg_finish_compress(&s.c);

  jpeg_create_decompress(&s.d);
  s.dCreated = true;
  jpeg_mem_src(&s.d, s.out, s.outLen);
  jpeg_read_header(&s.d, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&s.d);
  for (int ci = 0; ci < s.d.num_components && ci < 4; ++ci) {
    const jpeg_component_info& comp = s.d.comp_info[ci];
    const int bw = static_cast<int>(comp.width_in_blocks), bh = static_cast<int>(comp.height_in_blocks);
    blocks.widthInBlocks[ci] = bw;
    blocks.heightInBlocks[ci] = bh;
    std::vector<JCOEF>& dst = blocks.coefs[ci];
    dst.resize(static_cast<size_t>(bw) * bh * DCTSIZE2);
    for (int by = 0; by < bh; ++by) {
      JBLOCKARRAY row = (*s.d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s.d), arrays[ci],
                                                       static_cast<JDIMENSION>(by), 1, FALSE);
      std::memcpy(dst.data() + static_cast<size_t>(by) * bw * DCTSIZE2, row[0][0],
                  static_cast<size_t>(bw) * sizeof(JBLOCK));
    }
  }
}

// Records the scan script of a source while its coefficients are read.
struct ScanRecorder {
  jpeg_progress_mgr pub;
  std::vector<jpeg_scan_info>* scans = nullptr;
  int last = 0;
};

void RecordScan(j_common_ptr c)
{
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* r = reinterpret_cast<ScanRecorder*>(c->progress);
  if (d->input_scan_number > kMaxScans) ERREXIT(c, JERR_NOT_COMPILED);
  if (d->input_scan_number == r->last || d->comps_in_scan <= 0) return;
  r->last = d->input_scan_number;
  jpeg_scan_info scan{};
  scan.comps_in_scan = d->comps_in_scan;
  for (int i = 0; i < d->comps_in_scan; ++i) scan.component_index[i] = d->cur_comp_info[i]->component_index;
  scan.Ss = d->Ss;
  scan.Se = d->Se;
  scan.Ah = d->Ah;
  scan.Al = d->Al;
  // The vector has room for every scan allowed, so this never allocates here.
  if (r->scans->size() < r->scans->capacity()) r->scans->push_back(scan);
}

// Counts warnings: a source with damaged data is coded from its decoded pixels instead.
void CountWarning(j_common_ptr c, int level)
{
  if (level < 0) c->err->num_warnings++;
}

// libjpeg's state for the source and the written file.
struct LosslessState {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  TJpegErrorMgr err;
  ScanRecorder recorder;
  bool srcCreated = false, dstCreated = false;
  FILE* file = nullptr;
  std::vector<jpeg_scan_info> scans;
  std::vector<TIERect> patches;  // stored pixels, MCU-aligned
  std::vector<TIERect> storedChanges;
  std::vector<uint8_t> rows, bgr, exif;
  PatchBlocks blocks;
  TIEBitmap area;
  LosslessState()
  {
    std::memset(&src, 0, sizeof src);
    std::memset(&dst, 0, sizeof dst);
    src.err = dst.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = CountWarning;
    recorder.pub.progress_monitor = RecordScan;
    recorder.scans = &scans;
    scans.reserve(kMaxScans + 1);
  }
  ~LosslessState()
  {
    if (dstCreated) jpeg_destroy_compress(&dst);
    if (srcCreated) jpeg_destroy_decompress(&src);
    if (file) std::fclose(file);
  }
  LosslessState(const LosslessState&) = delete;
  LosslessState& operator=(const LosslessState&) = delete;
};

// Fills s.rows with the stored pixels of patch p as libjpeg takes them for the source's colour
// space, from the upright picture image.
void GatherPatch(LosslessState& s, TIEBitmap& image, const TIERect& p, int storedW, int storedH, int o,
                 int inComponents, bool invertInk)
{
  const TIERect up = UprightRect(p, storedW, storedH, o);
  TIEBitmap& area = s.area;
  area.Allocate(up.X2 - up.X1, up.Y2 - up.Y1, image.PixelKind());
  if (image.Palette() && area.Palette()) std::copy(image.Palette(), image.Palette() + 768, area.Palette());
  image.CopyAreaTo(area, up.X1, up.Y1, 0, 0, area.Width(), area.Height());
  const TIEPixelKind want = inComponents == 1 ? ie8g : inComponents == 4 ? ieCMYK : ie24RGB;
  // The area's pixels in the kind libjpeg takes, area row by area row.
  const int aw = area.Width(), ah = area.Height();
  std::vector<uint8_t>& conv = s.bgr;
  conv.resize(static_cast<size_t>(aw) * ah * inComponents);
  for (int y = 0; y < ah; ++y) {
    uint8_t* d = conv.data() + static_cast<size_t>(y) * aw * inComponents;
    if (area.PixelKind() == want)
      std::memcpy(d, area.Row(y), static_cast<size_t>(aw) * inComponents);
    else
      IEConvertRow(area.Row(y), area.PixelKind(), area.Palette(), d, want, nullptr, aw);
    // Adobe's CMYK files store ink inverted, as the reader turned it back.
    if (invertInk)
      for (size_t i = 0; i < static_cast<size_t>(aw) * inComponents; ++i) d[i] = static_cast<uint8_t>(255 - d[i]);
  }
  const int pw = p.X2 - p.X1, ph = p.Y2 - p.Y1;
  s.rows.resize(static_cast<size_t>(pw) * ph * inComponents);
  uint8_t* out = s.rows.data();
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      int ux, uy;
      StoredToUpright(o, storedW, storedH, p.X1 + x, p.Y1 + y, ux, uy);
      const uint8_t* from = conv.data() + (static_cast<size_t>(uy - up.Y1) * aw + (ux - up.X1)) * inComponents;
      for (int c = 0; c < inComponents; ++c) *out++ = from[c];
    }
}

// Repaints the thumbnail pixels (tw x th, comps per pixel) whose share of the stored picture
// holds a changed pixel, as the mean of that share of the upright picture.
void RepaintThumbnail(LosslessState& s, TIEBitmap& image, int storedW, int storedH, int o, int tw, int th, int comps,
                      uint8_t* pixels)
{
  for (const TIERect& r : s.storedChanges) {
    const int tx1 = static_cast<int>(int64_t(r.X1) * tw / storedW);
    const int ty1 = static_cast<int>(int64_t(r.Y1) * th / storedH);
    const int tx2 = static_cast<int>(std::min<int64_t>(tw, (int64_t(r.X2) * tw + storedW - 1) / storedW));
    const int ty2 = static_cast<int>(std::min<int64_t>(th, (int64_t(r.Y2) * th + storedH - 1) / storedH));
    if (tx2 <= tx1 || ty2 <= ty1) continue;
    // The stored pixels these thumbnail pixels stand for, and the upright area that holds them.
    const TIERect share{static_cast<int>(int64_t(tx1) * storedW / tw), static_cast<int>(int64_t(ty1) * storedH / th),
                        static_cast<int>(std::min<int64_t>(storedW, (int64_t(tx2) * storedW + tw - 1) / tw)),
                        static_cast<int>(std::min<int64_t>(storedH, (int64_t(ty2) * storedH + th - 1) / th))};
    const TIERect up = UprightRect(share, storedW, storedH, o);
    s.area.Allocate(up.X2 - up.X1, up.Y2 - up.Y1, image.PixelKind());
    if (image.Palette() && s.area.Palette()) std::copy(image.Palette(), image.Palette() + 768, s.area.Palette());
    image.CopyAreaTo(s.area, up.X1, up.Y1, 0, 0, s.area.Width(), s.area.Height());
    const int aw = s.area.Width();
    std::vector<uint8_t>& bgr = s.exif;  // scratch: the EXIF block is made after this
    bgr.resize(static_cast<size_t>(aw) * s.area.Height() * 3);
    std::vector<uint8_t> row;
    for (int y = 0; y < s.area.Height(); ++y) {
      ToBgr(s.area, y, row);
      std::memcpy(bgr.data() + static_cast<size_t>(y) * aw * 3, row.data(), row.size());
    }
    for (int ty = ty1; ty < ty2; ++ty)
      for (int tx = tx1; tx < tx2; ++tx) {
        const int sx1 = static_cast<int>(int64_t(tx) * storedW / tw);
        const int sy1 = static_cast<int>(int64_t(ty) * storedH / th);
        const int sx2 = std::max(sx1 + 1, static_cast<int>(int64_t(tx + 1) * storedW / tw));
        const int sy2 = std::max(sy1 + 1, static_cast<int>(int64_t(ty + 1) * storedH / th));
        int64_t sum[3] = {0, 0, 0}, n = 0;
        for (int sy = sy1; sy < std::min(sy2, storedH); ++sy)
          for (int sx = sx1; sx < std::min(sx2, storedW); ++sx) {
            int ux, uy;
            StoredToUpright(o, storedW, storedH, sx, sy, ux, uy);
            const uint8_t* p = bgr.data() + (static_cast<size_t>(uy - up.Y1) * aw + (ux - up.X1)) * 3;
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
          }
        if (n == 0) continue;
        uint8_t* t = pixels + (static_cast<size_t>(ty) * tw + tx) * comps;
        if (comps == 1) {
          t[0] = static_cast<uint8_t>((sum[2] * 299 + sum[1] * 587 + sum[0] * 114 + n * 500) / (n * 1000));
        } else {
          for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
      }
  }
}

}  // namespace

TIERect JpegStoredRect(const TIERect& r, int storedW, int storedH, int orientation)
{
  const bool swap = orientation >= 5 && orientation <= 8;
  const int uw = swap ? storedH : storedW, uh = swap ? storedW : storedH;
  const TIERect c{std::max(r.X1, 0), std::max(r.Y1, 0), std::min(r.X2, uw), std::min(r.Y2, uh)};
  if (c.IsEmpty()) return {};
  int ax, ay, bx, by;
  UprightToStored(orientation, storedW, storedH, c.X1, c.Y1, ax, ay);
  UprightToStored(orientation, storedW, storedH, c.X2 - 1, c.Y2 - 1, bx, by);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

bool JpegReadSourceCoding(const std::vector<uint8_t>& source, TJpegSourceCoding& coding)
{
  struct State {
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    TJpegErrorMgr err;
    bool dCreated = false, cCreated = false;
    ~State()
    {
      if (cCreated) jpeg_destroy_compress(&c);
      if (dCreated) jpeg_destroy_decompress(&d);
    }
  } s;
  std::memset(&s.d, 0, sizeof s.d);
  std::memset(&s.c, 0, sizeof s.c);
  s.d.err = s.c.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = JpegErrorExit;
  if (source.empty()) return false;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&s.d);
  s.dCreated = true;
  jpeg_mem_src(&s.d, source.data(), static_cast<unsigned long>(source.size()));
  jpeg_read_header(&s.d, TRUE);
  TJpegSourceCoding r;
  r.Components = s.d.num_components;
  for (int ci = 0; ci < s.d.num_components && ci < 4; ++ci) {
    r.HSamp[ci] = s.d.comp_info[ci].h_samp_factor;
    r.VSamp[ci] = s.d.comp_info[ci].v_samp_factor;
  }
  r.Jfif = s.d.saw_JFIF_marker;
  r.DensityUnit = s.d.density_unit;
  r.XDensity = s.d.X_density;
  r.YDensity = s.d.Y_density;
  // The quality whose scaled standard luminance table lies nearest the source's first table.
  const JQUANT_TBL* table = s.d.quant_tbl_ptrs[0];
  if (!table) return false;
  jpeg_create_compress(&s.c);
  s.cCreated = true;
  s.c.in_color_space = JCS_YCbCr;
  s.c.input_components = 3;
  jpeg_set_defaults(&s.c);
  long best = -1;
  for (int q = 1; q <= 100; ++q) {
    jpeg_set_quality(&s.c, q, TRUE);
    long distance = 0;
    for (int i = 0; i < DCTSIZE2; ++i)
      distance += std::labs(long(s.c.quant_tbl_ptrs[0]->quantval[i]) - long(table->quantval[i]));
    if (best < 0 || distance <= best) {
      best = distance;
      r.Quality = q;
    }
  }
  coding = r;
  return true;
}

bool JpegWriteFromSource(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata,
                         const TIEChanges& changes)
{
  if (changes.Otherwise || !metadata.Source || metadata.Source->empty() || image.IsEmpty()) return false;
  const TIEPixelKind kind = image.PixelKind();
  if (kind != ie24RGB && kind != ie8g && kind != ieCMYK) return false;
  const std::vector<uint8_t>& source = *metadata.Source;
  const int o = metadata.Orientation >= 1 && metadata.Orientation <= 8 ? metadata.Orientation : 1;

  LosslessState s;
  // Errors while the source is read mean the path does not apply; once the file is being
  // written they are errors of the save.
  volatile bool writing = false;
  if (setjmp(s.err.jump)) {
    if (!writing) return false;
    IEThrowFileError(path, s.err.message);
  }
  jpeg_create_decompress(&s.src);
  s.srcCreated = true;
  jpeg_mem_src(&s.src, source.data(), static_cast<unsigned long>(source.size()));
  jpeg_save_markers(&s.src, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.src, JPEG_APP0 + m, 0xFFFF);
  s.src.progress = &s.recorder.pub;
  jpeg_read_header(&s.src, TRUE);
  switch (s.src.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK:
      break;
    default:
      return false;
  }
  if (s.src.data_precision != 8 || s.src.num_components > 4) return false;
  const int storedW = static_cast<int>(s.src.image_width), storedH = static_cast<int>(s.src.image_height);
  const bool swap = o >= 5;
  if ((swap ? storedH : storedW) != image.Width() || (swap ? storedW : storedH) != image.Height()) return false;
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&s.src);
  if (!coefs || s.err.pub.num_warnings > 0 || s.err.hitEof) return false;

  // The MCUs to code again: those that hold a changed pixel, or a pixel whose chroma sample the
  // decoder's upsampling blends with one of a changed pixel.
  const int maxH = s.src.max_h_samp_factor, maxV = s.src.max_v_samp_factor;
  const int mcuW = DCTSIZE * maxH, mcuH = DCTSIZE * maxV;
  bool subX = false, subY = false;
  for (int ci = 0; ci < s.src.num_components; ++ci) {
    subX = subX || s.src.comp_info[ci].h_samp_factor < maxH;
    subY = subY || s.src.comp_info[ci].v_samp_factor < maxV;
  }
  for (const TIERect& r : changes.Rects) {
    const TIERect st = JpegStoredRect(r, storedW, storedH, o);
    if (st.IsEmpty()) continue;
    s.storedChanges.push_back(st);
    const int x1 = std::max(0, st.X1 - (subX ? 1 : 0)), y1 = std::max(0, st.Y1 - (subY ? 1 : 0));
    const int x2 = std::min(storedW, st.X2 + (subX ? 1 : 0)), y2 = std::min(storedH, st.Y2 + (subY ? 1 : 0));
    s.patches.push_back({x1 / mcuW * mcuW, y1 / mcuH * mcuH, std::min(storedW, (x2 + mcuW - 1) / mcuW * mcuW),
                         std::min(storedH, (y2 + mcuH - 1) / mcuH * mcuH)});
  }

  // libjpeg takes the source's colour space from these inputs.
  J_COLOR_SPACE inSpace = JCS_EXT_BGR;
  int inComponents = 3;
  if (s.src.jpeg_color_space == JCS_GRAYSCALE && kind == ie8g) {
    inSpace = JCS_GRAYSCALE;
    inComponents = 1;
  } else if (s.src.jpeg_color_space == JCS_CMYK || s.src.jpeg_color_space == JCS_YCCK) {
    inSpace = JCS_CMYK;
    inComponents = 4;
  }
  const bool invertInk = inComponents == 4 && s.src.saw_Adobe_marker;
  for (const TIERect& p : s.patches) {
    GatherPatch(s, image, p, storedW, storedH, o, inComponents, invertInk);
    CodePatch(&s.src, s.rows, p.X2 - p.X1, p.Y2 - p.Y1, inSpace, inComponents, s.blocks, path);
    for (int ci = 0; ci < s.src.num_components; ++ci) {
      const jpeg_component_info& comp = s.src.comp_info[ci];
      const int bx0 = p.X1 / mcuW * comp.h_samp_factor, by0 = p.Y1 / mcuH * comp.v_samp_factor;
      const int bw = std::min(s.blocks.widthInBlocks[ci], static_cast<int>(comp.width_in_blocks) - bx0);
      const int bh = std::min(s.blocks.heightInBlocks[ci], static_cast<int>(comp.height_in_blocks) - by0);
      for (int by = 0; by < bh; ++by) {
        JBLOCKARRAY row = (*s.src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s.src), coefs[ci],
                                                           static_cast<JDIMENSION>(by0 + by), 1, TRUE);
        std::memcpy(row[0][bx0],
                    s.blocks.coefs[ci].data() + static_cast<size_t>(by) * s.blocks.widthInBlocks[ci] * DCTSIZE2,
                    static_cast<size_t>(bw) * sizeof(JBLOCK));
      }
    }
  }

  writing = true;
  s.file = IEOpenStdio(path, true);
  jpeg_create_compress(&s.dst);
  s.dstCreated = true;
  jpeg_stdio_dest(&s.dst, s.file);
  jpeg_copy_critical_parameters(&s.src, &s.dst);
  // The source's own JFIF and Adobe markers are copied below as they are.
  s.dst.write_JFIF_header = FALSE;
  s.dst.write_Adobe_marker = FALSE;
  s.dst.arith_code = s.src.arith_code;
  for (int i = 0; i < NUM_ARITH_TBLS; ++i) {
    s.dst.arith_dc_L[i] = s.src.arith_dc_L[i];
    s.dst.arith_dc_U[i] = s.src.arith_dc_U[i];
    s.dst.arith_ac_K[i] = s.src.arith_ac_K[i];
  }
  // New coefficients may have no code in the source's tables; optimised tables also keep the
  // file from growing.
  s.dst.optimize_coding = !s.src.arith_code;
  s.dst.restart_interval = s.src.restart_interval;
  if (s.scans.size() > 1 || s.src.progressive_mode) {
    s.dst.scan_info = s.scans.data();
    s.dst.num_scans = static_cast<int>(s.scans.size());
  }
  jpeg_write_coefficients(&s.dst, coefs);
  for (jpeg_saved_marker_ptr m = s.src.marker_list; m; m = m->next) {
    const uint8_t* data = m->data;
    unsigned len = m->data_length;
    if (m->marker == JPEG_APP0 + 1 && !s.storedChanges.empty()) {
      // The EXIF thumbnail shows the photo as it is now.
      const std::vector<uint8_t> block(m->data, m->data + m->data_length);
      ExifThumbnail t;
      if (FindExifThumbnail(block, t)) {
        const std::vector<uint8_t> thumb =
            RecodeThumbnail(block.data() + t.offset, t.length, [&](int tw, int th, int comps, uint8_t* pixels) {
              RepaintThumbnail(s, image, storedW, storedH, o, tw, th, comps, pixels);
            });
        s.exif = WithThumbnail(block, t, thumb);
        if (!s.exif.empty()) {
          data = s.exif.data();
          len = static_cast<unsigned>(s.exif.size());
        }
      }
    }
    jpeg_write_marker(&s.dst, m->marker, data, len);
  }
  jpeg_finish_compress(&s.dst);
  FILE* f = s.file;
  s.file = nullptr;
  IECloseWritten(f, path);
  return true;
}
