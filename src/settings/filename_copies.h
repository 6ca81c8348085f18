#pragma once

// Copy counts taken from file names ("Logo copies 20.png"), and the
// "filename_copies" section of the application settings.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

enum class FilenameCopiesPosition : std::int32_t { marker_before_number = 0, number_before_marker = 1 };

struct FilenameCopiesSettings {
  bool enabled = false;
  std::vector<std::string> markers{"copies", "копии", "копий"};
  FilenameCopiesPosition position = FilenameCopiesPosition::marker_before_number;

  friend bool operator==(const FilenameCopiesSettings&, const FilenameCopiesSettings&) = default;
};

bool read_filename_copies_json(const nlohmann::json& value, FilenameCopiesSettings& settings, std::string* error);
nlohmann::json write_filename_copies_json(const FilenameCopiesSettings& settings);

const char* copies_marker_position_name(FilenameCopiesPosition position);
FilenameCopiesPosition parse_copies_marker_position(std::string_view text);
std::vector<std::string> normalize_copies_markers(const std::vector<std::string>& markers);
std::vector<std::string> parse_copies_marker_list(std::string_view text);

// The count named in the file's stem, clamped to min..max (either order).
std::optional<int> copies_from_file_name(std::string_view path, const FilenameCopiesSettings& settings,
                                         int min_count, int max_count);

// Matching steps, exposed for tests and the settings dialog.
bool utf8_to_folded_code_points(std::string_view text, std::vector<char32_t>& out);
// Decodes one code point at `pos` (advanced past it); false on malformed input.
bool next_utf8_code_point(std::string_view text, std::size_t& pos, char32_t& out);
std::string file_stem_text(std::string_view path);
bool is_letter_or_digit_code_point(char32_t cp);
std::int64_t parse_clamped_decimal(const std::vector<char32_t>& digits, std::int64_t min_value,
                                   std::int64_t max_value);

}  // namespace qor
