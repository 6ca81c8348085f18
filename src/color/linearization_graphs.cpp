/*
 * Turns measured ink curves into the tone points, texts and status line of the linearization
 * graphs. Loading a measurement runs each channel's tints through the printing curves and stores
 * the result as sample sets ordered by device value. Two point functions read those sets: one
 * plots the measurement over device percent, the other sends a requested percent through the final
 * curves first. The curve, tooltip and all-channel functions are built on these two. Sample sets
 * reflect the printing curves they were built with, so changed curves need build_graph_sample_sets
 * again.
 */
#include "color/linearization_graphs.h"

#include "color/channel_curves.h"
#include "color/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace qor {

namespace {

// This channel gets its tone from L* alone; the others use colour distance from their first sample
// where a* and b* were measured.
constexpr std::int32_t kGraphBlack = 3;

// Guards the per-channel arrays, so it has to come before an index is cast to std::size_t, where
// -1 would become a huge position.
bool is_graph_channel(std::int32_t index) {
  return index >= 0 && index < static_cast<std::int32_t>(kInkCurveChannelCount);
}

float distance(float dl, float da, float db) { return std::sqrt(dl * dl + da * da + db * db); }

// At least 2 entries with L* for each.
bool set_has_lightness(const MeasurementSampleSet& set) {
  return set.device.size() >= 2 && set.lab_l.size() == set.device.size();
}

// At least 2 entries with L*, a* and b* for each.
bool set_is_complete(const MeasurementSampleSet& set) {
  const std::size_t n = set.device.size();
  return n >= 2 && set.lab_l.size() == n && set.lab_a.size() == n && set.lab_b.size() == n;
}

// At least 3 samples with L* for each.
bool curve_has_lightness(const MeasurementCurve& curve) {
  return curve.ink_percent.size() >= 3 && curve.lab_l.size() == curve.ink_percent.size();
}

// Needs a* and b* as well, one value for each sample, so that the colour distance can index all
// three lists alike.
bool curve_is_complete(const MeasurementCurve& curve) {
  const std::size_t n = curve.ink_percent.size();
  return curve_has_lightness(curve) && curve.lab_a.size() == n && curve.lab_b.size() == n;
}

// The tone of K: from L* between the extremes of the set, else of the curve.
float tone_from_lightness(const MeasurementCurve& curve, const MeasurementSampleSet* set,
                          float lightness) {
  // minmax_element finds the extremes wherever they lie, so L* need not fall steadily over the
  // set.
  if (set != nullptr && set_has_lightness(*set)) {
    const auto [lo, hi] = std::minmax_element(set->lab_l.begin(), set->lab_l.end());
    return relative_tone_percent(*hi, *lo, lightness);
  }
  return curve_tone_from_lightness_range(curve, lightness);
}

}  // namespace

LinearizationGraphModel::LinearizationGraphModel() { channel_visible.fill(true); }

// Everything is built in a fresh model and moved in at the end, so no sample set or flag of the
// former measurement survives. Only the user-facing choices, channel visibility and channel
// selection, are carried over.
void LinearizationGraphModel::load_measurement(std::string path, RxfParseResult parsed,
                                               const ChannelCurves& printing) {
  LinearizationGraphModel fresh;
  // Has to read parsed before it is moved into the model below. One usable channel is enough to
  // count as a measurement.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(kInkCurveChannelCount); ++i) {
    if (measurement_channel_curve(parsed, i).is_usable()) fresh.has_measurement = true;
  }
  fresh.measurement_path = std::move(path);
  fresh.measurement = std::move(parsed);
  // Reads fresh.measurement, so it must follow the move above.
  build_graph_sample_sets(fresh, printing);
  fresh.channel_visible = channel_visible;
  fresh.channel_indices = std::move(channel_indices);
  *this = std::move(fresh);
}

// If no valid index remains, the stored list is empty and effective_channel_indices() goes back to
// its default four channels.
void LinearizationGraphModel::set_channel_indices(const std::vector<std::int32_t>& indices) {
  channel_indices = unique_channel_indices(indices);
}

