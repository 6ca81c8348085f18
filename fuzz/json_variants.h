#pragma once

// Seeds for targets that read JSON documents: byte mutations rarely give a
// value of the wrong type or range that still parses, so the seeds include a
// saved document with one value at a time replaced by an edge value.

#include "driver.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qor::fuzz {

inline Bytes json_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each member down to `levels` objects deep (and the first element of each
// array met on the way) is replaced in turn, cycling through the edge values.
inline void add_json_value_variants(const nlohmann::json& document, std::vector<Bytes>& seeds, int levels = 2) {
  const std::vector<nlohmann::json> edges = {nullptr, -1, 2147483648LL, 1e300, "", "\u00ff", nlohmann::json::array(),
                                             nlohmann::json::object(), true};
  std::size_t k = 0;
  nlohmann::json doc = document;
  auto each = [&](nlohmann::json& slot) {
    const nlohmann::json saved = slot;
    slot = edges[k++ % edges.size()];
    seeds.push_back(json_bytes(doc.dump()));
    slot = saved;
  };
  auto visit = [&](auto& self, nlohmann::json& object, int left) -> void {
    for (auto& [key, value] : object.items()) {
      each(value);
      if (left <= 1) continue;
      if (value.is_object()) self(self, value, left - 1);
      if (value.is_array() && !value.empty()) each(value.front());
    }
  };
  visit(visit, doc, levels);
}

}  // namespace qor::fuzz
