#pragma once

// Small shared helpers: byte-wise ASCII text functions, path and file-size
// functions over UTF-8 paths, a stopwatch, and size texts. Stateless and safe
// from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor {

// Strips leading and trailing space, \t, \n, \v, \f and \r; other bytes stay.
std::string trim_ascii_whitespace(std::string text);
// A-Z become a-z; every other byte (0x80 and up included) stays.
std::string to_lower_ascii(std::string text);

// Deletes each non-empty entry (a file, or an empty folder); failures are ignored.
void remove_listed_files(const std::vector<std::string>& paths);
// Sum of the readable sizes (links followed); unreadable entries add 0.
std::uint64_t total_file_size(const std::vector<std::string>& paths);
// The file's size (links followed), or 0.
std::uint64_t file_size_or_zero(const std::string& path);

// The last component: what follows the last "/". Empty when the path is empty,
// ends in "/" or is only the root.
std::string file_name_utf8(const std::string& path);

// Absolute (against the current folder; a leading "/" is absolute) and
// lexically normal, with "/" as the separator. Empty for an empty path.
std::string normalize_path_text(std::string path);

// True for a finite value above zero: NaN, the infinities, zero and negatives
// are not.
bool positive_finite(double value);

// Milliseconds from `start` to now on the steady clock, truncated toward zero.
std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);
// The same count for unsigned statistics: 0 when `start` lies ahead of now.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start);
// Nanoseconds from `start` to now on the steady clock.
std::int64_t elapsed_ns_since(std::chrono::steady_clock::time_point start);

// Bytes / 2^20 with one decimal and " MB": 1572864 -> "1.5 MB".
std::string format_megabytes(std::uint64_t bytes);

// "0x" and the value in upper-case hexadecimal digits without leading zeros
// (0 gives "0x0").
std::string format_hex_uppercase(std::uint64_t value);

// Decimal digits of the value as UTF-16.
std::u16string format_wide_uint32(std::uint32_t value);

// The largest (width, height) with the source's aspect ratio inside the box;
// (0, 0) for any non-finite or non-positive input.
std::pair<float, float> fit_size_keep_aspect(float source_width, float source_height, float box_width,
                                             float box_height);

}  // namespace qor
