// TIEBitmap: one raster picture as rows of packed pixels, in memory, in a temporary file
// or in a display bitmap that a view paints without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Pixel kinds; the values are part of stored data and must not change.
enum TIEPixelKind : int {
  ieNone = 0,
  ie1g = 1,      // 1 bit, most significant bit first, 1 = white
  ie8p = 2,      // palette index
  ie8g = 3,      // grey 0..255
  ie16g = 4,     // grey 0..65535, native byte order
  ie24RGB = 5,   // bytes blue, green, red
  ie32f = 6,     // grey as a float, 0 = black, 1 = white
  ieCMYK = 7,    // cyan, magenta, yellow, black bytes; 0 = no ink
  ieRGB48 = 8,   // red, green, blue as 16-bit values, native byte order
  ieCIELab = 9,  // L (0..255 for 0..100), a and b as signed bytes
};
constexpr int ieKindCount = 10;

// Where a buffer keeps its pixels. ieInTempFile on a new buffer means "choose by FileThreshold".
enum TIEStorage : int { ieInMemory = 0, ieInTempFile = 1, ieTBitmap = 2 };

// How the rows of a file-stored buffer are moved between the file and the row buffer.
enum TIEDataAccess : int { iedRead = 1, iedWrite = 2, iedReadWrite = 3 };

// Bits per pixel, channels and rectangle-copy bytes per pixel (0 for ie1g and ieNone).
int IEBitsPerPixel(TIEPixelKind kind);
int IEChannelCount(TIEPixelKind kind);
int IEBytesPerPixel(TIEPixelKind kind);
// The kind's name as written in code ("ie24RGB").
const char* IEPixelKindName(TIEPixelKind kind);
// ((width × bits + 31) div 32) × 4, or -1 when it does not fit 63 bits.
int64_t IERowLength(int width, TIEPixelKind kind);

// Errors of the image core.
class EIEException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A window-system bitmap that holds the pixels of an ieTBitmap buffer. Rows are addressed
// top-down, each ((width × bits + 31) div 32) × 4 bytes long, for the kinds ie1g, ie8p, ie8g
// and ie24RGB; the buffer never asks for another kind.
class TIEDisplayBitmap {
 public:
  virtual ~TIEDisplayBitmap() = default;
  // Replaces the pixels by uninitialised ones of that size and kind; throws std::bad_alloc.
  virtual void Resize(int width, int height, TIEPixelKind kind) = 0;
  // First byte of row y, 0 = top row.
  virtual uint8_t* ScanLine(int y) = 0;
  // Bytes from one row to the next (the row length above).
  virtual int64_t BytesPerLine() const = 0;
  // Takes the 256 blue, green, red entries of an ie8p buffer's palette.
  virtual void SetPalette(const uint8_t* bgr256) = 0;
};

// Creates the display bitmaps for buffers that get ieTBitmap storage without a lent one.
// Without a factory the core uses a plain heap bitmap of its own.
using TIEDisplayBitmapFactory = std::function<std::unique_ptr<TIEDisplayBitmap>()>;
void IESetDisplayBitmapFactory(TIEDisplayBitmapFactory factory);

// Available physical memory as the OS reports it now, in bytes (0 when unknown).
int64_t IEAvailablePhysicalMemory();

class TIEBitmap {
 public:
  // An empty buffer: 0 × 0, ieNone, storage chosen automatically, threshold from memory.
  TIEBitmap();
  ~TIEBitmap();
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  TIEPixelKind PixelKind() const { return m_kind; }
  int BitCount() const { return IEBitsPerPixel(m_kind); }
  int ChannelCount() const { return IEChannelCount(m_kind); }
  int64_t RowLen() const { return m_rowLen; }
  bool IsEmpty() const { return m_width <= 0 || m_height <= 0 || m_kind == ieNone; }

  TIEStorage Location() const { return m_location; }
  int64_t FileThreshold() const { return m_fileThreshold; }
  void SetFileThreshold(int64_t bytes) { m_fileThreshold = bytes; }
  TIEDataAccess Access() const { return m_access; }
  void SetAccess(TIEDataAccess access);
  // Path of the temporary file of a file-stored buffer, empty otherwise.
  const std::string& TempFileName() const { return m_fileName; }

