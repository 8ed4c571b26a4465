// Byte-text helpers of the XML library: trimming, ASCII case folding, number reading, line
// splitting and the UTF-8 conversion of the wide strings that cross its interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmltext {

// The text without the bytes at or below the space character at both ends.
std::string Trim(std::string_view s);
// Equality, ignoring the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
// Ordering by upper-cased ASCII letters, byte by byte: <0, 0 or >0.
int CompareText(std::string_view a, std::string_view b);
// Removes each '&' from left to right, keeping the byte after a removed '&' ("a&&b" -> "a&b").
std::string StripAmpersands(std::string_view s);
// SameText after StripAmpersands on both sides.
bool SameTextNoAmp(std::string_view a, std::string_view b);

// Reads the whole text as a 32-bit integer: leading white space, an optional sign, decimal
// digits or hexadecimal ones after "$", "x" or "0x" (either case). False when it is not one.
bool TryStrToInt(std::string_view s, int32_t& value);
// TryStrToInt, or def when the text is not a number.
int32_t StrToIntDef(std::string_view s, int32_t def);
// The value of the valid leading part of a number (as TryStrToInt reads it), 0 when there is none;
// "9b" reads as 9. Out-of-range values saturate.
int32_t LeadingInt(std::string_view s);

// Splits at CR, LF or CR LF; an empty line is an entry, a final line break adds none.
std::vector<std::string> SplitLines(std::string_view text);

// The words of text between runs of any of the separators; no empty words.
std::vector<std::string> SplitWords(std::string_view text, std::string_view separators);
// The entries of a list in which every separator ends an entry: exact texts, empty ones
// included; the text after the last separator is an entry when it is not empty.
std::vector<std::string> SplitEntries(std::string_view text, std::string_view separators);

// Wide text to UTF-8; code points that are not characters (surrogates, beyond U+10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view s);
// UTF-8 to wide text; each maximal invalid sequence becomes one U+FFFD.
std::wstring Utf8ToWide(std::string_view s);

}  // namespace xmltext
