/*
 * Builds curves column by column: a tint list comes first, map derives each measured column from
 * it, and curve_of joins them. Column lengths are not compared, so tests can build mismatched
 * curves on purpose.
 */
#pragma once

// Measurement curves written out in code for the linearization tests.

#include "color/measurement.h"

#include <functional>
#include <vector>

namespace qor::test {

// 0, step, 2 step, ... up to `last`.
inline std::vector<float> tints_by(float step, float last = 100.0f) {
  std::vector<float> out;
  // The small tolerance keeps the last tint when repeated adding drifts slightly above it. The
  // step must be positive or the loop would not end.
  for (float t = 0.0f; t <= last + 1e-3f; t += step) out.push_back(t);
  return out;
}

inline std::vector<float> map(const std::vector<float>& xs, const std::function<float(float)>& f) {
  std::vector<float> out;
  for (float x : xs) out.push_back(f(x));
  return out;
}

inline MeasurementCurve curve_of(const std::vector<float>& tints, const std::vector<float>& l,
                                 const std::vector<float>& a = {}, const std::vector<float>& b = {},
                                 const std::vector<float>& density = {}) {
  MeasurementCurve c;
  c.ink_percent = tints;
  c.lab_l = l;
  c.lab_a = a;
  c.lab_b = b;
  c.density = density;
  return c;
}

}  // namespace qor::test
