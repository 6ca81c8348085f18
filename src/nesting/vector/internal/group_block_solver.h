#pragma once

// The block solver: the polygon nester arranges whole group blocks, each as
// one shape whose contour is the block's outline, and the layout is rebuilt
// by moving each block's own members to where its shape landed (or to the
// nearest free offset when the outline let it come too close). Any problem
// but cancellation makes the attempt give up without a candidate.

#include "nesting/vector/internal/grouped_layout_candidate.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

struct GroupedBlockSolverAttempt {
  std::optional<GroupedLayoutCandidate> candidate;  // absent: not run, gave up or cancelled
  VectorNestingStats counters;  // the nester's, as it returned them
  std::uint64_t solver_ms = 0;  // from the start to the end of the nesting run
  std::uint64_t boundaries = 0;
  std::uint64_t boundary_vertices = 0;
  bool ran = false;
  bool cancelled = false;
};

// Reads the blocks only and writes only its own record, so two attempts may
// run at once on different lists; the context's cancel check must allow that.
// The context's cancelled flag is not touched.
GroupedBlockSolverAttempt solve_group_block_attempt(const GroupedBackendContext& context,
                                                    const std::vector<GroupBlock>& blocks);

// The layout of the nested block shapes rebuilt from the blocks' members
// (every sheet compacted); none when the nester left a shape out or the
// rebuild gives up. `cancelled` is set when the cancel check asks to stop.
std::optional<GroupedLayoutCandidate> rebuild_nested_blocks(const GroupedBackendContext& context,
                                                            const std::vector<GroupBlock>& blocks,
                                                            const VectorNestingResult& nested, bool& cancelled);

// The contour the nester is given for a block: its outline reduced to at
// most 24 points outward, so that the shape still holds all of the block's
// members (a reduction that cut into them would let the nester put two
// blocks into each other); empty when the outline has fewer than 3 points.
Polygon group_block_shape_ring(const GroupBlock& block);
// "group-block-" followed only by decimal digits (none: 0); ok false otherwise.
std::pair<std::uint64_t, bool> parse_group_block_index(std::string_view id);

}  // namespace qor
