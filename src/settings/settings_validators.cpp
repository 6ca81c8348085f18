/*
 * Checks single JSON values for the settings readers and turns a refusal into a message. Each
 * keyed reader looks up its member, gets a fault code from the shared JSON field helpers, and
 * passes it to one function that picks the text from that reader's table. Numeric destinations are
 * written only after type and range have passed, so a refused number leaves the old value in
 * place. The colour parser and formatter are inverses for 24-bit values, which lets a saved colour
 * load again unchanged.
 */
#include "settings/settings_validators.h"

#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace qor {
namespace {

using json = nlohmann::json;
using Fault = JsonFieldFault;

// The refusals of each reader; "{key}" is the key path.
constexpr JsonFieldMessage kBoolMessages[] = {{Fault::wrong_type, "{key} must be a boolean."}};
constexpr JsonFieldMessage kFiniteNumberMessages[] = {
    {Fault::wrong_type, "{key} must be a finite number."},
    {Fault::out_of_range, "{key} must be finite and in range {low}..{high}."},
};
constexpr JsonFieldMessage kIntInRangeMessages[] = {
    {Fault::wrong_type, "{key} must be an integer."},
    {Fault::out_of_range, "{key} must be in range {low}..{high}."},
};
constexpr JsonFieldMessage kNonnegativeIntMessages[] = {
    {Fault::wrong_type, "{key} must be a non-negative integer."},
    {Fault::negative, "{key} must be non-negative."},
    {Fault::too_large, "{key} exceeds maximum {high}."},
};
constexpr JsonFieldMessage kRgbColorMessages[] = {
    {Fault::bad_item, "{key} must be an RGB color like #112233."},
    {Fault::negative, "{key} must be non-negative."},
    {Fault::too_large, "{key} exceeds #ffffff."},
    {Fault::wrong_type, "{key} must be an RGB color string or integer."},
};
constexpr JsonFieldMessage kLutMessages[] = {
    {Fault::wrong_type, "{key} must be null or an array of exactly 256 numbers."},
};
// "{key}" is the entry, "lut[7]".
constexpr JsonFieldMessage kLutEntryMessages[] = {
    {Fault::wrong_type, "{key} must be a finite number."},
    {Fault::out_of_range, "{key} must be finite and in range 0..255."},
};
constexpr JsonFieldMessage kStringMessages[] = {
    {Fault::wrong_type, "{key} must be a string."},
    {Fault::too_large, "{key} is too large."},
};

// An absent key is no refusal: every settings key is optional.
bool settle(std::span<const JsonFieldMessage> table, Fault fault, std::string_view prefix, std::string_view key,
            std::string* error, std::string_view low = {}, std::string_view high = {}) {
  // Both cases count as success, so a caller cannot tell an absent key from one that was read;
  // where that matters it has to test for the key itself.
  if (fault == Fault::missing || fault == Fault::none) return true;
  return report_json_field(table, fault, {settings_key_path(prefix, key), low, high}, error);
}

// -1 marks a character that is no hex digit; parse_rgb_hex relies on the negative value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string settings_key_path(std::string_view prefix, std::string_view key) {
  std::string path(prefix);
  if (!path.empty()) path.push_back('.');
  path.append(key);
  return path;
}

