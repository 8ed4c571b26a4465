// Codec helpers: the size guard and the bounds-checked reader.
#include "CodecSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ImageTestUtil.h"

using imgtest::TempPath;

namespace {

// Each row gives width, height, the bytes the stated size needs, the bytes the file has, and
// whether IECheckPictureSize must accept it. With need 0, 40000 × 25000 passes even on a 10-byte
// file, while 40000 × 25001 fails. A zero or negative side always fails, and a need of 30000
// against 29999 bytes fails.
TEST(CodecSupportTest, SizeGuard)
{
  struct Case {
    int64_t w, h, need, size;
    bool ok;
  } cases[] = {
      {1, 1, 0, 0, true},
      {40000, 25000, 0, 10, true},         // exactly one gigapixel
      {40000, 25001, 0, 1 << 30, false},   // one row more
      {1000000001, 1, 0, 1 << 30, false},  // a side alone
      {0, 5, 0, 100, false},
      {5, -1, 0, 100, false},
      {100, 100, 30000, 29999, false},  // the file cannot hold the stated size
      {100, 100, 30000, 30000, true},
  };
  for (const Case& c : cases) {
    // Tags any failure inside the loop with the row's numbers, so a failing case can be found
    // without a debugger.
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " need " << c.need << " have " << c.size);
    if (c.ok)
      EXPECT_NO_THROW(IECheckPictureSize("p.bmp", c.w, c.h, c.need, c.size));
    else
      EXPECT_THROW(IECheckPictureSize("p.bmp", c.w, c.h, c.need, c.size), EImageFileError);
  }
  // 65535 × 65535 is about 4.29 billion pixels, far above the gigapixel row accepted above. The
  // check only asserts that the message begins with the file name followed by ": ", via rfind at
  // position 0.
  try {
    IECheckPictureSize("big.gif", 65535, 65535, 0, 100);
  } catch (const EImageFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("big.gif: ", 0), 0u);
  }
}

TEST(CodecSupportTest, ReaderReadsSeeksAndStopsAtTheEnd)
{
  const std::string path = TempPath("reader.bin");
  std::vector<uint8_t> bytes(200000);
  // A varying byte pattern, so a read from a wrong offset shows up as a wrong value.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  imgtest::WriteFile(path, bytes);

  TIEFileReader r(path);
  EXPECT_EQ(r.Size(), 200000);
  EXPECT_EQ(r.U8(), bytes[0]);
  // U16LE takes bytes 1 and 2 low byte first; U32BE then takes bytes 3 to 6 high byte first.
  EXPECT_EQ(r.U16LE(), bytes[1] | (bytes[2] << 8));
  EXPECT_EQ(r.U32BE(), (uint32_t(bytes[3]) << 24) | (bytes[4] << 16) | (bytes[5] << 8) | bytes[6]);
  std::vector<uint8_t> big(150000);
  // The 150000 bytes must come out as source offsets 7 to 150006, with nothing lost at internal
  // buffer refills.
  r.Read(big.data(), big.size());  // larger than the buffer
  EXPECT_TRUE(std::equal(big.begin(), big.end(), bytes.begin() + 7));
  // Offset 199998 leaves exactly two bytes. After U16BE nothing remains, so the next U8 must throw
  // rather than return stale data.
  r.Seek(199998);
  EXPECT_EQ(r.U16BE(), (bytes[199998] << 8) | bytes[199999]);
  EXPECT_EQ(r.Remaining(), 0);
  EXPECT_THROW(r.U8(), EImageFileError);
  // Seeking back still works after a read has failed at the end.
  r.Seek(10);
  EXPECT_EQ(r.U8(), bytes[10]);
  // 200001 is past the 200000-byte size, so Seek throws.
  EXPECT_THROW(r.Seek(200001), EImageFileError);
  r.Seek(199990);
  uint8_t tail[20];
  // ReadSome returns the count actually read: 200000 − 199990 = 10 of the 20 requested, without
  // throwing.
  EXPECT_EQ(r.ReadSome(tail, 20), 10u);
}

TEST(CodecSupportTest, OpeningNamesTheFileAndTheCause)
{
  try {
    TIEFileReader r(TempPath("missing.png"));
    FAIL() << "no error";
  } catch (const EImageFileError& e) {
    // The message is the path, ": ", and the system's text for the open failure.
    EXPECT_EQ(std::string(e.what()), TempPath("missing.png") + ": No such file or directory");
  }
  std::filesystem::create_directory(TempPath("adir.png"));
  // A directory named like an image must also be refused with EImageFileError.
  EXPECT_THROW(TIEFileReader r(TempPath("adir.png")), EImageFileError);
}

TEST(CodecSupportTest, WriterWritesAndReportsFailures)
{
  const std::string path = TempPath("writer.bin");
  {
    TIEFileWriter w(path);
    w.U8(1);
    w.U16LE(0x0302);
    w.U32LE(0x07060504);
    std::vector<uint8_t> big(100000, 9);
    w.Write(big.data(), big.size());
    w.Close();
  }
  const std::vector<uint8_t> got = imgtest::ReadFile(path);
  // 1 + 2 + 4 + 100000 = 100007 bytes.
  ASSERT_EQ(got.size(), 100007u);
  // Little-endian output: 0x0302 gives 02 03 and 0x07060504 gives 04 05 06 07, so the first seven
  // bytes read 1 to 7.
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 7), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7}));
  // The missing folder makes the constructor throw.
  EXPECT_THROW(TIEFileWriter(TempPath("no/such/folder.bin")), EImageFileError);
  // /dev/full refuses every write with "no space". Buffered data may only fail when flushed, so
  // either Write or Close may throw, and the block accepts either.
  if (std::filesystem::exists("/dev/full")) {
    TIEFileWriter full("/dev/full");
    std::vector<uint8_t> big(1 << 17, 1);
    EXPECT_THROW(
        {
          full.Write(big.data(), big.size());
          full.Close();
        },
        EImageFileError);
  }
}

}  // namespace
