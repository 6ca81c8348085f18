/*
 * Supplies the stateless steps for reading CGATS text: cutting lines into words, parsing bounded
 * numbers, deciding what a column name stands for, and sorting one patch into paper, a single ink
 * or neither. The column tests expect names that are already lower-cased, while the keyword,
 * prefix and candidate helpers lower-case for themselves. Names from PROCESSCOLOR_ID and
 * CHANNELINFO lines are kept in maps owned by the caller, which have to be filled before
 * cgats_column_alias consults them.
 */
#include "color/cgats_fields.h"

#include "color/number_text.h"
#include "core/ascii_text.h"
#include "settings/output_channels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qor {
namespace {

std::string trimmed(std::string_view text) { return trim_ascii_whitespace(std::string(text)); }

// A non-empty run of ASCII digits read as a number no larger than `max`, else -1.
// The value never grows past max, so any length of digits is safe.
int bounded_decimal(std::string_view digits, int max) {
  if (digits.empty()) return -1;
  int value = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return -1;
    // Leading zeros do no harm: "007" gives 7. `max` times ten plus nine must fit an int, which
    // holds for the limits used here, at most 730.
    value = value * 10 + (ch - '0');
    if (value > max) return -1;
  }
  return value;
}

}  // namespace

// Quotes mean nothing at this level, so a quoted name with a space in it comes out as two tokens.
// A blank line gives an empty list.
std::vector<std::string> split_cgats_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_c_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_c_space(line[i])) ++i;
    if (i > start) tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

CgatsKeywordLine split_cgats_keyword_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_c_space(line[i])) ++i;
  const std::size_t start = i;
  while (i < line.size() && !is_c_space(line[i])) ++i;
  return {std::string(line.substr(start, i - start)), trimmed(line.substr(i))};
}

// The numbers are read as floats, so "4.0" counts as 4. A value of `6 5 Orange,x` stores "pc6_5"
// -> "Orange"; a later line with the same pair replaces the name.
void parse_processcolor_id(std::string_view value, CgatsAliasMap& aliases) {
  const std::vector<std::string> tokens = split_cgats_tokens(trim_and_unquote(value));
  if (tokens.size() < 3) return;
  float n_value = 0.0f;
  float k_value = 0.0f;
  if (!parse_cgats_float(tokens[0], n_value) || !parse_cgats_float(tokens[1], k_value)) return;
  // Range first: truncating a value such as 1e30 to int is undefined.
  if (!(n_value >= 1.0f && n_value < 65.0f)) return;
  const int n = static_cast<int>(n_value);
  // Compared with n + 1 because the fraction is dropped next: for n = 4, 4.5 passes and becomes 4,
  // while 5 fails.
  if (!(k_value >= 1.0f && k_value < static_cast<float>(n + 1))) return;
  const int k = static_cast<int>(k_value);
  std::string name = clean_cgats_name_value(tokens[2]);
  if (name.empty()) return;
  aliases["pc" + std::to_string(n) + "_" + std::to_string(k)] = std::move(name);
}

// "CHANNELINFO12" gives 12; "CHANNELINFO64" and "CHANNELINFO_1" give -1.
int parse_cgats_channelinfo(std::string_view keyword) {
  const std::string lower = to_lower_ascii(std::string(keyword));
  constexpr std::string_view prefix = "channelinfo";
  if (!lower.starts_with(prefix)) return -1;
  const std::string_view rest = std::string_view(lower).substr(prefix.size());
  if (rest.empty()) return 0;
  return bounded_decimal(rest, 63);
}

// `value` is written only on success, so a caller's default survives a bad token.
bool parse_cgats_float(std::string_view token, float& value) {
  float parsed = 0.0f;
  std::size_t end = 0;
  if (token.empty() || is_c_space(token.front())) return false;
  if (read_float_prefix(token, parsed, end) != NumberPrefix::read || !std::isfinite(parsed)) return false;
  for (std::size_t i = end; i < token.size(); ++i)
    if (!is_c_space(token[i])) return false;
  value = parsed;
  return true;
}

