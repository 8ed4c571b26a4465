// TIEBitmap: storage, row access, copies and storage moves.
#include "IEBitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "IEConvert.h"
#include "LargeBlock.h"
#include "TempFiles.h"

namespace {

struct KindInfo {
  const char* name;
  int bits;
  int channels;
  int bytes;
};

// Indexed directly by the TIEPixelKind value, so the rows must stay in the enum's order. Bytes is
// 0 for ie1g because one of its pixels fills only part of a byte.
constexpr KindInfo kKinds[ieKindCount] = {
    {"ieNone", 0, 0, 0},  {"ie1g", 1, 1, 0},     {"ie8p", 8, 1, 1},      {"ie8g", 8, 1, 1},
    {"ie16g", 16, 1, 2},  {"ie24RGB", 24, 3, 3}, {"ie32f", 32, 1, 4},    {"ieCMYK", 32, 4, 4},
    {"ieRGB48", 48, 3, 6}, {"ieCIELab", 24, 3, 3},
};

// Any kind outside 0..ieKindCount-1 reads the ieNone row, so callers get 0 bits, 0 channels, 0
// bytes and the name "ieNone" rather than a read past the table.
const KindInfo& Info(TIEPixelKind k)
{
  return kKinds[(k >= 0 && k < ieKindCount) ? k : 0];
}

// The kinds a display bitmap may hold. ie16g is accepted here, but Allocate and Rebuild store it
// there as ie8g.
bool DisplayKindAllowed(TIEPixelKind k)
{
  return k == ieNone || k == ie1g || k == ie8p || k == ie8g || k == ie16g || k == ie24RGB;
}

void ThrowIfNotDisplayKind(TIEPixelKind k)
{
  if (!DisplayKindAllowed(k))
    throw EIEException(std::string(IEPixelKindName(k)) + " pixel format not allowed when Location=ieTBitmap");
}

// The core's own display bitmap, used when no window system supplies one.
class THeapDisplayBitmap : public TIEDisplayBitmap {
 public:
  // The old buffer is freed before the new one is made, so both never exist at once. The new
  // pixels are zeroed, and each row is padded to a multiple of 4 bytes by IERowLength.
  void Resize(int width, int height, TIEPixelKind kind) override
  {
    m_stride = IERowLength(width, kind);
    m_pixels.reset();
    m_pixels.reset(new uint8_t[static_cast<size_t>(m_stride * height)]());
  }
  // Rows are top-down, m_stride apart; y must lie in 0..height-1 of the last Resize.
  uint8_t* ScanLine(int y) override { return m_pixels.get() + m_stride * y; }
  int64_t BytesPerLine() const override { return m_stride; }
  // Keeps no palette: the owning TIEBitmap holds the 768-byte palette in its own m_palette.
  void SetPalette(const uint8_t*) override {}

