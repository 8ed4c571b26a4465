// Replays every image fuzzing corpus file and every image input that once failed through the
// fuzzers' entry point, read as a file of its own extension, so that what the fuzzers found
// keeps being checked by the normal suite (and by the sanitizer pass).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ImageFuzzTargets.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const fs::path& p)
{
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ImageFuzzReplay, EveryCorpusFileReadsOrFailsCleanly)
{
  size_t count = 0;
  for (const TImageFuzzFamily& family : ImageFuzzFamilies()) {
    const fs::path dir = fs::path(IRIS_FUZZ_CORPUS) / family.Name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::vector<uint8_t> bytes = Bytes(e.path());
      EXPECT_EQ(ImageFuzzFamilyRead(family, bytes.data(), bytes.size()), "") << e.path();
      ++count;
    }
  }
  EXPECT_GT(count, 10u);
}

// A crasher keeps the extension it failed under.
TEST(ImageFuzzReplay, EveryCrasherReadsOrFailsCleanly)
{
  for (const auto& e : fs::recursive_directory_iterator(IRIS_CRASHERS)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() == "xml" || !e.path().has_extension() ||
        e.path().extension() == ".md")
      continue;
    const std::vector<uint8_t> bytes = Bytes(e.path());
    EXPECT_EQ(ImageFuzzRead(bytes.data(), bytes.size(), e.path().extension().string().substr(1)), "") << e.path();
  }
}