std::vector<std::int32_t> LinearizationGraphModel::effective_channel_indices() const {
  if (!channel_indices.empty()) return channel_indices;
  return {0, 1, 2, 3};
}

// Keeps the order of first appearance: {3, 0, 3, -1} gives {3, 0}.
std::vector<std::int32_t> unique_channel_indices(const std::vector<std::int32_t>& indices) {
  std::vector<std::int32_t> out;
  for (std::int32_t index : indices) {
    if (!is_graph_channel(index)) continue;
    if (std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
  }
  return out;
}

// A usable extra curve wins over the process curve of the same index. Past the process channels
// the extra curve is returned even when unusable, so callers test is_usable(). The reference
// points into measurement and must not outlive it.
const MeasurementCurve& measurement_channel_curve(const RxfParseResult& measurement, std::int32_t index) {
  // Static so that the reference returned for a bad index stays valid.
  static const MeasurementCurve kNone;
  if (!is_graph_channel(index)) return kNone;
  const MeasurementCurve& extra = measurement.extra_curves[static_cast<std::size_t>(index)];
  if (extra.is_usable() || index >= static_cast<std::int32_t>(kProcessCurveCount)) return extra;
  return measurement.process_curves[static_cast<std::size_t>(index)];
}

int loaded_channel_count(const RxfParseResult& measurement) {
  int count = 0;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(kInkCurveChannelCount); ++i) {
    if (measurement_channel_curve(measurement, i).is_usable()) ++count;
  }
  return count;
}

// Replaces each tint by the device value the printing curve gives it, so the measurement can be
// looked up by what was really sent to the device. A curve with fewer than 3 samples, or without
// L* for each, yields an empty set. Without full a* and b* those two lists stay empty, which makes
// set_is_complete() fail and leads callers to another way of finding the tone.
MeasurementSampleSet build_measurement_sample_set(const MeasurementCurve& curve, const ChannelCurve& printing) {
  MeasurementSampleSet set;
  const std::size_t n = curve.ink_percent.size();
  if (!curve_has_lightness(curve)) return set;
  const bool with_ab = curve.lab_a.size() == n && curve.lab_b.size() == n;

  struct Entry {
    float device, l, a, b;
  };
  std::vector<Entry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries.push_back({evaluate_channel_curve(printing, curve.ink_percent[i]), curve.lab_l[i],
                       with_ab ? curve.lab_a[i] : 0.0f, with_ab ? curve.lab_b[i] : 0.0f});
  }
  // A printing curve need not rise steadily, so the order of tints is not enough. The merge below
  // compares neighbours only and relies on this order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& x, const Entry& y) { return x.device < y.device; });

  // Tints the printing curve maps together (a flat table stretch, tints
  // above 100 %) become one entry.
  std::size_t i = 0;
  while (i < entries.size()) {
    const float first = entries[i].device;
    float sum_l = 0.0f, sum_a = 0.0f, sum_b = 0.0f;
    std::size_t j = i;
    // Compares with the first entry of the group, not the previous one, so a long run of tiny
    // steps cannot melt into one entry. Devices 0, 100, 100, 255 with L* 95, 60, 58, 20 become 0,
    // 100, 255 with 95, 59, 20.
    while (j < entries.size() && std::fabs(entries[j].device - first) <= 0.0001f) {
      sum_l += entries[j].l;
      sum_a += entries[j].a;
      sum_b += entries[j].b;
      ++j;
    }
    const auto count = static_cast<float>(j - i);
    set.device.push_back(first);
    set.lab_l.push_back(sum_l / count);
    if (with_ab) {
      set.lab_a.push_back(sum_a / count);
      set.lab_b.push_back(sum_b / count);
    }
    i = j;
  }
  return set;
}

// Reads model.measurement, which must already be in place, and overwrites every channel's set;
// channels without a usable measurement are processed the same way.
void build_graph_sample_sets(LinearizationGraphModel& model, const ChannelCurves& printing) {
  for (std::size_t i = 0; i < kInkCurveChannelCount; ++i) {
    model.sample_sets[i] = build_measurement_sample_set(
        measurement_channel_curve(model.measurement, static_cast<std::int32_t>(i)), printing[i]);
  }
}

