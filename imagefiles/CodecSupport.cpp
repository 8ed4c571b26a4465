// Shared codec helpers: error texts, the size guard and bounds-checked file input and output.
#include "CodecSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Shared by reader and writer; a read of at least this many bytes, once the buffer is used up,
// bypasses it.
constexpr size_t kBufferSize = 1 << 16;

}  // namespace

std::string IEPrintableName(const std::string& name)
{
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and 0x7F are escaped; bytes from 0x80 pass unchanged, so UTF-8 names
    // stay readable. A line break (0x0A) becomes "\x0A".
    if (u >= 0x20 && u != 0x7F) {
      out += c;
      continue;
    }
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

std::string IEFileErrorText(const std::string& path, const std::string& cause)
{
  return IEPrintableName(path) + ": " + cause;
}

void IEThrowFileError(const std::string& path, const std::string& cause)
{
  throw EImageFileError(IEFileErrorText(path, cause));
}

void IEThrowErrno(const std::string& path, int err)
{
  IEThrowFileError(path, std::strerror(err));
}

void IECheckPictureSize(const std::string& path, int64_t width, int64_t height, int64_t bytesNeeded, int64_t fileSize)
{
  if (width <= 0 || height <= 0) IEThrowFileError(path, "the picture has no pixels");
  // Rows are kept padded to four bytes, so a narrow picture costs at least four pixels a row.
  const int64_t paddedWidth = (width + 3) / 4 * 4;
  if (width > kIEMaxPixels || height > kIEMaxPixels || paddedWidth * height > kIEMaxPixels)
    IEThrowFileError(path, "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels, more than one gigapixel)");
  // A fileSize of -1, as IEStdioSize returns when the size is unknown, also skips this test.
  if (bytesNeeded > 0 && fileSize >= 0 && bytesNeeded > fileSize)
    IEThrowFileError(path, "the file is truncated (a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels needs more data than the file holds)");
}

int IEOpenForReading(const std::string& path)
{
  // O_NONBLOCK keeps a named pipe from blocking the open; the regular-file test then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) IEThrowErrno(path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close, which may change it.
    const int err = errno;
    ::close(fd);
    IEThrowErrno(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    IEThrowFileError(path, S_ISDIR(st.st_mode) ? "is a folder, not a picture file" : "is not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored so that later reads wait for data as usual; when F_GETFL fails the
  // descriptor stays non-blocking.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

FILE* IEOpenStdio(const std::string& path, bool write)
{
  if (write) {
    // The write path creates or truncates whatever the name points to; only reading goes through
    // the regular-file check.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) IEThrowErrno(path, errno);
    return f;
  }
  const int fd = IEOpenForReading(path);
  FILE* f = ::fdopen(fd, "rb");
  // Until fdopen succeeds the descriptor belongs to no FILE, so it must be closed here.
  if (!f) {
    const int err = errno;
    ::close(fd);
    IEThrowErrno(path, err);
  }
  return f;
}

int64_t IEStdioSize(FILE* file)
{
  struct stat st;
  return ::fstat(::fileno(file), &st) == 0 ? st.st_size : -1;
}

void IECloseWritten(FILE* file, const std::string& path)
{
  if (std::fflush(file) != 0 || std::ferror(file)) {
    // A stream error can be left with errno 0, so EIO stands in to give the message a cause; the
    // file is closed before throwing.
    const int err = errno ? errno : EIO;
    std::fclose(file);
    IEThrowErrno(path, err);
  }
  if (std::fclose(file) != 0) IEThrowErrno(path, errno);
}

TIEFileReader::TIEFileReader(const std::string& path) : m_path(path)
{
  m_fd = IEOpenForReading(path);
  struct stat st;
  // A constructor that throws runs no destructor, so the descriptor is closed here by hand. The
  // size is fixed now and bounds every later Seek.
  if (::fstat(m_fd, &st) != 0) {
    const int err = errno;
    ::close(m_fd);
    IEThrowErrno(path, err);
  }
  m_size = st.st_size;
  m_buf.reset(new uint8_t[kBufferSize]);
}

TIEFileReader::~TIEFileReader()
{
  if (m_fd >= 0) ::close(m_fd);
}

bool TIEFileReader::Fill()
{
  // The buffer moves on past the bytes it held; after a Seek outside it m_bufLen is 0, so the next
  // block starts exactly at the sought offset.
  m_bufPos += static_cast<int64_t>(m_bufLen);
  m_bufLen = 0;
  m_index = 0;
  for (;;) {
    // pread names the offset itself, so the descriptor's own position is never used. Returning
    // false means end of file, with an empty buffer.
    const ssize_t n = ::pread(m_fd, m_buf.get(), kBufferSize, m_bufPos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) IEThrowErrno(m_path, errno);
    m_bufLen = static_cast<size_t>(n);
    return n > 0;
  }
}

void TIEFileReader::Seek(int64_t offset)
{
  // Seeking to exactly the end is allowed; the next read then finds nothing.
  if (offset < 0 || offset > m_size) Fail("the file is truncated");
  // A target inside the loaded block, its end included, only moves the index and keeps the data.
  if (offset >= m_bufPos && offset <= m_bufPos + static_cast<int64_t>(m_bufLen)) {
    m_index = static_cast<size_t>(offset - m_bufPos);
    return;
  }
  m_bufPos = offset;
  m_bufLen = 0;
  m_index = 0;
}

size_t TIEFileReader::ReadSome(void* dst, size_t count)
{
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < count) {
    if (m_index == m_bufLen) {
      // Large reads bypass the buffer.
      if (count - done >= kBufferSize) {
        // m_bufPos is advanced past the unused buffer first, so the direct read starts at Tell()
        // and Tell() stays right afterwards. Asking 200,000 bytes with 150,000 returned goes round
        // again, and the last 50,000 come through Fill.
        m_bufPos += static_cast<int64_t>(m_bufLen);
        m_bufLen = m_index = 0;
        const ssize_t n = ::pread(m_fd, out + done, count - done, m_bufPos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) IEThrowErrno(m_path, errno);
        // End of file: the short count is returned to the caller.
        if (n == 0) break;
        m_bufPos += n;
        done += static_cast<size_t>(n);
        continue;
      }
      if (!Fill()) break;
    }
    const size_t n = std::min(count - done, m_bufLen - m_index);
    std::memcpy(out + done, m_buf.get() + m_index, n);
    m_index += n;
    done += n;
  }
  return done;
}

void TIEFileReader::Read(void* dst, size_t count)
{
  if (ReadSome(dst, count) != count) Fail("the file is truncated");
}

uint8_t TIEFileReader::U8()
{
  // Fast path: a byte already buffered needs no call to Read.
  if (m_index < m_bufLen) return m_buf[m_index++];
  uint8_t v;
  Read(&v, 1);
  return v;
}

uint16_t TIEFileReader::U16LE()
{
  uint8_t b[2];
  Read(b, 2);
  // Bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TIEFileReader::U16BE()
{
  uint8_t b[2];
  Read(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t TIEFileReader::U32LE()
{
  uint8_t b[4];
  Read(b, 4);
  // The top byte is widened to 32 bits before the shift of 24, so a value of 0x80 or more is not
  // shifted into the sign of an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t TIEFileReader::U32BE()
{
  uint8_t b[4];
  Read(b, 4);
  return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

TIEFileWriter::TIEFileWriter(const std::string& path) : m_path(path)
{
  // Mode 0666 is reduced by the process umask; no regular-file check is made for writing.
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) IEThrowErrno(path, errno);
  m_buf.reset(new uint8_t[kBufferSize]);
}

TIEFileWriter::~TIEFileWriter()
{
  if (m_fd >= 0) ::close(m_fd);
}

void TIEFileWriter::Flush()
{
  size_t done = 0;
  while (done < m_len) {
    const ssize_t n = ::write(m_fd, m_buf.get() + done, m_len - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop for ever, so it fails as EIO.
    if (n <= 0) IEThrowErrno(m_path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  m_len = 0;
}

void TIEFileWriter::Write(const void* src, size_t count)
{
  const auto* in = static_cast<const uint8_t*>(src);
  while (count > 0) {
    // Data stays in the buffer until it fills, or until Seek or Close; the destructor closes
    // without flushing, so only Close writes out the last bytes.
    if (m_len == kBufferSize) Flush();
    const size_t n = std::min(count, kBufferSize - m_len);
    std::memcpy(m_buf.get() + m_len, in, n);
    m_len += n;
    in += n;
    count -= n;
  }
}

void TIEFileWriter::U16LE(uint16_t v)
{
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Write(b, 2);
}

void TIEFileWriter::U32LE(uint32_t v)
{
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  Write(b, 4);
}

void TIEFileWriter::Seek(int64_t offset)
{
  // Buffered bytes belong at the old position, so they go out before the move.
  Flush();
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) IEThrowErrno(m_path, errno);
}

void TIEFileWriter::Close()
{
  if (m_fd < 0) return;
  Flush();
  const int fd = m_fd;
  // The descriptor is marked closed before close runs, so the destructor never closes it a second
  // time, even when this throws. EINTR from close is not reported.
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) IEThrowErrno(m_path, errno);
}
