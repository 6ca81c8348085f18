/*
 * Derives an ink limit and a gamma per channel from measured charts, and predicts the printed
 * response for the graphs. load_measurement fills each channel with raw and smoothed samples,
 * analyze_measurement picks the limit and then a gamma that depends on it, and
 * apply_rows_to_channel_curves writes both out. Black is judged by tone, the other channels by
 * colour distance and chroma, with L* alone as the fallback. Tooltips stay on a hint until an
 * analysis has succeeded.
 */
#include "color/draft_linearization.h"

#include "color/channel_curves.h"
#include "color/curve_tools.h"
#include "color/linearization_graphs.h"
#include "color/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace qor {

namespace {

// This index takes the tone-based path for limit, gamma and graphs instead of the colour-based
// one.
constexpr std::int32_t kBlack = 3;
// Slack in percentage points, so that rounding does not exclude a tint lying right on a limit.
constexpr float kTintEpsilon = 0.0001f;

// channel_indices is a public field; indices set around set_channel_indices
// are skipped rather than read out of bounds.
bool is_channel_index(std::int32_t index) {
  return index >= 0 && index < static_cast<std::int32_t>(kInkCurveChannelCount);
}

// Returns a reference into the caller's row, which is valid only while that row's vectors stay
// unchanged.
const std::vector<float>& smoothed_or_raw(const std::vector<float>& smoothed, const std::vector<float>& raw) {
  return smoothed.empty() ? raw : smoothed;
}

float chroma_of(float a, float b) { return std::sqrt(a * a + b * b); }

// atan2 gives -180 to 180, and negative angles are moved up by a full turn: a = 0, b = -10 is 270,
// not -90.
float hue_degrees(float a, float b) {
  float h = std::atan2(b, a) * 180.0f / 3.14159265358979323846f;
  if (h < 0.0f) h += 360.0f;
  return h;
}

float hue_difference(float h1, float h2) {
  float d = std::fabs(h1 - h2);
  // Takes the short way round the circle: hues 350 and 10 differ by 20, not 340. Both inputs must
  // lie within 0 to 360.
  if (d > 180.0f) d = 360.0f - d;
  return d;
}

// a*, b* or density of the raw samples at a smoothed tint.
float resample_raw(const std::vector<float>& xs, const std::vector<float>& ys, float t) {
  // ys must hold at least one value here; load_channel checks that before each call.
  if (xs.empty() || xs.size() != ys.size()) return ys.back();
  return interpolate_sample_set(xs, ys, t);
}

float sample_or_last(const std::vector<float>& xs, const std::vector<float>& ys, float t) {
  if (!xs.empty() && xs.size() == ys.size()) return interpolate_sample_set(xs, ys, t);
  return ys.empty() ? 0.0f : ys.back();
}

// Drops the samples but keeps limit and gamma, so loading a measurement does not discard values
// that were set before it.
void clear_channel(DraftChannelData& row) {
  const float limit = row.limit_percent;
  const float gamma = row.gamma;
  row = DraftChannelData{};
  row.limit_percent = limit;
  row.gamma = gamma;
}

// Expects a row emptied by clear_channel, because the smoothed vectors are appended to, and a
// curve with an L* value for each ink value.
void load_channel(DraftChannelData& row, const MeasurementCurve& curve) {
  const std::size_t n = curve.ink_percent.size();
  row.ink_percent = curve.ink_percent;
  row.lab_l = curve.lab_l;
  // a* and b* are taken only as a full-length pair; a partial set stays out, and the channel is
  // then judged from L* or density.
  if (curve.lab_a.size() == n && curve.lab_b.size() == n) {
    row.lab_a = curve.lab_a;
    row.lab_b = curve.lab_b;
  }
  if (curve.density.size() == n) row.density = curve.density;

  std::vector<CurvePoint> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) points.push_back({row.ink_percent[i], row.lab_l[i]});
  const std::vector<CurvePoint> smoothed = smooth_measured_curve(points, CurveSmoothingParams{0.25f, 2});
  // With fewer than 3 distinct tints nothing was smoothed, so the smoothed vectors become copies
  // of the raw ones.
  if (smoothed.size() < 3) {
    row.smoothed_ink_percent = row.ink_percent;
    row.smoothed_lab_l = row.lab_l;
    row.smoothed_lab_a = row.lab_a;
    row.smoothed_lab_b = row.lab_b;
    row.smoothed_density = row.density;
  } else {
    for (const CurvePoint& p : smoothed) {
      row.smoothed_ink_percent.push_back(p.x);
      row.smoothed_lab_l.push_back(p.y);
    }
    // Only L* is smoothed. The cleaning may have merged tints, so a*, b* and density are read
    // again at the remaining ones, which keeps all smoothed vectors equally long, as has_lab and
    // tone_at require.
    for (float t : row.smoothed_ink_percent) {
      if (!row.lab_a.empty() && !row.lab_b.empty()) {
        row.smoothed_lab_a.push_back(resample_raw(row.ink_percent, row.lab_a, t));
        row.smoothed_lab_b.push_back(resample_raw(row.ink_percent, row.lab_b, t));
      }
      if (!row.density.empty()) row.smoothed_density.push_back(resample_raw(row.ink_percent, row.density, t));
    }
  }
  row.has_data = true;
}