float sample_set_lightness_at(const MeasurementSampleSet& set, float device) {
  return interpolate_linear(set.device, set.lab_l, device, 0.0f, 1);
}
float sample_set_a_star_at(const MeasurementSampleSet& set, float device) {
  return interpolate_linear(set.device, set.lab_a, device, 0.0f, 1);
}
float sample_set_b_star_at(const MeasurementSampleSet& set, float device) {
  return interpolate_linear(set.device, set.lab_b, device, 0.0f, 1);
}

// Straight-line distance in Lab from the entry with the lowest device value. With a first entry of
// 95, 0, 0 and 55, 30, 0 at device, the result is sqrt(1600 + 900) = 50. The completeness test
// also keeps front() off empty lists.
float sample_set_color_distance_at(const MeasurementSampleSet& set, float device) {
  if (!set_is_complete(set)) return 0.0f;
  return distance(sample_set_lightness_at(set, device) - set.lab_l.front(),
                  sample_set_a_star_at(set, device) - set.lab_a.front(),
                  sample_set_b_star_at(set, device) - set.lab_b.front());
}

float curve_lightness_at(const MeasurementCurve& curve, float tint) {
  return interpolate_linear(curve.ink_percent, curve.lab_l, tint, 95.0f, 3);
}

// The same measure on the raw curve, with its first sample as the zero point and a tint in place
// of a device value.
float curve_color_distance_at(const MeasurementCurve& curve, float tint) {
  if (!curve_is_complete(curve)) return 0.0f;
  return distance(curve_lightness_at(curve, tint) - curve.lab_l.front(),
                  interpolate_linear(curve.ink_percent, curve.lab_a, tint, 0.0f, 1) - curve.lab_a.front(),
                  interpolate_linear(curve.ink_percent, curve.lab_b, tint, 0.0f, 1) - curve.lab_b.front());
}

// Scales between the highest and lowest L* found anywhere in the curve, unlike
// curve_tone_from_paper, which starts at the first sample.
float curve_tone_from_lightness_range(const MeasurementCurve& curve, float lightness) {
  if (!curve_has_lightness(curve)) return 0.0f;
  const auto [lo, hi] = std::minmax_element(curve.lab_l.begin(), curve.lab_l.end());
  return relative_tone_percent(*hi, *lo, lightness);
}

// The caller supplies the L* that counts as the far end, which lets final_graph_point scale to the
// corrected maximum instead of the measured one.
float curve_tone_from_paper(const MeasurementCurve& curve, float lightness, float end) {
  if (!curve_has_lightness(curve)) return 0.0f;
  return relative_tone_percent(curve.lab_l.front(), end, lightness);
}

// percent and device name the same position on two scales: the raw curve is read with the first,
// the sample set with the second. The tone is the colour distance there relative to the largest at
// any sample, so 30 against a maximum of 60 gives 50.
float measured_tone(std::int32_t index, const MeasurementCurve& curve, const MeasurementSampleSet* set,
                    float percent, float device, float lightness) {
  if (index != kGraphBlack) {
    if (set != nullptr && set_is_complete(*set)) {
      float m = 0.0f;
      for (float d : set->device) m = std::max(m, sample_set_color_distance_at(*set, d));
      // A channel whose samples barely differ in colour would divide by almost zero; it drops to
      // the L* tone at the end instead.
      if (m > 0.0001f) return std::clamp(sample_set_color_distance_at(*set, device) / m * 100.0f, 0.0f, 100.0f);
    } else if (curve_is_complete(curve)) {
      float m = 0.0f;
      for (float t : curve.ink_percent) m = std::max(m, curve_color_distance_at(curve, t));
      if (m > 0.0001f) return std::clamp(curve_color_distance_at(curve, percent) / m * 100.0f, 0.0f, 100.0f);
    }
  }
  return tone_from_lightness(curve, set, lightness);
}

