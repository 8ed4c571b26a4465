// Byte-text helpers: trimming, case folding, numbers, line splitting and UTF-8 conversion.
#include "xmlText.h"

#include <gtest/gtest.h>

using namespace xmltext;

TEST(XmlText, TrimDropsControlBytesAndSpaces)
{
  // The explicit length of 9 keeps the leading NUL in the string; Trim then drops every byte at or
  // below the space from both ends (NUL, tab, space, CR, LF) but keeps the inner space.
  EXPECT_EQ(Trim(std::string("\0\t a b \r\n", 9)), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xC3\xA9"), "\xC3\xA9");  // bytes above the space stay
}

TEST(XmlText, CaseInsensitiveOverAsciiOnly)
{
  EXPECT_TRUE(SameText("Desktop", "dESKTOP"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é and É are different bytes
  EXPECT_FALSE(SameText("a", "ab"));
  // Folding happens before the byte comparison, so "apple" sorts first ('A' 65 < 'B' 66) even
  // though the raw 'a' (97) is above 'B'; the same folding puts 'a' as 'A' (65) below '_' (95).
  EXPECT_LT(CompareText("apple", "Banana"), 0);
  EXPECT_EQ(CompareText("ABC", "abc"), 0);
  // When one string is a prefix of the other, the longer one compares greater.
  EXPECT_GT(CompareText("abc", "ab"), 0);
  EXPECT_LT(CompareText("a", "_"), 0);  // letters fold to upper case before comparing
}

// A single '&' is removed, a doubled "&&" leaves one literal '&', and a trailing lone '&' is
// dropped too; SameTextNoAmp strips both sides this way and then compares ignoring ASCII case.
TEST(XmlText, StripAmpersands)
{
  EXPECT_EQ(StripAmpersands("&File"), "File");
  EXPECT_EQ(StripAmpersands("a&&b"), "a&b");
  EXPECT_EQ(StripAmpersands("a&"), "a");
  EXPECT_TRUE(SameTextNoAmp("&Save as", "save AS"));
}

// Hex is accepted after "$", "x" or "0X"; a hex value that fits 32 bits is taken as its bit
// pattern ("$FFFFFFFF" is -1), but 33 bits ("$100000000") fail; leading spaces are allowed,
// trailing ones and partial numbers are not.
TEST(XmlText, Integers)
{
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"-2147483648", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$1F", true, 31},
      {"x1f", true, 31},
      {"0X10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"-$10", true, -16},
      {"  42", true, 42},
      {"42 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"0x", false, 0},
      {"9b", false, 0},
      {"+7", true, 7},
  };
  // Each text checks both forms together: StrToIntDef must return the default -99 in exactly the
  // cases where TryStrToInt reports failure.
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    // On failure the output value is not checked.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(StrToIntDef(c.text, -99), c.ok ? c.value : -99) << c.text;
  }
  // LeadingInt reads the longest leading number, gives 0 when there is none, and clamps
  // out-of-range values to the int32 limits instead of failing.
  EXPECT_EQ(LeadingInt("9b"), 9);
  EXPECT_EQ(LeadingInt("10"), 10);
  EXPECT_EQ(LeadingInt("abc"), 0);
  EXPECT_EQ(LeadingInt("-12x"), -12);
  EXPECT_EQ(LeadingInt("99999999999999"), INT32_MAX);
  EXPECT_EQ(LeadingInt("-99999999999999"), INT32_MIN);
}

TEST(XmlText, SplitLines)
{
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitLines(""), V{});
  EXPECT_EQ(SplitLines("a"), V{"a"});
  // CR LF, a lone CR and a lone LF each end one line.
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
  // A final line break adds no empty line after it, so "\n" alone is one empty line.
  EXPECT_EQ(SplitLines("a\r\n"), V{"a"});
  EXPECT_EQ(SplitLines("a\r\n\r\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitLines("\n"), V{""});
  // LF followed by CR is two separate breaks, not one pair, which gives the extra empty line.
  EXPECT_EQ(SplitLines("a\n\r"), (V{"a", ""}));
}

TEST(XmlText, Utf8RoundTrip)
{
  // U+1F600 takes four UTF-8 bytes, so the round trip covers characters outside the Basic
  // Multilingual Plane.
  const std::wstring w = L"D:\\Fotos/\u00e9t\u00e9 \u65e5\u672c \U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(w)), w);
  EXPECT_EQ(WideToUtf8(L"\u00e9"), "\xC3\xA9");
}

TEST(XmlText, InvalidSequencesBecomeReplacementCharacters)
{
  struct Case {
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"\xC3", L"\uFFFD"},                                // cut at the end
      {"\xC3(", L"\uFFFD("},                              // bad continuation: the '(' is kept
      {"\xE2\x82", L"\uFFFD"},                            // one replacement for the maximal part
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.bytes), c.wide);
  // Both a lone surrogate and a value above U+10FFFF are written as EF BF BD, the UTF-8 form of
  // U+FFFD.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}
