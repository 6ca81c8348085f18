/*
 * Parses and prints ink channel codes and works out which ink sits in which slot of a printer
 * target. A token is normalised, then tried against the base inks, the alias table, the numbered
 * spots and the words for off, in that order. For maps, default_output_channel_map gives a
 * target's own layout and effective_output_channel_map lays a configured map over it; the JSON
 * array reader and the map without extras both finish there. The tables are constant, so no call
 * depends on an earlier one.
 */
#include "settings/output_channels.h"

#include "settings/job_tokens.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qor {
namespace {

using Code = OutputChannelCode;

bool in_ink_range(Code code) {
  const auto v = channel_code_value(code);
  return v >= 0 && v <= 19;
}

bool is_hoson_i3200(const PrinterTarget& t) {
  return t.device_board == DeviceBoard::Hoson && t.print_head == PrintHead::i3200;
}

const OutputChannelMap& layout_row(const PrinterTarget& t) {
  // The same index holds different inks on different boards: slot 0 is Y on BYHX and K elsewhere,
  // so a map is only meaningful together with its target.
  static const OutputChannelMap byhx{Code::Y, Code::M, Code::C, Code::K, Code::W};
  static const OutputChannelMap kcmyw{Code::K, Code::C, Code::M, Code::Y, Code::W};
  if (t.device_board == DeviceBoard::BYHX) return byhx;
  return kcmyw;  // every head of the Hoson board starts K, C, M, Y, W
}

}  // namespace

const std::array<OutputChannelAlias, 15>& output_channel_alias_table() {
  // Alias entries not listed in a row are null, and the parser stops at the first null, so a row
  // must not have gaps.
  static const std::array<OutputChannelAlias, 15> table{{
      {Code::Spot1, "Orange", {"orange", "or", "org", "extorange", "extraorange"}},
      {Code::FlOrange, "FL Orange", {"florange", "fluorescentorange"}},
      {Code::Spot2, "Green", {"green", "grn", "extgreen", "extragreen"}},
      {Code::FlGreen, "FL Green", {"flgreen", "fluorescentgreen"}},
      {Code::Spot3, "Blue", {"blue", "blu", "extblue", "extrablue"}},
      {Code::FlYellow, "FL Yellow", {"flyellow", "fluorescentyellow"}},
      {Code::Spot4, "Red", {"red", "extred", "extrared"}},
      {Code::FlRed, "FL Red", {"flred", "fluorescentred"}},
      {Code::Spot5, "Light Cyan", {"lightcyan", "ltcyan", "lc", "extlightcyan", "extralightcyan"}},
      {Code::FlCyan, "FL Cyan", {"flcyan", "fluorescentcyan"}},
      {Code::Spot6, "Light Magenta", {"lightmagenta", "ltmagenta", "lm", "extlightmagenta", "extralightmagenta"}},
      {Code::FlMagenta, "FL Magenta", {"flmagenta", "fluorescentmagenta"}},
      {Code::Spot7, "Purple", {"purple", "extpurple", "extrapurple"}},
      {Code::Violet, "Violet", {"violet", "vio"}},
      {Code::FlPurple, "FL Purple", {"flpurple", "fluorescentpurple"}},
  }};
  return table;
}

const char* output_channel_code_name(Code code) {
  static const char* const names[20] = {"C",         "M",        "Y",         "K",        "W",
                                        "Spot1",     "Spot2",    "Spot3",     "Spot4",    "Spot5",
                                        "Spot6",     "Spot7",    "FL Orange", "FL Green", "FL Yellow",
                                        "FL Red",    "FL Cyan",  "FL Magenta", "Violet",  "FL Purple"};
  // The range test guards the array index: Off is 20, one past the last name, and a map may hold
  // other values outside the range.
  return in_ink_range(code) ? names[channel_code_value(code)] : "Off";
}

// Differs from the code name for the numbered spots, where Spot1 shows as "Orange". C, M, Y, K, W
// and Off have no table row and fall through to the code name.
const char* output_channel_display_name(Code code) {
  for (const OutputChannelAlias& row : output_channel_alias_table()) {
    if (row.code == code) return row.display_name;
  }
  return output_channel_code_name(code);
}

