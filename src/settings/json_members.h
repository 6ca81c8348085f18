#pragma once

// Lenient member lookup for the settings readers that skip a value of the
// wrong type instead of failing the whole document.

#include <nlohmann/json.hpp>

namespace qor {

// A double narrowed to float; values beyond the float range become infinite,
// as the conversion does in hardware, without relying on undefined behaviour.
float json_number_to_float(double value);

// The member named `key`, else `alias` (when not null), when it has the wanted
// type; `used_key` names the one that was taken.
const nlohmann::json* json_member_of_type(const nlohmann::json& object, const char* key, const char* alias,
                                          bool (nlohmann::json::*is_type)() const noexcept,
                                          const char** used_key = nullptr);

inline const nlohmann::json* json_number_member(const nlohmann::json& o, const char* key,
                                                const char* alias = nullptr) {
  return json_member_of_type(o, key, alias, &nlohmann::json::is_number);
}
inline const nlohmann::json* json_bool_member(const nlohmann::json& o, const char* key,
                                              const char* alias = nullptr) {
  return json_member_of_type(o, key, alias, &nlohmann::json::is_boolean);
}
inline const nlohmann::json* json_string_member(const nlohmann::json& o, const char* key,
                                                const char* alias = nullptr, const char** used_key = nullptr) {
  return json_member_of_type(o, key, alias, &nlohmann::json::is_string, used_key);
}

}  // namespace qor
