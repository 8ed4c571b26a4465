// A signal that ends the companion while it saves removes the temporary file first, and the
// program still ends by that signal.
#include "CliSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "SafeWrite.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {

class CliSignals : public testing::TestWithParam<int> {};

TEST_P(CliSignals, SaveInProgressLeavesNoTemporaryFile)
{
  const fs::path dir = fs::path(testutil::TempDir()) / ("signal-" + std::to_string(GetParam()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int signal = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CliRemoveTemporaryFilesOnSignals();
    try {
      IEWriteFileSafely((dir / "photo.png").string(), [signal](const std::string& temp) {
        std::ofstream(temp) << "half a picture";
        ::raise(signal);
      });
    } catch (...) {
    }
    ::_exit(0);  // only reached when the signal did not end the program
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), GetParam());
  }
  EXPECT_TRUE(fs::is_empty(dir)) << fs::begin(fs::directory_iterator(dir))->path();
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, CliSignals, testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
