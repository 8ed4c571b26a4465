// libFuzzer target: bytes read through the front as a file of the family IRIS_FUZZ_FAMILY
// (ImageFuzzTargets.h says how an input picks its extension).
#include <cstdio>
#include <cstdlib>

#ifdef IRIS_FUZZ_QT
#include <QGuiApplication>
#endif

#include "ImageFuzzTargets.h"

// Qt's font database keeps fontconfig's patterns for the life of the GUI application, which a
// fuzzer never ends: not a leak of the readers.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
#ifdef IRIS_FUZZ_QT
  // The metafile player measures text through the GUI library.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QGuiApplication(*argc, *argv);
#endif
  (void)argc;
  (void)argv;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const TImageFuzzFamily& family = ImageFuzzFamily(IRIS_FUZZ_FAMILY);
  const std::string problem = ImageFuzzFamilyRead(family, data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