 private:
  std::unique_ptr<uint8_t[]> m_pixels;
  int64_t m_stride = 0;
};

// Guards g_factory, which IESetDisplayBitmapFactory replaces and NewDisplayBitmap calls.
std::mutex g_factoryMutex;
TIEDisplayBitmapFactory g_factory;

// The factory is called while the lock is held; without a factory the core's heap bitmap is used.
std::unique_ptr<TIEDisplayBitmap> NewDisplayBitmap()
{
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  if (g_factory) return g_factory();
  return std::make_unique<THeapDisplayBitmap>();
}

// Loops because pread may return fewer bytes than asked. EINTR is retried. A return of 0 (end of
// file before len bytes) is reported as EIO, since the file must hold the whole range.
void PreadAll(int fd, uint8_t* dst, int64_t len, int64_t offset, const std::string& name)
{
  while (len > 0) {
    ssize_t n = ::pread(fd, dst, static_cast<size_t>(len), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "reading " + name);
    dst += n;
    len -= n;
    offset += n;
  }
}

// The writing twin of PreadAll: short writes continue, EINTR is retried, and a return of 0 becomes
// EIO.
void PwriteAll(int fd, const uint8_t* src, int64_t len, int64_t offset, const std::string& name)
{
  while (len > 0) {
    ssize_t n = ::pwrite(fd, src, static_cast<size_t>(len), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "writing " + name);
    src += n;
    len -= n;
    offset += n;
  }
}

// Moves whole rows between a file (rows top-down, rowLen apart) and row addresses in memory,
// up to IOV_MAX rows per system call. write selects the direction.
void TransferRows(int fd, bool write, const std::vector<uint8_t*>& rows, int64_t rowLen, const std::string& name)
{
  std::vector<iovec> iov;
  // IOV_MAX bounds the iovec count of one preadv/pwritev call, so larger pictures go in several
  // batches.
  const size_t batch = IOV_MAX;
  for (size_t first = 0; first < rows.size(); first += batch) {
    const size_t n = std::min(batch, rows.size() - first);
    iov.resize(n);
    for (size_t i = 0; i < n; ++i) iov[i] = {rows[first + i], static_cast<size_t>(rowLen)};
    // Rows lie back to back in the file, so a batch starting at row first begins at first ×
    // rowLen. For example, row 1024 of 12-byte rows starts at byte 12288.
    int64_t offset = rowLen * static_cast<int64_t>(first);
    size_t at = 0;
    while (at < n) {
      const ssize_t got = write ? ::pwritev(fd, iov.data() + at, static_cast<int>(n - at), offset)
                                : ::preadv(fd, iov.data() + at, static_cast<int>(n - at), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        throw std::system_error(got < 0 ? errno : EIO, std::generic_category(), (write ? "writing " : "reading ") + name);
      // Advancing by the bytes actually moved lets the retry resume exactly where a short transfer
      // ended.
      offset += got;
      // Skip the rows done; a partly done row continues from where it stopped.
      size_t left = static_cast<size_t>(got);
      while (at < n && left >= iov[at].iov_len) left -= iov[at++].iov_len;
      // Example: with 12-byte rows and got = 30, the loop skips two whole rows and leaves left =
      // 6. The third iovec then starts 6 bytes into its row with 6 bytes to go.
      if (at < n) {
        iov[at].iov_base = static_cast<uint8_t*>(iov[at].iov_base) + left;
        iov[at].iov_len -= left;
      }
    }
  }
}

// Restores a buffer's access mode when a copy ends, also on errors.
class AccessGuard {
 public:
  // Saves the current mode before switching. SetAccess flushes any cached file row, so a row
  // written under the old mode reaches the file first.
  AccessGuard(TIEBitmap& b, TIEDataAccess mode) : m_b(b), m_old(b.Access()) { b.SetAccess(mode); }
  // Exceptions from restoring the mode are swallowed. The guard may run while another exception
  // unwinds, and a throwing destructor would then end the program.
  ~AccessGuard()
  {
    try {
      m_b.SetAccess(m_old);
    } catch (...) {
    }
  }
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;

 private:
  TIEBitmap& m_b;
  TIEDataAccess m_old;
};

}  // namespace

int IEBitsPerPixel(TIEPixelKind kind) { return Info(kind).bits; }
int IEChannelCount(TIEPixelKind kind) { return Info(kind).channels; }
int IEBytesPerPixel(TIEPixelKind kind) { return Info(kind).bytes; }
const char* IEPixelKindName(TIEPixelKind kind) { return Info(kind).name; }

// Rows are padded to whole 32-bit words: the bit count is rounded up to a multiple of 32, then
// turned into bytes. For example, width 5 of ie24RGB gives 120 bits, rounded to 128, so 16 bytes.
// Width 10 of ie1g gives 4 bytes. A width of 0 or less gives 0.
int64_t IERowLength(int width, TIEPixelKind kind)
{
  if (width <= 0) return 0;
  const int64_t bits = static_cast<int64_t>(width) * Info(kind).bits;
  return ((bits + 31) / 32) * 4;
}

void IESetDisplayBitmapFactory(TIEDisplayBitmapFactory factory)
{
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

// Each /proc/meminfo line is read as key, number and the rest of the line. MemAvailable is in kB,
// hence × 1024. Without that file or key, it falls back to available pages × page size, and
// returns 0 when both fail.
int64_t IEAvailablePhysicalMemory()
{
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : 0;
}

// Pictures larger than half the available memory go to a temporary file in ObtainStorage. When
// memory cannot be read, the limit is 32 MiB.
TIEBitmap::TIEBitmap()
{
  const int64_t avail = IEAvailablePhysicalMemory();
  m_fileThreshold = avail > 0 ? avail / 2 : 33554432;
}

TIEBitmap::~TIEBitmap()
{
  ReleaseStorage();
}

// The order matters. FlushRow checks the old mode's write flag, so it must run before m_access
// changes. Dropping the cached row then makes the next Row call read afresh under the new mode.
void TIEBitmap::SetAccess(TIEDataAccess access)
{
  if (access == m_access) return;
  FlushRow();  // a row written under the old mode must not be lost
  m_currentRow = -1;
  m_access = access;
}

// Only file storage caches a row. The row goes back to its own offset, and only when the mode
// allowed writing it.
void TIEBitmap::FlushRow()
{
  if (m_location == ieInTempFile && m_fd >= 0 && m_currentRow >= 0 && (m_access & iedWrite))
    PwriteAll(m_fd, m_rowBuf.get(), m_rowLen, m_rowLen * m_currentRow, m_fileName);
}

// m_rowLen and m_height must still hold the values of the allocation, because the size test picks
// the free routine. Allocate therefore releases the storage before it changes them.
void TIEBitmap::ReleaseStorage()
{
  // The block's size decides how it was obtained (see ObtainStorage).
  if (m_memRaw && m_rowLen * m_height >= IELargeBlock)
    IEFreeLarge(m_memRaw, static_cast<size_t>(m_rowLen * m_height));
  else
    std::free(m_memRaw);
  m_memRaw = nullptr;
  m_mem = nullptr;
  // The temporary file is closed and deleted, so no file outlives the storage.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_fileName.c_str());
    m_fileName.clear();
  }
  m_rowBuf.reset();
  m_currentRow = -1;
  m_palette.reset();
  // Display storage keeps its bitmap, whether owned or lent, so that ObtainStorage can resize the
  // same one.
  if (m_location != ieTBitmap) {
    m_ownedDisplay.reset();
    m_display = nullptr;
  }
}

// On any failure no file is left behind and false is returned; ObtainStorage then falls back to
// memory.
bool TIEBitmap::CreateTempFile(int64_t size)
{
  std::string name;
  const int fd = IECreateTempFile(name);
  if (fd < 0) return false;
  if (IEReserveFileSpace(fd, size) != 0) {
    ::close(fd);
    ::unlink(name.c_str());
    return false;
  }
  m_fd = fd;
  m_fileName = name;
  return true;
}

void TIEBitmap::ObtainStorage()
{
  if (m_width <= 0 || m_height <= 0 || m_kind == ieNone) return;
  // Requires rowLen × height to stay below half of INT64_MAX, so the size and offsets computed
  // later cannot overflow; otherwise it throws bad_alloc.
  if (m_rowLen <= 0 || m_rowLen > INT64_MAX / 2 / m_height) throw std::bad_alloc();
  const int64_t size = m_rowLen * m_height;

  if (m_location == ieTBitmap) {
    if (!m_display) {
      m_ownedDisplay = NewDisplayBitmap();
      m_display = m_ownedDisplay.get();
    }
    m_display->Resize(m_width, m_height, m_kind);
    if (m_kind == ie8p) {
      m_palette.reset(new uint8_t[768]());
      m_display->SetPalette(m_palette.get());
    }
    return;
  }

  // The threshold overrides the requested location both ways. A file request below it becomes
  // memory, and a memory request above it becomes a file. A size exactly equal to the threshold
  // keeps the location asked for.
  if (m_location == ieInTempFile && size < m_fileThreshold) m_location = ieInMemory;
  if (m_location == ieInMemory && size > m_fileThreshold) m_location = ieInTempFile;
  if (m_location == ieInTempFile) {
    if (CreateTempFile(size)) {
      m_rowBuf.reset(new uint8_t[static_cast<size_t>(m_rowLen)]());
      // -1 means no row is cached yet.
      m_currentRow = -1;
    } else {
      m_location = ieInMemory;
    }
  }
  if (m_location == ieInMemory) {
    // Leaves room for the 32 extra bytes of the calloc below, and rejects sizes that size_t cannot
    // hold.
    if (static_cast<uint64_t>(size) > SIZE_MAX - 64) throw std::bad_alloc();
    // Blocks of IELargeBlock bytes or more come from IEAllocLarge. ReleaseStorage repeats this
    // same size test to pick IEFreeLarge.
    if (size >= IELargeBlock) {
      m_memRaw = IEAllocLarge(static_cast<size_t>(size));
      m_mem = m_memRaw;
    } else {
      // calloc hands out fresh zero pages for large blocks without touching them.
      m_memRaw = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size) + 32, 1));
      if (!m_memRaw) throw std::bad_alloc();
      // m_mem is moved up to the next 32-byte boundary within the 32 spare bytes. A block at
      // address ≡ 8 (mod 32) shifts by 24; an aligned block shifts by 0.
      m_mem = m_memRaw + ((32 - reinterpret_cast<uintptr_t>(m_memRaw) % 32) % 32);
    }
  }
  // 256 entries of 3 bytes, zeroed.
  if (m_kind == ie8p) m_palette.reset(new uint8_t[768]());
}