// Finds the first tint from 45 on that reaches 98 percent of the peak tone and allows 10 points
// more, held between 75 and the last usable tint. A peak of 1.80 needs 1.764; if tint 70 reaches
// it the limit is 80, and if tint 60 does, 70 is raised to 75.
float black_limit(const DraftChannelData& row) {
  const std::vector<float>& xs = row.tints();
  if (xs.size() < 3) return 75.0f;
  const float top = std::max(std::min(xs.back(), 100.0f), 75.0f);
  float peak = 0.0f;
  for (float t : xs) {
    if (t <= top + kTintEpsilon) peak = std::max(peak, row.tone_at(t));
  }
  // No measurable darkening gives no plateau to look for, so the limit is the top tint capped at
  // 85.
  if (peak <= 0.0001f) return std::max(std::min(top, 85.0f), 75.0f);
  // Stays in force when the peak occurs only below 45 percent ink.
  float cut = top;
  for (float t : xs) {
    if (t >= 45.0f && t <= top + kTintEpsilon && row.tone_at(t) >= 0.98f * peak) {
      cut = t + 10.0f;
      break;
    }
  }
  return std::max(std::min(cut, top), 75.0f);
}

}  // namespace

const std::vector<float>& DraftChannelData::tints() const {
  return smoothed_or_raw(smoothed_ink_percent, ink_percent);
}
const std::vector<float>& DraftChannelData::lightness_values() const {
  return smoothed_or_raw(smoothed_lab_l, lab_l);
}
const std::vector<float>& DraftChannelData::a_values() const { return smoothed_or_raw(smoothed_lab_a, lab_a); }
const std::vector<float>& DraftChannelData::b_values() const { return smoothed_or_raw(smoothed_lab_b, lab_b); }
const std::vector<float>& DraftChannelData::density_values() const {
  return smoothed_or_raw(smoothed_density, density);
}

bool DraftChannelData::has_lab() const {
  const std::size_t n = tints().size();
  return n >= 3 && lightness_values().size() == n && a_values().size() == n && b_values().size() == n;
}

float DraftChannelData::lightness_at(float t) const {
  const std::vector<float>& xs = tints();
  const std::vector<float>& ls = lightness_values();
  if (xs.empty() || ls.empty() || xs.size() != ls.size()) return 95.0f;
  return interpolate_sample_set(xs, ls, t);
}

