// Entry points of the image-file fuzzers, shared with the corpus replay test: bytes go to the
// readers through the front, from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fuzzer over one family of readers: its corpus folder name and its extensions (no dots).
// With several extensions the first byte of an input picks one; with none, one of every readable
// extension of the table.
struct TImageFuzzFamily {
  std::string Name;
  std::vector<std::string> Extensions;
};

// The families, the every-reader one ("image") first.
const std::vector<TImageFuzzFamily>& ImageFuzzFamilies();
// The family called name; aborts when there is none.
const TImageFuzzFamily& ImageFuzzFamily(const std::string& name);

// Reads the bytes as a file named with extension ext (no dot) through LoadFromFile. Returns ""
// when the read either fails with EImageFileError or yields a sound picture, else a description
// of what broke.
std::string ImageFuzzRead(const uint8_t* data, size_t size, const std::string& ext);
// One fuzzer input of a family: picks the extension as the family says, then ImageFuzzRead.
std::string ImageFuzzFamilyRead(const TImageFuzzFamily& family, const uint8_t* data, size_t size);
