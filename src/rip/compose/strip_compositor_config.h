#pragma once

// What a strip compositor is built from, and the counters it keeps for the
// RIP profile.

#include "settings/output_channels.h"
#include "settings/sheet_annotation_settings.h"

#include <cstdint>
#include <vector>

namespace qor {

struct StripCompositorConfig {
  float sheet_width_in = 23.0f;
  float sheet_height_in = 0.0f;
  std::uint32_t dpi = 300;
  std::uint32_t strip_height_px = 1024;  // used when a strip request gives height 0
  std::uint32_t channel_count = 5;
  std::vector<OutputChannelCode> channel_codes;  // empty: C, M, Y, K, W
  std::int32_t white_generation_mode = 0;        // 0 "SourceCoverage", the only mode
  bool white_choke_in_source_grid = false;
  float white_choke_amount_px_at_300dpi = 0.0f;
  std::uint8_t white_choke_strategy = 2;
  std::int32_t color_resampling = 0;  // 0 "smooth", 1 "hard"
  bool color_resampling_linear_light = false;
  std::int32_t white_resampling = 1;  // 0 "smooth", 1 "hard"
  bool white_ink_limit_enabled = false;
  float total_ink_budget_pct = 50.0f;
  float max_white_pct = 100.0f;
  float min_white_pct = 60.0f;
  float white_density_max_override = 0.0f;  // > 0 replaces the output profile's TAC
  SheetAnnotationSettings annotations;
};

// Times are steady-clock nanoseconds.
struct StripComposeStats {
  std::uint64_t compose_calls = 0;
  std::uint64_t items_seen = 0;
  std::uint64_t items_blitted = 0;
  std::uint64_t lowmem_items = 0;
  std::uint64_t full_load_items = 0;
  std::uint64_t pixels_written = 0;
  std::uint64_t blit_ns = 0;
  std::uint64_t source_open_ns = 0;
  std::uint64_t source_read_ns = 0;
  std::uint64_t image_load_ns = 0;
  std::uint64_t icc_init_ns = 0;
  std::uint64_t white_classify_ns = 0;
  std::uint64_t white_classify_hits = 0;
  std::uint64_t white_classify_misses = 0;
  std::uint64_t color_convert_ns = 0;
  std::uint64_t white_underbase_ns = 0;
};

}  // namespace qor
