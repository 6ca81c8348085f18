#pragma once

// Collision-free offsets for an incoming placement set S beside a target set
// T. Offsets come from the sheet edges and from the edges of T's and S's
// placements, spaced by the gap; the de-duplicated x and y lists span a grid
// of candidates tried in a fixed order until block_fits_at accepts one, at
// most 1,600, 1,200 or 900 of them. The grid can hold hundreds of millions
// of candidates, so only its leading part is ever made: in the merge
// searches the order is that of the rows of the grid, and in the position
// search a score threshold found by bisection bounds the part that is sorted.

#include "nesting/vector/internal/placement_geometry.h"

#include <cstddef>
#include <vector>

namespace qor {

enum class BlockSearch {
  position,  // near a preferred offset on a sheet of blocks
  attach,    // into a block that may grow to the maximum length
  fill,      // into a block within its current length
};

struct BlockCandidate {
  double dx = 0.0;
  double dy = 0.0;
  double score = 0.0;   // position: |dy - preferred dy| + |dx - preferred dx|
  double bottom = 0.0;  // dy + max y of S
  double right = 0.0;   // dx + max x of S
  bool grows = false;   // attach: bottom beyond T's length
};

// The fixed data of one search.
struct BlockSearchFrame {
  BlockSearch kind = BlockSearch::position;
  PolygonBounds incoming;   // placement_set_bounds of S
  double sheet_w = 0.0;
  double max_length = 0.0;  // L
  double length = 0.0;      // placement_set_length of T (merge searches)
  double preferred_dx = 0.0;
  double preferred_dy = 0.0;
  double gap = 0.0;
  // placement_set_sheet_box of S, whose x range must lie across the sheet;
  // invalid: that of `incoming`.
  PolygonBounds on_sheet;
  double side_allowance = 0.0;  // of block_fits_at

  // The box of S whose x range must lie across the sheet.
  const PolygonBounds& across() const { return on_sheet.valid ? on_sheet : incoming; }
  // L, or T's length for fill: the bottom limit of a candidate.
  double y_limit() const { return kind == BlockSearch::fill ? length : max_length; }
  std::size_t candidate_cap() const { return kind == BlockSearch::position ? 1600 : kind == BlockSearch::attach ? 1200 : 900; }
};

struct BlockOffsets {
  std::vector<double> xs;  // ascending, merged at 0.0025, only those inside the limits
  std::vector<double> ys;
};

// The seed and edge offsets of the search, de-duplicated and limited to those
// that keep S inside the sheet (x by across(), y up to y_limit) with 1e-9 slack.
BlockOffsets block_candidate_offsets(const BlockSearchFrame& frame, const VectorNestingSheet& target,
                                     const VectorNestingSheet& incoming);
BlockCandidate make_block_candidate(const BlockSearchFrame& frame, double dx, double dy);
// The order of the search; keys within 1e-6 are equal, all but the last.
bool block_candidate_before(BlockSearch kind, const BlockCandidate& a, const BlockCandidate& b);
// The first `limit` candidates of the grid xs x ys in the search's order,
// made without the whole grid.
std::vector<BlockCandidate> leading_block_candidates(const BlockSearchFrame& frame, const BlockOffsets& offsets,
                                                     std::size_t limit);

struct BlockPosition {
  double dx = 0.0;
  double dy = 0.0;
  bool valid = false;
};

// Where S fits near the preferred offset; T and S stay unchanged.
BlockPosition block_candidate_positions(const VectorNestingSheet& target, const VectorNestingSheet& incoming,
                                        double sheet_w, double max_length, double preferred_dx, double preferred_dy,
                                        double gap, double side_allowance = 0.0);
// S merged into T, which may grow up to the maximum length; true when a copy
// of S was appended to T.
bool attach_to_block(VectorNestingSheet& target, const VectorNestingSheet& incoming, double sheet_w, double max_length,
                     double gap, double side_allowance = 0.0);
// S merged into T within T's current length.
bool fill_into_block(VectorNestingSheet& target, const VectorNestingSheet& incoming, double sheet_w, double max_length,
                     double gap, double side_allowance = 0.0);

}  // namespace qor
