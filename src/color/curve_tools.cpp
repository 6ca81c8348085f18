/*
 * Turns noisy measured samples into curves that can be read at any position. smooth_measured_curve
 * chains the steps: clean_curve_points sorts and merges, lowess_smooth evens out noise and
 * discounts outliers, and fit_nonincreasing removes the rises that are left. The order matters,
 * because the smoother expects ascending x and the last fit works on neighbouring values.
 * interpolate_sample_set then reads between points without adding bumps, while interpolate_linear
 * gives the plain straight-line reading. No state is kept between calls.
 */
#include "color/curve_tools.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qor {

float interpolate_linear(const std::vector<float>& xs, const std::vector<float>& ys, float x, float fallback,
                         std::size_t minimum_count) {
  // The ys.empty() test also covers empty xs when minimum_count is 0, so front() and back() below
  // have an element to read.
  if (xs.size() < minimum_count || ys.empty() || ys.size() != xs.size()) return fallback;
  if (x <= xs.front()) return ys.front();
  if (x >= xs.back()) return ys.back();
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    if (xs[i] <= x && x <= xs[i + 1]) {
      const float width = xs[i + 1] - xs[i];
      // A segment of almost no width yields its left y instead of a division by nearly zero. With
      // xs 10, 20 and ys 90, 80, x = 12.5 gives f = 0.25 and the result 87.5.
      const float f = width > 1e-6f ? (x - xs[i]) / width : 0.0f;
      return ys[i] + (ys[i + 1] - ys[i]) * f;
    }
  }
  // Reached by a NaN x, for which every comparison above is false.
  return ys.back();
}

float relative_tone_percent(float a, float b, float v) {
  if (std::fabs(a - b) < 1e-6f) return 0.0f;
  // Works in either direction, as the signs cancel: a = 95, b = 15, v = 55 gives 40 / 80, so 50
  // percent.
  const float p = (a - v) / (a - b) * 100.0f;
  // min and max would let a NaN through, so it is turned into 100 before the clamp.
  if (std::isnan(p)) return 100.0f;
  return std::max(std::min(p, 100.0f), 0.0f);
}