// An index out of range or a channel without a usable curve returns a point with only percent
// filled in and valid not set.
LinearizationGraphPoint measured_graph_point(const LinearizationGraphModel& model, std::int32_t index,
                                             float device_percent) {
  LinearizationGraphPoint point;
  point.percent = std::clamp(device_percent, 0.0f, 100.0f);
  if (!is_graph_channel(index)) return point;
  const MeasurementCurve& curve = measurement_channel_curve(model.measurement, index);
  if (!curve.is_usable()) return point;
  const MeasurementSampleSet& set = model.sample_sets[static_cast<std::size_t>(index)];
  // Sample sets are keyed by device values from 0 to 255, so 50 % is looked up at 127.5.
  const float device = point.percent / 100.0f * 255.0f;
  if (set_has_lightness(set)) {
    point.lightness = sample_set_lightness_at(set, device);
    point.tone_percent = measured_tone(index, curve, &set, point.percent, device, point.lightness);
    point.device_percent = point.percent;
  } else {
    point.lightness = curve_lightness_at(curve, point.percent);
    point.tone_percent = measured_tone(index, curve, nullptr, point.percent, device, point.lightness);
  }
  point.valid = true;
  return point;
}

// Follows a request through the final curve to a device value and then to the measured colour. The
// tone is relative to the device value reached at 100 %, not to the full device range: if the
// curve ends at 204, which is 80 %, a full request still plots as 100 as long as the colour there
// differs from the first sample.
LinearizationGraphPoint final_graph_point(const LinearizationGraphModel& model, const ChannelCurves& final_curves,
                                          std::int32_t index, float request_percent) {
  LinearizationGraphPoint point;
  point.percent = std::clamp(request_percent, 0.0f, 100.0f);
  if (!is_graph_channel(index)) return point;
  const MeasurementCurve& curve = measurement_channel_curve(model.measurement, index);
  if (!curve.is_usable()) return point;
  const auto slot = static_cast<std::size_t>(index);
  const MeasurementSampleSet& set = model.sample_sets[slot];
  const float device = evaluate_channel_curve(final_curves[slot], point.percent);
  const float device_max = evaluate_channel_curve(final_curves[slot], 100.0f);
  point.device_percent = device / 255.0f * 100.0f;
  const float device_max_percent = device_max / 255.0f * 100.0f;

  float lightness_max = 0.0f;
  // Both lightness values must come from the same source, since the L* tone below relates one to
  // the other.
  if (set_has_lightness(set)) {
    point.lightness = sample_set_lightness_at(set, device);
    lightness_max = sample_set_lightness_at(set, device_max);
  } else {
    point.lightness = curve_lightness_at(curve, point.device_percent);
    lightness_max = curve_lightness_at(curve, device_max_percent);
  }

  // Relative to what the final curve gives at a 100 % request.
  bool toned = false;
  // toned stays false for black, for channels without a* and b*, and where the maximum shows
  // almost no colour difference; these take the L* tone instead.
  if (index != kGraphBlack) {
    if (set_is_complete(set)) {
      const float u = sample_set_color_distance_at(set, device_max);
      if (u > 0.0001f) {
        point.tone_percent = std::clamp(sample_set_color_distance_at(set, device) / u * 100.0f, 0.0f, 100.0f);
        toned = true;
      }
    } else if (curve_is_complete(curve)) {
      const float u = curve_color_distance_at(curve, device_max_percent);
      if (u > 0.0001f) {
        point.tone_percent =
            std::clamp(curve_color_distance_at(curve, point.device_percent) / u * 100.0f, 0.0f, 100.0f);
        toned = true;
      }
    }
  }
  if (!toned) point.tone_percent = curve_tone_from_paper(curve, point.lightness, lightness_max);
  point.valid = true;
  return point;
}

