/*
 * Writes numbers with std::to_chars, which ignores the locale, into stack buffers and copies the
 * result into strings.
 */
#include "core/format_text.h"

#include <charconv>
#include <system_error>

namespace qor {

std::string format_fixed(double value, int decimals) {
  // Wide enough for any finite double with the decimals callers use.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // A result longer than the buffer, as from a very large `decimals`, gives an empty string.
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
}

std::string format_megabytes(std::uint64_t bytes) {
  return format_fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
}

std::string format_hex_uppercase(std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string out = "0x";
  // to_chars writes lower-case letters, so 255 arrives as ff and leaves as 0xFF.
  for (const char* c = buf; c != res.ptr; ++c) out.push_back(*c >= 'a' && *c <= 'f' ? static_cast<char>(*c - 'a' + 'A') : *c);
  return out;
}

std::u16string format_wide_uint32(std::uint32_t value) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::u16string(buf, res.ptr);
}

}  // namespace qor