std::vector<CurvePoint> clean_curve_points(const std::vector<CurvePoint>& points) {
  std::vector<CurvePoint> finite;
  finite.reserve(points.size());
  for (const CurvePoint& p : points) {
    // Dropping NaN here also keeps the sort valid, since NaN has no place in a strict ordering.
    if (std::isfinite(p.x) && std::isfinite(p.y)) finite.push_back(p);
  }
  std::sort(finite.begin(), finite.end(),
            [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  std::vector<CurvePoint> out;
  std::size_t i = 0;
  while (i < finite.size()) {
    const float first_x = finite[i].x;
    double sum_x = 0.0;
    double sum_y = 0.0;
    std::size_t j = i;
    // Distance is taken from the first x of the group, not from the previous point, so a chain of
    // close points cannot grow without end: 0, 0.00006 and 0.00012 give one merged pair and one
    // single point. The merged x values come out strictly increasing, as interpolate_sample_set
    // needs.
    while (j < finite.size() && finite[j].x - first_x <= 1e-4f) {
      sum_x += finite[j].x;
      sum_y += finite[j].y;
      ++j;
    }
    const auto count = static_cast<double>(j - i);
    out.push_back({static_cast<float>(sum_x / count), static_cast<float>(sum_y / count)});
    i = j;
  }
  return out;
}

namespace {

// Weight by relative distance r >= 0: 1 at the centre, 0 from the bandwidth on. r = 0.5 gives
// 0.875 cubed, about 0.67.
double tricube(double r) {
  if (r >= 1.0) return 0.0;
  const double c = 1.0 - r * r * r;
  return c * c * c;
}

// Median of `values`, reordering them.
float median_in_place(std::vector<float>& values) {
  const std::size_t n = values.size();
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  // After this call nothing before mid exceeds *mid, so for an even count the other middle value
  // is the maximum of the front part: {4, 1, 3, 2} gives 3 and 2, hence 2.5. The vector must not
  // be empty.
  std::nth_element(values.begin(), mid, values.end());
  const float upper = *mid;
  if (n % 2 == 1) return upper;
  const float lower = *std::max_element(values.begin(), mid);
  return static_cast<float>((static_cast<double>(lower) + upper) / 2.0);
}

}  // namespace

std::vector<float> lowess_smooth(const std::vector<CurvePoint>& points, const CurveSmoothingParams& params) {
  const std::size_t n = points.size();
  std::vector<float> fitted(n);
  for (std::size_t i = 0; i < n; ++i) fitted[i] = points[i].y;
  if (n <= 2) return fitted;

  const float f = std::isnan(params.fraction) ? 1.0f : std::clamp(params.fraction, 0.05f, 1.0f);
  const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(f) * static_cast<double>(n)));
  // At least 3 points take part, and never more than n, because n >= 3 holds here; this keeps the
  // nth_element position in range. 20 points at fraction 0.25 give a window of 5.
  const std::size_t window = std::max<std::size_t>(3, std::min(n, wanted));
  const float full_span = std::max(1.0f, std::fabs(points.back().x - points.front().x));

  std::vector<float> robustness(n, 1.0f);
  const int passes = std::max(params.robustness_iterations, 0) + 1;
  // Two scratch vectors reused across points and passes: the distances for the
  // bandwidth selection (also the median's working copy) and the residuals.
  std::vector<float> distances(n);
  std::vector<float> residuals(n);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t t = 0; t < n; ++t) {
      const float u = points[t].x;
      for (std::size_t k = 0; k < n; ++k) distances[k] = std::fabs(points[k].x - u);
      const auto nth = distances.begin() + static_cast<std::ptrdiff_t>(window - 1);
      std::nth_element(distances.begin(), nth, distances.end());
      // The bandwidth is the distance to the window-th nearest point, counting the point itself at
      // distance 0. A point exactly at that distance gets weight 0.
      float h = *nth;
      if (h <= 1e-6f) h = full_span;

      double sw = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        // Centring on u makes the intercept of the fitted line the smoothed value at u itself.
        const double d = static_cast<double>(points[k].x) - u;
        const double w = tricube(std::fabs(d) / h) * robustness[k];
        if (!(w > 0.0)) continue;
        const double y = points[k].y;
        sw += w;
        sx += w * d;
        sxx += w * d * d;
        sy += w * y;
        sxy += w * d * y;
      }
      // With all weight gone, through distance or robustness, the measured value stands.
      if (sw <= 1e-12) {
        fitted[t] = points[t].y;
        continue;
      }
      const double det = sxx * sw - sx * sx;
      // The determinant vanishes when the weight sits at a single x; no slope can be found then,
      // and the weighted mean is used.
      fitted[t] = static_cast<float>(std::fabs(det) <= 1e-12 ? sy / sw : (sxx * sy - sxy * sx) / det);
    }
    if (pass + 1 == passes) break;

    for (std::size_t l = 0; l < n; ++l) residuals[l] = std::fabs(points[l].y - fitted[l]);
    // The median reorders its input, so it works on a copy; residuals must stay matched to the
    // points for the weights below.
    distances = residuals;
    const float m = median_in_place(distances);
    // A median near zero means at least half of the points are already fitted, and dividing by it
    // would blow up, so all weights return to 1.
    if (!(m > 1e-6f) || !std::isfinite(m)) {
      std::fill(robustness.begin(), robustness.end(), 1.0f);
      continue;
    }
    for (std::size_t l = 0; l < n; ++l) {
      // Residuals from six medians on lose all weight. With m = 0.5, a residual of 1.5 gives b =
      // 0.5 and weight 0.5625, and one of 3 gives 0.
      const double b = static_cast<double>(residuals[l]) / (6.0 * m);
      const double c = 1.0 - b * b;
      robustness[l] = b >= 1.0 ? 0.0f : static_cast<float>(c * c);
    }
  }
  return fitted;
}

