// Test entry point: gives every test process a private temporary folder and fails the run
// when a picture temporary file (IMG-*.tmp) is still there at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestUtil.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);

  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/iris-test-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  setenv("TMPDIR", templ.c_str(), 1);

  int rc = RUN_ALL_TESTS();

  int left = 0;
  for (const auto& e : fs::directory_iterator(templ)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("IMG-", 0) == 0 && e.path().extension() == ".tmp") {
      std::fprintf(stderr, "temporary picture file left behind: %s\n", name.c_str());
      ++left;
    }
  }
  std::error_code ec;
  fs::remove_all(templ, ec);
  return left ? 1 : rc;
}