  // Gives the buffer storage for a picture of that size and kind. Keeps the pixels when the
  // must-reallocate flag is clear and nothing changes. Throws std::bad_alloc when memory
  // runs out and EIEException for a kind that ieTBitmap storage cannot hold.
  void Allocate(int width, int height, TIEPixelKind kind);
  bool MustReallocate() const { return m_mustReallocate; }

  // Address of row y (0 = top); for a file-stored buffer only the latest row is valid.
  // Throws std::system_error when the temporary file cannot be read or written.
  uint8_t* Row(int y);

  // The ie8p palette: 256 entries of blue, green, red; nullptr for other kinds.
  uint8_t* Palette() { return m_palette.get(); }
  const uint8_t* Palette() const { return m_palette.get(); }
  // Hands a changed palette on to the display bitmap of an ieTBitmap buffer.
  void PaletteChanged();

  // Makes this buffer an exact copy of source (pixels, palette, alpha plane), keeping its
  // own storage rule.
  void CopyFrom(TIEBitmap& source);
  // Copies a clipped rectangle of pixels (no palette, no alpha) into dest.
  void CopyAreaTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width, int height);
  // Changes the pixel kind, keeping the picture and the alpha plane.
  void ConvertTo(TIEPixelKind kind);
  // Changes the storage, keeping size, kind, pixels, palette and alpha plane.
  void MoveToStorage(TIEStorage storage);
  // Exchanges everything two buffers hold (picture, storage, palette, alpha plane) without
  // copying pixels: a picture read elsewhere becomes this buffer's at once.
  void Swap(TIEBitmap& other);
  // Uses a display bitmap lent by a view for ieTBitmap storage; the buffer does not free it.
  // The current picture is moved into it.
  void LendDisplayBitmap(TIEDisplayBitmap* bitmap);
  TIEDisplayBitmap* DisplayBitmap() const { return m_display; }

  bool HasAlpha() const { return m_alpha != nullptr; }
  // The alpha plane, created fully opaque on first request; nullptr on an alpha plane.
  TIEBitmap* AlphaPlane();
  // Drops the alpha plane (the pixels stay as they are).
  void RemoveAlpha();
  bool IsAlphaPlane() const { return m_isAlphaPlane; }
  bool FullyOpaque() const { return m_fullyOpaque; }
  void SetFullyOpaque(bool on) { m_fullyOpaque = on; }

  // Sets every sample to value (grey level, byte, 16-bit value or, for ie32f, value / 255;
  // for ie1g any non-zero value sets the bits). Filling ie8g with 255 marks it fully opaque.
  void Fill(int value);

 private:
  void ReleaseStorage();
  void ObtainStorage();
  bool CreateTempFile(int64_t size);
  void FlushRow();
  void SwapStorage(TIEBitmap& other);
  void Rebuild(TIEStorage storage, TIEPixelKind kind);
  // Copies all rows to an equal-sized dest when a file is involved: kernel file copy, or many
  // rows per system call. Returns false when it does not apply.
  bool CopyInBulkTo(TIEBitmap& dest);

  int m_width = 0;
  int m_height = 0;
  TIEPixelKind m_kind = ieNone;
  int64_t m_rowLen = 0;
  TIEStorage m_location = ieInTempFile;
  int64_t m_fileThreshold = 0;
  std::unique_ptr<uint8_t[]> m_palette;
  std::unique_ptr<TIEBitmap> m_alpha;
  bool m_isAlphaPlane = false;
  bool m_fullyOpaque = false;
  bool m_mustReallocate = true;
  TIEDataAccess m_access = iedReadWrite;

  // ieInMemory
  uint8_t* m_memRaw = nullptr;
  uint8_t* m_mem = nullptr;
  // ieInTempFile
  int m_fd = -1;
  std::string m_fileName;
  std::unique_ptr<uint8_t[]> m_rowBuf;
  int m_currentRow = -1;
  // ieTBitmap
  TIEDisplayBitmap* m_display = nullptr;
  std::unique_ptr<TIEDisplayBitmap> m_ownedDisplay;
};
