// Path helpers: trailing separators, folder parts and ASCII-only case folding.
#include "PathUtils.h"

#include <gtest/gtest.h>

TEST(PathUtils, IncludeTrailingSlash)
{
  const std::pair<QString, QString> cases[] = {
      {"", ""}, {"c", "c:\\"}, {"Z", "Z:\\"}, {"C:\\pics", "C:\\pics\\"}, {"C:\\", "C:\\"},
      {"/home/a", "/home/a/"}, {"/", "/"}, {"pics", "pics\\"}, {"a/b\\c", "a/b\\c/"}, {"1", "1\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(IncludeTrailingSlash(in), out) << in.toStdString();
}

TEST(PathUtils, ExtractFilePath)
{
  EXPECT_EQ(ExtractFilePath("/home/a/eye.png"), "/home/a/");
  EXPECT_EQ(ExtractFilePath("C:\\pics\\eye"), "C:\\pics\\");
  // The colon after a drive letter ends the folder part just as a separator does.
  EXPECT_EQ(ExtractFilePath("C:eye.png"), "C:");
  EXPECT_EQ(ExtractFilePath("eye.png"), "");
}

TEST(PathUtils, SameTextAsciiFoldsOnlyAsciiLetters)
{
  EXPECT_TRUE(SameTextAscii("/Photos/A.JPG", "/photos/a.jpg"));
  EXPECT_FALSE(SameTextAscii("/photos/a.jpg", "/photos/a.jpeg"));
  // Only ASCII letters are folded, so Ä and ä stay different while the ASCII letters around them
  // still match.
  EXPECT_FALSE(SameTextAscii(QString::fromUtf8("Ä.jpg"), QString::fromUtf8("ä.jpg")));
  EXPECT_TRUE(SameTextAscii(QString::fromUtf8("Ä.JPG"), QString::fromUtf8("Ä.jpg")));
}