// A call with the same shape does nothing unless m_mustReallocate is set. A kind not allowed for
// display storage throws before anything is freed. If storage cannot be obtained, the bitmap is
// left empty and flagged, and the exception passes on.
void TIEBitmap::Allocate(int width, int height, TIEPixelKind kind)
{
  if (!m_mustReallocate && width == m_width && height == m_height && kind == m_kind) return;
  if (m_location == ieTBitmap) ThrowIfNotDisplayKind(kind);
  if (kind < ieNone || kind >= ieKindCount) kind = ieNone;
  ReleaseStorage();
  m_alpha.reset();
  if (m_location == ieTBitmap && kind == ie16g) kind = ie8g;  // a display bitmap has no 16-bit grey
  m_width = width;
  m_height = height;
  m_kind = kind;
  m_rowLen = IERowLength(width, kind);
  try {
    ObtainStorage();
  } catch (...) {
    ReleaseStorage();
    m_width = m_height = 0;
    m_kind = ieNone;
    m_rowLen = 0;
    m_mustReallocate = true;
    throw;
  }
  m_mustReallocate = false;
}

uint8_t* TIEBitmap::Row(int y)
{
  switch (m_location) {
    case ieInMemory:
      // Memory rows are stored bottom-up: for height 100, y = 0 is at offset 99 × rowLen.
      return m_mem + m_rowLen * (m_height - 1 - y);
    case ieTBitmap:
      return m_display->ScanLine(y);
    case ieInTempFile:
      break;
  }
  // Changing rows first writes the cached row back. The row is marked as uncached until the read
  // succeeds. A write-only mode skips the read, so the buffer keeps old bytes for the caller to
  // overwrite. The returned pointer lasts only until Row is called for another y.
  if (y != m_currentRow) {
    FlushRow();
    m_currentRow = -1;
    if (m_access & iedRead) PreadAll(m_fd, m_rowBuf.get(), m_rowLen, m_rowLen * y, m_fileName);
    m_currentRow = y;
  }
  return m_rowBuf.get();
}