// Density and L* fall are on different scales, so a result compares only with others of the same
// channel. black_limit and recommend_gamma therefore work with fractions of the channel's own
// peak.
float DraftChannelData::tone_at(float t) const {
  const std::vector<float>& xs = tints();
  const std::vector<float>& ds = density_values();
  if (xs.size() >= 3 && ds.size() == xs.size()) return std::max(0.0f, interpolate_sample_set(xs, ds, t));
  const std::vector<float>& ls = lightness_values();
  if (!xs.empty() && !ls.empty() && xs.size() == ls.size()) return std::max(0.0f, ls.front() - lightness_at(t));
  return 0.0f;
}

// The first sample serves as the paper reference. From L*a*b* (95, 0, 0) to (55, 30, 0) the
// distance is the root of 900 + 1600, which is 50.
float DraftChannelData::color_distance_at(float t) const {
  if (!has_lab()) return tone_at(t);
  const std::vector<float>& xs = tints();
  const std::vector<float>& ls = lightness_values();
  const std::vector<float>& as = a_values();
  const std::vector<float>& bs = b_values();
  const float l = lightness_at(t);
  const float a = sample_or_last(xs, as, t);
  const float b = sample_or_last(xs, bs, t);
  const float da = a - as.front();
  const float dl = l - ls.front();
  const float db = b - bs.front();
  return std::sqrt(da * da + dl * dl + db * db);
}

// Reads the unsmoothed samples along straight lines, so the measurement graph shows them as they
// were taken.
float DraftChannelData::raw_color_distance_at(float t) const {
  const std::size_t n = ink_percent.size();
  if (n < 2 || lab_l.size() != n || lab_a.size() != n || lab_b.size() != n) return 0.0f;
  const float l = interpolate_linear(ink_percent, lab_l, t, 95.0f, 1);
  const float a = interpolate_linear(ink_percent, lab_a, t, lab_a.back(), 1);
  const float b = interpolate_linear(ink_percent, lab_b, t, lab_b.back(), 1);
  const float da = a - lab_a.front();
  const float dl = l - lab_l.front();
  const float db = b - lab_b.front();
  return std::sqrt(da * da + dl * dl + db * db);
}

// The bool array has no initializer of its own, so visibility is set here; all channels start
// visible.
DraftLinearizationData::DraftLinearizationData() { channel_visible.fill(true); }

void DraftLinearizationData::init_from_channel_curves(const ChannelCurves& curves) {
  for (std::size_t i = 0; i < kInkCurveChannelCount; ++i) {
    const float limit = curves[i].limit / 255.0f * 100.0f;
    // The NaN test must come before the clamp, which would pass NaN through. A curve limit of 204
    // becomes 80 percent.
    channels[i].limit_percent = std::isnan(limit) ? 100.0f : std::clamp(limit, 0.0f, 100.0f);
    const float gamma = curves[i].gamma;
    channels[i].gamma = std::isnan(gamma) ? 5.0f : std::clamp(gamma, 0.1f, 5.0f);
  }
  status_text = "Load measurement file. Recommendations come from single-channel measurement data.";
}

bool DraftLinearizationData::load_measurement(const RxfParseResult& measurement) {
  int matched = 0;
  for (std::size_t i = 0; i < kInkCurveChannelCount; ++i) {
    DraftChannelData& row = channels[i];
    // Cleared before the usability check, so a channel missing from this measurement does not keep
    // samples of an earlier one.
    clear_channel(row);
    const auto index = static_cast<std::int32_t>(i);
    const MeasurementCurve& curve = measurement_channel_curve(measurement, index);
    if (!curve.is_usable()) continue;
    load_channel(row, curve);
    // Unlisted channels are loaded as well, but only listed ones count towards success.
    if (has_channel(index)) ++matched;
  }
  if (matched > 0) {
    status_text = "Measurement data loaded. Draft recommendations available for matched channels.";
    return true;
  }
  status_text = !measurement.error.empty()
                    ? measurement.error
                    : "Measurement data parsed, but no single-channel patch sets were matched.";
  return false;
}

