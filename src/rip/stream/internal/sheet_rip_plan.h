#pragma once

// What a sheet RIP settles from its options and settings alone, before it
// looks at the sheet: the checked print mode, the white choke's parameters,
// the channels, and the compositor's and screening engine's configurations.
// Building a plan writes nothing; a plan that cannot be run throws.

#include <cstdint>

#include "rip/compose/strip_compositor_config.h"
#include "rip/screening/rip_engine.h"
#include "rip/stream/stream_rip.h"
#include "settings/icc_settings.h"
#include "settings/output_channels.h"
#include "settings/print_modes.h"
#include "settings/rip_settings.h"

namespace qor {

// The white choke of a run. Its adaptive parameters come from the job when
// the job asks for the adaptive algorithm, else from the run's options.
struct SheetChokePlan {
  bool enabled = false;                 // the job's switch
  std::uint8_t requested_strategy = 0;  // the built-in strategy
  std::uint8_t strategy = 0;            // the one used
  bool adaptive = false;
  std::int32_t min_width_dots = 1;      // 1..16
  float amount_px_at_300 = 0.0f;
  float radius_px = 0.0f;               // the amount at the source resolution
  bool light_protection = false;
  float lightness_threshold = 85.0f;    // 0..100
  bool active = false;                  // enabled with an amount above 0
  bool occupancy_needed = false;        // the choke or smooth colour resampling reads white occupancy
};

struct SheetRipPlan {
  PrintMode mode;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  SheetChokePlan choke;
  OutputChannelMap channel_map;  // the target's slots as the job maps them
  OutputChannelMap rip_codes;    // the channels ripped, in plane order
  float sheet_width_in = 0.0f;     // the roll's width; 0: as wide as the items
  bool upscale_before_rip = true;  // false for extended channel jobs (more than five channels)
  StripCompositorConfig compositor;  // the sheet's size is the run's
  IccSettings icc;                   // the job's, else the options' when the job sets none
  RipEngineConfig engine;
};

// Throws std::invalid_argument for a zero source resolution, device
// resolution or strip height, and for a print mode the job's target does not
// offer.
SheetRipPlan plan_sheet_rip(const StreamRipOptions& options, const RipSettings& settings);

// The plan's debug lines: white choke, resampling, layout resolution, channels.
void log_sheet_rip_plan(const SheetRipPlan& plan, const StreamRipOptions& options);

}  // namespace qor