std::string trim_and_unquote(std::string_view text) {
  std::string t = trimmed(text);
  // The size test keeps a lone quote character from being taken as its own closing partner.
  if (t.size() >= 2 && t.front() == t.back() && (t.front() == '"' || t.front() == '\'')) {
    t = trimmed(std::string_view(t).substr(1, t.size() - 2));
  }
  return t;
}

std::string clean_cgats_name_value(std::string_view text) {
  const std::string t = trim_and_unquote(text);
  return trimmed(std::string_view(t).substr(0, t.find(',')));
}

bool is_cgats_value_column(std::string_view q) {
  if (q == "sampleid") return true;
  for (std::string_view prefix : {"sample_", "lab_", "xyz_", "spectral_", "density_"})
    if (q.starts_with(prefix)) return true;
  return false;
}

bool is_cgats_process_column(std::string_view q) {
  static constexpr std::array<std::string_view, 12> names{"cmyk_c", "cmyk_cyan",   "cmyk_m", "cmyk_magenta",
                                                          "cmyk_y", "cmyk_yellow", "cmyk_k", "cmyk_black",
                                                          "c",      "m",           "y",      "k"};
  return std::find(names.begin(), names.end(), q) != names.end();
}

// The order matters: value columns are ruled out first, then names starting with "cmyk_" are
// settled, so "cmyk_o" is a channel and "cmyk_c" is not. Bare "c", "m", "y" and "k" match no list
// here and give false.
bool is_cgats_channel_column(std::string_view q) {
  if (is_cgats_value_column(q)) return false;
  if (q.starts_with("cmyk_")) return !is_cgats_process_column(q);
  for (std::string_view prefix : {"rgb_", "cmykog", "device_", "device", "dev_", "devclr_", "ink_", "colorant_",
                                  "pcolor_", "nclr_", "ncolor_"})
    if (q.starts_with(prefix)) return true;
  static constexpr std::array<std::string_view, 20> extra_inks{
      "w",  "white", "o",  "orange",     "r",  "red",           "g",  "green",       "b",    "blue",
      "v",  "violet", "lc", "light_cyan", "lm", "light_magenta", "lk", "light_black", "gray", "grey"};
  return std::find(extra_inks.begin(), extra_inks.end(), q) != extra_inks.end();
}

std::string strip_channel_name_prefix(std::string_view name) {
  const std::string lower = to_lower_ascii(std::string(name));
  for (std::string_view prefix : {"cmyk_", "rgb_", "device_", "devclr_", "dev_", "ink_", "colorant_", "pcolor_"}) {
    if (!lower.starts_with(prefix) || lower.size() <= prefix.size()) continue;
    std::string rest = lower.substr(prefix.size());
    // A single letter is treated differently with this prefix: "rgb_r" becomes "red", whereas a
    // bare "r" stays "r", which classify_cgats_channel_name maps to 8.
    if (prefix == "rgb_") {
      if (rest == "r") return "red";
      if (rest == "g") return "green";
      if (rest == "b") return "blue";
    }
    return rest;
  }
  return lower;
}

std::int32_t classify_cgats_channel_name(std::string_view name, std::size_t named_so_far, bool positional) {
  const std::string s = strip_channel_name_prefix(name);
  int code = -1;
  if (s == "o") {
    code = 5;
  } else if (s == "g") {
    code = 6;
  } else if (s == "b") {
    code = 7;
  } else if (s == "r") {
    code = 8;
  } else {
    // The lowest code that either spelling names.
    for (const std::string_view spelling : {name, std::string_view(s)}) {
      OutputChannelCode parsed = OutputChannelCode::Off;
      if (parse_output_channel_token(spelling, parsed)) {
        const std::int32_t c = checked_channel_code(parsed);
        if (c >= 0 && (code < 0 || c < code)) code = c;
      }
    }
    // With two curves named so far, an unknown name gets 5 + 2 = 7; the limit of 6 stops this
    // fallback at 11.
    if (code < 0 && positional && named_so_far <= 6) code = 5 + static_cast<int>(named_so_far);
  }
  return checked_channel_code(static_cast<OutputChannelCode>(code));
}

