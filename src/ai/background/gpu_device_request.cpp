/*
 * Reduces free-text device requests to canonical forms. Numbered requests are tried first, then
 * the fixed word list, and whatever remains becomes "auto".
 */
#include "ai/background/gpu_device_request.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/ascii_text.h"

namespace qor {

namespace {

std::string canonical_text(const std::string& request) {
  return to_lower_ascii(trim_ascii_whitespace(request));
}

}  // namespace

bool parse_gpu_device_id(const std::string& request, std::int32_t& index) {
  const std::string text = canonical_text(request);
  if (text.rfind("gpu", 0) != 0) return false;
  std::string_view rest(text);
  rest.remove_prefix(3);
  if (rest.empty()) return false;
  // At most one separator is skipped, so "gpu: 1" fails on the space and normalises to "auto".
  if (rest.front() == ':' || rest.front() == '_' || rest.front() == '-' || rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::int64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing on long input. 2147483647
    // is the largest index accepted.
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
  }
  index = static_cast<std::int32_t>(value);
  return true;
}

std::string normalize_gpu_device_request(const std::string& request) {
  std::int32_t index = 0;
  // Rebuilding the text from the number merges spellings: "GPU:07" and "gpu-7" both become "gpu7".
  if (parse_gpu_device_id(request, index)) return "gpu" + std::to_string(index);
  const std::string text = canonical_text(request);
  static constexpr std::array<std::string_view, 8> gpu_words = {
      "gpu", "dml", "directml", "winml", "windows_ml", "windowsml", "high_performance", "max_performance"};
  for (const auto word : gpu_words) {
    if (text == word) return "gpu";
  }
  if (text == "cpu") return "cpu";
  return "auto";
}

bool is_gpu_device_request(const std::string& request) {
  return normalize_gpu_device_request(request).rfind("gpu", 0) == 0;
}

}  // namespace qor
