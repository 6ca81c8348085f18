#pragma once

// Small rules shared by the passes of the rectangle nester (not part of its surface).

#include "nesting/rect/nesting_layout.h"

namespace qor::layout_detail {

// Fit tolerance added to the free width and length, in float.
inline constexpr float kFitTolerance = kSheetFitToleranceIn;

// A gap that is not positive or not a number counts as 0.
inline float effective_gap(float gap) { return gap > 0.0f ? gap : 0.0f; }

inline bool fits_some_orientation(float w, float h, float sheet_w, float max_length) {
  const float tw = sheet_w + kFitTolerance;
  const float tl = max_length + kFitTolerance;
  return (w <= tw && h <= tl) || (h <= tw && w <= tl);
}

inline NestingPlacement placement_from(const NestingLayout::WorkItem& item, float x, float y, float width,
                                       float height, bool rotated) {
  NestingPlacement p;
  p.id = item.id;
  p.source_id = item.source_id;
  p.source_path = item.source_path;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  p.item_width = item.width;
  p.item_height = item.height;
  p.rotated = rotated;
  p.rotation_deg = 0.0;
  p.page_index = item.page_index;
  p.page_count = item.page_count;
  p.crop = item.crop;
  p.label = item.label;
  return p;
}

inline float item_area(const NestingLayout::WorkItem& item) { return item.width * item.height; }

}  // namespace qor::layout_detail
