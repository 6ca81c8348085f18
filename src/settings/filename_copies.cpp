/*
 * Extracts a copy count from a file name by looking for a marker word beside a run of digits, and
 * reads and writes the settings that control this. Names and markers are compared as folded code
 * points, so ASCII and Russian letters match in either case. Markers pass through the same
 * normalisation when parsed, matched and written, so blanks, duplicates and malformed text drop
 * out at each of these points.
 */
#include "settings/filename_copies.h"

#include "core/ascii_text.h"
#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qor {
namespace {

using json = nlohmann::json;
constexpr std::string_view kSection = "filename_copies";

// Russian capitals lie 0x20 below their small letters, except U+0401, whose small form is U+0451.
// Other characters stay as they are, so accented Latin letters still match by case.
char32_t fold(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 0x20;
  if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;
  if (cp == 0x0401) return 0x0451;
  return cp;
}

bool is_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns false so that a caller can set the message and leave in one statement; `error` may be
// null.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

// `pos` and `out` change only on success, so after a failure `pos` still marks the start of the
// bad sequence.
bool next_utf8_code_point(std::string_view text, std::size_t& pos, char32_t& out) {
  if (pos >= text.size()) return false;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    out = b0;
    ++pos;
    return true;
  }
  std::size_t extra = 0;
  // These bounds apply to the second byte only. They tighten after E0 and F0 to reject overlong
  // forms, after ED to reject surrogates, and after F4 to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (text.size() - pos - 1 < extra) return false;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return false;
    // Each continuation byte adds six bits: D0 9A gives 0x10, then 0x400 | 0x1A = U+041A.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += extra + 1;
  out = cp;
  return true;
}

bool utf8_to_folded_code_points(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!next_utf8_code_point(text, pos, cp)) {
      out.clear();
      return false;
    }
    out.push_back(fold(cp));
  }
  return true;
}

