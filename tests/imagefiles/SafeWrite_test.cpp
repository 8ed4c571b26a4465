// IEWriteFileSafely: the target is replaced only after a complete write, keeps its permission
// bits, and no temporary file is left behind on success or failure.
#include "SafeWrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CodecSupport.h"
#include "ImageTestUtil.h"

namespace fs = std::filesystem;
using imgtest::ReadFile;
using imgtest::TempPath;
using imgtest::WriteFile;

namespace {

// SetUp empties and recreates the folder before each test, so Leftovers sees only what that test
// made.
class SafeWriteTest : public testing::Test {
 protected:
  void SetUp() override
  {
    m_dir = TempPath("safe");
    fs::remove_all(m_dir);
    fs::create_directory(m_dir);
  }
  // Names in the folder other than the expected ones (a temporary file left behind).
  std::vector<std::string> Leftovers(const std::string& keep)
  {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(m_dir))
      if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
  }
  static void WriteBytes(const std::string& path, const std::string& text)
  {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string m_dir;
};

TEST_F(SafeWriteTest, NewFileGetsTheUsualModeAndTheContent)
{
  const std::string target = m_dir + "/new.bin";
  // The expected 0640 is 0666 with the 027 bits cleared. The old mask is restored right after the
  // call.
  const mode_t old = ::umask(027);
  IEWriteFileSafely(target, [](const std::string& tmp) { WriteBytes(tmp, "hello"); });
  ::umask(old);
  EXPECT_EQ(ReadFile(target), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(Leftovers("new.bin").empty());
}

TEST_F(SafeWriteTest, TemporaryFileIsOwnerOnlyInTheTargetFolder)
{
  const std::string target = m_dir + "/t.bin";
  std::string seen;
  mode_t mode = 0;
  IEWriteFileSafely(target, [&](const std::string& tmp) {
    seen = tmp;
    struct stat st;
    // An ASSERT inside the writer returns only from the lambda. mode then stays 0 and the check
    // below fails.
    ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
    mode = st.st_mode & 0777;
  });
  // The temporary lies in the target's folder, is readable only by its owner, and is gone once the
  // write completes.
  EXPECT_EQ(fs::path(seen).parent_path(), fs::path(m_dir));
  EXPECT_EQ(mode, 0600u);
  EXPECT_FALSE(fs::exists(seen));
}

TEST_F(SafeWriteTest, ReplacingKeepsThePermissionBits)
{
  const std::string target = m_dir + "/old.bin";
  WriteBytes(target, "old content");
  // 0604 is not what a usual umask gives, so keeping it shows the old mode was carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  IEWriteFileSafely(target, [](const std::string& tmp) { WriteBytes(tmp, "new"); });
  EXPECT_EQ(ReadFile(target), std::vector<uint8_t>({'n', 'e', 'w'}));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_TRUE(Leftovers("old.bin").empty());
}

TEST_F(SafeWriteTest, FailingWriterLeavesTheOldFileAndNoTemporary)
{
  const std::string target = m_dir + "/keep.bin";
  WriteBytes(target, "precious");
  std::string tempName;
  try {
    IEWriteFileSafely(target, [&](const std::string& tmp) {
      tempName = tmp;
      WriteBytes(tmp, "half");
      // The writer fails after writing part of the content under the temporary name.
      IEThrowFileError(tmp, "disk on fire");
    });
    FAIL() << "no error";
  } catch (const EImageFileError& e) {
    // The message names the target, not the temporary file.
    EXPECT_EQ(std::string(e.what()), target + ": disk on fire");
  }
  // The old content survives whole.
  EXPECT_EQ(ReadFile(target), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_TRUE(Leftovers("keep.bin").empty());
}

TEST_F(SafeWriteTest, OtherErrorsOfTheWriterBecomeFileErrors)
{
  const std::string target = m_dir + "/x.bin";
  // Errors that are not file errors, allocation failure included, come out as EImageFileError.
  EXPECT_THROW(IEWriteFileSafely(target, [](const std::string&) { throw std::bad_alloc(); }), EImageFileError);
  EXPECT_THROW(IEWriteFileSafely(target, [](const std::string&) { throw std::runtime_error("boom"); }),
               EImageFileError);
  EXPECT_FALSE(fs::exists(target));
  // With an empty keep, Leftovers lists every name, so the folder must be empty.
  EXPECT_TRUE(Leftovers("").empty());
}

TEST_F(SafeWriteTest, MissingFolderAndFolderTargetAreErrors)
{
  bool called = false;
  auto writer = [&](const std::string&) { called = true; };
  try {
    // The parent folder does not exist, and the message carries the system error text for that.
    IEWriteFileSafely(m_dir + "/nowhere/x.bin", writer);
    FAIL() << "no error";
  } catch (const EImageFileError& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere/x.bin"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
  fs::create_directory(m_dir + "/sub");
  // A folder as target fails too, and in neither case is the writer called.
  EXPECT_THROW(IEWriteFileSafely(m_dir + "/sub", writer), EImageFileError);
  EXPECT_FALSE(called);
}

TEST_F(SafeWriteTest, SymbolicLinkIsWrittenThrough)
{
  const std::string real = m_dir + "/real.bin";
  WriteBytes(real, "old");
  // The link is relative and resolves against m_dir. It stays a link while the file it points to
  // gets the content.
  fs::create_symlink("real.bin", m_dir + "/link.bin");
  IEWriteFileSafely(m_dir + "/link.bin", [](const std::string& tmp) { WriteBytes(tmp, "new"); });
  EXPECT_TRUE(fs::is_symlink(m_dir + "/link.bin"));
  EXPECT_EQ(ReadFile(real), std::vector<uint8_t>({'n', 'e', 'w'}));
}

TEST_F(SafeWriteTest, DanglingSymbolicLinkGetsItsTargetCreated)
{
  fs::create_directory(m_dir + "/sub");
  // chain.bin points to link.bin, which points to sub/missing.bin. Both links are followed and the
  // missing final file is created.
  fs::create_symlink("sub/missing.bin", m_dir + "/link.bin");
  fs::create_symlink("link.bin", m_dir + "/chain.bin");
  IEWriteFileSafely(m_dir + "/chain.bin", [](const std::string& tmp) { WriteBytes(tmp, "new"); });
  EXPECT_TRUE(fs::is_symlink(m_dir + "/link.bin"));
  EXPECT_TRUE(fs::is_symlink(m_dir + "/chain.bin"));
  EXPECT_EQ(ReadFile(m_dir + "/sub/missing.bin"), std::vector<uint8_t>({'n', 'e', 'w'}));
}

TEST_F(SafeWriteTest, PendingTemporaryFileIsRemovedOnRequest)
{
  // What a signal handler does while a save is under way.
  IEWriteFileSafely(m_dir + "/a.bin", [&](const std::string& tmp) {
    WriteBytes(tmp, "half");
    EXPECT_TRUE(fs::exists(tmp));
    // The temporary is removed mid-write. The writer then recreates it, and the save still ends
    // with no leftover.
    IEUnlinkPendingFiles();
    EXPECT_FALSE(fs::exists(tmp));
    WriteBytes(tmp, "all");
  });
  EXPECT_TRUE(Leftovers("a.bin").empty());
}

TEST_F(SafeWriteTest, ControlCharactersInNamesAreShownEscaped)
{
  // The name puts an escape sequence and a newline into a folder that does not exist.
  const std::string name = m_dir + "/no\x1B[31mfolder\n/x.bin";
  try {
    IEWriteFileSafely(name, [](const std::string& tmp) { WriteBytes(tmp, "x"); });
    FAIL() << "a missing folder must fail";
  } catch (const EImageFileError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Control bytes are shown as \x plus two hex digits, ESC as \x1B and newline as \x0A.
    // Printable characters stay as they are.
    EXPECT_NE(text.find("no\\x1B[31mfolder\\x0A/x.bin"), std::string::npos) << text;
  }
}

TEST_F(SafeWriteTest, ReadOnlyFileIsRefusedForOrdinaryUsers)
{
  // Root bypasses permission bits, so the refusal cannot be observed.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string target = m_dir + "/ro.bin";
  WriteBytes(target, "locked");
  ::chmod(target.c_str(), 0444);
  EXPECT_THROW(IEWriteFileSafely(target, [](const std::string& tmp) { WriteBytes(tmp, "x"); }), EImageFileError);
  // The 6 bytes of "locked" are left untouched.
  EXPECT_EQ(ReadFile(target).size(), 6u);
}

}  // namespace