// The exact lengths allow a single digit only, so "spot12" and "s8" both give 0.
int parse_spot_channel_number(std::string_view t) {
  std::string_view digits;
  if (t.size() == 2 && t[0] == 's') {
    digits = t.substr(1);
  } else if (t.size() == 5 && t.substr(0, 4) == "spot") {
    digits = t.substr(4);
  } else {
    return 0;
  }
  const char d = digits[0];
  return d >= '1' && d <= '7' ? d - '0' : 0;
}

bool parse_output_channel_token(std::string_view token, Code& code) {
  const std::string t = normalize_job_token(token);
  if (t == "c" || t == "cyan") return code = Code::C, true;
  if (t == "m" || t == "magenta") return code = Code::M, true;
  if (t == "y" || t == "yellow") return code = Code::Y, true;
  if (t == "k" || t == "key" || t == "black") return code = Code::K, true;
  if (t == "w" || t == "white") return code = Code::W, true;
  for (const OutputChannelAlias& row : output_channel_alias_table()) {
    // Display names are accepted as input too: "FL Orange" normalises to "florange".
    bool match = normalize_job_token(row.display_name) == t;
    for (const char* alias : row.aliases) {
      if (match || alias == nullptr) break;
      match = t == alias;
    }
    if (match) return code = row.code, true;
  }
  // The spot codes follow W, which is 4, so "spot3" gives 4 + 3 = 7, the code of Spot3.
  if (const int n = parse_spot_channel_number(t); n > 0) return code = static_cast<Code>(4 + n), true;
  if (t == "off" || t == "none" || t == "disabled") return code = Code::Off, true;
  return false;
}

Code parse_output_channel_assignment(std::string_view token) {
  Code code = Code::Off;
  if (parse_output_channel_token(token, code)) return code;
  log_unknown_job_token("output_channel_assignment", token, "Off");
  return Code::Off;
}

bool channel_token_is_code(Code code, std::string_view token) {
  Code parsed = Code::Off;
  // Both tests are needed: parsed stays Off after a failed parse, so the comparison alone would
  // let an unknown word match Off.
  return parse_output_channel_token(token, parsed) && parsed == code;
}

std::size_t output_channel_slot_capacity(const PrinterTarget& t) {
  if (t.device_board == DeviceBoard::BYHX) return 5;
  switch (t.print_head) {
    case PrintHead::xp600: return 7;
    case PrintHead::i3200: return 12;
    default: return 6;
  }
}

OutputChannelMap default_output_channel_map(const PrinterTarget& t) {
  // Hoson with i3200 starts with 6 of its 12 slots. Every other target uses its full capacity, so
  // this gap is what makes supports_extra_output_channels true.
  const std::size_t length = is_hoson_i3200(t) ? 6 : output_channel_slot_capacity(t);
  const OutputChannelMap& row = layout_row(t);
  // Slots beyond the five of the layout row stay Off: an xp600 on the Hoson board gets K, C, M, Y,
  // W, Off, Off.
  OutputChannelMap map(length, Code::Off);
  for (std::size_t i = 0; i < length && i < row.size(); ++i) map[i] = row[i];
  return map;
}

bool supports_extra_output_channels(const PrinterTarget& t) {
  return output_channel_slot_capacity(t) > default_output_channel_map(t).size();
}

// Configured entries win slot by slot, and the target's default fills the slots they do not reach.
// A configured map longer than the default keeps its extra entries, apart from the trailing Off
// rule below.
OutputChannelMap effective_output_channel_map(const PrinterTarget& t, const OutputChannelMap& configured) {
  const OutputChannelMap d = default_output_channel_map(t);
  OutputChannelMap result(std::max(d.size(), configured.size()));
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = i < configured.size() ? configured[i] : d[i];
  if (t.print_head == PrintHead::xp600) {
    static const OutputChannelMap kcmy_off{Code::K, Code::C, Code::M, Code::Y, Code::Off, Code::Off, Code::Off};
    // Only this exact seven-slot map gets white put back; an xp600 map that differs anywhere else
    // keeps slot 4 Off.
    if (result == kcmy_off) result[4] = Code::W;
  }
  // Unused extra slots are dropped, but never below the default six: nine entries ending in three
  // Off come back as six.
  if (is_hoson_i3200(t)) {
    while (result.size() > d.size() && result.back() == Code::Off) result.pop_back();
  }
  return result;
}

