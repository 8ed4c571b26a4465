// Helpers shared by the test folders: test data paths and temporary picture-file counts.
#pragma once

#include <string>

namespace testutil {

// Path of a file under ../shared/testdata/.
std::string SharedData(const std::string& relative);
// Path of a file under tests/data/.
std::string TestData(const std::string& relative);
// The temporary folder the process uses ($TMPDIR, else /tmp).
std::string TempDir();
// Number of IMG-*.tmp files in the temporary folder.
int CountTempPictureFiles();

}  // namespace testutil
