/*
 * Looks up a JSON member and reads it as a bool, string, number or integer, answering with a fault
 * code instead of throwing on a wrong type. The pointer from find_json_member can go straight into
 * a reader, where null means missing; the reader checks the type and then any limit before it
 * writes the output. report_json_field turns the fault and a message table into a yes or no and an
 * error text.
 */
#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace qor {

using json = nlohmann::json;

const json* find_json_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // Points into `object`, so it holds only while that object lives and the member is not removed
  // or moved.
  return it == object.end() ? nullptr : &*it;
}

std::string json_field_message(std::span<const JsonFieldMessage> table, JsonFieldFault fault,
                               const JsonFieldNames& names) {
  std::string_view text;
  for (const JsonFieldMessage& row : table) {
    // No break: with two rows for one fault the later one wins.
    if (row.fault == fault) text = row.text;
  }
  std::string out;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    out.append(text.substr(0, open));
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    const std::size_t close = text.find('}');
    // An unclosed brace takes the whole rest as the name, which is then copied as it stands.
    const std::string_view name = text.substr(0, close == std::string_view::npos ? text.size() : close + 1);
    // With key "dpi", low "1" and high "9", "{key}: {low}-{high}" becomes "dpi: 1-9"; inserted
    // names are not scanned again.
    if (name == "{key}") {
      out.append(names.key);
    } else if (name == "{low}") {
      out.append(names.low);
    } else if (name == "{high}") {
      out.append(names.high);
    } else {
      out.append(name);
    }
    text.remove_prefix(name.size());
  }
  return out;
}

bool report_json_field(std::span<const JsonFieldMessage> table, JsonFieldFault fault, const JsonFieldNames& names,
                       std::string* error) {
  if (fault == JsonFieldFault::none) return true;
  if (error != nullptr) *error = json_field_message(table, fault, names);
  return false;
}

JsonFieldFault read_json_bool(const json* member, bool& out) {
  if (member == nullptr) return JsonFieldFault::missing;
  if (!member->is_boolean()) return JsonFieldFault::wrong_type;
  out = member->get<bool>();
  return JsonFieldFault::none;
}

JsonFieldFault read_json_string(const json* member, std::string& out, std::size_t cap) {
  if (member == nullptr) return JsonFieldFault::missing;
  if (!member->is_string()) return JsonFieldFault::wrong_type;
  const auto& text = member->get_ref<const std::string&>();
  if (text.size() > cap) return JsonFieldFault::too_large;
  out = text;
  return JsonFieldFault::none;
}

JsonFieldFault read_json_number(const json* member, double low, double high, double& out) {
  if (member == nullptr) return JsonFieldFault::missing;
  if (!member->is_number()) return JsonFieldFault::wrong_type;
  const double d = member->get<double>();
  // NaN compares false with both bounds, so only the finite test catches it; the bounds themselves
  // pass.
  if (!std::isfinite(d) || d < low || d > high) return JsonFieldFault::out_of_range;
  out = d;
  return JsonFieldFault::none;
}

JsonFieldFault read_json_integer(const json* member, JsonInteger& out) {
  if (member == nullptr) return JsonFieldFault::missing;
  if (!member->is_number_integer()) return JsonFieldFault::wrong_type;
  if (member->is_number_unsigned()) {
    const auto u = member->get<std::uint64_t>();
    // 2^63 wraps to the lowest int64 here and sets the flag below.
    out.value = static_cast<std::int64_t>(u);
    out.above_int64 = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  } else {
    out.value = member->get<std::int64_t>();
    out.above_int64 = false;
  }
  return JsonFieldFault::none;
}

}  // namespace qor
