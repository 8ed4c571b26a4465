// Picture-sized memory blocks, mapped with their pages made up front.
#include "LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr size_t kPage = size_t(4) << 10;

size_t Rounded(size_t size)
{
  return (size + kPage - 1) / kPage * kPage;
}

}  // namespace

uint8_t* IEAllocLarge(size_t size)
{
  // A picture of tens of megabytes costs a page fault per 4 KiB page the first time a decoder
  // writes it; the pages are made in one go instead. 2 MiB pages would cut the faults further,
  // but clearing 2 MiB at once pushes the decoder's own data out of the caches: reading a
  // 24-megapixel JPEG 2000 or PSD file took a fifth to a third longer with them.
  const size_t len = Rounded(size);
  void* raw = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  return static_cast<uint8_t*>(raw);
}

void IEFreeLarge(uint8_t* block, size_t size)
{
  if (block) ::munmap(block, Rounded(size));
}
