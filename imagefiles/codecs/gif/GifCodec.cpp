// GIF reader and writer. giflib reports errors by return codes; the read and write callbacks
// never let an exception pass through it.
#include "GifCodec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "IEConvert.h"

namespace {

// LZW with 12-bit codes yields at most about 4096 pixels per code of at least 1.5 bytes.
constexpr int64_t kMaxLzwRatio = 2731;

// Handed to giflib as UserData, so the read callback can reach the file reader.
struct Reader {
  TIEFileReader* file;
};

// giflib's read callback returns the count that ReadSome delivered. Any exception becomes 0 bytes,
// which giflib sees as a short read, so no C++ exception crosses the C library.
int ReadBytes(GifFileType* gif, GifByteType* buf, int count)
{
  try {
    return static_cast<int>(static_cast<Reader*>(gif->UserData)->file->ReadSome(buf, static_cast<size_t>(count)));
  } catch (...) {
    return 0;
  }
}

// Closes the giflib decoder on every way out of Decode, including the exceptions thrown by Fail.
struct GifIn {
  GifFileType* gif = nullptr;
  ~GifIn()
  {
    if (gif) DGifCloseFile(gif, nullptr);
  }
};

// Read failures and an early end of data both come out as a truncated file, because ReadBytes
// turns exceptions into short reads. Other codes use giflib's message, or a generic one when
// giflib has none.
[[noreturn]] void Fail(const std::string& path, int error)
{
  IEThrowFileError(path, error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON
                             ? "the file is truncated"
                             : std::string(GifErrorString(error) ? GifErrorString(error) : "GIF error"));
}

// Returns 1 when it succeeds; every failure throws instead.
int Decode(const std::string& path, TIEBitmap& image)
{
  TIEFileReader file(path);
  Reader reader{&file};
  GifIn in;
  int error = 0;
  in.gif = DGifOpen(&reader, ReadBytes, &error);
  if (!in.gif) Fail(path, error);
  GifFileType* gif = in.gif;

  // Colour index from the last Graphics Control Extension seen before the first image, or -1.
  // giflib gives -1 when the block's transparency flag is off.
  int transparent = -1;
  // Walks the records up to the first image descriptor. A terminator before any image is an error,
  // and record types other than extensions and images are skipped.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) Fail(path, gif->Error);
    if (type == TERMINATE_RECORD_TYPE) IEThrowFileError(path, "the file holds no picture");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) Fail(path, gif->Error);
      // block[0] is the sub-block length; the control block needs 4 data bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // Every remaining sub-block must be consumed before the next record can be read; block turns
      // null after the last one.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) Fail(path, gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) Fail(path, gif->Error);
    break;
  }

  const GifImageDesc& d = gif->Image;
  const int64_t fw = d.Width, fh = d.Height;
  // The first frame on its screen; a screen too small for the frame grows to hold it.
  int64_t w = std::max<int64_t>(gif->SWidth, d.Left + fw), h = std::max<int64_t>(gif->SHeight, d.Top + fh);
  int64_t left = d.Left, top = d.Top;
  // A screen that dwarfs its frame costs memory the file never paid for (a few bytes can state
  // a screen of a gigapixel): then the frame alone is the picture.
  if (w * h > std::max<int64_t>(64 * fw * fh, int64_t(16) << 20)) {
    w = fw;
    h = fh;
    left = top = 0;
  }
  // The frame check passes fw*fh/kMaxLzwRatio as the fewest bytes its compressed data can take.
  // The screen check passes no byte floor, because pixels outside the frame cost the file nothing.
  IECheckPictureSize(path, fw, fh, fw * fh / kMaxLzwRatio, file.Size());
  IECheckPictureSize(path, w, h, 0, file.Size());

  image.Allocate(static_cast<int>(w), static_cast<int>(h), ie8p);
  uint8_t* pal = image.Palette();
  // A local colour map takes precedence over the global one.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  // Palette entries are stored blue, green, red. Entries past the map's count are black, and with
  // no map at all the palette becomes a grey ramp, so the indices still show.
  for (int i = 0; i < 256; ++i) {
    if (map && i < map->ColorCount) {
      pal[3 * i] = map->Colors[i].Blue;
      pal[3 * i + 1] = map->Colors[i].Green;
      pal[3 * i + 2] = map->Colors[i].Red;
    } else {
      pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = map ? 0 : static_cast<uint8_t>(i);  // no map: grey
    }
  }
  image.PaletteChanged();
  // The screen outside the frame shows the background, or nothing when the frame is transparent.
  const bool framed = w != fw || h != fh;
  // Outside the frame the screen gets the transparent index when there is one, so the alpha pass
  // below clears it. Otherwise it gets the background index when a global map exists, or index 0.
  const int background = transparent >= 0 ? transparent : (gif->SColorMap ? gif->SBackGroundColor : 0);
  if (framed) image.Fill(background);

  std::vector<GifPixelType> line(static_cast<size_t>(fw));
  // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every 4th from
  // 2, then every 2nd from 1. The tables place each decoded line at its true row.
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int64_t y = d.Interlace ? kStart[pass] : 0; y < fh; y += d.Interlace ? kStep[pass] : 1) {
      if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) Fail(path, gif->Error);
      // left and top place the frame on the screen; both are 0 when the frame stands alone.
      std::memcpy(image.Row(static_cast<int>(top + y)) + left, line.data(), line.size());
    }
  }

  // The alpha plane covers the whole screen: the transparent index gives 0 and every other index
  // gives 255. line is first widened from frame width to screen width.
  if (transparent >= 0) {
    TIEBitmap* alpha = image.AlphaPlane();
    line.resize(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      std::memcpy(line.data(), image.Row(y), line.size());
      uint8_t* a = alpha->Row(y);
      for (int64_t x = 0; x < w; ++x) a[x] = line[x] == transparent ? 0 : 255;
    }
    alpha->SetFullyOpaque(false);
  }
  return 1;
}

