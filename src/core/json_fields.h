#pragma once

// Reading one member of a JSON object: the lookup, the type and sign checks the
// settings files and the update answer share, and the refusal messages as
// data (each reader keeps a table naming its text for each fault).

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace qor {

// The member `key` of `object`; null when `object` is not an object or has no
// such member.
const nlohmann::json* find_json_member(const nlohmann::json& object, std::string_view key);

// Why a check refused a member; `none` when it took it.
enum class JsonFieldFault : std::uint8_t {
  none,
  missing,  // the member is absent
  wrong_type,
  negative,
  out_of_range,
  too_large,
  bad_size,  // an array with too few or too many items
  bad_item,  // an array item of the wrong type
};

// One row of a reader's message table. In `text`, "{key}" stands for the key
// (or key path), "{low}" and "{high}" for the bounds the reader checked.
struct JsonFieldMessage {
  JsonFieldFault fault;
  std::string_view text;
};

struct JsonFieldNames {
  std::string_view key;
  std::string_view low = {};
  std::string_view high = {};
};

// The table's text for `fault` with its names filled in (empty when the table
// has no row for it).
std::string json_field_message(std::span<const JsonFieldMessage> table, JsonFieldFault fault,
                               const JsonFieldNames& names);
// True for `none`; otherwise writes the message to *error (when given) and
// returns false, so that a reader can return its result.
bool report_json_field(std::span<const JsonFieldMessage> table, JsonFieldFault fault, const JsonFieldNames& names,
                       std::string* error);

// The checks read `member` (null: `missing`) into `out`, which changes only when
// the result is `none`.
JsonFieldFault read_json_bool(const nlohmann::json* member, bool& out);
// `too_large` for a text of more than `cap` bytes.
JsonFieldFault read_json_string(const nlohmann::json* member, std::string& out,
                                std::size_t cap = std::numeric_limits<std::size_t>::max());
// Any JSON number, as a double; `out_of_range` when not finite or outside low..high.
JsonFieldFault read_json_number(const nlohmann::json* member, double low, double high, double& out);

// A JSON integer as signed 64 bits. An unsigned value above that range keeps
// its bits in `value` and sets `above_int64`, so each reader decides what it
// means.
struct JsonInteger {
  std::int64_t value = 0;
  bool above_int64 = false;
};
JsonFieldFault read_json_integer(const nlohmann::json* member, JsonInteger& out);

}  // namespace qor