// The result is indexed by channel number, whatever the selection or visibility. Channels without
// data are present but not valid, so readers must check that flag.
std::array<LinearizationGraphPoint, kInkCurveChannelCount> graph_points_at(const LinearizationGraphModel& model,
                                                                           LinearizationGraphKind kind,
                                                                           const ChannelCurves& final_curves,
                                                                           float percent) {
  std::array<LinearizationGraphPoint, kInkCurveChannelCount> points{};
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(kInkCurveChannelCount); ++i) {
    points[static_cast<std::size_t>(i)] = kind == LinearizationGraphKind::after_final
                                              ? final_graph_point(model, final_curves, i, percent)
                                              : measured_graph_point(model, i, percent);
  }
  return points;
}

// Gives steps + 1 points, both ends included: 4 steps sample 0, 25, 50, 75 and 100. A hidden or
// unmeasured channel, or fewer than 1 step, gives an empty list.
std::vector<CurvePoint> linearization_graph_curve(const LinearizationGraphModel& model, LinearizationGraphKind kind,
                                                  const ChannelCurves& final_curves, std::int32_t index,
                                                  std::int32_t steps) {
  std::vector<CurvePoint> out;
  // The index test stands first because the visibility lookup after it would otherwise read
  // outside the array.
  if (!is_graph_channel(index) || steps < 1 || !model.channel_visible[static_cast<std::size_t>(index)] ||
      !measurement_channel_curve(model.measurement, index).is_usable()) {
    return out;
  }
  out.reserve(static_cast<std::size_t>(steps) + 1);
  for (std::int32_t i = 0; i <= steps; ++i) {
    const float position = static_cast<float>(i) * 100.0f / static_cast<float>(steps);
    const LinearizationGraphPoint point = kind == LinearizationGraphKind::after_final
                                              ? final_graph_point(model, final_curves, index, position)
                                              : measured_graph_point(model, index, position);
    if (point.valid) out.push_back({point.percent, point.tone_percent});
  }
  return out;
}

// Looks only at the selected channels and ignores visibility. A measurement with data in channel 5
// alone has none for the default selection of 0 to 3.
bool linearization_graph_has_data(const LinearizationGraphModel& model) {
  if (!model.has_measurement) return false;
  for (std::int32_t index : model.effective_channel_indices()) {
    if (measurement_channel_curve(model.measurement, index).is_usable()) return true;
  }
  return false;
}

// The heading shows percent as passed in, while the points clamp it to 0..100. Channels follow the
// order of the selection, and hidden or invalid ones are left out.
std::string linearization_graph_tooltip(const LinearizationGraphModel& model, LinearizationGraphKind kind,
                                        const ChannelCurves& final_curves, float percent) {
  const bool after = kind == LinearizationGraphKind::after_final;
  std::string text = after ? "After final curves request=" : "Measurement under current limit/gamma device=";
  text += fixed_text(percent, 1);
  text += "%:";
  const auto points = graph_points_at(model, kind, final_curves, percent);
  for (std::int32_t index : model.effective_channel_indices()) {
    if (!is_graph_channel(index)) continue;
    const auto slot = static_cast<std::size_t>(index);
    const LinearizationGraphPoint& point = points[slot];
    if (!model.channel_visible[slot] || !point.valid) continue;
    text += " ";
    text += ink_curve_channel_name(index);
    text += " L*=" + fixed_text(point.lightness, 1);
    text += " tone=" + fixed_text(point.tone_percent, 1) + "%";
    if (after && point.device_percent >= 0.0f) text += " dev=" + fixed_text(point.device_percent, 1) + "%";
  }
  if (after) text += " | requested->final curves->printed.";
  return text;
}

std::string linearization_graph_status_text(const LinearizationGraphModel& model) {
  if (!model.has_measurement) return "Import measurement to view imported/final channel graphs.";
  const std::string& path = model.measurement_path;
  // Accepts both separators, so a Windows path is cut down to its file name on any platform; a
  // path without a separator is shown whole.
  const std::size_t cut = path.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // The count covers all channels with a usable curve, not just the selected ones.
  return "Measurement: " + name + " | channels loaded: " + std::to_string(loaded_channel_count(model.measurement)) +
         " | Final graph predicts requested->correction->printed response (y normalized to effective corrected "
         "max).";
}

}  // namespace qor