struct Writer {
  TIEFileWriter* file;
};

// Returns count on success and 0 when Write throws, so giflib reports a write error and no
// exception passes through it.
int WriteBytes(GifFileType* gif, const GifByteType* buf, int count)
{
  try {
    static_cast<Writer*>(gif->UserData)->file->Write(buf, static_cast<size_t>(count));
    return count;
  } catch (...) {
    return 0;
  }
}

// Owns the encoder and the colour map on every way out. Encode clears gif before its own close, so
// the destructor never closes the encoder twice.
struct GifOut {
  GifFileType* gif = nullptr;
  ColorMapObject* map = nullptr;
  ~GifOut()
  {
    if (gif) EGifCloseFile(gif, nullptr);
    if (map) GifFreeMapObject(map);
  }
};

// The picture as palette indices with its palette: palette pictures as they are, 1-bit and grey
// with their own palettes, the rest quantised.
void ToIndices(TIEBitmap& image, TIEBitmap& indexed, uint8_t* pal)
{
  const int w = image.Width(), h = image.Height();
  indexed.Allocate(w, h, ie8p);
  switch (image.PixelKind()) {
    case ie8p:
      for (int y = 0; y < h; ++y) std::memcpy(indexed.Row(y), image.Row(y), static_cast<size_t>(w));
      // 768 bytes hold 256 entries of 3 bytes, the size of every pal buffer here.
      std::memcpy(pal, image.Palette(), 768);
      return;
    case ie1g:
    case ie8g: {
      const bool bits = image.PixelKind() == ie1g;
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = image.Row(y);
        uint8_t* d = indexed.Row(y);
        // 1-bit rows are packed most significant bit first; each pixel becomes index 0 or 1.
        for (int x = 0; x < w; ++x) d[x] = bits ? (s[x >> 3] >> (7 - (x & 7))) & 1 : s[x];
      }
      for (int i = 0; i < 256; ++i)
        pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = static_cast<uint8_t>(bits ? i * 255 : i);
      return;
    }
    default:
      // IEConvertBitmap fills indexed, which was allocated as ie8p, and its palette is then copied
      // out.
      IEConvertBitmap(image, indexed);
      std::memcpy(pal, indexed.Palette(), 768);
      return;
  }
}