std::optional<std::string> cgats_column_alias(std::string_view q, const CgatsAliasMap& aliases,
                                              const CgatsChannelInfoMap& channel_info) {
  // A PROCESSCOLOR_ID name wins over a CHANNELINFO one.
  if (const auto found = aliases.find(std::string(q)); found != aliases.end()) return found->second;
  if (q.size() <= 4 || !q.starts_with("pc")) return std::nullopt;
  const std::string_view rest = q.substr(2);
  const std::size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const int n = bounded_decimal(rest.substr(0, underscore), 64);
  const int k = bounded_decimal(rest.substr(underscore + 1), 64);
  if (n < 1 || k < 1 || k > n) return std::nullopt;
  // k counts from 1 and the map from 0, so "pc6_5" looks up index 4.
  if (const auto found = channel_info.find(k - 1); found != channel_info.end()) return found->second;
  return std::nullopt;
}

// Priority follows the order of the candidates, not that of the columns in the file.
int find_cgats_column(const CgatsColumnIndex& index, std::initializer_list<const char*> candidates) {
  for (const char* name : candidates) {
    if (const auto found = index.find(to_lower_ascii(name)); found != index.end()) return found->second;
  }
  return -1;
}

int cgats_spectral_wavelength(std::string_view q) {
  for (std::string_view prefix : {"spectral_nm_", "spectral_"}) {
    if (!q.starts_with(prefix)) continue;
    // "spectral_nm_450" gives 450. 455 is off the grid; the second prefix then leaves "nm_455",
    // which is not all digits.
    const int nm = bounded_decimal(q.substr(prefix.size()), 730);
    if (nm >= 380 && nm % 10 == 0) return nm;
  }
  return -1;
}

bool is_near_zero_tint(float v) { return std::fabs(v) <= 0.15f; }

// Tints 0.1, 50, 0, 0 give channel 1 with tint 50; four near-zero values give -2, two inked ones
// -1. When `allowed` is false even a bare patch gives -1.
CgatsPatchClass classify_single_process_patch(float c, float m, float y, float k, bool allowed) {
  if (!allowed) return {-1, 0.0f};
  const std::array<float, 4> values{c, m, y, k};
  int inked = -1;
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    if (!is_near_zero_tint(values[static_cast<std::size_t>(i)])) {
      inked = i;
      ++count;
    }
  }
  if (count == 0) return {-2, 0.0f};
  if (count == 1) return {inked, values[static_cast<std::size_t>(inked)]};
  return {-1, 0.0f};
}

void append_channel_sample(RxfParseResult& result, int code, const CgatsSample& s) {
  // Must come before the casts, which would turn a negative code into a huge index.
  if (code < 0 || code >= static_cast<int>(kMeasurementChannelCount)) return;
  result.extra_curves[static_cast<std::size_t>(code)].append_sample(s.tint, s.l, s.a, s.b, s.density);
  if (code < static_cast<int>(kProcessCurveCount))
    result.process_curves[static_cast<std::size_t>(code)].append_sample(s.tint, s.l, s.a, s.b, s.density);
}

LabColor cgats_spectrum_to_lab(const std::vector<std::pair<int, float>>& pairs) {
  const auto& weights = d50_observer_weights();
  SpectralLabSum sum;
  for (const auto& [nm, reflectance] : pairs) {
    // Leaves only row indexes 0 to 35: 380 maps to 0, 550 to 17, 730 to 35.
    if (nm < 380 || nm > 730 || nm % 10 != 0) continue;
    sum.add(weights[static_cast<std::size_t>((nm - 380) / 10)], reflectance);
  }
  if (!sum.has_luminance()) return {0.0f, 0.0f, 0.0f};
  return sum.lab();
}

}  // namespace qor
