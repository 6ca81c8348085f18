#pragma once

// Hints about how large buffers will be used; nothing changes where the
// system refuses one.

#include <cstddef>

namespace qor {

// Asks for [data, data + bytes) to be backed by huge pages where the system
// can, before the buffer is first touched: a strip-sized plane of ~100 MB
// faults in some 25,000 base pages one by one, or about 50 huge ones. Only
// the whole pages inside the range are advised. True when the advice was taken.
bool advise_huge_pages(void* data, std::size_t bytes);

// Sets the allocator up for a process that rips sheets: strip-sized buffers
// are made and dropped for every strip on many threads, and a fixed mapping
// threshold of 1 MiB hands them straight back to the system instead of letting
// the per-thread heaps keep them, so the peak does not grow with the sheet's
// length. Called once at start-up, before the first thread starts.
void set_rip_allocation_policy();

}  // namespace qor