// Only display storage needs the palette pushed; other storage keeps it only in m_palette.
void TIEBitmap::PaletteChanged()
{
  if (m_location == ieTBitmap && m_display && m_palette) m_display->SetPalette(m_palette.get());
}

// Unlike SwapStorage, this also swaps the threshold, the alpha plane and the flags. Rebuild uses
// SwapStorage alone so that the alpha plane stays in place.
void TIEBitmap::Swap(TIEBitmap& other)
{
  SwapStorage(other);
  std::swap(m_fileThreshold, other.m_fileThreshold);
  std::swap(m_alpha, other.m_alpha);
  std::swap(m_isAlphaPlane, other.m_isAlphaPlane);
  std::swap(m_fullyOpaque, other.m_fullyOpaque);
  std::swap(m_mustReallocate, other.m_mustReallocate);
}

void TIEBitmap::SwapStorage(TIEBitmap& other)
{
  std::swap(m_width, other.m_width);
  std::swap(m_height, other.m_height);
  std::swap(m_kind, other.m_kind);
  std::swap(m_rowLen, other.m_rowLen);
  std::swap(m_location, other.m_location);
  std::swap(m_palette, other.m_palette);
  std::swap(m_memRaw, other.m_memRaw);
  std::swap(m_mem, other.m_mem);
  std::swap(m_fd, other.m_fd);
  std::swap(m_fileName, other.m_fileName);
  std::swap(m_rowBuf, other.m_rowBuf);
  std::swap(m_currentRow, other.m_currentRow);
  std::swap(m_access, other.m_access);
  std::swap(m_display, other.m_display);
  std::swap(m_ownedDisplay, other.m_ownedDisplay);
}

