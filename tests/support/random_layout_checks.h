#pragma once

// One random case through a nester and the layout oracle: the vector nester
// and the contour backend (each copy kept at its own shape's angles, the
// whole gap kept). The work of a case is bounded by the nester's own limits
// (candidates, sheets), never by the clock, so every seed is checked on any
// machine; the slow suite's larger cases may add a time limit, and a case
// cancelled by it is checked as far as it went (the vector nester's layout,
// without asking for every copy) or not at all (the contour backend's empty
// answer). Each fault is a test failure that prints the case as a ready
// test; with a time limit the result is false when the time ran out.

#include "nesting/contour/contour_backend.h"
#include "nesting/vector_nesting/vector_nesting.h"
#include "support/contour_layout_checks.h"
#include "support/layout_oracle.h"
#include "support/random_layout_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qor::test {

inline bool expect_sound_random_vector_nest(const RandomLayoutCase& c, double step, std::uint64_t candidates,
                                            std::int32_t max_sheets, const std::function<bool()>& cancel) {
  VectorNesting n;
  n.sheet_w = c.sheet_w;
  n.max_length = c.max_length;
  n.gap = c.gap;
  n.placement_step = step;
  n.max_sheets = max_sheets;
  n.max_candidates = candidates;
  n.default_rotations = c.rotations;
  n.cancel = cancel;
  const VectorNestingResult r = n.nest(c.shapes);
  const std::vector<OracleShape> shapes = oracle_shapes(c.shapes);
  OracleLimits limits;
  limits.sheet_w = c.sheet_w;
  limits.max_length = c.max_length;
  limits.gap = c.gap;
  limits.max_sheets = max_sheets;
  limits.every_copy = !r.stats.cancelled;
  const std::vector<std::string> faults = layout_faults(shapes, oracle_layout(r, shapes), limits);
  EXPECT_TRUE(faults.empty()) << describe_faults(faults) << describe_case(c);
  return !r.stats.cancelled;
}

inline bool expect_sound_random_contour_nest(const RandomLayoutCase& c, std::int32_t max_sheets,
                                             const std::function<bool()>& cancel) {
  gui::ExperimentalContourBackendRequest request;
  request.shapes = c.shapes;
  request.sheet_w = c.sheet_w;
  request.max_length = c.max_length;
  request.gap = c.gap;
  request.max_sheets = max_sheets;
  request.default_rotations = c.rotations;
  gui::ExperimentalContourBackendCallbacks callbacks;
  callbacks.cancel = cancel;
  const gui::ExperimentalContourBackendResult answer = calculate_experimental_contour_native_backend(request, callbacks);
  if (answer.layout.stats.cancelled) return false;
  EXPECT_TRUE(answer.ok) << answer.error << "\n" << describe_case(c);
  // Each copy at an angle of its own shape's list, else of the request's.
  std::vector<OracleShape> shapes = oracle_shapes(c.shapes);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    shapes[i].rotations = c.shapes[i].shape_rotations.empty() ? c.rotations : c.shapes[i].shape_rotations;
  }
  // The full gap, and no overlap at all at gap 0: whatever the backend
  // rounds or simplifies stays inside its own outlines.
  OracleLimits limits = contour_request_limits(request, answer.layout);
  limits.gap_slack = 1e-4;
  limits.thickness = 1e-5;
  const std::vector<std::string> faults = layout_faults(shapes, oracle_layout(answer.layout, shapes, true), limits);
  EXPECT_TRUE(faults.empty()) << describe_faults(faults) << describe_case(c);
  return true;
}

// The same with a time limit of `seconds` (the slow suite's larger cases).
inline bool expect_sound_random_vector_nest(const RandomLayoutCase& c, double step, std::uint64_t candidates,
                                            std::int32_t max_sheets, double seconds) {
  return expect_sound_random_vector_nest(c, step, candidates, max_sheets, time_limit(seconds));
}
inline bool expect_sound_random_contour_nest(const RandomLayoutCase& c, std::int32_t max_sheets, double seconds) {
  return expect_sound_random_contour_nest(c, max_sheets, time_limit(seconds));
}

// Without a time limit: the case's work is bounded by `candidates` (and the
// contour backend's own candidate limit) alone, and it is always checked.
inline void expect_sound_random_vector_nest(const RandomLayoutCase& c, double step, std::uint64_t candidates,
                                            std::int32_t max_sheets) {
  expect_sound_random_vector_nest(c, step, candidates, max_sheets, std::function<bool()>());
}
inline void expect_sound_random_contour_nest(const RandomLayoutCase& c, std::int32_t max_sheets) {
  expect_sound_random_contour_nest(c, max_sheets, std::function<bool()>());
}

}  // namespace qor::test
