// Replays every fuzzing corpus file and every input that once crashed through the fuzzers'
// entry points, so that what the fuzzers found keeps being checked by the normal suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "XmlFuzzTargets.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputFiles()
{
  std::vector<fs::path> files;
  for (const char* dir : {IRIS_FUZZ_CORPUS "/xml_parse", IRIS_FUZZ_CORPUS "/xml_roundtrip", IRIS_CRASHERS "/xml"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  return files;
}

}  // namespace

TEST(XmlFuzzReplay, EveryCorpusFilePasses)
{
  const std::vector<fs::path> files = InputFiles();
  EXPECT_GT(files.size(), 10u);
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(XmlFuzzParse(bytes.data(), bytes.size()), "") << p;
    EXPECT_EQ(XmlFuzzRoundTrip(bytes.data(), bytes.size()), "") << p;
  }
}
