// Memory for whole pictures: blocks that a decoder fills with few page faults.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks from this size on are worth the 2 MiB pages.
constexpr int64_t IELargeBlock = int64_t(4) << 20;

// Zeroed memory of at least size bytes, aligned to 2 MiB and in 2 MiB pages where the kernel has
// them, so that writing it first costs a page fault per 2 MiB instead of per 4 KiB. Throws
// std::bad_alloc.
uint8_t* IEAllocLarge(size_t size);
// Returns a block of IEAllocLarge, given the size it was asked for.
void IEFreeLarge(uint8_t* block, size_t size);
