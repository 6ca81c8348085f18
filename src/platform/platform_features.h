#pragma once

// The fixed table of platform features: how each capability is provided and
// whether it counts as available.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

enum class PlatformFeatureStatus : std::int32_t {
  available = 0,
  partial_or_not_claimed = 3,
  scope_statement = 4,
};

struct PlatformFeature {
  std::int32_t key = 0;
  PlatformFeatureStatus status = PlatformFeatureStatus::available;
  std::string id;
  std::string description;
  std::array<bool, 5> marks{};  // carried with the row; nothing reads them
};

// A fresh copy of every row, in table order.
std::vector<PlatformFeature> platform_feature_registry();

// True when the row of `key` has status available; throws std::out_of_range
// "Platform feature is missing from registry" for an unknown key.
bool platform_feature_available(std::int32_t key);

}  // namespace qor
