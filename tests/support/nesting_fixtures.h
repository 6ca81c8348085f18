#pragma once

// Seeded random items for the rectangle nester: mixed small, medium and large
// rectangles (a few wider than half a 22-inch sheet), some with several copies.

#include "nesting/nesting_records.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qor::test {

inline std::vector<NestingItem> random_nesting_items(std::size_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  auto uniform = [&](float lo, float hi) {
    // Quarter-inch steps, so equal areas occur and the sort orders matter.
    const int steps = static_cast<int>((hi - lo) * 4.0f);
    return lo + static_cast<float>(std::uniform_int_distribution<int>(0, steps)(gen)) * 0.25f;
  };
  std::vector<NestingItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    NestingItem item;
    item.source_id = "item" + std::to_string(i);
    item.source_path = "/images/item" + std::to_string(i) + ".png";
    const int kind = std::uniform_int_distribution<int>(0, 9)(gen);
    if (kind < 6) {
      item.width = uniform(0.5f, 4.0f);
      item.height = uniform(0.5f, 4.0f);
    } else if (kind < 9) {
      item.width = uniform(4.0f, 10.0f);
      item.height = uniform(3.0f, 12.0f);
    } else {
      item.width = uniform(10.0f, 21.0f);
      item.height = uniform(6.0f, 18.0f);
    }
    item.copies = std::uniform_int_distribution<int>(0, 9)(gen) == 0 ? 3 : 1;
    item.page_index = static_cast<std::int32_t>(i % 3);
    item.label = "label " + std::to_string(i);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qor::test