bool is_letter_or_digit_code_point(char32_t cp) {
  return is_digit(cp) || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') ||
         (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451;
}

std::string file_stem_text(std::string_view path) {
  std::string_view rest = path;
  // A Windows drive prefix ("C:") is a root, not part of the name.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }
  const auto sep = rest.find_last_of("\\/");
  const std::string_view component = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
  // A path that ends in a separator has no last component, so the whole path is returned.
  if (component.empty()) return std::string(path);
  // Text from a colon onward, such as an NTFS stream name, is cut before the extension: "a.png:x"
  // gives "a.png", then "a".
  std::string_view name = component.substr(0, component.find(':'));
  if (name != "." && name != "..") {
    // Only the last extension goes, and a leading dot does not start one: "a.tar.gz" gives
    // "a.tar", while ".profile" stays whole.
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  }
  if (name.empty()) return std::string(component);
  return std::string(name);
}

// Expects only the digits 0 to 9. Returning as soon as the maximum is passed keeps a long run from
// overflowing, given a maximum in the int range as used here. With limits 1 and 999, "007" gives
// 7, "5000" gives 999 and "0" gives 1.
std::int64_t parse_clamped_decimal(const std::vector<char32_t>& digits, std::int64_t min_value,
                                   std::int64_t max_value) {
  std::int64_t value = 0;
  for (char32_t d : digits) {
    value = value * 10 + static_cast<std::int64_t>(d - U'0');
    if (value > max_value) return max_value;
  }
  return value < min_value ? min_value : value;
}

const char* copies_marker_position_name(FilenameCopiesPosition position) {
  return position == FilenameCopiesPosition::number_before_marker ? "number_before_marker" : "marker_before_number";
}

// Case, whitespace, hyphens and underscores are ignored, so "Number-Before Marker" is recognised.
// Unknown text is no error and selects marker_before_number.
FilenameCopiesPosition parse_copies_marker_position(std::string_view text) {
  std::string t;
  for (char c : text) {
    if (is_ascii_space(c) || c == '-' || c == '_') continue;
    t.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (t == "numberbeforemarker" || t == "beforemarker" || t == "numberbefore" || t == "before") {
    return FilenameCopiesPosition::number_before_marker;
  }
  return FilenameCopiesPosition::marker_before_number;
}

// Keeps the order and the first spelling: "Copies" followed by "copies" leaves "Copies".
std::vector<std::string> normalize_copies_markers(const std::vector<std::string>& markers) {
  std::vector<std::string> kept;
  std::vector<std::vector<char32_t>> kept_folded;
  for (const std::string& marker : markers) {
    std::string trimmed = trim_ascii_whitespace(marker);
    if (trimmed.empty()) continue;
    std::vector<char32_t> folded;
    if (!utf8_to_folded_code_points(trimmed, folded)) continue;
    if (std::find(kept_folded.begin(), kept_folded.end(), folded) != kept_folded.end()) continue;
    kept_folded.push_back(std::move(folded));
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

std::vector<std::string> parse_copies_marker_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    // A space does not separate, so a marker may consist of several words.
    if (c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r') {
      pieces.push_back(trim_ascii_whitespace(std::move(current)));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  pieces.push_back(trim_ascii_whitespace(std::move(current)));
  pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
  return normalize_copies_markers(pieces);
}

std::optional<int> copies_from_file_name(std::string_view path, const FilenameCopiesSettings& settings,
                                         int min_count, int max_count) {
  if (!settings.enabled) return std::nullopt;
  const std::vector<std::string> markers = normalize_copies_markers(settings.markers);
  if (markers.empty()) return std::nullopt;
  std::vector<char32_t> name;
  if (!utf8_to_folded_code_points(file_stem_text(path), name) || name.empty()) return std::nullopt;
  std::vector<std::vector<char32_t>> folded_markers;
  for (const std::string& m : markers) {
    std::vector<char32_t> f;
    // The result needs no check, because normalisation kept only markers that decode.
    utf8_to_folded_code_points(m, f);
    folded_markers.push_back(std::move(f));
  }
  const bool marker_first = settings.position != FilenameCopiesPosition::number_before_marker;
  const std::size_t n = name.size();
  bool found = false;
  std::size_t best_pos = 0;
  std::vector<char32_t> best_digits;
  for (std::size_t j = 0; j < n; ++j) {
    for (const auto& marker : folded_markers) {
      // The length test comes first, so the comparison cannot run past the end of the name.
      if (marker.size() > n - j || !std::equal(marker.begin(), marker.end(), name.begin() + j)) continue;
      std::size_t first = 0, last = 0;  // digit run [first, last)
      if (marker_first) {
        const std::size_t k = j + marker.size();
        if (k >= n) continue;
        std::size_t start = k;
        // The digits may touch the marker or follow one character that is neither letter nor
        // digit. In "logo copies 20" the marker starts at 5, the space is at 11 and the digits
        // fill 12 to 14, end excluded; two spaces would not match.
        if (!is_digit(name[k])) {
          if (is_letter_or_digit_code_point(name[k])) continue;
          start = k + 1;
          if (start >= n || !is_digit(name[start])) continue;
        }
        first = start;
        last = start;
        while (last < n && is_digit(name[last])) ++last;
        // The leftmost marker wins, and at the same position the marker listed first does.
        if (found && j >= best_pos) continue;
        best_pos = j;
      } else {
        // With the marker at the very start no number can precede it, and j - 1 would wrap around.
        if (j == 0) continue;
        std::size_t end = j - 1;  // index of the last digit
        if (!is_digit(name[end])) {
          if (is_letter_or_digit_code_point(name[end])) continue;
          if (j < 2 || !is_digit(name[j - 2])) continue;
          end = j - 2;
        }
        last = end + 1;
        // The run is extended backwards from its last digit: in "20 copies" the marker is at 3,
        // end is 1 and first becomes 0.
        first = end;
        while (first > 0 && is_digit(name[first - 1])) --first;
        // Here the start of the digit run, not of the marker, is what competes, so two markers
        // beside the same number keep the first match.
        if (found && first >= best_pos) continue;
        best_pos = first;
      }
      found = true;
      best_digits.assign(name.begin() + static_cast<std::ptrdiff_t>(first),
                         name.begin() + static_cast<std::ptrdiff_t>(last));
    }
  }
  if (!found) return std::nullopt;
  const int lo = std::min(min_count, max_count);
  const int hi = std::max(min_count, max_count);
  return static_cast<int>(parse_clamped_decimal(best_digits, lo, hi));
}

bool read_filename_copies_json(const json& value, FilenameCopiesSettings& settings, std::string* error) {
  if (!value.is_object()) return fail(error, "filename_copies must be an object.");
  // Changes go to a copy that is stored only at the end, so a rejected value leaves `settings`
  // untouched. Without a "position" or "markers" key the current value remains.
  FilenameCopiesSettings s = settings;
  if (!json_read_bool(value, "enabled", s.enabled, error, kSection)) return false;
  if (value.contains("position")) {
    std::string position;
    if (!json_read_string_capped(value, "position", position, error, kSection)) return false;
    s.position = parse_copies_marker_position(position);
  }
  if (const auto it = value.find("markers"); it != value.end()) {
    if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (text.size() > kSettingsStringCap) return fail(error, "filename_copies.markers is too large.");
      s.markers = parse_copies_marker_list(text);
    } else if (it->is_array()) {
      std::vector<std::string> list;
      for (std::size_t i = 0; i < it->size(); ++i) {
        const json& e = (*it)[i];
        const std::string prefix = "filename_copies.markers[" + std::to_string(i) + "]";
        if (!e.is_string()) return fail(error, prefix + " must be a string.");
        if (e.get_ref<const std::string&>().size() > kSettingsStringCap) return fail(error, prefix + " is too large.");
        list.push_back(e.get<std::string>());
      }
      // An empty list is accepted and leaves no markers, in which case copies_from_file_name finds
      // nothing even when enabled.
      s.markers = normalize_copies_markers(list);
    } else {
      return fail(error, "filename_copies.markers must be a string or array.");
    }
  }
  settings = std::move(s);
  return true;
}

json write_filename_copies_json(const FilenameCopiesSettings& settings) {
  json o = json::object();
  o["enabled"] = settings.enabled;
  // Written as an array, so a marker containing a comma is read back whole instead of being split.
  // Normalising also drops malformed UTF-8, on which the JSON library's default dump would throw.
  o["markers"] = normalize_copies_markers(settings.markers);
  o["position"] = copies_marker_position_name(settings.position);
  return o;
}

}  // namespace qor
