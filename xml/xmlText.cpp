// Byte-text helpers of the XML library.
#include "xmlText.h"

#include <algorithm>
#include <limits>

namespace xmltext {

namespace {

// Folds only the ASCII letters a to z; bytes above 0x7F stay as they are, so SameText and
// CompareText ignore case for ASCII letters only.
char UpperAscii(char c)
{
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Returns 0 to 15 for a hexadecimal digit of either case and -1 for any other byte; DigitValue
// narrows the result to a base.
int HexDigit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parts of a number as TryStrToInt reads them: the sign, the base and where the digits start.
struct NumberStart {
  bool negative = false;
  int base = 10;
  size_t digits = 0;
};

// Skips leading bytes at or below the space, then reads at most one sign and one hex prefix. The
// uint8_t cast keeps bytes above 0x7F from counting as white space where char is signed. For "
// -0x1F" the result is negative, base 16 and digits 4. A sign or prefix with nothing after it
// leaves digits at the end of s.
NumberStart ScanNumberStart(std::string_view s)
{
  NumberStart n;
  size_t i = 0;
  while (i < s.size() && uint8_t(s[i]) <= ' ') ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) n.negative = s[i++] == '-';
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    n.base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    n.base = 16;
    i += 2;
  }
  n.digits = i;
  return n;
}

// With base 10 the letters 'a' to 'f' give -1 because their values are not below the base, so
// "12a" fails in TryStrToInt and reads as 12 in LeadingInt.
int DigitValue(char c, int base)
{
  int d = HexDigit(c);
  return d >= 0 && d < base ? d : -1;
}

// Encodes one code point in one to four bytes: for U+00E9, 0xC0|(0xE9>>6) gives 0xC3 and
// 0x80|(0xE9&0x3F) gives 0xA9.
void AppendUtf8(std::string& out, uint32_t cp)
{
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Both conversions put U+FFFD in place of a unit they cannot convert.
constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// The casts keep bytes above 0x7F from being trimmed; a text made only of blanks gives an empty
// string.
std::string Trim(std::string_view s)
{
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= ' ') ++b;
  while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool SameText(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Bytes are compared as unsigned after folding, so "abc" against "ABD" gives -1. When one text is
// a prefix of the other the shorter sorts first, so "ab" against "abc" gives -1.
int CompareText(std::string_view a, std::string_view b)
{
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = uint8_t(UpperAscii(a[i])), y = uint8_t(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string StripAmpersands(std::string_view s)
{
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      // An '&' at the very end has no byte to keep and is dropped, so "a&" gives "a". The
      // increment also keeps the second '&' of "&&" from being read as a new marker.
      if (++i == s.size()) break;
    }
    out += s[i];
  }
  return out;
}

bool SameTextNoAmp(std::string_view a, std::string_view b)
{
  return SameText(StripAmpersands(a), StripAmpersands(b));
}

bool TryStrToInt(std::string_view s, int32_t& value)
{
  const NumberStart n = ScanNumberStart(s);
  // A text with no digit after the sign and prefix, such as "", "-" or "$", is not a number.
  if (n.digits >= s.size()) return false;
  // Decimal numbers must fit the signed range; hexadecimal ones may use all 32 bits.
  const uint64_t limit = n.base == 16 ? 0xFFFFFFFFull : (n.negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t v = 0;
  for (size_t i = n.digits; i < s.size(); ++i) {
    const int d = DigitValue(s[i], n.base);
    if (d < 0) return false;
    v = v * n.base + d;
    // Checking after every digit keeps v far below 2^64, since it never exceeds limit times 16
    // plus 15.
    if (v > limit) return false;
  }
  const uint32_t bits = uint32_t(v);
  // The negation runs in unsigned arithmetic. For "-2147483648", bits is 0x80000000 and 0u - bits
  // is 0x80000000 again, read as INT32_MIN. "$FFFFFFFF" gives -1.
  value = int32_t(n.negative ? 0u - bits : bits);
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def)
{
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int32_t LeadingInt(std::string_view s)
{
  const NumberStart n = ScanNumberStart(s);
  int64_t v = 0;
  for (size_t i = n.digits; i < s.size(); ++i) {
    const int d = DigitValue(s[i], n.base);
    if (d < 0) break;
    v = v * n.base + d;
    // Clamping to 2^31 inside the loop keeps v from overflowing however many digits follow, and
    // still lets the negative side reach INT32_MIN. "-99999999999" gives -2147483648, and
    // "99999999999" is cut to 2147483647 below. Hexadecimal is clamped the same way, so
    // "$FFFFFFFF" gives 2147483647 here.
    if (v > 0x80000000ll) v = 0x80000000ll;
  }
  if (n.negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

std::vector<std::string> SplitLines(std::string_view text)
{
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // A CR followed directly by LF is one break. "a\r\nb\n" gives "a" and "b", "\n\n" gives two
      // empty lines, and "" gives none.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> SplitWords(std::string_view text, std::string_view separators)
{
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    const size_t b = text.find_first_not_of(separators, i);
    if (b == std::string_view::npos) break;
    // For the last word find_first_of returns npos, which min turns into the end of the text. For
    // "  a,,b " with separators " ," the words are "a" and "b".
    const size_t e = std::min(text.find_first_of(separators, b), text.size());
    words.emplace_back(text.substr(b, e - b));
    i = e;
  }
  return words;
}

std::vector<std::string> SplitEntries(std::string_view text, std::string_view separators)
{
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each separator ends one entry, so "a,,b," gives "a", "" and "b", and "," gives a single
    // empty entry.
    if (separators.find(text[i]) != std::string_view::npos) {
      entries.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) entries.emplace_back(text.substr(start));
  return entries;
}

std::string WideToUtf8(std::wstring_view s)
{
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    // Each wide unit is taken as one code point. A negative signed value converts to a large
    // number and so also becomes U+FFFD.
    uint32_t cp = uint32_t(wc);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    AppendUtf8(out, cp);
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view s)
{
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
      out += wchar_t(b);
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must fall into.
    int len = 0;
    // The second-byte limits reject overlong forms (E0 needs A0, F0 needs 90), UTF-16 surrogates
    // (ED stops at 9F) and values beyond U+10FFFF (F4 stops at 8F). Lead bytes C0, C1, F5 to FF
    // and stray continuation bytes leave len at 0.
    uint8_t lo = 0x80, hi = 0xBF;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t j = i + 1;
    bool ok = len > 0;
    for (int k = 1; ok && k < len; ++k, ++j) {
      const uint8_t c = j < s.size() ? uint8_t(s[j]) : 0;
      const uint8_t cl = k == 1 ? lo : 0x80, ch = k == 1 ? hi : 0xBF;
      // A failing byte ends the sequence without being consumed, because the break skips ++j, so
      // it is read again as a new start. E2 82 41 thus gives one U+FFFD and then 'A', and a lone
      // 0x80 gives one U+FFFD.
      if (j >= s.size() || c < cl || c > ch) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    out += ok ? wchar_t(cp) : wchar_t(kReplacement);
    i = j;
  }
  return out;
}

}  // namespace xmltext