// Works only when kind, row length and height match and at least one side is file-stored. It
// returns false for memory or display on both sides, and the caller then copies row by row. The
// source's cached row is flushed first so the file is current.
bool TIEBitmap::CopyInBulkTo(TIEBitmap& dest)
{
  if (m_rowLen != dest.m_rowLen || m_height != dest.m_height || m_kind != dest.m_kind) return false;
  const bool srcFile = m_location == ieInTempFile && m_fd >= 0;
  const bool dstFile = dest.m_location == ieInTempFile && dest.m_fd >= 0;
  if (srcFile == dstFile && !srcFile) return false;
  FlushRow();
  if (srcFile != dstFile) {
    // Between a file and rows that stay put (memory or display bitmap): many rows per call.
    TIEBitmap& mem = srcFile ? dest : *this;
    std::vector<uint8_t*> rows(static_cast<size_t>(m_height));
    // Row on the side that is not a file just returns fixed addresses, so the collected pointers
    // stay valid during the transfer.
    for (int y = 0; y < m_height; ++y) rows[static_cast<size_t>(y)] = mem.Row(y);
    if (srcFile) {
      TransferRows(m_fd, false, rows, m_rowLen, m_fileName);
    } else {
      dest.m_currentRow = -1;  // the row buffer's content is replaced by the copy
      TransferRows(dest.m_fd, true, rows, m_rowLen, dest.m_fileName);
    }
    return true;
  }
  dest.m_currentRow = -1;  // whatever the row buffer held is overwritten by the copy
  const int64_t size = m_rowLen * m_height;
  // For two files, the whole range is copied between the descriptors; a nonzero result throws with
  // errno.
  if (IECopyFileRange(m_fd, dest.m_fd, size) != 0)
    throw std::system_error(errno, std::generic_category(), "copying " + m_fileName);
  return true;
}

