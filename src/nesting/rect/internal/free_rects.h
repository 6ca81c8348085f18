#pragma once

// Working records of the free-rectangle packing pass: the maximal free
// rectangles of the sheet being filled and the helpers that keep them.

#include "nesting/nesting_records.h"

#include <vector>

namespace qor {

struct FreeRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// The sheet being filled. A new one has the single free rectangle covering the
// whole sheet.
struct OpenSheet {
  std::vector<NestingPlacement> placements;  // in the order they were made
  std::vector<FreeRect> free_rects;
  float used_length = 0.0f;

  OpenSheet() = default;
  OpenSheet(float sheet_w, float max_length) : free_rects{FreeRect{0.0f, 0.0f, sheet_w, max_length}} {}
};

struct FreeRectChoice {
  FreeRect rect;  // the chosen free rectangle as it stands in the list
  bool rotated = false;
};

// Drops every rectangle contained (within 1e-4) in another entry of the input.
// Each entry is tested against the whole input, so two equal rectangles drop each other.
std::vector<FreeRect> prune_free_rects(const std::vector<FreeRect>& rects);

// y ascending; x ascending when the two y values lie within 1e-6.
bool placement_position_less(const NestingPlacement& a, const NestingPlacement& b);

// Moves the sheet's placements towards the sheet start along the roll, keeping
// the gap to whatever lies before them across the width. Order is kept.
void compact_sheet_placements(OpenSheet& sheet, float gap);

}  // namespace qor
