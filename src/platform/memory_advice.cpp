/*
 * Passes hints about large buffers to the kernel and the allocator. The vector helpers rely on
 * order: storage is reserved, then advised, and only then touched. The prefault object instead
 * populates pages from its own thread while the caller writes.
 */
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
  // Rounds inwards to whole pages: with 4096-byte pages, begin 5000 and 10000 bytes give 8192 to
  // 12288, one page.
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
  // The result is ignored, since a refusal just leaves ordinary pages.
  advise_huge_pages(fresh.data(), bytes);
  out = std::move(fresh);
}

void assign_fresh_huge_bytes(std::vector<std::uint8_t>& out, std::size_t bytes) {
  reserve_fresh_huge_bytes(out, bytes);
  out.resize(bytes);
}

PagePrefault::PagePrefault(void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::size_t kMinBytes = std::size_t{64} << 20;
  // Steps of a few huge pages: the stop flag is seen soon, the calls are few.
  constexpr std::uintptr_t kStepBytes = std::uintptr_t{8} << 20;
  const long size = sysconf(_SC_PAGESIZE);
  if (data == nullptr || bytes < kMinBytes || size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(size);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + bytes) / page * page;
  thread_ = std::thread([this, first, end] {
    for (std::uintptr_t at = first; at < end && !stop_.load(std::memory_order_relaxed); at += kStepBytes) {
      const std::uintptr_t n = end - at < kStepBytes ? end - at : kStepBytes;
      // An older kernel refuses the advice: the writer faults its own pages.
      if (madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) return;
    }
  });
#else
  (void)data;
  (void)bytes;
#endif
}

PagePrefault::~PagePrefault() {
  // Set before the join, which would otherwise wait for the whole range. No thread exists if the
  // constructor returned early.
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

// Setting the threshold explicitly also stops glibc from raising it as mapped blocks are freed.
void set_rip_allocation_policy() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace qor
