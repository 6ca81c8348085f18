#include "core/format_text.h"

#include <charconv>

namespace qor {

std::string format_megabytes(std::uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, mb, std::chars_format::fixed, 1);
  std::string out(buf, res.ptr);
  out += " MB";
  return out;
}

std::string format_hex_uppercase(std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string out = "0x";
  for (const char* c = buf; c != res.ptr; ++c) out.push_back(*c >= 'a' && *c <= 'f' ? static_cast<char>(*c - 'a' + 'A') : *c);
  return out;
}

std::u16string format_wide_uint32(std::uint32_t value) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::u16string(buf, res.ptr);
}

}  // namespace qor
