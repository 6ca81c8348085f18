/*
 * Works out the settings a job runs with and, in the other direction, the difference between two
 * sets of them. A full JobSettings is built from the application defaults; an override then lays
 * its filled-in fields over a base, and the result is brought back within limits. The order is
 * significant, because the device and print head decide which print modes and channel maps apply,
 * and the map in turn can switch extra channels on. The reverse function compares two full
 * settings and fills only the fields that differ. A last helper lists the channels to linearize.
 */
#include "settings/job_settings.h"

#include "settings/rip_settings.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// The larger of the value and the bound; a value that is not a number gives the bound.
float at_least(float value, float bound) { return value >= bound ? value : bound; }

// The tolerance is absolute: 8.0 and 8.000001 count as equal, 8.0 and 8.001 do not. A NaN on
// either side makes this false, so it is treated as a difference.
bool floats_equal(float a, float b) { return std::fabs(a - b) <= 0.00001f; }

bool hard(ResamplingMode mode) { return mode == ResamplingMode::hard; }

// Expects the target in `r` to be final, since each call reads it. A map that needs extra channels
// switches them on, and the support check comes last so that an unsupported target always ends
// with them off. The map is not stripped here; callers do that once the flag can no longer change.
void resolve_mode_map_and_extras(JobSettings& r) {
  r.print_mode = resolve_print_mode(r, r.print_mode);
  r.output_channel_map = effective_output_channel_map(r, r.output_channel_map);
  r.extra_output_channels_enabled =
      r.extra_output_channels_enabled || channel_map_needs_extra_channels(r, r.output_channel_map);
  if (!supports_extra_output_channels(r)) r.extra_output_channels_enabled = false;
}

void clamp_white_choke(JobSettings& r) {
  r.white_choke_amount_px_at_300dpi = clamp_white_choke_px(r.white_choke_amount_px_at_300dpi);
  r.white_choke_algorithm = collapse_white_choke_algorithm(r.white_choke_algorithm);
  r.white_choke_adaptive_min_width_dots = clamp_choke_level(r.white_choke_adaptive_min_width_dots);
  r.white_choke_adaptive_lightness_threshold = clamp_percent_or_85(r.white_choke_adaptive_lightness_threshold);
}

template <class T>
void take(const std::optional<T>& value, T& field) {
  if (value) field = *value;
}

// Leaves the slot alone when the values are equal, so something stored earlier is not cleared.
template <class T>
void hold_if_different(std::optional<T>& slot, const T& base, const T& value) {
  if (!(base == value)) slot = value;
}

void hold_float_if_different(std::optional<float>& slot, float base, float value) {
  if (!floats_equal(base, value)) slot = value;
}

}  // namespace

bool icc_settings_equal(const IccSettings& a, const IccSettings& b) {
  return a.enabled == b.enabled && a.input_rgb_profile == b.input_rgb_profile &&
         a.input_cmyk_profile == b.input_cmyk_profile && a.output_profile == b.output_profile &&
         a.output_profile_extra_channel_map == b.output_profile_extra_channel_map && a.intent == b.intent &&
         a.use_bpc == b.use_bpc;
}

// The board and head are set first because the default mode and channel map are looked up from
// them. The result has an unknown print mode id from the application settings replaced by the
// target's default mode.
JobSettings make_default_job_settings(const RipSettings& app, const IccSettings& icc) {
  JobSettings r;
  r.device_board = DeviceBoard::Hoson;
  r.print_head = PrintHead::i3200;
  r.icc = icc;
  r.print_mode = default_print_mode(r);
  r.output_channel_map = default_output_channel_map(r);
  r.nesting_gap_in = at_least(app.nesting_gap_in, 0.0f);
  // Widths and lengths must stay above zero: 0, a negative number or NaN becomes 0.01, whereas the
  // nesting gap may be 0.
  r.sheet_width_in = at_least(app.sheet_width_in, 0.01f);
  r.max_length_in = at_least(app.max_length_in, 0.01f);
  r.sheet_margin_left_in = r.sheet_margin_right_in = r.sheet_margin_top_in = r.sheet_margin_bottom_in = 0.0f;
  r.sheet_placement_mode = SheetPlacementMode::AlignCenter;
  // Tries the target's own modes first, then the i3200 list, whose match is resolved for this
  // target. If neither knows the id, the default chosen above stays.
  if (const PrintMode* own = find_print_mode(r, app.print_mode_id)) {
    r.print_mode = *own;
  } else if (const PrintMode* i3200 = find_i3200_print_mode(app.print_mode_id)) {
    r.print_mode = resolve_print_mode(r, *i3200);
  }
  normalize_white_limits(r);
  // Hard resampling and linear light are never left on together; both normalising functions end
  // with the same rule.
  if (hard(r.color_resampling_mode)) r.color_resampling_linear_light = false;
  return r;
}

