#pragma once

// Numeric tools on measured curves: piecewise-linear and shape-preserving
// cubic interpolation, tone percentages, cleaning of measured points, robust
// local regression and a non-increasing least-squares fit. Pure functions;
// none of them fails (degenerate input gives the documented fallback).

#include <cstdint>
#include <vector>

namespace qor {

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

struct CurveSmoothingParams {
  float fraction = 0.25f;                 // share of the points in each local fit
  std::int32_t robustness_iterations = 2;  // reweighting passes after the first fit
};

// y at x over ascending xs. `fallback` when xs holds fewer than `minimum_count`
// values or ys does not match; the end values outside the range.
float interpolate_linear(const std::vector<float>& xs, const std::vector<float>& ys, float x, float fallback,
                         std::size_t minimum_count);

// How far v has gone from a towards b, in percent 0..100 (0 when a equals b).
float relative_tone_percent(float a, float b, float v);

// Non-finite points dropped, sorted by x (then y), points within 1e-4 in x
// merged into their mean.
std::vector<CurvePoint> clean_curve_points(const std::vector<CurvePoint>& points);

// LOWESS of y over x (x ascending): one smoothed y per point.
std::vector<float> lowess_smooth(const std::vector<CurvePoint>& points, const CurveSmoothingParams& params);

// The non-increasing sequence closest to `values` in least squares.
std::vector<float> fit_nonincreasing(const std::vector<float>& values);

// clean_curve_points, then (from 3 points on) lowess_smooth and fit_nonincreasing of y.
std::vector<CurvePoint> smooth_measured_curve(const std::vector<CurvePoint>& points,
                                              const CurveSmoothingParams& params);

// Monotone (PCHIP) interpolation over strictly increasing xs; the end values
// outside the range (the last for a NaN x), ys[i] of the first segment whose
// width is not positive.
float interpolate_sample_set(const std::vector<float>& xs, const std::vector<float>& ys, float x);
// The three-point end slope of that scheme, kept from overshooting.
float monotone_cubic_end_slope(float h0, float h1, float d0, float d1);

}  // namespace qor
