/*
 * Gathers stateless helpers for ASCII text, files and paths, steady-clock times, number texts and
 * fitting a size into a box. The file functions answer file-system errors with a skip, a zero or a
 * path left relative, and the sum of sizes builds on the single-file one. The unsigned millisecond
 * count builds on the signed one, and the size fitting on the positive-finite test.
 */
#include "core/helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace qor {
namespace {

namespace fs = std::filesystem;

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string trim_ascii_whitespace(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t begin = 0;
  while (begin < end && is_ascii_space(static_cast<unsigned char>(text[begin]))) ++begin;
  // The tail goes first because `end` counts from the original start; erasing the head would shift
  // it.
  text.erase(end);
  text.erase(0, begin);
  return text;
}

std::string to_lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void remove_listed_files(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (p.empty()) continue;
    // The error_code form does not throw on a file-system error, so one failed entry does not stop
    // the rest.
    std::error_code ec;
    fs::remove(fs::path(p), ec);  // a file, a link itself, or an empty folder
  }
}

std::uint64_t total_file_size(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const auto& p : paths) total += file_size_or_zero(p);
  return total;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  const auto size = fs::file_size(fs::path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string file_name_utf8(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

std::string normalize_path_text(std::string path) {
  if (path.empty()) return {};
  try {
    fs::path p(path);
    if (path.front() != '/') {
      std::error_code ec;
      const fs::path cwd = fs::current_path(ec);
      // Without a readable current folder the path stays relative but is still normalised.
      if (!ec) p = cwd / p;
    }
    return p.lexically_normal().string();
  } catch (...) {
    // Still the text that was passed in, since `p` was built from a copy.
    return path;
  }
}

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::int64_t>(ns.count() / 1'000'000);
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  // Clamped before the cast: -1 would otherwise become 18446744073709551615.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed_ms_since(start), 0));
}

std::int64_t elapsed_ns_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string format_megabytes(std::uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  // Even 2^64 bytes give only 17592186044416.0, 16 characters, so the number fits.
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

std::pair<float, float> fit_size_keep_aspect(float source_width, float source_height, float box_width,
                                             float box_height) {
  if (!positive_finite(source_width) || !positive_finite(source_height) || !positive_finite(box_width) ||
      !positive_finite(box_height)) {
    return {0.0f, 0.0f};
  }
  const float aspect = source_width / source_height;
  // Two finite sizes can still have a quotient that overflows to infinity or underflows to zero.
  if (!positive_finite(aspect)) return {0.0f, 0.0f};
  // A 200 x 100 source in a 50 x 50 box has aspect 2: min(50, 100) gives width 50, then height 25.
  // For 100 x 200 the aspect is 0.5, which gives width 25 and height 50.
  float width = std::min(box_width, aspect * box_height);
  float height = width / aspect;
  if (height > box_height) {
    width = aspect * box_height;
    height = box_height;
  }
  // Rounding in the products can land just above the box; the clamp keeps the result inside.
  width = std::clamp(width, 0.0f, box_width);
  height = std::clamp(height, 0.0f, box_height);
  return {width, height};
}

}  // namespace qor
