#pragma once

// Clean-up of the AI matte: kept pixels that still carry one of the border's
// own neutral background colours, are not certain foreground and touch the
// removed area through pixels of the same kind are removed. Only neutral
// borders qualify; on coloured borders the model's mask stands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/background/background_removal_settings.h"
#include "ai/background/classical_removal.h"

namespace qor {

struct BorderColorCluster {
  std::array<std::uint8_t, 3> color = {0, 0, 0};
  LabColor lab = {0.0f, 0.0f, 0.0f};
  std::uint64_t sample_count = 0;
};

// At least 64 border samples, and at least 70 % of them with a channel spread
// below 15.
bool border_is_neutral(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                       const BackgroundRemovalSettings& settings);

// The border's colour bins of at least max(samples / 200, 32) samples, largest
// first, at most `max_count` of them.
std::vector<BorderColorCluster> border_color_clusters(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                      std::uint32_t height, const BackgroundRemovalSettings& settings,
                                                      std::size_t max_count);

// Changes only `keep_mask` (255 kept) and `probability`; returns the number of
// pixels removed. Expects normalised settings.
std::uint64_t cleanup_ai_matte(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                               const BackgroundRemovalSettings& settings, std::vector<std::uint8_t>& keep_mask,
                               std::vector<float>& probability);

}  // namespace qor