int DraftLinearizationData::analyze_measurement() {
  int count = 0;
  for (std::int32_t index : effective_channel_indices()) {
    if (!is_channel_index(index)) continue;
    DraftChannelData& row = channels[static_cast<std::size_t>(index)];
    if (!row.has_data) continue;
    const float limit = index == kBlack ? black_limit(row) : recommend_color_limit(row, index);
    // Gamma is fitted to the response up to the new limit, so the limit has to be settled first
    // and is passed in, not read from the row.
    row.gamma = recommend_gamma(row, index, limit);
    row.limit_percent = limit;
    ++count;
  }
  // Set only on success; a run that finds no data leaves an earlier result's flag as it was.
  if (count > 0) analysed = true;
  return count;
}

// Builds a fresh object and replaces the whole state with it. The measurement path, samples and
// analysed flag are lost and all channels become visible again; only the channel list is carried
// over.
void DraftLinearizationData::reset_draft_values() {
  DraftLinearizationData fresh;
  ChannelCurves neutral;
  reset_channel_curves(neutral);
  fresh.init_from_channel_curves(neutral);
  fresh.channel_indices = std::move(channel_indices);
  // Must follow init_from_channel_curves, which writes a status text of its own.
  fresh.status_text =
      "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit values manually.";
  *this = std::move(fresh);
}

void DraftLinearizationData::apply_rows_to_channel_curves(ChannelCurves& curves) const {
  for (std::int32_t index : effective_channel_indices()) {
    if (!is_channel_index(index)) continue;
    const DraftChannelData& row = channels[static_cast<std::size_t>(index)];
    ChannelCurve& curve = curves[static_cast<std::size_t>(index)];
    // Inverse of the scaling in init_from_channel_curves: 80 percent becomes 204.
    curve.limit = row.limit_percent / 100.0f * 255.0f;
    curve.gamma = row.gamma;
    curve.lut.clear();
  }
}

void DraftLinearizationData::set_channel_indices(const std::vector<std::int32_t>& indices) {
  channel_indices = unique_channel_indices(indices);
}

std::vector<std::int32_t> DraftLinearizationData::effective_channel_indices() const {
  if (!channel_indices.empty()) return channel_indices;
  std::vector<std::int32_t> all;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(kInkCurveChannelCount); ++i) all.push_back(i);
  return all;
}

bool DraftLinearizationData::has_channel(std::int32_t index) const {
  // Range comes first: an empty list stands for all valid channels, not for any number.
  if (!is_channel_index(index)) return false;
  return channel_indices.empty() ||
         std::find(channel_indices.begin(), channel_indices.end(), index) != channel_indices.end();
}

float draft_minimum_limit_percent(std::int32_t index) {
  switch (index) {
    case 0: return 75.0f;
    case 1: return 85.0f;
    case 2: return 90.0f;
    case 3: return 75.0f;
    default: return 72.0f;
  }
}

