// Helpers shared by the test folders.
#include "TestUtil.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace testutil {

std::string SharedData(const std::string& relative)
{
  return std::string(IRIS_SHARED_TESTDATA) + "/" + relative;
}

std::string TestData(const std::string& relative)
{
  return std::string(IRIS_TEST_DATA) + "/" + relative;
}

std::string TempDir()
{
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

int CountTempPictureFiles()
{
  int n = 0;
  for (const auto& e : fs::directory_iterator(TempDir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("IMG-", 0) == 0 && e.path().extension() == ".tmp") ++n;
  }
  return n;
}

}  // namespace testutil
