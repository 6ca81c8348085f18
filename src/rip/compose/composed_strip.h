#pragma once

// One horizontal band of a sheet at the composition resolution: an 8-bit
// coverage plane per output channel, the white-source mask and, once the
// underbase is built, the white plane as composition left it.

#include "rip/compose/strip_compositor_config.h"
#include "settings/output_channels.h"

#include <cstdint>
#include <vector>

namespace qor {

// Row pointers into a strip; a plane too short for the row gives nullptr.
struct ComposedStripRow {
  std::vector<std::uint8_t*> planes;
  std::uint8_t* white_source_mask = nullptr;
  bool empty() const { return planes.empty() && white_source_mask == nullptr; }
};

struct WhiteUnderbaseSettings {
  bool source_grid_choke = false;
  float choke_amount_px_at_300 = 0.0f;
  std::uint8_t white_choke_strategy = 2;
  bool white_ink_limit_enabled = false;
  float total_ink_budget_pct = 50.0f;
  float max_white_pct = 100.0f;
  float min_white_pct = 60.0f;
  float tac_pct = 0.0f;  // total ink that counts as 100 %; 0 when unknown
};

struct ComposedStrip {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t y0 = 0;  // sheet row of the first strip row
  std::uint32_t channel_count = 5;
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<OutputChannelCode> channel_codes;
  std::vector<std::uint8_t> white_source_mask;  // 255 where an item's own White channel gave the white
  std::vector<std::uint8_t> pre_underbase_white;

  ComposedStrip() = default;
  ComposedStrip(ComposedStrip&&) noexcept = default;
  ComposedStrip& operator=(ComposedStrip&&) noexcept = default;
  ComposedStrip(const ComposedStrip&) = delete;
  ComposedStrip& operator=(const ComposedStrip&) = delete;

  ComposedStripRow row_view(std::uint32_t row);
  // Max-blends one label or logo dot at sheet position (x, y) with coverage a.
  void stamp_pixel_max(std::int64_t x, std::int64_t y, std::uint8_t c, std::uint8_t m, std::uint8_t ye,
                       std::uint8_t k, std::uint8_t a);
  // Turns the white plane into the ink-limited underbase (ink limit on only),
  // keeping the composed white in pre_underbase_white.
  void build_white_underbase(std::uint32_t dpi, const WhiteUnderbaseSettings& settings);
};

// Dots per strip row of a configuration: ceil(dpi * width - 0.0001), 0 when not positive.
std::uint32_t strip_width_px(const StripCompositorConfig& config);
// The configuration's codes normalised, padded with Off up to channel_count.
std::vector<OutputChannelCode> strip_channel_codes(const StripCompositorConfig& config);
// Sized, zero-filled planes and mask for sheet rows [y, y + h).
ComposedStrip start_composed_strip(std::uint32_t y, std::uint32_t h, const StripCompositorConfig& config);
// The same in the storage of a strip that is done with: a sheet composed
// strip after strip then clears warm memory instead of faulting in fresh
// pages for every strip.
ComposedStrip start_composed_strip(std::uint32_t y, std::uint32_t h, const StripCompositorConfig& config,
                                   ComposedStrip reused);
// Room for `rows` rows in every plane and the mask of the storage: a taller
// strip composed into it later then neither moves nor copies it.
void reserve_composed_strip(ComposedStrip& storage, std::uint32_t rows, const StripCompositorConfig& config);

struct ColourCoverage {
  std::vector<std::uint8_t> max_coverage;  // largest colour value per dot
  std::vector<float> total_ink_pct;        // sum of colour values in percent; only when asked
};

ColourCoverage strip_colour_coverage(const ComposedStrip& strip, bool with_totals);
// 0..100; 0 for NaN and infinities.
float clamp_percent_finite(float value);

}  // namespace qor