// Allows ink up to the top tint unless chroma has clearly fallen and hue has turned by then; in
// that case it goes back to the last tint still close to the peak. The channel's minimum is the
// floor for every result.
float recommend_color_limit(const DraftChannelData& channel, std::int32_t index) {
  const float minimum = draft_minimum_limit_percent(index);
  if (!channel.has_lab()) return std::max(minimum, recommend_limit_from_lightness(channel, index));
  const std::vector<float>& xs = channel.tints();
  const std::vector<float>& as = channel.a_values();
  const std::vector<float>& bs = channel.b_values();
  const float top = std::max(std::min(xs.back(), 100.0f), minimum);
  // Cyan turns towards blue before it loses chroma; yellow shifts hue little.
  const float ratio = index == 0 ? 0.965f : 0.98f;
  const float tolerance = index == 2 ? 5.0f : 8.0f;

  bool found = false;
  float c_max = 0.0f;
  float h_max = 0.0f;
  float t_max = 0.0f;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (xs[i] < 20.0f || xs[i] > top + kTintEpsilon) continue;
    const float c = chroma_of(as[i], bs[i]);
    // The strict comparison keeps the lowest tint among equal peaks. Tints below 20 percent were
    // skipped above.
    if (!found || c > c_max) {
      found = true;
      c_max = c;
      h_max = hue_degrees(as[i], bs[i]);
      t_max = xs[i];
    }
  }
  // Nearly neutral samples have no meaningful hue, so the tests below would decide nothing.
  if (!found || c_max <= 1.0f) return top;

  const float a_top = sample_or_last(xs, as, top);
  const float b_top = sample_or_last(xs, bs, top);
  const float c_top = chroma_of(a_top, b_top);
  const float hue_shift = hue_difference(hue_degrees(a_top, b_top), h_max);
  // Both signs are required, as a chroma dip or a hue turn alone does not prove over-inking. With
  // a peak chroma of 60 and 57 at the top the loss is 5 percent, so the hue must also have moved
  // by more than 4 degrees, or 2.5 for index 2.
  if ((c_max - c_top) / (c_max + 0.000001f) > 0.02f && hue_shift > tolerance * 0.5f) {
    // Over-inked: the last tint that still holds the peak's chroma and hue.
    for (std::size_t k = xs.size(); k-- > 0;) {
      if (xs[k] > top + kTintEpsilon) continue;
      // If no tint above the minimum qualifies, t_max remains the tint of peak chroma.
      if (xs[k] < minimum) break;
      const float c = chroma_of(as[k], bs[k]);
      if (c >= ratio * c_max && hue_difference(hue_degrees(as[k], bs[k]), h_max) <= tolerance) {
        t_max = xs[k];
        break;
      }
    }
    // Allows 3 points beyond the tint found: 85 gives 88, while for index 0 a peak at 60 gives 63
    // and is raised to 75.
    return std::max(std::min(top, t_max + 3.0f), minimum);
  }
  return top;
}

// Looks for the tint after which more ink adds little darkness, using L* rescaled so that the
// first sample is 0 and the last is 100.
float recommend_limit_from_lightness(const DraftChannelData& channel, std::int32_t index) {
  const float minimum = draft_minimum_limit_percent(index);
  const std::vector<float>& xs = channel.tints();
  const std::vector<float>& ls = channel.lightness_values();
  const std::size_t n = xs.size();
  // A curve that does not darken is turned away here, which also keeps range above zero for the
  // division in tone_of.
  if (n < 3 || ls.size() != n || ls.front() - ls.back() < 0.001f) return minimum;
  const float range = ls.front() - ls.back();
  // With L* running from 95 to 15, a reading of 35 is tone 75.
  const auto tone_of = [&](float l) { return std::clamp((ls.front() - l) / range * 100.0f, 0.0f, 100.0f); };

  struct Slope {
    float position;
    float value;
  };
  std::vector<Slope> slopes;
  float s_max = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float dx = xs[i + 1] - xs[i];
    if (dx <= kTintEpsilon) continue;
    const float s = std::max(0.0f, (tone_of(ls[i + 1]) - tone_of(ls[i])) / dx);
    // Slopes are in tone percent per ink percent and are filed under the right end of their
    // segment, so a knee is the tint where the flat stretch has been reached.
    slopes.push_back({xs[i + 1], s});
    s_max = std::max(s_max, s);
  }
  if (slopes.empty() || s_max < 0.01f) return minimum;

  // Flat is relative to the steepest segment, with a lower bound: a steepest slope of 2.5 gives
  // 0.30, and 0.5 gives 0.08, not 0.06.
  const float thr = std::max(0.08f, 0.12f * s_max);
  float knee = xs.back();
  bool found = false;
  for (std::size_t k = 0; k < slopes.size(); ++k) {
    // The following slope must be low too, so one noisy flat segment does not pass for the knee.
    // The last segment has no successor and is compared with itself.
    const float next = k + 1 < slopes.size() ? slopes[k + 1].value : slopes[k].value;
    if (slopes[k].position >= 30.0f && slopes[k].value <= thr && next <= 1.15f * thr &&
        tone_of(channel.lightness_at(slopes[k].position)) >= 86.0f) {
      knee = slopes[k].position;
      found = true;
      break;
    }
  }
  // Without a flat stretch, the first tint from 40 on with tone 92 serves as the knee; failing
  // that, the last tint remains.
  if (!found) {
    for (std::size_t i = 0; i < n; ++i) {
      if (xs[i] >= 40.0f && tone_of(ls[i]) >= 92.0f) {
        knee = xs[i];
        break;
      }
    }
  }
  return std::max(std::min(std::min(xs.back(), 100.0f), knee + 2.0f), minimum);
}

