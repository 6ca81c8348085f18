#pragma once

// A group block: a laid-out member list placed on the sheets as one rigid
// part, with its outline, collision components and the orientations (0, 180, 90,
// 270) in which it fits the sheet, best first. A block that fits in none is
// left out and its members are reported unplaced. Runs on the grouped
// backend's thread; the counters belong to it.

#include "nesting/vector/internal/placement_geometry.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qor {

inline constexpr const char* kGroupBlockTooLargeReason = "group block does not fit the sheet in any orientation";

struct GroupBlockOrientation {
  VectorNestingSheet members;  // turned and normalised
  double width = 0.0;
  double height = 0.0;
  double area = 0.0;
  double angle = 0.0;           // [0, 360)
  double angle_distance = 0.0;  // min(angle, 360 - angle)
};

struct GroupBlock {
  VectorNestingSheet members;  // normalised
  std::vector<GroupBlockOrientation> orientations;
  Polygon outline;
  PolygonSet components;
  std::uint64_t outline_vertices = 0;
  std::uint64_t component_count = 0;
  std::uint64_t component_vertices = 0;
  double width = 0.0;  // of the best orientation
  double height = 0.0;
  double area = 0.0;
  std::uint64_t index = 0;  // blocks in the caller's list when this one was made
};

// The summary counters of the grouped backend that block layout feeds.
struct GroupBlockCounters {
  std::uint64_t block_contour_ms = 0;
  std::uint64_t block_loops = 0;
  std::uint64_t block_hulls = 0;
  std::uint64_t block_contours = 0;
  std::uint64_t block_vertices = 0;
  std::uint64_t block_components = 0;
  std::uint64_t block_component_vertices = 0;
  std::uint64_t orientation_variants = 0;
};

// What the backend hands to the layout of its blocks.
struct GroupBlockContext {
  std::function<bool()> cancel;  // may be empty: never cancels
  GroupBlockCounters* counters = nullptr;  // may be null: nothing is counted
  double sheet_w = 0.0;
  double max_length = 0.0;  // the request's; blocks may be max(max_length, 0.01) long
  // How far grown outlines may reach past the sheet's sides: a block fits
  // across the sheet by its placement_set_sheet_box.
  double side_allowance = 0.0;
  // Receives the members of a block that fits in no orientation; may be null.
  std::vector<VectorNestingUnplaced>* left_out = nullptr;
  std::function<std::int64_t()> clock_ns;  // steady nanoseconds; empty: the nester's clock
};

// Builds one block from the member set and appends it when some orientation
// fits, else reports its members to `left_out` with kGroupBlockTooLargeReason;
// a cancelled context appends nothing. `count` adds to the counters.
void layout_group_block(const GroupBlockContext& context, std::vector<GroupBlock>& blocks, VectorNestingSheet members,
                        bool count);
// Fills the orientations, best first, and the block's size from the first.
void build_block_orientations(const GroupBlockContext& context, GroupBlock& block, bool count);

}  // namespace qor
