#pragma once

// The nest builds' layouts through the layout oracle: every copy of every
// source placed or unplaced once, the drawn outlines on the sheet and apart.

#include "nesting/vector/nest_build.h"
#include "support/layout_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace qor::test {

inline std::vector<std::string> build_faults(const NestBuildRequest& request, const NestBuildResult& result,
                                             bool contours) {
  if (!result.ok || result.stats.cancelled) return {};
  std::vector<NestingItem> items;
  for (const NestSource& s : request.sources) {
    NestingItem item;
    item.source_id = s.id;
    item.width = s.width_in;
    item.height = s.height_in;
    item.copies = std::max(1, s.copies);
    items.push_back(item);
  }
  const NestSheetFrame frame = nest_sheet_frame(request.job_settings);
  OracleLimits limits;
  limits.sheet_w = frame.sheet_width;
  limits.max_length = std::max(frame.job.max_length_in, 0.01f) + 1e-3;
  // Outlines keep the gap within the simplification of the drawn rings;
  // rectangles may touch (see checked_nest of the rectangle nester).
  limits.gap = contours ? std::max(frame.job.nesting_gap_in, 0.0f) : 0.0;
  limits.gap_slack = std::max(1e-4, 0.2 * limits.gap);
  limits.transform_tolerance = 1e-3;
  const std::vector<OracleShape> shapes = oracle_item_shapes(items);
  return layout_faults(shapes, oracle_layout(result.layout, items), limits);
}

inline void expect_sound_build(const NestBuildRequest& request, const NestBuildResult& result, bool contours) {
  const std::vector<std::string> faults = build_faults(request, result, contours);
  EXPECT_TRUE(faults.empty()) << describe_faults(faults);
}

inline NestBuildResult checked_vector_build(const NestBuildRequest& request) {
  NestBuildResult result = build_vector_nest(request);
  expect_sound_build(request, result, true);
  return result;
}

inline NestBuildResult checked_box_build(const NestBuildRequest& request) {
  NestBuildResult result = build_box_nest(request);
  expect_sound_build(request, result, false);
  return result;
}

}  // namespace qor::test