// Inverts ink = request^gamma * limit. For several response levels it finds the ink that produces
// the level and solves for gamma, then takes the weighted median. If half of the full response is
// reached at ink 20 under a limit of 80, the share is 0.25, and log(0.25) / log(0.5) gives gamma
// 2.
float recommend_gamma(const DraftChannelData& channel, std::int32_t index, float limit_percent) {
  constexpr float kFallback = 1.8f;
  const std::vector<float>& xs = channel.tints();
  if (!channel.has_data || xs.size() < 3 || limit_percent <= 0.001f) return kFallback;

  const auto response = [&](float ink) {
    return index == kBlack ? channel.tone_at(ink) : channel.color_distance_at(ink);
  };
  std::vector<float> inks;
  const auto add_ink = [&](float ink) {
    if (!inks.empty() && std::fabs(ink - inks.back()) <= kTintEpsilon) return;
    inks.push_back(ink);
  };
  // The list spans 0 to the limit even when neither was measured; the response between or outside
  // the tints is interpolated or held at the end value.
  add_ink(0.0f);
  for (float t : xs) {
    if (t > 0.0f && t < limit_percent) add_ink(t);
  }
  add_ink(limit_percent);
  std::vector<float> values;
  values.reserve(inks.size());
  for (float ink : inks) {
    const float r = response(ink);
    // A running maximum makes the response non-decreasing, so each level has one first crossing.
    values.push_back(values.empty() ? r : std::max(r, values.back()));
  }
  const float r_max = values.back();
  if (r_max <= 0.0001f) return kFallback;

  struct Estimate {
    float value;
    float weight;
  };
  static constexpr std::pair<float, float> kLevels[] = {
      {0.25f, 0.8f}, {0.35f, 1.1f}, {0.5f, 1.5f}, {0.65f, 1.1f}, {0.78f, 0.6f}};
  std::vector<Estimate> estimates;
  for (const auto& [level, weight] : kLevels) {
    const float target = level * r_max;
    float ink = inks.back();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] < target) continue;
      if (i == 0) {
        ink = inks[0];
      } else {
        // The previous value is below the target and this one is not, so the divisor is positive.
        const float f = (target - values[i - 1]) / (values[i] - values[i - 1]);
        ink = inks[i - 1] + f * (inks[i] - inks[i - 1]);
      }
      break;
    }
    const float g = ink / std::max(limit_percent, 0.000001f);
    // Shares near 0 or 1 are left out: their logarithm grows without bound or goes to 0, and the
    // estimate would say little about the curve.
    if (g > 0.005f && g < 0.995f) {
      const float estimate = std::log(g) / std::log(level);
      if (std::isfinite(estimate)) estimates.push_back({estimate, weight});
    }
  }
  if (estimates.size() < 3) return kFallback;

  // The median needs the estimates ordered by value. For 1.6, 1.8 and 2.0 with weights 0.8, 1.1
  // and 1.5 the half is 1.7; the running sum is 0.8, then 1.9, so 1.8 is chosen.
  std::stable_sort(estimates.begin(), estimates.end(),
                   [](const Estimate& a, const Estimate& b) { return a.value < b.value; });
  float total = 0.0f;
  for (const Estimate& e : estimates) total += std::max(e.weight, 0.0f);
  float median = estimates.back().value;
  float running = 0.0f;
  for (const Estimate& e : estimates) {
    running += std::max(e.weight, 0.0f);
    if (running >= total * 0.5f) {
      median = e.value;
      break;
    }
  }
  return std::clamp(median, 1.0f, 4.5f);
}