// Writes one frame that covers the whole screen, with no local colour map.
void Encode(const std::string& path, TIEBitmap& image)
{
  const int w = image.Width(), h = image.Height();
  // GIF stores sizes in 16-bit fields.
  if (w > 65535 || h > 65535) IEThrowFileError(path, "a GIF picture is at most 65535 pixels wide and high");
  TIEBitmap indexed;
  uint8_t pal[768] = {};
  ToIndices(image, indexed, pal);

  // Transparency takes the palette entry used least; its opaque pixels move to their nearest entry.
  TIEBitmap* alpha = image.HasAlpha() && !image.AlphaPlane()->FullyOpaque() ? image.AlphaPlane() : nullptr;
  int transparent = -1;
  std::vector<uint8_t> row(static_cast<size_t>(w));
  if (alpha) {
    std::vector<int64_t> used(256, 0);
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = indexed.Row(y);
      for (int x = 0; x < w; ++x) ++used[r[x]];
    }
    // min_element returns the first of the least-used entries, so an unused entry wins when there
    // is one. Example: a 1-bit picture that uses both 0 and 1 gets transparent = 2.
    transparent = static_cast<int>(std::min_element(used.begin(), used.end()) - used.begin());
    // Only used entries compete, by squared distance in blue, green and red. nearest starts at an
    // entry other than transparent.
    int nearest = transparent == 0 ? 1 : 0, bestD = INT32_MAX;
    for (int i = 0; i < 256; ++i) {
      if (i == transparent || !used[i]) continue;
      const int db = pal[3 * i] - pal[3 * transparent], dg = pal[3 * i + 1] - pal[3 * transparent + 1],
                dr = pal[3 * i + 2] - pal[3 * transparent + 2];
      if (db * db + dg * dg + dr * dr < bestD) bestD = db * db + dg * dg + dr * dr, nearest = i;
    }
    for (int y = 0; y < h; ++y) {
      std::memcpy(row.data(), alpha->Row(y), row.size());
      uint8_t* r = indexed.Row(y);
      for (int x = 0; x < w; ++x) {
        // Alpha below 128 becomes transparent. An opaque pixel that already carried the chosen
        // index moves to nearest, so it does not turn see-through.
        if (row[x] < 128)
          r[x] = static_cast<uint8_t>(transparent);
        else if (r[x] == transparent)
          r[x] = static_cast<uint8_t>(nearest);
      }
    }
  }

  // The smallest power-of-two palette that holds every index used.
  int maxIndex = transparent;
  // maxIndex starts at transparent, so the transparent entry always falls inside the written
  // palette.
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = indexed.Row(y);
    maxIndex = std::max<int>(maxIndex, *std::max_element(r, r + w));
  }
  // Example: maxIndex 5 gives 6 colours, GifBitSize(6) = 3, and the map has 8 entries.
  const int colours = std::max(2, 1 << GifBitSize(maxIndex + 1));

  TIEFileWriter file(path);
  Writer writer{&file};
  GifOut out;
  // A null map is treated as running out of memory.
  out.map = GifMakeMapObject(colours, nullptr);
  if (!out.map) throw std::bad_alloc();
  // pal is blue, green, red; GifColorType is ordered red, green, blue.
  for (int i = 0; i < colours; ++i) out.map->Colors[i] = {pal[3 * i + 2], pal[3 * i + 1], pal[3 * i]};
  int error = 0;
  out.gif = EGifOpen(&writer, WriteBytes, &error);
  if (!out.gif) IEThrowFileError(path, GifErrorString(error));
  auto check = [&](int rc) {
    if (rc == GIF_ERROR) IEThrowFileError(path, GifErrorString(out.gif->Error));
  };
  // true asks giflib for GIF89a, which the Graphics Control Extension needs; otherwise the file is
  // GIF87a.
  EGifSetGifVersion(out.gif, transparent >= 0);
  // Colour resolution 8, background index 0, and the map as the global colour table.
  check(EGifPutScreenDesc(out.gif, w, h, 8, 0, out.map));
  if (transparent >= 0) {
    // No disposal, no user input, no delay, and the chosen transparent index.
    GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    check(EGifPutExtension(out.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext));
  }
  check(EGifPutImageDesc(out.gif, 0, 0, w, h, false, nullptr));
  for (int y = 0; y < h; ++y) {
    std::memcpy(row.data(), indexed.Row(y), row.size());
    check(EGifPutLine(out.gif, row.data(), w));
  }
  // gif is taken out of GifOut before closing, so the destructor cannot close it again whatever
  // EGifCloseFile returns. Its error can then be reported here.
  GifFileType* gif = out.gif;
  out.gif = nullptr;
  if (EGifCloseFile(gif, &error) == GIF_ERROR) IEThrowFileError(path, GifErrorString(error));
  // Runs only after giflib has written the trailer through WriteBytes.
  file.Close();
}

class TGifCodec : public TIECodec {
 public:
  // The read options are unused. The result is Decode's 1, the same value the JPEG reader returns
  // for a picture that needs no turning.
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    return Decode(path, image);
  }
  void Write(const std::string& path, TIEBitmap& image) const override { Encode(path, image); }
  TIESignature Sniff(const uint8_t* h, size_t n) const override
  {
    // Strong only for the 87a and 89a signatures; anything else is None.
    const bool gif = n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0);
    return gif ? TIESignature::Strong : TIESignature::None;
  }
};

}  // namespace

const TIECodec& GifCodec()
{
  // Built once, on first use.
  static const TGifCodec codec;
  return codec;
}