// Pools neighbours that rise into blocks sharing their mean: 95, 80, 84, 60 becomes 95, 82, 82,
// 60.
std::vector<float> fit_nonincreasing(const std::vector<float>& values) {
  struct Block {
    std::size_t first;
    std::size_t end;
    double weight;
    double sum;
  };
  std::vector<Block> blocks;
  blocks.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    blocks.push_back({i, i + 1, 1.0, values[i]});
    // A merge raises the earlier block's mean, which may now exceed the block before it, so the
    // check repeats backwards: 83, 80, 90 first pools to 85, then all three to 84.33.
    while (blocks.size() >= 2) {
      Block& before = blocks[blocks.size() - 2];
      const Block& last = blocks.back();
      if (!(before.sum / before.weight < last.sum / last.weight)) break;
      before.end = last.end;
      before.weight += last.weight;
      before.sum += last.sum;
      blocks.pop_back();
    }
  }
  std::vector<float> out(values.size());
  for (const Block& b : blocks) {
    const auto mean = static_cast<float>(b.sum / b.weight);
    for (std::size_t i = b.first; i < b.end; ++i) out[i] = mean;
  }
  return out;
}

std::vector<CurvePoint> smooth_measured_curve(const std::vector<CurvePoint>& points,
                                              const CurveSmoothingParams& params) {
  std::vector<CurvePoint> cleaned = clean_curve_points(points);
  if (cleaned.size() < 3) return cleaned;
  const std::vector<float> smoothed = fit_nonincreasing(lowess_smooth(cleaned, params));
  for (std::size_t i = 0; i < cleaned.size(); ++i) cleaned[i].y = smoothed[i];
  return cleaned;
}

namespace {

int sign_of(float v) { return (v > 0.0f) - (v < 0.0f); }

}  // namespace

// h0 and d0 belong to the segment at the end, h1 and d1 to its neighbour. With equal widths, d0 =
// -1 and d1 = -4 give s = 0.5, against the curve's direction, so 0 is returned; d0 = 1 and d1 = -6
// give 4.5, cut to 3.
float monotone_cubic_end_slope(float h0, float h1, float d0, float d1) {
  const float s = ((2.0f * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (sign_of(s) != sign_of(d0)) return 0.0f;
  if (sign_of(d0) != sign_of(d1) && std::fabs(s) > std::fabs(3.0f * d0)) return 3.0f * d0;
  return s;
}

float interpolate_sample_set(const std::vector<float>& xs, const std::vector<float>& ys, float x) {
  const std::size_t n = xs.size();
  if (n == 0 || ys.size() != n) return 0.0f;
  if (n == 1) return ys[0];
  if (x <= xs.front()) return ys.front();
  // A NaN position passes both range checks and would find no segment.
  if (x >= xs.back() || std::isnan(x)) return ys.back();

  std::vector<float> h(n - 1);
  std::vector<float> d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h[i] = xs[i + 1] - xs[i];
    if (!(h[i] > 0.0f) || !std::isfinite(h[i])) return ys[i];
    d[i] = (ys[i + 1] - ys[i]) / h[i];
  }

  std::vector<float> m(n);
  if (n == 2) {
    m[0] = m[1] = d[0];
  } else {
    for (std::size_t k = 1; k + 1 < n; ++k) {
      // At a peak, a valley or next to a flat segment the slope must be 0, or the cubic would
      // overshoot the samples.
      if (d[k - 1] != 0.0f && d[k] != 0.0f && sign_of(d[k - 1]) == sign_of(d[k])) {
        const float w1 = 2.0f * h[k] + h[k - 1];
        const float w2 = h[k] + 2.0f * h[k - 1];
        // Weighted harmonic mean, which leans towards the flatter side: equal widths with slopes
        // -1 and -3 give -1.5, not -2.
        m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
      } else {
        m[k] = 0.0f;
      }
    }
    m[0] = monotone_cubic_end_slope(h[0], h[1], d[0], d[1]);
    // Arguments run from the end inwards, so the right end mirrors the left.
    m[n - 1] = monotone_cubic_end_slope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
  }

  // x lies strictly between the first and last xs here, so k is a valid segment index from 0 to n
  // - 2.
  const auto above = std::upper_bound(xs.begin(), xs.end(), x);
  const auto k = static_cast<std::size_t>(above - xs.begin()) - 1;
  const float t = (x - xs[k]) / h[k];
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2.0f * t3 - 3.0f * t2 + 1.0f) * ys[k] + (t3 - 2.0f * t2 + t) * h[k] * m[k] +
         (3.0f * t2 - 2.0f * t3) * ys[k + 1] + (t3 - t2) * h[k] * m[k + 1];
}

}  // namespace qor
