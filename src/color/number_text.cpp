/*
 * Converts between decimal text and float through std::from_chars and std::to_chars, which ignore
 * the process locale.
 */
#include "color/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qor {

NumberPrefix read_float_prefix(std::string_view text, float& value, std::size_t& end) {
  std::size_t pos = 0;
  while (pos < text.size() && is_c_space(text[pos])) ++pos;
  // from_chars takes "-" but not "+"; a "+" before another sign is no number.
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) return NumberPrefix::none;
  }
  // Parsed as double first, so a number that fits double but not float, such as 1e39, is caught by
  // the range test below instead of being cast.
  double d = 0.0;
  const char* first = text.data() + pos;
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), d, std::chars_format::general);
  if (ptr == first) return NumberPrefix::none;
  // Set for an out-of-range number too, while value stays untouched unless the result is read.
  end = static_cast<std::size_t>(ptr - text.data());
  if (ec == std::errc::result_out_of_range) return NumberPrefix::out_of_float_range;
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    return NumberPrefix::out_of_float_range;
  value = static_cast<float>(d);
  return NumberPrefix::read;
}

std::string fixed_text(float value, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // Text longer than the buffer, possible only with many decimals, comes back empty.
  if (r.ec != std::errc()) return {};
  return std::string(buf, r.ptr);
}

}  // namespace qor
