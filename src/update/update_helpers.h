#pragma once

// Text, path and URL helpers shared by the update client's package and launch
// code. Stateless; bad input gives a result, never an exception.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qor::update {

// Lenient: invalid UTF-8 sequences become U+FFFD. Empty for an empty input.
std::u16string utf8_to_wide(const std::string& text);
// Lenient: unpaired surrogates become U+FFFD.
std::string wide_to_utf8(const std::u16string& text);
// Strict: false for invalid UTF-8; an empty input gives true and an empty output.
bool try_utf8_to_wide(const std::string& text, std::u16string& out);

std::u16string format_wide_int64(std::int64_t value);

// The last path component equals `name` under ASCII case folding (a text rule
// for the name checks, not a statement about the file system).
bool file_name_equals_ignore_case(const std::filesystem::path& path, const std::u16string& name);

// Fails ("<label> path is not valid UTF-8.") for an empty or invalid text.
std::filesystem::path path_from_utf8(const std::string& text, const std::string& label,
                                     std::string* error = nullptr);

// realpath of an existing entry, else the weakly canonical form; fails with
// "<label> path cannot be normalized." when both fail or the result is empty.
std::filesystem::path normalize_update_path(const std::filesystem::path& path, const std::string& label,
                                            std::string* error = nullptr);

struct ParsedUpdateUrl {
  bool ok = false;
  bool https = true;
  std::uint16_t port = 443;
  std::u16string host;
  std::u16string path;  // path and query (and fragment); "/" when empty
  std::string error;
};

ParsedUpdateUrl parse_update_url(const std::string& url);

// "1023 B", "1.5 KB", "1.0 MB", "2.0 GB".
std::u16string format_byte_size(std::uint64_t bytes);

}  // namespace qor::update
