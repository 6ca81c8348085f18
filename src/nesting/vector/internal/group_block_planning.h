#pragma once

// How the grouped build cuts one group's laid-out sheet into blocks: rows of
// placements become one block each or chunks of a few placements, two
// adjacent rows of clearly different count and width join into one compound
// block, a sheet without usable rows is cut into runs of its stored order,
// and a small sheet stays whole. Every block leaves in normal form; the sheet
// itself is never changed. Runs on the caller's thread.

#include "nesting/vector/internal/placement_geometry.h"

#include <cstdint>
#include <vector>

namespace qor {

// The box a placement takes in the layout: its frame when it has a size,
// else a box of the frame's (or the rings') size at the anchor, else its
// placement_bounds, valid or not.
PolygonBounds placement_layout_bounds(const VectorNestingPlacement& p);

struct GroupPlanningEntry {
  VectorNestingPlacement placement;
  PolygonBounds box;  // placement_layout_bounds
};

// One horizontal row: its entries in joining order and the union of their boxes.
struct GroupRow {
  std::vector<GroupPlanningEntry> entries;
  PolygonBounds bounds;
};

// The blocks of one group sheet (in normal form, never an empty list). The
// two counters are only increased: joined row pairs, and blocks that came
// from ordered chunks.
std::vector<VectorNestingSheet> plan_group_blocks(const VectorNestingSheet& sheet, double gap,
                                                  std::uint64_t& compound_count, std::uint64_t& ordered_chunk_count);

// Appends the placements as one normalised block; an empty list is dropped.
void emit_group_block(std::vector<VectorNestingSheet>& blocks, std::vector<VectorNestingPlacement> placements);
// Rows first..last moved into one block (row by row, each in its order) and left empty.
void merge_rows_into_compound_block(std::vector<GroupRow>& rows, std::size_t first, std::size_t last,
                                    std::vector<VectorNestingSheet>& blocks, std::uint64_t& compound_count);
// The sheet's placements in stored order cut into runs of equal size, about
// one per estimated row; false (blocks then undefined) when fewer than two
// runs come out.
bool split_into_ordered_chunks(const VectorNestingSheet& sheet, double gap, std::vector<VectorNestingSheet>& blocks,
                               std::uint64_t& ordered_chunk_count);

}  // namespace qor
