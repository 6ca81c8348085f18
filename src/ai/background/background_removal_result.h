#pragma once

// What a background removal returns: the new image, the masks it was decided
// from, statistics, the method used and notes for the user. Failures are
// reported here, never thrown.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ai/background/background_removal_settings.h"
#include "ai/background/removal_mask.h"

namespace qor {

struct BackgroundRemovalResult {
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> keep_mask;
  std::vector<std::uint8_t> removed_mask;
  std::vector<float> probability;
  // First the decision mask, then the final alpha channel.
  std::vector<std::vector<std::uint8_t>> layers;
  BackgroundRemovalMode method = BackgroundRemovalMode::flat_background;
  std::array<std::uint8_t, 3> background_color = {255, 255, 255};
  float tolerance = 0.0f;
  std::int32_t edge_choke_px = 0;
  std::int32_t min_edge_alpha = 191;
  std::string provider;
  std::string model;
  float border_confidence = 0.0f;
  std::string border_reason;
  BackgroundAlphaStats alpha_stats;
  std::vector<std::string> messages;
  bool success = false;
  std::string error;
};

}  // namespace qor