JobSettings normalize_job_settings(const JobSettings& base) {
  JobSettings r = base;
  resolve_mode_map_and_extras(r);
  // Comes after the flag is settled, so a map is cut down only when extras are really off.
  if (!r.extra_output_channels_enabled) r.output_channel_map = output_channel_map_without_extras(r, r.output_channel_map);
  clamp_white_choke(r);
  // Must precede the next line, which overwrites the mode. InkBudget lives on as the ink limit
  // switch with source coverage as the mode.
  if (r.white_generation_mode == WhiteGenerationMode::InkBudget) r.white_ink_limit_enabled = true;
  r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  if (hard(r.color_resampling_mode)) r.color_resampling_linear_light = false;
  return r;
}

// A null override means the base settings are normalised alone.
JobSettings normalize_job_settings(const JobSettings& base, const JobSettingsOverride* o) {
  return o ? normalize_job_settings(base, *o) : normalize_job_settings(base);
}

// Applies fields in order of dependence: target, print mode, channel map, extras flag, then the
// independent values. The closing steps run on the combined result, because a limit may involve
// one field from the base and another from the override.
JobSettings normalize_job_settings(const JobSettings& base, const JobSettingsOverride& o) {
  JobSettings r = base;
  if (o.target) {
    r.device_board = o.target->device_board;
    r.print_head = o.target->print_head;
  }
  // Refits the base's mode and map to the target just set, before any override of them is
  // considered.
  resolve_mode_map_and_extras(r);
  // A mode with zero resolution or zero passes is ignored, leaving the base's refitted mode in
  // place.
  if (o.print_mode && o.print_mode->x_dpi != 0 && o.print_mode->y_dpi != 0 && o.print_mode->passes != 0) {
    r.print_mode = resolve_print_mode(r, *o.print_mode);
  }
  if (o.output_channel_map) {
    r.output_channel_map = effective_output_channel_map(r, *o.output_channel_map);
    r.extra_output_channels_enabled =
        r.extra_output_channels_enabled || channel_map_needs_extra_channels(r, r.output_channel_map);
  }
  // Runs after the map so that an explicit flag wins. If the map needs extras but the override
  // says false, extras end up off and the map is stripped further down. A true is honoured only
  // where the target supports it.
  if (o.extra_output_channels_enabled) {
    r.extra_output_channels_enabled = *o.extra_output_channels_enabled && supports_extra_output_channels(r);
  }
  switch (o.icc_mode) {
    // Only the switch is cleared; the base's profiles, intent and other values stay in the result.
    case IccOverrideMode::Disable:
      r.icc = base.icc;
      r.icc.enabled = false;
      break;
    case IccOverrideMode::Replace:
      // Replace without a settings object leaves the base's colour management as it is.
      if (o.icc) r.icc = *o.icc;
      break;
    default:
      break;
  }
  if (o.nesting_gap_in) r.nesting_gap_in = at_least(*o.nesting_gap_in, 0.0f);
  if (o.sheet_width_in) r.sheet_width_in = at_least(*o.sheet_width_in, 0.01f);
  if (o.max_length_in) r.max_length_in = at_least(*o.max_length_in, 0.01f);
  if (o.sheet_margin_left_in) r.sheet_margin_left_in = at_least(*o.sheet_margin_left_in, 0.0f);
  if (o.sheet_margin_right_in) r.sheet_margin_right_in = at_least(*o.sheet_margin_right_in, 0.0f);
  if (o.sheet_margin_top_in) r.sheet_margin_top_in = at_least(*o.sheet_margin_top_in, 0.0f);
  if (o.sheet_margin_bottom_in) r.sheet_margin_bottom_in = at_least(*o.sheet_margin_bottom_in, 0.0f);
  if (o.white_generation_mode) {
    // Asking for InkBudget turns the limit on, unless the override states the limit itself; that
    // value is taken further down.
    if (*o.white_generation_mode == WhiteGenerationMode::InkBudget && !o.white_ink_limit_enabled) {
      r.white_ink_limit_enabled = true;
    }
    r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  }
  take(o.sheet_placement_mode, r.sheet_placement_mode);
  take(o.white_choke_enabled, r.white_choke_enabled);
  if (o.white_choke_amount_px_at_300dpi) {
    r.white_choke_amount_px_at_300dpi = clamp_white_choke_px(*o.white_choke_amount_px_at_300dpi);
  }
  if (o.white_choke_algorithm) r.white_choke_algorithm = collapse_white_choke_algorithm(*o.white_choke_algorithm);
  if (o.white_choke_adaptive_min_width_dots) {
    r.white_choke_adaptive_min_width_dots = clamp_choke_level(*o.white_choke_adaptive_min_width_dots);
  }
  take(o.white_choke_adaptive_protect_light_enabled, r.white_choke_adaptive_protect_light_enabled);
  if (o.white_choke_adaptive_lightness_threshold) {
    r.white_choke_adaptive_lightness_threshold = clamp_percent_or_85(*o.white_choke_adaptive_lightness_threshold);
  }
  take(o.white_ink_limit_enabled, r.white_ink_limit_enabled);
  take(o.total_ink_budget_pct, r.total_ink_budget_pct);
  take(o.max_white_pct, r.max_white_pct);
  take(o.min_white_pct, r.min_white_pct);
  take(o.color_resampling_mode, r.color_resampling_mode);
  take(o.color_resampling_linear_light, r.color_resampling_linear_light);
  take(o.white_resampling_mode, r.white_resampling_mode);
  // Needs every white and ink field in place, so it follows the last of them.
  normalize_white_limits(r);
  r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  // Repeats the clamps because fields the override left empty still carry the base's raw values.
  clamp_white_choke(r);
  if (!r.extra_output_channels_enabled) r.output_channel_map = output_channel_map_without_extras(r, r.output_channel_map);
  // Covers mixed sources: a base with linear light on and an override that only sets hard
  // resampling must still end with it off.
  if (hard(r.color_resampling_mode)) r.color_resampling_linear_light = false;
  return r;
}

