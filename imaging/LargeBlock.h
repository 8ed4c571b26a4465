// Memory for whole pictures: blocks that a decoder fills with few page faults.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks from this size on are mapped on their own.
constexpr int64_t IELargeBlock = int64_t(4) << 20;

// Zeroed memory of at least size bytes, page-aligned, with every page made when it is mapped, so
// that writing it first meets no page faults. Throws std::bad_alloc.
uint8_t* IEAllocLarge(size_t size);
// Returns a block of IEAllocLarge, given the size it was asked for.
void IEFreeLarge(uint8_t* block, size_t size);
