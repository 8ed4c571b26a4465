// Entry points of the XML fuzzers, shared with the corpus replay test. Each returns "" when
// the input passes, or a description of the broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Parses the bytes, checks the tree's invariants and runs the attribute readers over it.
std::string XmlFuzzParse(const uint8_t* data, size_t size);
// Parses the bytes, writes the tree, parses the text again and compares the two trees, allowing
// for the documented losses (trimmed text, CR and LF in values as spaces, text cut at NUL).
std::string XmlFuzzRoundTrip(const uint8_t* data, size_t size);