const char* draft_channel_name(std::int32_t index) { return ink_curve_channel_name(index); }

DraftGraphPoint draft_graph_point(const DraftChannelData& channel, DraftLinearizationGraphKind kind, float percent,
                                  std::int32_t index) {
  DraftGraphPoint point;
  point.request_percent = std::clamp(percent, 0.0f, 100.0f);
  point.ink_level = point.request_percent;
  if (kind == DraftLinearizationGraphKind::after_draft) {
    // The forward form of the relation recommend_gamma inverts: a request of 50 with gamma 2 and
    // limit 80 prints ink 20.
    point.ink_level = std::pow(point.request_percent / 100.0f, channel.gamma) * channel.limit_percent;
    point.lightness = channel.lightness_at(point.ink_level);
    // Tone is measured against the response at the limit, so a full request reads 100 percent.
    // Black, and channels without complete Lab data, leave full at 0 and use L* below.
    const float full = index != kBlack && channel.has_lab() ? channel.color_distance_at(channel.limit_percent) : 0.0f;
    if (full > 0.0001f) {
      point.tone_percent = std::clamp(channel.color_distance_at(point.ink_level) / full * 100.0f, 0.0f, 100.0f);
    } else {
      const std::vector<float>& ls = channel.lightness_values();
      if (!ls.empty()) {
        const std::vector<float>& xs = channel.tints();
        const float end = !xs.empty() && xs.size() == ls.size()
                              ? interpolate_sample_set(xs, ls, channel.limit_percent)
                              : 95.0f;
        point.tone_percent = relative_tone_percent(ls.front(), end, point.lightness);
      }
    }
    return point;
  }

  point.lightness = interpolate_linear(channel.ink_percent, channel.lab_l, point.request_percent, 95.0f, 1);
  float full = 0.0f;
  if (index != kBlack) {
    // The scale is the largest distance of all samples, not that of the last, since an over-inked
    // channel can move back towards paper at the end.
    for (float t : channel.ink_percent) full = std::max(full, channel.raw_color_distance_at(t));
  }
  if (full > 0.0001f) {
    point.tone_percent =
        std::clamp(channel.raw_color_distance_at(point.request_percent) / full * 100.0f, 0.0f, 100.0f);
  } else if (!channel.lab_l.empty()) {
    // Without a colour distance the lightest sample counts as 0 percent and the darkest as 100,
    // wherever they lie on the curve.
    const auto [lo, hi] = std::minmax_element(channel.lab_l.begin(), channel.lab_l.end());
    point.tone_percent = relative_tone_percent(*hi, *lo, point.lightness);
  }
  return point;
}

std::string draft_graph_tooltip(const DraftLinearizationData* data, DraftLinearizationGraphKind kind,
                                float percent) {
  if (data == nullptr || !data->analysed) return "Load measurement file to inspect graph values.";
  const bool after = kind == DraftLinearizationGraphKind::after_draft;
  std::string text = after ? "After draft limit/gamma request=" : "Measurement file sample ink=";
  // Shows the percentage as given, while draft_graph_point clamps it to 0 to 100 for the values
  // that follow.
  text += fixed_text(percent, 1);
  text += "%:";
  for (std::int32_t index : data->effective_channel_indices()) {
    if (!is_channel_index(index)) continue;
    const auto slot = static_cast<std::size_t>(index);
    const DraftChannelData& row = data->channels[slot];
    if (!data->channel_visible[slot] || !row.has_data || row.ink_percent.empty() || row.lab_l.empty()) continue;
    const DraftGraphPoint point = draft_graph_point(row, kind, percent, index);
    text += "  ";
    text += draft_channel_name(index);
    text += " L*=" + fixed_text(point.lightness, 1);
    text += " tone=" + fixed_text(point.tone_percent, 1) + "%";
    if (after) text += " ink=" + fixed_text(point.ink_level, 1) + "%";
  }
  return text;
}

}  // namespace qor
