// The bytes live in an anonymous memory file; a private folder holds one link per extension to
// it, so that the front sees an ordinary file name while nothing touches the disk.
#include "ImageFuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "FormatTable.h"
#include "ImageFiles.h"

namespace fs = std::filesystem;

namespace {

struct TMemoryFile {
  int fd = -1;
  std::string folder;
  std::vector<std::string> extensions;  // every readable extension of the table, lower case

  TMemoryFile()
  {
    fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/iris-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    folder = templ;
    for (const TIEFormatRecord& rec : FormatTable()) {
      if (!rec.CanRead) continue;
      std::string list = rec.Extensions;
      size_t start = 0;
      while (start <= list.size()) {
        const size_t end = std::min(list.find(';', start), list.size());
        std::string ext = list.substr(start, end - start);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        extensions.push_back(ext);
        start = end + 1;
      }
    }
  }
  ~TMemoryFile()
  {
    std::error_code ec;
    fs::remove_all(folder, ec);
    ::close(fd);
  }

  // The name under which the current content reads as a file with extension ext.
  std::string Link(const std::string& ext)
  {
    const std::string name = folder + "/input." + ext;
    if (!fs::is_symlink(name)) fs::create_symlink("/proc/self/fd/" + std::to_string(fd), name);
    return name;
  }

  void Fill(const uint8_t* data, size_t size)
  {
    if (::ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
};

TMemoryFile& Memory()
{
  static TMemoryFile file;
  return file;
}

}  // namespace

const std::vector<TImageFuzzFamily>& ImageFuzzFamilies()
{
  static const std::vector<TImageFuzzFamily> families = {
      {"image", {}},    {"bmp", {"bmp"}},        {"pcx", {"pcx", "dcx"}},
      {"tga", {"tga"}}, {"pnm", {"ppm"}},        {"wbmp", {"wbmp"}},
      {"psd", {"psd"}}, {"ico", {"ico", "cur"}}, {"metafile", {"wmf", "emf"}},
  };
  return families;
}

const TImageFuzzFamily& ImageFuzzFamily(const std::string& name)
{
  for (const TImageFuzzFamily& f : ImageFuzzFamilies())
    if (f.Name == name) return f;
  std::abort();
}

std::string ImageFuzzFamilyRead(const TImageFuzzFamily& family, const uint8_t* data, size_t size)
{
  const std::vector<std::string>& list = family.Extensions.empty() ? Memory().extensions : family.Extensions;
  if (list.size() == 1) return ImageFuzzRead(data, size, list[0]);
  if (size == 0) return "";
  return ImageFuzzRead(data + 1, size - 1, list[data[0] % list.size()]);
}

std::string ImageFuzzRead(const uint8_t* data, size_t size, const std::string& extension)
{
  TMemoryFile& mem = Memory();
  mem.Fill(data, size);
  TIEBitmap image;
  TIEReadOptions options;
  TIEMetadata metadata;
  options.Metadata = &metadata;
  try {
    // No reader in this program (the metafile part is not linked in) reads nothing.
    if (!LoadFromFile(mem.Link(extension), image, options)) return "";
  } catch (const EImageFileError&) {
    if (!image.IsEmpty()) return "a failed read left a picture behind";
    return "";
  }
  if (image.IsEmpty()) return "a read without an error gave no picture";
  if (int64_t(image.Width()) * image.Height() > kIEMaxPixels) return "a picture above the pixel cap";
  // Touch every row so that a short buffer shows up under the sanitizer.
  const size_t rowBytes = static_cast<size_t>(image.RowLen());
  volatile uint8_t sink = 0;
  for (int y = 0; y < image.Height(); ++y) sink = sink ^ image.Row(y)[0] ^ image.Row(y)[rowBytes - 1];
  return "";
}