// to_chars ignores the locale and adds no terminating zero, hence the string is built up to
// res.ptr. Six digits also hide the float error of a bound: 0.01f widened is 0.00999999977..., and
// it prints as "0.01".
std::string format_settings_bound(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

bool json_read_bool(const json& object, std::string_view key, bool& dest, std::string* error,
                    std::string_view prefix) {
  return settle(kBoolMessages, read_json_bool(find_json_member(object, key), dest), prefix, key, error);
}

// The range is checked on the double, before narrowing, so a value just outside is not rounded
// into range.
bool json_read_finite_number(const json& object, std::string_view key, float& dest, float low, float high,
                             std::string* error, std::string_view prefix) {
  double value = 0.0;
  const Fault fault =
      read_json_number(find_json_member(object, key), static_cast<double>(low), static_cast<double>(high), value);
  // Only this refusal names the bounds, so they are formatted only here.
  if (fault == Fault::out_of_range) {
    return settle(kFiniteNumberMessages, fault, prefix, key, error, format_settings_bound(low),
                  format_settings_bound(high));
  }
  if (fault == Fault::none) dest = static_cast<float>(value);
  return settle(kFiniteNumberMessages, fault, prefix, key, error);
}

bool json_read_int_in_range(const json& object, std::string_view key, std::int32_t& dest, std::int32_t low,
                            std::int32_t high, std::string* error, std::string_view prefix) {
  JsonInteger value;
  const Fault fault = read_json_integer(find_json_member(object, key), value);
  // Checked at full width before the cast: 4294967296 is refused here, where the cast alone would
  // make it 0. A value flagged above_int64 is out of range whatever `value.value` holds.
  if (fault == Fault::none && (value.above_int64 || value.value < low || value.value > high)) {
    return settle(kIntInRangeMessages, Fault::out_of_range, prefix, key, error, std::to_string(low),
                  std::to_string(high));
  }
  if (fault == Fault::none) dest = static_cast<std::int32_t>(value.value);
  return settle(kIntInRangeMessages, fault, prefix, key, error);
}

bool json_read_nonnegative_int(const json& object, std::string_view key, std::uint32_t& dest,
                               std::uint32_t maximum, std::string* error, std::string_view prefix) {
  JsonInteger value;
  Fault fault = read_json_integer(find_json_member(object, key), value);
  // Negative values are sorted out first, because the unsigned cast below would turn -1 into a
  // huge number and report it as too large.
  if (fault == Fault::none && !value.above_int64 && value.value < 0) fault = Fault::negative;
  // For a maximum of 65535, the value 70000 ends here with "exceeds maximum 65535."
  if (fault == Fault::none && static_cast<std::uint64_t>(value.value) > maximum) {
    return settle(kNonnegativeIntMessages, Fault::too_large, prefix, key, error, {}, std::to_string(maximum));
  }
  if (fault == Fault::none) dest = static_cast<std::uint32_t>(value.value);
  return settle(kNonnegativeIntMessages, fault, prefix, key, error);
}

// Takes a colour as text or as a number: "#ff8000" and 16744448 give the same value. A string with
// bad digits gets its own message, apart from the one for a wrong type.
bool json_read_rgb_color(const json& object, std::string_view key, std::uint32_t& dest, std::string* error,
                         std::string_view prefix) {
  const json* v = find_json_member(object, key);
  Fault fault = v == nullptr ? Fault::missing : Fault::wrong_type;
  std::uint32_t rgb = 0;
  JsonInteger value;
  if (v != nullptr && v->is_string()) {
    fault = parse_rgb_hex(v->get_ref<const std::string&>(), rgb) ? Fault::none : Fault::bad_item;
  } else if (read_json_integer(v, value) == Fault::none) {
    fault = Fault::none;
    if (!value.above_int64 && value.value < 0) {
      fault = Fault::negative;
    } else if (static_cast<std::uint64_t>(value.value) > 0xFFFFFFu) {
      fault = Fault::too_large;
    }
    // Narrowed even after a range fault, but stored in `dest` only when no fault remains.
    rgb = static_cast<std::uint32_t>(value.value);
  }
  if (fault == Fault::none) dest = rgb;
  return settle(kRgbColorMessages, fault, prefix, key, error);
}

bool json_read_string_capped(const json& object, std::string_view key, std::string& dest, std::string* error,
                             std::string_view prefix) {
  return settle(kStringMessages, read_json_string(find_json_member(object, key), dest, kSettingsStringCap), prefix,
                key, error);
}

bool read_channel_lut_json(const json& value, std::vector<float>& dest, std::string* error,
                           std::string_view key_path) {
  if (value.is_null()) {
    dest.clear();
    return true;
  }
  if (!value.is_array() || value.size() != 256) {
    // Reported directly, because `key_path` is already the full path and needs no prefix.
    return report_json_field(kLutMessages, Fault::wrong_type, {key_path}, error);
  }
  // Filled aside and moved over only when all 256 entries have passed.
  std::vector<float> table;
  table.reserve(256);
  for (std::size_t i = 0; i < 256; ++i) {
    double d = 0.0;
    const Fault fault = read_json_number(&value[i], 0.0, 255.0, d);
    if (fault != Fault::none) {
      // The index is zero-based: a bad eighth entry is reported as "lut[7]" after the channel's
      // path.
      return report_json_field(kLutEntryMessages, fault, {std::string(key_path) + "[" + std::to_string(i) + "]"},
                               error);
    }
    table.push_back(static_cast<float>(d));
  }
  dest = std::move(table);
  return true;
}

// Removes one "#" at most, so "##12345" is refused for its second one. Six digits reach 0xFFFFFF
// at most, so `value` cannot overflow. "#0000ff" runs 0, 0, 0, 0, 15, then 15 * 16 + 15 = 255.
bool parse_rgb_hex(std::string_view text, std::uint32_t& dest) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    value = value * 16u + static_cast<std::uint32_t>(d);
  }
  dest = value;
  return true;
}

std::string format_rgb_hex(std::uint32_t rgb) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "#";
  // Starting at bit 20 gives six digits with leading zeros kept, so 255 becomes "#0000ff"; bits
  // above the low 24 are dropped.
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(digits[(rgb >> shift) & 0xFu]);
  return out;
}

}  // namespace qor
