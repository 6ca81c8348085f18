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

}  // namespace qor
