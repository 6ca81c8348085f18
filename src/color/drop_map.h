#pragma once

#include <cstdint>
#include <vector>

namespace qor {

// The device-resolution result of screening one ink channel: one byte per
// printer dot holding its drop code (0 none, 1..3 increasing drop sizes).
// The dot at column x of row y is bytes[y * width + x].
struct DropMap {
  static constexpr std::uint64_t kMaxBytes = 2147483648ull;  // 2 GiB, inclusive

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;

  DropMap() = default;
  DropMap(DropMap&&) noexcept = default;
  DropMap& operator=(DropMap&&) noexcept = default;
  DropMap(const DropMap&) = delete;
  DropMap& operator=(const DropMap&) = delete;

  // Sizes bytes to width * height zero bytes, reusing storage when it fits.
  // Throws std::length_error past the 2 GiB cap.
  void allocate();
};

}  // namespace qor
