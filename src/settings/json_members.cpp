/*
 * Looks up JSON members by type and narrows numbers to float, so a reader can pass over a value it
 * cannot use.
 */
#include "settings/json_members.h"

#include <limits>

namespace qor {

float json_number_to_float(double v) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
  // NaN fails both comparisons and passes through the cast as NaN.
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

const nlohmann::json* json_member_of_type(const nlohmann::json& object, const char* key, const char* alias,
                                          bool (nlohmann::json::*is_type)() const noexcept, const char** used_key) {
  if (!object.is_object()) return nullptr;
  // The alias is also tried when the key exists with the wrong type. The returned pointer refers
  // into object, which must outlive it.
  for (const char* k : {key, alias}) {
    if (k == nullptr) continue;
    const auto it = object.find(k);
    if (it != object.end() && ((*it).*is_type)()) {
      if (used_key) *used_key = k;
      return &*it;
    }
  }
  return nullptr;
}

}  // namespace qor
