/*
 * Turns measured curves into 256-entry tables that give the device value for each requested level,
 * so that the response rises evenly. The builder picks one curve per channel, finds the paper
 * lightness, and tries colour distance first and lightness second. Both ways place each patch at
 * the device value that printed it and share response_table, which sorts, smooths, keeps only
 * rising responses and inverts the result. An empty table means that the way did not work.
 */
#include "color/measurement_luts.h"

#include "color/channel_curves.h"
#include "color/curve_tools.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr CurveSmoothingParams kMeasurementSmoothing{0.25f, 2};

// The shared steps of both tables. `pairs` are (device value, response that
// falls as ink rises); `paper_y` is the response of unprinted paper;
// `response_of` turns a smoothed y into the rise from paper given the
// smoothed curve, and `full_response` gives the value the top level maps to
// (<= 1e-4 means no table).
template <class ResponseOf, class FullResponse>
std::vector<float> response_table(std::vector<CurvePoint> pairs, float paper_y, ResponseOf response_of,
                                  FullResponse full_response) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  // Without a patch at device value 0, unprinted paper is added as the start of the curve.
  if (!pairs.empty() && pairs.front().x > 0.001f) pairs.insert(pairs.begin(), CurvePoint{0.0f, paper_y});
  const std::vector<CurvePoint> smoothed = smooth_measured_curve(pairs, kMeasurementSmoothing);
  if (smoothed.size() < 2) return {};

  // (response, device value), strictly rising in response.
  std::vector<float> responses;
  std::vector<float> devices;
  for (const CurvePoint& p : smoothed) {
    const float r = response_of(p.y, smoothed);
    if (!std::isfinite(r) || !std::isfinite(p.x)) continue;
    // Where the response stands still, the smallest device value is kept, so the level is reached
    // with the least ink.
    if (!responses.empty() && std::fabs(r - responses.back()) <= 1e-4f) {
      devices.back() = std::min(devices.back(), p.x);
      continue;
    }
    // A response that falls back is dropped, since the inverse lookup needs rising values.
    // Responses 0, 10, 9, 20 at devices 0, 50, 60, 90 leave 0, 10, 20 at 0, 50, 90.
    if (!responses.empty() && r <= responses.back()) continue;
    responses.push_back(r);
    devices.push_back(p.x);
  }
  if (responses.size() < 2) return {};
  const float full = full_response(smoothed, responses);
  // The negated test also catches a NaN.
  if (!(std::fabs(full) > 1e-4f)) return {};

  std::vector<float> lut(256);
  for (int i = 0; i < 256; ++i) {
    // Each level asks for an equal share of the full response: with full = 80, level 102 is 0.4 of
    // the range and looks up the device value for a response of 32.
    const float target = static_cast<float>(i) / 255.0f * full;
    const float v = interpolate_sample_set(responses, devices, target);
    lut[static_cast<std::size_t>(i)] = std::isnan(v) ? 255.0f : std::clamp(v, 0.0f, 255.0f);
  }
  // Level 0 must print no ink, whatever the lookup gave. The running maximum after it keeps the
  // table from ever falling.
  lut[0] = 0.0f;
  for (std::size_t i = 1; i < lut.size(); ++i) lut[i] = std::max(lut[i], lut[i - 1]);
  return lut;
}

}  // namespace

