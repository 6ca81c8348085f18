#include "color/drop_map.h"

#include <algorithm>
#include <stdexcept>

namespace qor {

void DropMap::allocate() {
  if (width == 0 || height == 0) {
    bytes.clear();
    return;
  }
  // Two 32-bit factors always fit in 64 bits; the check guards a future widening.
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  if (h != 0 && w > UINT64_MAX / h) throw std::length_error("DropMap: allocation size overflow");
  const std::uint64_t n = w * h;
  if (n > kMaxBytes) throw std::length_error("DropMap: allocation exceeds 2 GiB cap");
  if (bytes.capacity() >= n) {
    bytes.assign(static_cast<std::size_t>(n), 0);
  } else {
    std::vector<std::uint8_t>().swap(bytes);
    bytes.resize(static_cast<std::size_t>(n), 0);
  }
}

}  // namespace qor
