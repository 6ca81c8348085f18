#pragma once

// The 64-bit cache keys of the preview and upscale caches: an FNV-1a-style
// fold with its own start value (so the keys never collide with plain FNV-1a
// checksums of the same bytes), written as 16 lower-case hexadecimal digits.

#include "core/fnv1a.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

class CacheKeyFold {
 public:
  CacheKeyFold() = default;
  explicit CacheKeyFold(std::uint64_t start) : value_(start) {}

  void add_bytes(const std::uint8_t* bytes, std::size_t n) {
    value_ = fnv1a64(bytes, n, value_);
  }
  // A field text followed by its "|" separator.
  void add_field(std::string_view text) {
    add_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::uint8_t separator = '|';
    add_bytes(&separator, 1);
  }
  // One whole 64-bit value per step.
  void add_word(std::uint64_t word) { value_ = fnv1a64_word(value_, word); }

  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = kFnv1a64SeededStart;
};

// 16 lower-case hexadecimal digits, zero-padded.
inline std::string cache_key_hex(std::uint64_t key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[key & 0xF];
    key >>= 4;
  }
  return text;
}

}  // namespace qor