// An empty source empties this bitmap, except that display storage keeps its bitmap and size.
// Otherwise a bulk copy is tried, then a row copy under guards. The source is read-only, so
// nothing is written back; the target is write-only, so its old file rows are never read. The
// palette and alpha are copied afterwards.
void TIEBitmap::CopyFrom(TIEBitmap& source)
{
  if (&source == this) return;
  if (source.m_width <= 0 || source.m_height <= 0 || source.m_rowLen <= 0 || source.BitCount() == 0) {
    if (m_location != ieTBitmap) {
      ReleaseStorage();
      m_alpha.reset();
      m_width = m_height = 0;
      m_kind = ieNone;
      m_rowLen = 0;
    }
    m_mustReallocate = true;
    return;
  }

  Allocate(source.m_width, source.m_height, source.m_kind);
  if (!source.CopyInBulkTo(*this)) {
    AccessGuard readOnly(source, iedRead);
    AccessGuard writeOnly(*this, iedWrite);
    const bool sameKind = m_kind == source.m_kind;
    const int64_t n = std::min(m_rowLen, source.m_rowLen);
    std::vector<uint8_t> scratch;
    for (int y = 0; y < m_height; ++y) {
      const uint8_t* s = source.Row(y);
      if (sameKind) {
        std::memcpy(Row(y), s, static_cast<size_t>(n));
      } else {
        // Only a 16-bit grey picture lands in another kind: the display bitmap's 8-bit grey.
        scratch.assign(s, s + source.m_rowLen);
        IEConvertRow(scratch.data(), source.m_kind, source.m_palette.get(), Row(y), m_kind, m_palette.get(),
                     m_width);
      }
    }
  }
  // Both have a palette only for ie8p. PaletteChanged then hands it to a display bitmap.
  if (source.m_palette && m_palette) {
    std::memcpy(m_palette.get(), source.m_palette.get(), 768);
    PaletteChanged();
  }
  if (source.m_alpha) {
    // AlphaPlane fills a new plane with 255 and sets it opaque, so the source's flag must be
    // copied after CopyFrom.
    TIEBitmap* a = AlphaPlane();
    a->CopyFrom(*source.m_alpha);
    a->m_fullyOpaque = source.m_alpha->m_fullyOpaque;
  } else {
    m_alpha.reset();
  }
  // Set after every copy, so the next Allocate rebuilds the storage even with the same shape.
  m_mustReallocate = true;
}