// Cuts the map to the default length and gives each slot holding a spot or fluorescent ink its
// default ink. Slots added by the resize stay Off, since only codes 5..19 are replaced.
OutputChannelMap output_channel_map_without_extras(const PrinterTarget& t, const OutputChannelMap& configured) {
  const OutputChannelMap d = default_output_channel_map(t);
  OutputChannelMap map = configured;
  map.resize(d.size(), Code::Off);
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (is_spot_or_fluorescent_channel_code(map[i])) map[i] = d[i];
  }
  return effective_output_channel_map(t, map);
}

bool channel_map_needs_extra_channels(const PrinterTarget& t, const OutputChannelMap& map) {
  if (!supports_extra_output_channels(t)) return false;
  const std::size_t default_length = default_output_channel_map(t).size();
  for (std::size_t i = 0; i < map.size(); ++i) {
    // Any ink past the default length counts, even a process ink such as C, because the slot
    // itself is an extra one.
    if (i >= default_length && map[i] != Code::Off) return true;
    if (is_spot_or_fluorescent_channel_code(map[i])) return true;
  }
  return false;
}

// A short map is padded with the code equal to each new index, so three entries gain 3 and 4, that
// is K and W. Inner Off entries and the first five are never removed.
OutputChannelMap normalize_output_channel_map(const OutputChannelMap& map) {
  if (map.empty()) return {Code::C, Code::M, Code::Y, Code::K, Code::W};
  OutputChannelMap copy = map;
  while (copy.size() > 5 && copy.back() == Code::Off) copy.pop_back();
  while (copy.size() < 5) copy.push_back(static_cast<Code>(copy.size()));
  return copy;
}

OutputChannelMap read_output_channel_map_json(const nlohmann::json& value, const PrinterTarget& target) {
  if (!value.is_array()) return default_output_channel_map(target);
  OutputChannelMap parsed;
  std::size_t index = 0;
  for (const nlohmann::json& element : value) {
    if (element.is_string()) {
      const auto& token = element.get_ref<const std::string&>();
      Code code = Code::Off;
      if (!parse_output_channel_token(token, code)) {
        log_unknown_job_token("output_channel_map[" + std::to_string(index) + "]", token, "Off");
        code = Code::Off;
      }
      parsed.push_back(code);
    }
    // Counts every element, strings or not, so the warning names the position in the file even
    // after an element was skipped.
    ++index;
  }
  // Fills what the array left out, so an empty array reads as the target's default map.
  return effective_output_channel_map(target, parsed);
}

// Writes code names, not display names; the token parser accepts each of them, "FL Orange" and
// "Off" included.
nlohmann::json write_output_channel_map_json(const OutputChannelMap& map) {
  nlohmann::json array = nlohmann::json::array();
  for (Code code : map) array.push_back(output_channel_code_name(code));
  return array;
}

bool is_process_or_white_channel_code(Code code) {
  const auto v = channel_code_value(code);
  return v >= 0 && v <= 4;
}

// Without the range test Off would count as a non-white ink.
bool is_non_white_channel_code(Code code) { return in_ink_range(code) && code != Code::W; }

bool is_spot_or_fluorescent_channel_code(Code code) {
  const auto v = channel_code_value(code);
  return v >= 5 && v <= 19;
}

std::int32_t channel_code_or_invalid(Code code) { return in_ink_range(code) ? channel_code_value(code) : -1; }

std::int32_t checked_channel_code(Code code) { return channel_code_or_invalid(code); }

}  // namespace qor
