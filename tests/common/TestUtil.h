// Helpers shared by the test folders: test data paths and temporary picture-file counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// Path of a file under tests/data/.
std::string TestData(const std::string& relative);
// The temporary folder the process uses ($TMPDIR, else /tmp).
std::string TempDir();
// Number of IMG-*.tmp files in the temporary folder.
int CountTempPictureFiles();

// A binary Netpbm picture (P4, P5 or P6, maxval 255): one value per sample, top row first.
// P4 gives 1 for a set (black) bit. Returns false when the file cannot be read.
struct Pnm {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 for P4/P5, 3 for P6 (red, green, blue)
  std::vector<uint8_t> data;
};
bool ReadPnm(const std::string& path, Pnm& out);

}  // namespace testutil
