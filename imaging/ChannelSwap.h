// Exchanging the red and blue bytes of 24-bit pixels, between the buffer's blue-green-red order
// and the red-green-blue order of most file formats.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes pixels 3-byte pixels of src to dst with the first and third byte of each exchanged.
// src and dst are the same buffer or do not overlap. Uses SSSE3 shuffles where the processor
// has them.
void IESwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels);
