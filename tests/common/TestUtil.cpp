// Helpers shared by the test folders.
#include "TestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace testutil {

std::string TestData(const std::string& relative)
{
  // Joins the relative path with '/' onto the IRIS_TEST_DATA folder set at build time. It does not
  // check that the file exists.
  return std::string(IRIS_TEST_DATA) + "/" + relative;
}

std::string TempDir()
{
  // An empty TMPDIR counts as unset, so /tmp is used.
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

int CountTempPictureFiles()
{
  // Counts only direct entries named IMG-*.tmp. rfind at 0 is a prefix test, and subfolders are
  // not searched.
  int n = 0;
  for (const auto& e : fs::directory_iterator(TempDir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("IMG-", 0) == 0 && e.path().extension() == ".tmp") ++n;
  }
  return n;
}

bool ReadPnm(const std::string& path, Pnm& out)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  in >> magic;
  // Skips whitespace and any # comment lines before each header number.
  auto number = [&in](int& v) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    return static_cast<bool>(in >> v);
  };
  int maxval = 1;
  if (!number(out.width) || !number(out.height)) return false;
  // P4 has no maxval. P5 and P6 must declare 255.
  if (magic != "P4" && (!number(maxval) || maxval != 255)) return false;
  // Drops the single whitespace byte that ends the header.
  in.get();
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (magic == "P4") {
    out.channels = 1;
    // P4 rows start on a byte boundary with the high bit first; for example, width 10 takes 2
    // bytes per row.
    const int rowBytes = (out.width + 7) / 8;
    if (raw.size() < static_cast<size_t>(rowBytes) * out.height) return false;
    out.data.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.data[static_cast<size_t>(y) * out.width + x] = (raw[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    return true;
  }
  // Any other magic gives 0 channels, which fails on the next line.
  out.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  const size_t n = static_cast<size_t>(out.width) * out.height * out.channels;
  if (!out.channels || raw.size() < n) return false;
  out.data.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

}  // namespace testutil
