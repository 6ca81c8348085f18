#pragma once

// The model behind the final linearization graphs. Each measured patch is
// placed at the device value its tint got through the curve that printed the
// chart (a sample set), so the printed response to any other curve is found
// by evaluating that curve and looking the device value up. Points, curves,
// tooltips and the status line of the graphs; used on the UI thread only.

#include "color/curve_tools.h"
#include "color/measurement.h"
#include "settings/rip_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// Parallel vectors sorted by device value; lab_a and lab_b are empty when
// the curve has no complete a*/b*.
struct MeasurementSampleSet {
  std::vector<float> device;  // 0..255
  std::vector<float> lab_l;
  std::vector<float> lab_a;
  std::vector<float> lab_b;
};

enum class LinearizationGraphKind : std::int32_t {
  measured_current = 0,  // as measured under the curves that printed the chart
  after_final = 1,       // predicted through the final curves
};

struct LinearizationGraphPoint {
  bool valid = false;
  float percent = 0.0f;          // position, 0..100
  float tone_percent = -1.0f;
  float lightness = -1.0f;
  float device_percent = -1.0f;  // -1 when not determined
};

struct LinearizationGraphModel {
  LinearizationGraphModel();

  bool has_measurement = false;
  std::string measurement_path;
  RxfParseResult measurement;
  std::array<MeasurementSampleSet, kInkCurveChannelCount> sample_sets;
  std::array<bool, kInkCurveChannelCount> channel_visible;
  std::vector<std::int32_t> channel_indices;  // empty: C, M, Y, K

  // Takes the measurement and builds every sample set against `printing`;
  // the channel list and visibility stay.
  void load_measurement(std::string path, RxfParseResult parsed, const ChannelCurves& printing);
  // Keeps the indices 0..19, each once, in first-seen order.
  void set_channel_indices(const std::vector<std::int32_t>& indices);
  // The list, or 0, 1, 2, 3 when it is empty.
  std::vector<std::int32_t> effective_channel_indices() const;
};

// Channel `index`'s curve: the extra curve when usable or for W and above,
// else the process curve. An empty curve outside 0..19.
const MeasurementCurve& measurement_channel_curve(const RxfParseResult& measurement, std::int32_t index);
// Channels 0..19 whose curve is usable.
int loaded_channel_count(const RxfParseResult& measurement);

// Samples at their device values, sorted; samples that land within 1e-4 of
// a run's first device value are merged into their mean.
MeasurementSampleSet build_measurement_sample_set(const MeasurementCurve& curve, const ChannelCurve& printing);
void build_graph_sample_sets(LinearizationGraphModel& model, const ChannelCurves& printing);

// Linear lookups over the device values; 0 for an empty set.
float sample_set_lightness_at(const MeasurementSampleSet& set, float device);
float sample_set_a_star_at(const MeasurementSampleSet& set, float device);
float sample_set_b_star_at(const MeasurementSampleSet& set, float device);
// CIE76 distance from the first entry; 0 without 2 complete entries.
float sample_set_color_distance_at(const MeasurementSampleSet& set, float device);

// Lookups in a raw curve at a tint: L* (95 with fewer than 3 samples), the
// CIE76 distance from its first sample (0 without complete a*/b*), and tones
// of an L* between the curve's extremes or from paper towards `end`.
float curve_lightness_at(const MeasurementCurve& curve, float tint);
float curve_color_distance_at(const MeasurementCurve& curve, float tint);
float curve_tone_from_lightness_range(const MeasurementCurve& curve, float lightness);
float curve_tone_from_paper(const MeasurementCurve& curve, float lightness, float end);

// Tone of a measured point with L* `lightness` at position `percent` and
// device value `device`: K from L*, other channels from the colour distance
// relative to the largest measured one. `set` may be null.
float measured_tone(std::int32_t index, const MeasurementCurve& curve, const MeasurementSampleSet* set,
                    float percent, float device, float lightness);

LinearizationGraphPoint measured_graph_point(const LinearizationGraphModel& model, std::int32_t index,
                                             float device_percent);
LinearizationGraphPoint final_graph_point(const LinearizationGraphModel& model, const ChannelCurves& final_curves,
                                          std::int32_t index, float request_percent);
// One point per channel 0..19.
std::array<LinearizationGraphPoint, kInkCurveChannelCount> graph_points_at(const LinearizationGraphModel& model,
                                                                           LinearizationGraphKind kind,
                                                                           const ChannelCurves& final_curves,
                                                                           float percent);
// (percent, tone) at steps + 1 even positions 0..100; empty for a hidden or
// unmeasured channel.
std::vector<CurvePoint> linearization_graph_curve(const LinearizationGraphModel& model, LinearizationGraphKind kind,
                                                  const ChannelCurves& final_curves, std::int32_t index,
                                                  std::int32_t steps);
bool linearization_graph_has_data(const LinearizationGraphModel& model);
std::string linearization_graph_tooltip(const LinearizationGraphModel& model, LinearizationGraphKind kind,
                                        const ChannelCurves& final_curves, float percent);
std::string linearization_graph_status_text(const LinearizationGraphModel& model);

// The indices 0..19 of `indices`, each once, in first-seen order.
std::vector<std::int32_t> unique_channel_indices(const std::vector<std::int32_t>& indices);

}  // namespace qor
