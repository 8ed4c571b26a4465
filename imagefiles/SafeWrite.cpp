// Safe file replacement through a temporary file in the target's folder.
#include "SafeWrite.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "CodecSupport.h"

namespace {

// The process's file-creation mask, read without changing it (umask() would race other threads).
mode_t CurrentUmask()
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      unsigned value = 0;
      std::istringstream(line.substr(6)) >> std::oct >> value;
      return static_cast<mode_t>(value & 0777);
    }
  }
  return 022;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The temporary files being written, in storage a signal handler may read: a slot is free (0),
// being filled (1) or names a file (2).
struct TPendingSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TPendingSlot g_pending[16];

// Enters path into a free slot; returns the slot's number, -1 when none is free or the name is
// too long (the file is then only removed by its guard).
int RegisterPending(const std::string& path)
{
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < 16; ++i) {
    int expected = 0;
    if (!g_pending[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
    g_pending[i].state.store(2);
    return i;
  }
  return -1;
}

// The follow-through of a symbolic link chain: the path of the first name in it that is not a
// link, existing or not (a dangling link names the file to create). Relative link targets count
// from the link's folder. Gives target itself when the chain loops or cannot be read.
std::string FollowLinks(const std::string& target)
{
  std::string path = target;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || n >= static_cast<ssize_t>(link.size())) return target;
    link.resize(static_cast<size_t>(n));
    if (link[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
    }
    path = link;
  }
  return target;
}

// Removes the temporary file unless it has been renamed into place.
class TempFileGuard {
 public:
  TempFileGuard(std::string path, int fd) : m_path(std::move(path)), m_fd(fd), m_slot(RegisterPending(m_path)) {}
  ~TempFileGuard()
  {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
    if (m_slot >= 0) g_pending[m_slot].state.store(0);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  int Fd() const { return m_fd; }
  int CloseFd()
  {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }
  void Release() { m_path.clear(); }

 private:
  std::string m_path;
  int m_fd;
  int m_slot;
};

}  // namespace

void IEUnlinkPendingFiles()
{
  for (TPendingSlot& slot : g_pending)
    if (slot.state.load() == 2) ::unlink(slot.path);
}

void IEWriteFileSafely(const std::string& target, const std::function<void(const std::string& tempPath)>& write)
{
  if (target.empty()) IEThrowFileError(target, "no file name");
  // Saving over a symbolic link replaces the file it names, not the link; a dangling link gets
  // the file it names created.
  std::string path = target;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      path = real;
      std::free(real);
    } else {
      path = FollowLinks(target);
    }
  }

  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) IEThrowFileError(target, "is a folder");
    // A pipe or a device is not replaced by a picture file.
    if (!S_ISREG(st.st_mode)) IEThrowFileError(target, "is not a regular file");
    if (::access(path.c_str(), W_OK) != 0) IEThrowErrno(target, errno);
  } else if (errno != ENOENT) {
    IEThrowErrno(target, errno);
  }

  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.size() > 200) leaf.resize(200);  // the temporary name must stay within NAME_MAX
  std::string temp = folder + (folder == "/" ? "." : "/.") + leaf + ".XXXXXX";
  // mkostemp creates the file exclusively with mode 0600.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) IEThrowErrno(target, errno);
  TempFileGuard guard(temp, fd);

  try {
    write(temp);
  } catch (const EImageFileError& e) {
    throw EImageFileError(ReplaceAll(e.what(), IEPrintableName(temp), IEPrintableName(target)));
  } catch (const std::bad_alloc&) {
    IEThrowFileError(target, "not enough memory to write the picture");
  } catch (const std::exception& e) {
    IEThrowFileError(target, ReplaceAll(e.what(), temp, IEPrintableName(target)));
  }

  const mode_t mode = exists ? (st.st_mode & 0777) : (0666 & ~CurrentUmask());
  // The replaced file's owner and group stay where the user may set them (best effort: only
  // the owner's own group, or root, can).
  if (exists) {
    const int owned = ::fchown(guard.Fd(), st.st_uid, st.st_gid);
    (void)owned;  // not allowed to: the file is written with the saver's own
  }
  if (::fchmod(guard.Fd(), mode) != 0) IEThrowErrno(target, errno);
  // A replaced file must not come back empty after a crash: its successor reaches the disk first.
  if (exists && ::fsync(guard.Fd()) != 0) IEThrowErrno(target, errno);
  if (guard.CloseFd() != 0 && errno != EINTR) IEThrowErrno(target, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) IEThrowErrno(target, errno);
  guard.Release();
}
