// Temporary picture files.
#include "TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

std::string IETempFolder()
{
  const char* t = std::getenv("TMPDIR");
  // Trailing slashes are dropped but a lone "/" stays, since the loop stops at one character:
  // "/var/tmp//" gives "/var/tmp".
  std::string dir = t && *t ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

int IECreateTempFile(std::string& name)
{
  // Each thread seeds its own generator once.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> pick(0, 2147483646u);
  const std::string dir = IETempFolder();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char leaf[32];
    // For example, 255 gives "/IMG-000000FF.tmp"; the leading slash joins it to dir.
    std::snprintf(leaf, sizeof leaf, "/IMG-%08X.tmp", pick(rng));
    const std::string path = dir + leaf;
    // O_EXCL makes a taken name fail with EEXIST instead of opening it; O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      name = path;
      return fd;
    }
    // Only a clash draws again; other errors return at once with errno from open.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int IEReserveFileSpace(int fd, int64_t size)
{
  if (::ftruncate(fd, size) != 0) return errno;
  // The length is set first, so an empty file needs no fallocate.
  if (size == 0) return 0;
  const int rc = ::fallocate(fd, 0, 0, size);
  if (rc == 0) return 0;
  // File systems without fallocate keep the sparse file; writes report a full disk later.
  if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
}

int IECopyFileRange(int srcFd, int dstFd, int64_t size)
{
  loff_t in = 0, out = 0;
  int64_t left = size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(srcFd, &in, dstFd, &out, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 or an error leaves the rest to the piecewise copy, which resumes at the
    // offsets copy_file_range advanced.
    if (n <= 0) break;
    left -= n;
  }
  if (left == 0) return 0;
  // The kernel could not copy (another file system, an old kernel): copy in pieces.
  constexpr int64_t kPiece = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  while (left > 0) {
    const ssize_t want = static_cast<ssize_t>(left < kPiece ? left : kPiece);
    ssize_t got = ::pread(srcFd, buf.get(), static_cast<size_t>(want), in);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // pread returning 0 sets no errno, so a source shorter than size reports EIO.
      if (got == 0) errno = EIO;
      return -1;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t w = ::pwrite(dstFd, buf.get() + done, static_cast<size_t>(got - done), out + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return -1;
      }
      done += w;
    }
    in += got;
    out += got;
    left -= got;
  }
  return 0;
}