// Fills a field only where `value` departs from its reference, so an untouched job gives an
// override without content. Values that have a clamp or a collapse are compared after applying it
// to both sides; otherwise two raw numbers with the same effect would be held as a change.
JobSettingsOverride make_job_settings_override(const JobSettings& base, const JobSettings& value) {
  JobSettingsOverride o;
  const bool same_target = base.target() == value.target();
  OutputChannelMap reference_layout;
  PrintMode reference_mode;
  // For a new target, the mode and map are measured against that target's defaults, since the
  // base's belong to other hardware. For the same target the base's own resolved values serve as
  // reference.
  if (!same_target) {
    o.target = value.target();
    reference_layout = default_output_channel_map(value);
    reference_mode = default_print_mode(value);
  } else {
    reference_layout = effective_output_channel_map(base, base.output_channel_map);
    reference_mode = resolve_print_mode(base, base.print_mode);
  }

  // Compares the ids of the resolved modes but stores the unresolved one, which is resolved again
  // when the override is applied.
  if (resolve_print_mode(value, value.print_mode).id != reference_mode.id) o.print_mode = value.print_mode;

  const OutputChannelMap value_map = effective_output_channel_map(value, value.output_channel_map);
  if (value_map != reference_layout) o.output_channel_map = value_map;

  // The base's flag counts only when the target is unchanged. If base and value both have extras
  // on, the target differs and its default map needs none, the base side is false and the value
  // side true, so the flag is stored explicitly.
  const bool base_extras = (same_target && base.extra_output_channels_enabled) ||
                           channel_map_needs_extra_channels(value, reference_layout);
  const bool value_extras = value.extra_output_channels_enabled || channel_map_needs_extra_channels(value, value_map);
  if (base_extras != value_extras) o.extra_output_channels_enabled = value_extras;

  hold_float_if_different(o.nesting_gap_in, base.nesting_gap_in, value.nesting_gap_in);
  hold_float_if_different(o.sheet_width_in, base.sheet_width_in, value.sheet_width_in);
  hold_float_if_different(o.max_length_in, base.max_length_in, value.max_length_in);
  hold_float_if_different(o.sheet_margin_left_in, base.sheet_margin_left_in, value.sheet_margin_left_in);
  hold_float_if_different(o.sheet_margin_right_in, base.sheet_margin_right_in, value.sheet_margin_right_in);
  hold_float_if_different(o.sheet_margin_top_in, base.sheet_margin_top_in, value.sheet_margin_top_in);
  hold_float_if_different(o.sheet_margin_bottom_in, base.sheet_margin_bottom_in, value.sheet_margin_bottom_in);
  hold_if_different(o.sheet_placement_mode, base.sheet_placement_mode, value.sheet_placement_mode);

  // InkBudget is recorded as the limit switch, not as a mode. The later comparison of the limit
  // cannot undo it: with both limits off it writes nothing, and with the value's limit on it
  // stores true again.
  if (value.white_generation_mode == WhiteGenerationMode::InkBudget && !base.white_ink_limit_enabled) {
    o.white_ink_limit_enabled = true;
  }

  hold_if_different(o.white_choke_enabled, base.white_choke_enabled, value.white_choke_enabled);
  hold_float_if_different(o.white_choke_amount_px_at_300dpi, base.white_choke_amount_px_at_300dpi,
                          value.white_choke_amount_px_at_300dpi);
  hold_if_different(o.white_choke_algorithm, collapse_white_choke_algorithm(base.white_choke_algorithm),
                    collapse_white_choke_algorithm(value.white_choke_algorithm));
  hold_if_different(o.white_choke_adaptive_min_width_dots, clamp_choke_level(base.white_choke_adaptive_min_width_dots),
                    clamp_choke_level(value.white_choke_adaptive_min_width_dots));
  hold_if_different(o.white_choke_adaptive_protect_light_enabled, base.white_choke_adaptive_protect_light_enabled,
                    value.white_choke_adaptive_protect_light_enabled);
  hold_float_if_different(o.white_choke_adaptive_lightness_threshold,
                          clamp_percent_or_85(base.white_choke_adaptive_lightness_threshold),
                          clamp_percent_or_85(value.white_choke_adaptive_lightness_threshold));

  hold_if_different(o.white_ink_limit_enabled, base.white_ink_limit_enabled, value.white_ink_limit_enabled);
  hold_float_if_different(o.total_ink_budget_pct, base.total_ink_budget_pct, value.total_ink_budget_pct);
  hold_float_if_different(o.max_white_pct, base.max_white_pct, value.max_white_pct);
  hold_float_if_different(o.min_white_pct, base.min_white_pct, value.min_white_pct);
  hold_if_different(o.color_resampling_mode, base.color_resampling_mode, value.color_resampling_mode);
  hold_if_different(o.color_resampling_linear_light, base.color_resampling_linear_light,
                    value.color_resampling_linear_light);
  hold_if_different(o.white_resampling_mode, base.white_resampling_mode, value.white_resampling_mode);

  // Tested first, so switching colour management off is recorded as Disable even when the profiles
  // differ as well; those differences are not carried. Any other difference stores the value's
  // complete settings, not single fields.
  if (!value.icc.enabled && base.icc.enabled) {
    o.icc_mode = IccOverrideMode::Disable;
  } else if (!icc_settings_equal(base.icc, value.icc)) {
    o.icc_mode = IccOverrideMode::Replace;
    o.icc = value.icc;
  }
  return o;
}

