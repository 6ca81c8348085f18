/*
 * Resolves the options and settings of a sheet run into one SheetRipPlan before any composing
 * starts. plan_sheet_rip checks the resolutions first, then settles the white choke and the output
 * channels, and from those fills the compositor and engine configurations. Both configurations
 * copy from the same choke plan and channel codes, which keeps the two sides of the run in
 * agreement. log_sheet_rip_plan only reports a plan that is already complete.
 */
#include "rip/stream/internal/sheet_rip_plan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "color/channel_color_map.h"
#include "core/logger.h"
#include "rip/compose/compose_env.h"
#include "rip/screening/white_choke.h"
#include "rip/stream/internal/stream_rip_geometry.h"

namespace qor {

namespace {

const char* plan_bool_text(bool value) { return value ? "true" : "false"; }

// The choke-strategy debug override is recognised only to say, once per
// process, that it is ignored.
bool white_choke_strategy_debug_override() {
  check_ignored_output_env_override(kEnvWhiteChokeStrategyOverride);
  return false;
}

// The adaptive parameters, from the one place the run takes them.
struct AdaptiveChokeSource {
  std::int32_t min_width_dots;
  bool protect_light;
  float lightness_threshold;
};

// The three values are taken together from one side, never mixed: from the job when its own
// algorithm is adaptive, otherwise from the stream options.
AdaptiveChokeSource adaptive_choke_source(const StreamRipOptions& options, bool job_is_adaptive) {
  const JobSettings& job = options.job;
  if (job_is_adaptive) {
    return {job.white_choke_adaptive_min_width_dots, job.white_choke_adaptive_protect_light_enabled,
            job.white_choke_adaptive_lightness_threshold};
  }
  return {options.choke_min_width_dots, options.choke_protect_light, options.choke_lightness_threshold};
}

// Collects all choke decisions in one place, so the compositor, the engine and the log read
// settled values and do not derive their own.
SheetChokePlan plan_white_choke(const StreamRipOptions& options) {
  const JobSettings& job = options.job;
  SheetChokePlan c;
  const bool debug_override = white_choke_strategy_debug_override();
  c.enabled = job.white_choke_enabled;
  c.requested_strategy = default_white_choke_strategy();
  c.strategy = white_choke_strategy_from_env(debug_override);
  const bool job_is_adaptive = job.white_choke_algorithm == WhiteChokeAlgorithm::adaptive;
  const AdaptiveChokeSource source = adaptive_choke_source(options, job_is_adaptive);
  // Either side can ask for the adaptive choke. When only options.adaptive_choke does, the
  // parameters come from the options as well, as chosen above.
  c.adaptive = job_is_adaptive || options.adaptive_choke;
  // Held to 1..16 dots: a setting of 0 becomes 1 and 40 becomes 16.
  c.min_width_dots = std::clamp(source.min_width_dots, 1, 16);
  c.amount_px_at_300 = job.white_choke_amount_px_at_300dpi;
  // The amount is expressed in pixels at 300 dpi and converted here to the layout resolution. The
  // configurations below receive the 300 dpi amount, not this radius.
  c.radius_px = choke_amount_at_dpi(options.src_dpi, c.amount_px_at_300);
  // Light protection belongs to the adaptive choke, so it stays off without it even if the setting
  // is on.
  c.light_protection = c.adaptive && source.protect_light;
  const float threshold = source.lightness_threshold;
  // NaN needs its own test because both comparisons inside std::clamp are false for it and it
  // would pass through unchanged. Other values end up in 0..100.
  c.lightness_threshold = std::isnan(threshold) ? 0.0f : std::clamp(threshold, 0.0f, 100.0f);
  // An enabled choke with an amount of 0 is not active; enabled keeps the user's switch and active
  // says whether there is anything to do.
  c.active = job.white_choke_enabled && c.amount_px_at_300 > 0.0f;
  // Occupancy is also wanted without a choke as soon as the colour resampling is anything but
  // hard.
  c.occupancy_needed = c.active || job.color_resampling_mode != ResamplingMode::hard;
  return c;
}

// Naming a single profile is enough to count as set, even with enabled off.
bool icc_settings_unset(const IccSettings& icc) {
  return !icc.enabled && icc.input_rgb_profile.empty() && icc.input_cmyk_profile.empty() && icc.output_profile.empty();
}

// The channel count and the codes both come from rip_codes, so they cannot disagree. Enum settings
// are handed over as their integer values.
StripCompositorConfig plan_compositor(const StreamRipOptions& options, const RipSettings& settings,
                                      const SheetChokePlan& choke, const OutputChannelMap& rip_codes) {
  const JobSettings& job = options.job;
  StripCompositorConfig c;
  c.dpi = options.src_dpi;
  c.strip_height_px = options.strip_h_px;
  c.channel_count = static_cast<std::uint32_t>(rip_codes.size());
  c.channel_codes = rip_codes;
  c.white_generation_mode = static_cast<std::int32_t>(job.white_generation_mode);
  c.white_choke_in_source_grid = false;  // the choke always runs in the device domain
  c.white_choke_amount_px_at_300dpi = choke.amount_px_at_300;
  c.white_choke_strategy = choke.strategy;
  c.color_resampling = static_cast<std::int32_t>(job.color_resampling_mode);
  c.color_resampling_linear_light = job.color_resampling_linear_light;
  c.white_resampling = static_cast<std::int32_t>(job.white_resampling_mode);
  c.white_ink_limit_enabled = job.white_ink_limit_enabled;
  c.total_ink_budget_pct = job.total_ink_budget_pct;
  c.max_white_pct = job.max_white_pct;
  c.min_white_pct = job.min_white_pct;
  c.annotations = settings.sheet_annotations;
  return c;
}

// Reads x_dpi, y_dpi, rip_codes and choke from the partly filled plan, so the caller must have set
// those four beforehand.
RipEngineConfig plan_engine(const StreamRipOptions& options, const RipSettings& settings, const SheetRipPlan& plan) {
  const JobSettings& job = options.job;
  RipEngineConfig e;
  e.src_dpi = options.src_dpi;
  e.x_dpi = plan.x_dpi;
  e.y_dpi = plan.y_dpi;
  e.n_channels = static_cast<std::uint32_t>(plan.rip_codes.size());
  std::vector<ChannelCurveTable> tables = build_channel_curve_tables(settings.channel_curves, plan.rip_codes);
  // When no curve tables are built, linear_lut keeps its default instead of being set to an empty
  // list; mask_dir below is treated the same way.
  if (!tables.empty()) e.linear_lut = std::move(tables);
  if (!options.mask_cache_dir.empty()) e.mask_dir = options.mask_cache_dir;
  e.white_choke_enabled = plan.choke.enabled;
  e.choke_amount_px_at_300 = plan.choke.amount_px_at_300;
  e.white_choke_strategy = plan.choke.strategy;
  e.adaptive_white_choke = plan.choke.adaptive ? 1 : 0;
  e.min_width_dots = plan.choke.min_width_dots;
  e.light_protection = plan.choke.light_protection;
  e.lightness_threshold = plan.choke.lightness_threshold;
  e.color_resampling = static_cast<std::int32_t>(job.color_resampling_mode);
  e.white_resampling = static_cast<std::int32_t>(job.white_resampling_mode);
  e.performance = options.performance;
  // The codes are appended in rip_codes order, the same order the curve tables were requested in.
  for (OutputChannelCode code : plan.rip_codes) e.channel_codes.push_back(channel_code_value(code));
  return e;
}

}  // namespace

// Throws std::invalid_argument for settings that cannot be run, before any part of the plan is
// handed out.
SheetRipPlan plan_sheet_rip(const StreamRipOptions& options, const RipSettings& settings) {
  const JobSettings& job = options.job;
  SheetRipPlan plan;
  plan.mode = resolve_stream_rip_print_mode(options);
  // The mode's dpi values are signed, so a negative one has to be stopped here; the casts to
  // unsigned further down would turn it into a huge resolution.
  if (options.src_dpi == 0 || plan.mode.x_dpi <= 0 || plan.mode.y_dpi <= 0) {
    throw std::invalid_argument("StreamRip: src_dpi/x_dpi/y_dpi must be > 0");
  }
  if (options.strip_h_px == 0) throw std::invalid_argument("StreamRip: strip_h_px must be > 0");
  // The header takes its resolution from the target's catalogue; a raster at
  // any other resolution would be printed at the wrong size, so it is refused
  // before anything is composed.
  const PrintMode header_mode = resolve_print_mode(job.target(), plan.mode);
  // Both axes must match exactly; agreeing on one is not enough.
  if (header_mode.x_dpi != plan.mode.x_dpi || header_mode.y_dpi != plan.mode.y_dpi) {
    throw std::invalid_argument("StreamRip: print mode " + plan.mode.label + " (" + std::to_string(plan.mode.x_dpi) +
                                "x" + std::to_string(plan.mode.y_dpi) + " dpi) is not available for " +
                                device_board_name(job.device_board) + " " + print_head_name(job.print_head));
  }
  plan.x_dpi = static_cast<std::uint32_t>(plan.mode.x_dpi);
  plan.y_dpi = static_cast<std::uint32_t>(plan.mode.y_dpi);
  plan.choke = plan_white_choke(options);
  // channel_map keeps the slots as configured for the target, while rip_codes is the normalized
  // list that is actually processed. Their sizes may differ, which is why the log prints both.
  plan.channel_map = effective_output_channel_map(job.target(), job.output_channel_map);
  plan.rip_codes = normalize_output_channel_map(plan.channel_map);
  plan.sheet_width_in = options.configured_sheet_width_in;
  // True for up to five processed channels; a sixth turns it off.
  plan.upscale_before_rip = plan.rip_codes.size() <= 5;
  plan.compositor = plan_compositor(options, settings, plan.choke, plan.rip_codes);
  // Comes after the choke, the channels and the resolutions because plan_engine reads them out of
  // the plan.
  plan.engine = plan_engine(options, settings, plan);
  // The job's ICC settings replace those of the options as a whole. A job with ICC disabled but an
  // output profile named still wins, since that counts as set.
  plan.icc = icc_settings_unset(job.icc) ? options.icc : job.icc;
  return plan;
}

// debug_env_override is printed as a fixed false because the override helper above never returns
// anything else.
void log_sheet_rip_plan(const SheetRipPlan& plan, const StreamRipOptions& options) {
  const JobSettings& job = options.job;
  const SheetChokePlan& c = plan.choke;
  Logger::debug("White choke: enabled=", plan_bool_text(c.enabled), ", strategy=", white_choke_strategy_name(c.strategy),
                ", rip_algorithm=", c.adaptive ? "adaptive" : "production",
                ", requested_strategy=", white_choke_strategy_name(c.requested_strategy),
                ", debug_env_override=false, amount_px@300=", c.amount_px_at_300, ", runtime_radius_px=", c.radius_px,
                ", min_width_dots=", c.min_width_dots, ", light_protection=", plan_bool_text(c.light_protection),
                ", lightness_threshold=", c.lightness_threshold, ", insertion_stage=rip_pre_threshold_device_domain");
  Logger::debug("Resampling: color=", resampling_mode_name(job.color_resampling_mode),
                ", color_linear_light=", plan_bool_text(job.color_resampling_linear_light),
                ", white=", resampling_mode_name(job.white_resampling_mode));
  Logger::debug("source-driven layout dpi selected: ", options.src_dpi);
  Logger::debug("Output channels: slots=", plan.channel_map.size(), ", rip_channels=", plan.rip_codes.size());
}

}  // namespace qor
