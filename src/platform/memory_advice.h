#pragma once

// Hints about how large buffers will be used; nothing changes where the
// system refuses one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace qor {

// Asks for [data, data + bytes) to be backed by huge pages where the system
// can, before the buffer is first touched: a strip-sized plane of ~100 MB
// faults in some 25,000 base pages one by one, or about 50 huge ones. Only
// the whole pages inside the range are advised. True when the advice was taken.
bool advise_huge_pages(void* data, std::size_t bytes);

// `out` as `bytes` zero bytes in fresh storage, advised for huge pages before
// the zeros first touch it: for a whole decoded image or rendered page of
// hundreds of MB, faulting base pages in one by one cost more than the decode.
void assign_fresh_huge_bytes(std::vector<std::uint8_t>& out, std::size_t bytes);

// `out` empty, in fresh storage of at least `bytes` that is advised for huge
// pages and not yet touched. A writer that grows it in cache-sized steps
// (resize, then write) clears each step while it is still in cache instead of
// clearing the whole buffer first and then writing it back from memory.
void reserve_fresh_huge_bytes(std::vector<std::uint8_t>& out, std::size_t bytes);

// Faults the pages of [data, data + bytes) in, writable, on a thread of its
// own, from the start forwards, while the caller fills the buffer from the
// start: the kernel clears hundreds of MB of fresh pages beside the writer
// instead of inside its writes. No byte is read or written (a page already
// present stays as it is), so the caller writes where and when it likes.
// Nothing starts for a buffer under 64 MiB or where the system cannot
// populate pages. The destructor stops after the current step and joins, so
// the buffer must outlive the object. Made and destroyed on one thread.
class PagePrefault {
 public:
  PagePrefault(void* data, std::size_t bytes);
  ~PagePrefault();
  PagePrefault(const PagePrefault&) = delete;
  PagePrefault& operator=(const PagePrefault&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets the allocator up for a process that rips sheets: strip-sized buffers
// are made and dropped for every strip on many threads, and a fixed mapping
// threshold of 1 MiB hands them straight back to the system instead of letting
// the per-thread heaps keep them, so the peak does not grow with the sheet's
// length. Called once at start-up, before the first thread starts.
void set_rip_allocation_policy();

}  // namespace qor