// Tests whether fields are present, not what they hold: an optional containing false or 0 still
// counts as set. A field added to the override must be added here too, or an override holding only
// that field looks empty.
bool job_settings_override_is_set(const JobSettingsOverride& o) {
  return o.icc_mode != IccOverrideMode::Inherit || o.target || o.print_mode || o.icc || o.output_channel_map ||
         o.extra_output_channels_enabled || o.nesting_gap_in || o.sheet_width_in || o.max_length_in ||
         o.sheet_margin_left_in || o.sheet_margin_right_in || o.sheet_margin_top_in || o.sheet_margin_bottom_in ||
         o.sheet_placement_mode || o.white_generation_mode || o.white_choke_enabled ||
         o.white_choke_amount_px_at_300dpi || o.white_choke_algorithm || o.white_choke_adaptive_min_width_dots ||
         o.white_choke_adaptive_protect_light_enabled || o.white_choke_adaptive_lightness_threshold ||
         o.color_resampling_mode || o.color_resampling_linear_light || o.white_resampling_mode ||
         o.white_ink_limit_enabled || o.total_ink_budget_pct || o.max_white_pct || o.min_white_pct;
}

// Begins with channels 0 to 4 and appends the extra ones in the order the map first mentions them.
// A map whose codes include 6, 5 and 6 again gives 0, 1, 2, 3, 4, 6, 5.
std::vector<int> linearization_channel_list(const JobSettings& settings) {
  const JobSettings normalized = normalize_job_settings(settings);
  std::vector<int> list{0, 1, 2, 3, 4};
  // The job's own flag: normalising switches extras on for a map that holds
  // spot codes, yet a job with extras off prints none of them.
  if (!settings.extra_output_channels_enabled || !normalized.extra_output_channels_enabled) return list;
  const OutputChannelMap map =
      normalize_output_channel_map(effective_output_channel_map(normalized, normalized.output_channel_map));
  for (OutputChannelCode code : map) {
    const int v = channel_code_or_invalid(code);
    // Codes 0 to 4 are already in the list, and a negative result is dropped by the same test.
    if (v < 5) continue;
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  }
  return list;
}

}  // namespace qor