void TIEBitmap::CopyAreaTo(TIEBitmap& dest, int srcX_, int srcY_, int dstX_, int dstY_, int width_, int height_)
{
  if (IsEmpty() || dest.IsEmpty()) return;
  // Clipping, in this order, in 64 bits so that extreme arguments cannot overflow; the source
  // origin is clamped without moving the destination.
  int64_t srcX = srcX_, srcY = srcY_, dstX = dstX_, dstY = dstY_, width = width_, height = height_;
  // Example: dstX = -3, srcX = 5, width = 10 becomes srcX = 8, width = 7, dstX = 0.
  if (dstX < 0) {
    srcX -= dstX;
    width += dstX;
    dstX = 0;
  }
  if (dstY < 0) {
    srcY -= dstY;
    height += dstY;
    dstY = 0;
  }
  dstX = std::min<int64_t>(dstX, dest.m_width - 1);
  dstY = std::min<int64_t>(dstY, dest.m_height - 1);
  srcX = std::clamp<int64_t>(srcX, 0, m_width - 1);
  srcY = std::clamp<int64_t>(srcY, 0, m_height - 1);
  if (srcX + width > m_width) width = m_width - srcX;
  if (srcY + height > m_height) height = m_height - srcY;
  if (dstX + width > dest.m_width) width = dest.m_width - dstX;
  if (dstY + height > dest.m_height) height = dest.m_height - dstY;
  if (width <= 0 || height <= 0) return;

  // Copies 1-bit to 1-bit bit by bit, and 1-bit to RGB as 0 or 255 grey. Any matching kind is
  // copied bytewise; every other pair copies nothing.
  enum { Bits, BitsToRGB, Bytes } mode;
  if (m_kind == ie1g && dest.m_kind == ie1g)
    mode = Bits;
  else if (m_kind == ie1g && dest.m_kind == ie24RGB)
    mode = BitsToRGB;
  else if (m_kind == dest.m_kind)
    mode = Bytes;
  else
    return;

  const int bpp = IEBytesPerPixel(m_kind);
  const bool self = &dest == this;
  // The source is only read: a file-stored one need not write its rows back.
  std::optional<AccessGuard> readOnly;
  if (!self) readOnly.emplace(*this, iedRead);
  std::vector<uint8_t> scratch;
  // A self copy goes through scratch. For file storage, the source pointer is the row buffer,
  // which the next Row call for the destination row would replace.
  if (self) scratch.resize(static_cast<size_t>(m_rowLen));
  // Within one buffer, walk the rows so that a row is read before it is overwritten.
  const bool upward = self && dstY > srcY;
  for (int k = 0; k < height; ++k) {
    const int i = upward ? height - 1 - k : k;
    const uint8_t* s = Row(srcY + i);
    if (self) {
      std::memcpy(scratch.data(), s, static_cast<size_t>(m_rowLen));
      s = scratch.data();
    }
    uint8_t* d = dest.Row(dstY + i);
    switch (mode) {
      case Bytes:
        std::memmove(d + static_cast<int64_t>(dstX) * bpp, s + static_cast<int64_t>(srcX) * bpp,
                     static_cast<size_t>(width) * bpp);
        break;
      case Bits:
        for (int x = 0; x < width; ++x) {
          const int sx = srcX + x, dx = dstX + x;
          // Bits are most significant first: pixel 10 is in byte 1 under mask 0x20.
          const bool on = s[sx >> 3] & (0x80 >> (sx & 7));
          if (on)
            d[dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
          else
            d[dx >> 3] &= static_cast<uint8_t>(~(0x80 >> (dx & 7)));
        }
        break;
      case BitsToRGB:
        for (int x = 0; x < width; ++x) {
          const int sx = srcX + x;
          const uint8_t v = (s[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
          uint8_t* p = d + static_cast<int64_t>(dstX + x) * 3;
          p[0] = p[1] = p[2] = v;
        }
        break;
    }
  }
}

void TIEBitmap::ConvertTo(TIEPixelKind kind)
{
  if (kind == m_kind) return;
  if (m_location == ieTBitmap) ThrowIfNotDisplayKind(kind);
  // Keeps the location and changes only the kind.
  Rebuild(m_location, kind);
}

void TIEBitmap::MoveToStorage(TIEStorage storage)
{
  if (storage == m_location) return;
  if (storage == ieTBitmap) ThrowIfNotDisplayKind(m_kind);
  // Keeps the kind and changes only the location.
  Rebuild(storage, m_kind);
}

// The picture is copied out, the old storage is released, and the lent bitmap is installed without
// being owned. The picture is then copied back. The original alpha plane object replaces the one
// CopyFrom built from the temporary copy.
void TIEBitmap::LendDisplayBitmap(TIEDisplayBitmap* bitmap)
{
  if (bitmap == m_display) return;
  if (m_location == ieTBitmap || !IsEmpty()) ThrowIfNotDisplayKind(m_kind);
  // Move the picture out first, then into the lent bitmap.
  TIEBitmap tmp;
  tmp.m_fileThreshold = m_fileThreshold;
  const bool keep = !IsEmpty();
  if (keep) tmp.CopyFrom(*this);
  std::unique_ptr<TIEBitmap> alpha = std::move(m_alpha);
  ReleaseStorage();
  m_ownedDisplay.reset();
  m_display = bitmap;
  m_location = ieTBitmap;
  m_width = m_height = 0;
  m_kind = ieNone;
  m_rowLen = 0;
  m_mustReallocate = true;
  if (keep) {
    CopyFrom(tmp);
    m_alpha = std::move(alpha);
  }
}

// An empty bitmap only records the new location and kind. Otherwise memory or file storage is
// handed to tmp without copying, while display pixels are copied because the display bitmap stays
// attached. On an allocation failure the old storage is swapped back. The pixels return by a bulk
// copy, a row copy, or IEConvertBitmap when the kind changes. tmp frees the old storage on
// leaving.
void TIEBitmap::Rebuild(TIEStorage storage, TIEPixelKind kind)
{
  if (IsEmpty()) {
    ReleaseStorage();
    if (storage != ieTBitmap) m_ownedDisplay.reset();
    m_location = storage;
    m_kind = (storage == ieTBitmap && kind == ie16g) ? ie8g : kind;
    m_rowLen = IERowLength(m_width, m_kind);
    m_mustReallocate = true;
    return;
  }

  // Move the pixels aside: by handing over the storage where possible, else by a copy.
  TIEBitmap tmp;
  tmp.m_fileThreshold = m_fileThreshold;
  if (m_location == ieTBitmap) {
    tmp.CopyFrom(*this);
    // The alpha plane is kept by moving m_alpha below, so tmp's copy is not needed.
    tmp.m_alpha.reset();
  } else {
    FlushRow();
    SwapStorage(tmp);
    m_location = tmp.m_location;
    m_access = tmp.m_access;
  }
  std::unique_ptr<TIEBitmap> alpha = std::move(m_alpha);

  if (storage != ieTBitmap) {
    m_ownedDisplay.reset();
    m_display = nullptr;
  }
  m_location = storage;
  m_mustReallocate = true;
  try {
    Allocate(tmp.m_width, tmp.m_height, kind);
  } catch (...) {
    // Put the picture back as it was.
    ReleaseStorage();
    SwapStorage(tmp);
    m_alpha = std::move(alpha);
    m_mustReallocate = true;
    throw;
  }

  if (m_kind == tmp.m_kind && tmp.CopyInBulkTo(*this)) {
    if (m_palette && tmp.m_palette) std::memcpy(m_palette.get(), tmp.m_palette.get(), 768);
  } else if (m_kind == tmp.m_kind) {
    AccessGuard readOnly(tmp, iedRead);
    AccessGuard writeOnly(*this, iedWrite);
    const int64_t n = std::min(m_rowLen, tmp.m_rowLen);
    for (int y = 0; y < m_height; ++y) std::memcpy(Row(y), tmp.Row(y), static_cast<size_t>(n));
    if (m_palette && tmp.m_palette) std::memcpy(m_palette.get(), tmp.m_palette.get(), 768);
  } else {
    tmp.SetAccess(iedRead);  // the old pixels are read once and then dropped
    IEConvertBitmap(tmp, *this);
  }
  PaletteChanged();
  m_alpha = std::move(alpha);
  m_mustReallocate = true;
}

TIEBitmap* TIEBitmap::AlphaPlane()
{
  // An alpha plane has no alpha of its own.
  if (m_isAlphaPlane) return nullptr;
  if (!m_alpha) {
    auto a = std::make_unique<TIEBitmap>();
    a->m_isAlphaPlane = true;
    a->m_fileThreshold = m_fileThreshold;
    // Created on first use as ie8g filled with 255, meaning fully opaque. It is put in memory when
    // the picture is display-stored. An empty picture gets an empty plane that is still flagged
    // fully opaque.
    a->m_location = m_location == ieTBitmap ? ieInMemory : m_location;
    if (!IsEmpty()) {
      a->Allocate(m_width, m_height, ie8g);
      a->Fill(255);
    } else {
      a->m_fullyOpaque = true;
    }
    m_alpha = std::move(a);
  }
  return m_alpha.get();
}

void TIEBitmap::RemoveAlpha()
{
  m_alpha.reset();
}

void TIEBitmap::Fill(int value)
{
  // For ie8g the opaque flag follows the fill value, which also covers an alpha plane.
  if (m_kind == ie8g) m_fullyOpaque = value == 255;
  if (IsEmpty()) return;
  // Write-only, so file rows are never read before being overwritten.
  AccessGuard writeOnly(*this, iedWrite);
  for (int y = 0; y < m_height; ++y) {
    uint8_t* r = Row(y);
    switch (m_kind) {
      case ie1g:
        std::memset(r, value ? 0xFF : 0, static_cast<size_t>(m_rowLen));
        break;
      case ie16g:
      case ieRGB48: {
        // The 16-bit value is clamped to 0..65535.
        const uint16_t v = static_cast<uint16_t>(std::clamp(value, 0, 65535));
        auto* p = reinterpret_cast<uint16_t*>(r);
        std::fill(p, p + m_rowLen / 2, v);
        break;
      }
      case ie32f: {
        // Float pixels are value / 255, so 255 gives 1.0.
        const float v = static_cast<float>(value) / 255.0f;
        auto* p = reinterpret_cast<float*>(r);
        std::fill(p, p + m_rowLen / 4, v);
        break;
      }
      default:
        // Every byte, padding included, gets value & 0xFF. An RGB fill is therefore grey, and 300
        // gives 44.
        std::memset(r, value & 0xFF, static_cast<size_t>(m_rowLen));
        break;
    }
  }
}
