#pragma once

// The draft linearization model: single-channel charts printed at 100 % and
// gamma 1.0 are measured, and from each channel's measured response the model
// recommends an ink limit and a gamma, which the operator may edit and write
// back into the channel curves. Also the points and tooltips of the two draft
// graphs. Single precision throughout; used on the UI thread only.

#include "color/measurement.h"
#include "settings/rip_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// One ink channel's measured curve, raw and smoothed, and its limit and gamma.
// Readers prefer each smoothed vector and fall back to its raw counterpart
// when it is empty, every vector on its own.
struct DraftChannelData {
  std::vector<float> ink_percent;
  std::vector<float> lab_l;
  std::vector<float> lab_a;    // empty without complete a*/b*
  std::vector<float> lab_b;
  std::vector<float> density;  // empty without density
  std::vector<float> smoothed_ink_percent;
  std::vector<float> smoothed_lab_l;
  std::vector<float> smoothed_lab_a;
  std::vector<float> smoothed_lab_b;
  std::vector<float> smoothed_density;
  float limit_percent = 85.0f;
  float gamma = 1.5f;
  bool has_data = false;

  const std::vector<float>& tints() const;
  const std::vector<float>& lightness_values() const;
  const std::vector<float>& a_values() const;
  const std::vector<float>& b_values() const;
  const std::vector<float>& density_values() const;

  // At least 3 tints with L*, a* and b* for each.
  bool has_lab() const;
  // L* at tint t; 95 without L*.
  float lightness_at(float t) const;
  // Darkening from paper at t: the density when there is one, else the L*
  // fall from the first sample; never negative, 0 without data.
  float tone_at(float t) const;
  // CIE76 distance from the first sample at t; tone_at without a*/b*.
  float color_distance_at(float t) const;
  // The same distance on the raw samples, linearly interpolated; 0 without
  // at least 2 raw samples with L*, a* and b*.
  float raw_color_distance_at(float t) const;
};

enum class DraftLinearizationGraphKind : std::int32_t {
  measurement_sample = 0,  // the samples as measured
  after_draft = 1,         // the response predicted under the draft limit and gamma
};

struct DraftGraphPoint {
  float request_percent = 0.0f;
  float ink_level = 0.0f;  // ink percentage after limit and gamma
  float lightness = 0.0f;
  float tone_percent = 0.0f;
};

struct DraftLinearizationData {
  DraftLinearizationData();

  std::string measurement_path;
  std::array<DraftChannelData, kInkCurveChannelCount> channels;
  std::array<bool, kInkCurveChannelCount> channel_visible;  // takes part in the tooltips
  std::vector<std::int32_t> channel_indices;                // empty: all 20
  bool analysed = false;
  std::string status_text;

  // Limits and gammas from the curves (limit 0..255 as 0..100 %, NaN 100 %;
  // gamma into 0.1..5, NaN 5); measured data stays.
  void init_from_channel_curves(const ChannelCurves& curves);
  // Replaces every channel's data by its curve of the measurement, smoothed.
  // False, with the reason in status_text, when no listed channel got data.
  bool load_measurement(const RxfParseResult& measurement);
  // Recommends limit and gamma for every listed channel with data; the count.
  int analyze_measurement();
  // Every channel back to 100 % and 1.00 without data; the channel list stays.
  void reset_draft_values();
  // Writes limit and gamma of every listed channel (measured or not) into its
  // curve and empties the curve's table.
  void apply_rows_to_channel_curves(ChannelCurves& curves) const;

  // Keeps the indices 0..19, each once, in first-seen order.
  void set_channel_indices(const std::vector<std::int32_t>& indices);
  // The list, or 0..19 when it is empty.
  std::vector<std::int32_t> effective_channel_indices() const;
  bool has_channel(std::int32_t index) const;
};

// C 75, M 85, Y 90, K 75, every other channel 72 (percent).
float draft_minimum_limit_percent(std::int32_t index);
// Limit of a colour channel: where its chroma stops paying (from L* alone
// without a*/b*).
float recommend_color_limit(const DraftChannelData& channel, std::int32_t index);
// Limit from the knee of the L* tone curve.
float recommend_limit_from_lightness(const DraftChannelData& channel, std::int32_t index);
// Gamma that spreads the response evenly up to `limit_percent`: weighted
// median of per-level estimates, 1.0..4.5; 1.8 when the data is too thin.
float recommend_gamma(const DraftChannelData& channel, std::int32_t index, float limit_percent);

// The name of ink_curve_channel_name.
const char* draft_channel_name(std::int32_t index);
DraftGraphPoint draft_graph_point(const DraftChannelData& channel, DraftLinearizationGraphKind kind, float percent,
                                  std::int32_t index);
// One line: per visible listed channel with data its L*, tone (and ink).
std::string draft_graph_tooltip(const DraftLinearizationData* data, DraftLinearizationGraphKind kind,
                                float percent);

}  // namespace qor