std::vector<float> measurement_curve_to_lut(const MeasurementCurve& curve, const ChannelCurve& channel) {
  const std::size_t n = curve.ink_percent.size();
  // Colour distance needs complete a* and b*; without them the empty result sends the builder to
  // the lightness table.
  if (n < 3 || curve.lab_l.size() != n || curve.lab_a.size() != n || curve.lab_b.size() != n) return {};
  std::vector<CurvePoint> pairs;
  pairs.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    // The first sample serves as paper, so it should be the lowest tint, as finalize leaves it.
    // Differences of -30, 40 and 0 give a distance of 50, stored as -50 because response_table
    // expects a falling value.
    const float dl = curve.lab_l[i] - curve.lab_l[0];
    const float da = curve.lab_a[i] - curve.lab_a[0];
    const float db = curve.lab_b[i] - curve.lab_b[0];
    const float d = std::sqrt(dl * dl + da * da + db * db);
    pairs.push_back({evaluate_channel_curve(channel, curve.ink_percent[i]), -d});
  }
  // The top level maps to the largest distance kept, even if later patches lie closer to paper
  // again.
  return response_table(
      std::move(pairs), 0.0f, [](float y, const std::vector<CurvePoint>&) { return std::max(-y, 0.0f); },
      [](const std::vector<CurvePoint>&, const std::vector<float>& responses) { return responses.back(); });
}

std::vector<float> measurement_curve_to_lightness_lut(const MeasurementCurve& curve, const ChannelCurve& channel,
                                                      float paper_lightness) {
  const std::size_t n = std::min(curve.ink_percent.size(), curve.lab_l.size());
  if (n < 2) return {};
  std::vector<CurvePoint> pairs;
  pairs.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i)
    pairs.push_back({evaluate_channel_curve(channel, curve.ink_percent[i]), curve.lab_l[i]});
  // The response is the drop from the first smoothed L*; `paper_lightness` matters only when a
  // paper point has to be added.
  return response_table(
      std::move(pairs), paper_lightness,
      [](float y, const std::vector<CurvePoint>& smoothed) { return smoothed.front().y - y; },
      [](const std::vector<CurvePoint>& smoothed, const std::vector<float>&) {
        // The full drop is taken to the last point, not the darkest. With smoothed L* 95, 40, 20,
        // 25 it is 70, although the responses reach 75.
        return smoothed.front().y - smoothed.back().y;
      });
}

MeasurementLutResult build_channel_luts_from_measurement(const RxfParseResult& measurement,
                                                         const ChannelCurves& printed_with) {
  MeasurementLutResult out;
  std::array<const MeasurementCurve*, kMeasurementChannelCount> chosen{};
  bool any_usable = false;
  for (std::size_t j = 0; j < kMeasurementChannelCount; ++j) {
    chosen[j] = &measurement.extra_curves[j];
    // The extra curve is preferred; the process curve steps in only for the first four channels.
    if (!chosen[j]->is_usable() && j < kProcessCurveCount) chosen[j] = &measurement.process_curves[j];
    any_usable = any_usable || chosen[j]->is_usable();
  }
  if (!any_usable) {
    out.error = measurement.error.empty() ? "No single-channel measurement curves were provided." : measurement.error;
    return out;
  }

  // The lightest L* in all the chosen curves stands for paper, including curves too short to be
  // used. With no L* of at least 1, 100 is assumed.
  float paper = 0.0f;
  for (const MeasurementCurve* curve : chosen)
    for (float l : curve->lab_l) paper = std::max(paper, l);
  if (paper < 1.0f) paper = 100.0f;

  std::size_t built = 0;
  for (std::size_t j = 0; j < kMeasurementChannelCount; ++j) {
    const MeasurementCurve& curve = *chosen[j];
    if (!curve.is_usable()) continue;
    std::vector<float> lut;
    // Channel 3 goes straight to lightness; the others get there only when the colour table came
    // back empty.
    if (j != 3) lut = measurement_curve_to_lut(curve, printed_with[j]);
    if (lut.empty()) lut = measurement_curve_to_lightness_lut(curve, printed_with[j], paper);
    // A channel without a table is passed over, and a single built table is enough for `ok`.
    if (lut.empty()) continue;
    out.luts[j] = std::move(lut);
    ++built;
  }
  if (built > 0) {
    out.ok = true;
  } else {
    out.error = "Measurement curves were parsed, but no usable LUT could be generated.";
  }
  return out;
}

}  // namespace qor
