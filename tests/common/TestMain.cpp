// Test entry point: gives every test process a private temporary folder and fails the run
// when a picture temporary file (IMG-*.tmp) is still there at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestUtil.h"

namespace fs = std::filesystem;

// Sanitizer reports stop the run at the first error.
extern "C" const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // Widget tests run without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/iris-test-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  setenv("TMPDIR", templ.c_str(), 1);
  // The shared thumbnail cache of the desktop stays untouched.
  setenv("XDG_CACHE_HOME", (templ + "/cache").c_str(), 1);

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
