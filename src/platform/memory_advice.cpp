#include "platform/memory_advice.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace qor {

bool advise_huge_pages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const long size = sysconf(_SC_PAGESIZE);
  if (data == nullptr || size <= 0) return false;
  const auto page = static_cast<std::uintptr_t>(size);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + bytes) / page * page;
  if (end <= first) return false;
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

void reserve_fresh_huge_bytes(std::vector<std::uint8_t>& out, std::size_t bytes) {
  std::vector<std::uint8_t> fresh;
  fresh.reserve(bytes);
  advise_huge_pages(fresh.data(), bytes);
  out = std::move(fresh);
}

void assign_fresh_huge_bytes(std::vector<std::uint8_t>& out, std::size_t bytes) {
  reserve_fresh_huge_bytes(out, bytes);
  out.resize(bytes);
}

void set_rip_allocation_policy() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace qor
