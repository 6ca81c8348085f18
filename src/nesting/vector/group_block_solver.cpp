/*
 * Arranges group blocks as if each were a single part. A ring covering each block's outline goes
 * to the nester as one contour shape, and the nested shapes are then turned back into sheets of
 * the blocks' real members. Each shape's id carries the block's position in the list, which is how
 * a placement finds its block again, so the list must keep its order between solving and
 * rebuilding. A candidate comes out only if the nester leaves no block unplaced and each block's
 * members can be put back; cancellation is flagged separately from such a failure.
 */
#include "nesting/vector/internal/group_block_solver.h"

#include "core/stopwatch.h"
#include "nesting/vector/internal/block_positions.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace qor {

namespace {

constexpr std::string_view kBlockPrefix = "group-block-";
constexpr std::size_t kBlockShapeVertices = 24;
const std::vector<double> kBlockRotations{0.0, 180.0, 90.0, 270.0};

// The block's members turned and moved to where its shape was nested; false
// when the placement names no block of the list or has no usable box.
bool place_nested_block(const GroupedBackendContext& context, const std::vector<GroupBlock>& blocks,
                        const VectorNestingPlacement& p, VectorNestingSheet& target) {
  const auto [index, ok] = parse_group_block_index(p.id.empty() ? p.name : p.id);
  if (!ok || index >= blocks.size()) return false;
  const VectorNestingSheet turned = rotate_placement_set(blocks[index].members, p.angle);
  const PolygonBounds b = placement_set_bounds(turned);
  const PolygonBounds q = placement_bounds(p);
  if (!b.valid || !q.valid) return false;
  // Shift that brings the corner of the turned members' box onto the corner of the nested box:
  // members starting at x -40 and a nested box at x 10 give dx 50.
  double dx = q.min_x - b.min_x;
  double dy = q.min_y - b.min_y;
  const double sheet_w = context.sheet_w();
  const double sides = context.side_allowance;
  // The nester saw only the covering ring, so the real members are tested here against what is
  // already on the sheet. If the wanted shift fails, it is passed to a search for another
  // position; when that finds none, the whole rebuild is given up.
  if (!block_fits_at(target, turned, sheet_w, context.max_length, dx, dy, context.gap, sides)) {
    const BlockPosition at =
        block_candidate_positions(target, turned, sheet_w, context.max_length, dx, dy, context.gap, sides);
    if (!at.valid) return false;
    dx = at.dx;
    dy = at.dy;
  }
  append_placement_set(target, turned, dx, dy);
  return true;
}

}  // namespace

std::optional<GroupedLayoutCandidate> rebuild_nested_blocks(const GroupedBackendContext& context,
                                                            const std::vector<GroupBlock>& blocks,
                                                            const VectorNestingResult& nested, bool& cancelled) {
  if (nested.sheets.empty() || !nested.unplaced.empty()) return std::nullopt;

  std::vector<VectorNestingSheet> rebuilt;
  std::uint64_t placed_blocks = 0;
  std::uint64_t rotated_blocks = 0;
  for (const VectorNestingSheet& sheet : nested.sheets) {
    if (context.cancel_requested()) {
      cancelled = true;
      return std::nullopt;
    }
    VectorNestingSheet target;
    for (const VectorNestingPlacement& p : sheet.placements) {
      if (!place_nested_block(context, blocks, p, target)) return std::nullopt;
      ++placed_blocks;
      const double a = normalize_angle_degrees(p.angle);
      // Distance from 0 around the circle: 270 gives min(270, 90) = 90 and counts as rotated,
      // while 359.9999999 is within the tolerance and does not.
      if (std::min(a, 360.0 - a) > 1e-6) ++rotated_blocks;
    }
    target.used_length = std::max({target.used_length, placement_set_length(target), 0.0});
    if (!target.placements.empty()) rebuilt.push_back(std::move(target));
  }
  if (rebuilt.empty()) return std::nullopt;
  std::vector<VectorNestingUnplaced> unplaced;
  if (context.group_unplaced) unplaced = *context.group_unplaced;
  unplaced.insert(unplaced.end(), nested.unplaced.begin(), nested.unplaced.end());
  return make_layout_candidate(context, std::move(rebuilt), std::move(unplaced), rotated_blocks, placed_blocks);
}

Polygon group_block_shape_ring(const GroupBlock& block) {
  if (block.outline.size() < 3) return {};
  return cover_polygon_vertices(block.outline, kBlockShapeVertices);
}

std::pair<std::uint64_t, bool> parse_group_block_index(std::string_view id) {
  // substr clamps its length, so an id shorter than the prefix simply compares unequal, and the
  // loop below can skip the prefix without leaving the string.
  if (id.substr(0, kBlockPrefix.size()) != kBlockPrefix) return {0, false};
  std::uint64_t index = 0;
  for (const char c : id.substr(kBlockPrefix.size())) {
    if (c < '0' || c > '9') return {0, false};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // An index past any list size is as good as any other such index.
    if (index > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      // Saturates instead of wrapping, since a wrapped value could name a real block. Once at the
      // maximum, later digits keep it there, and the caller's size test turns it away.
      index = std::numeric_limits<std::uint64_t>::max();
    } else {
      index = index * 10 + digit;
    }
  }
  return {index, true};
}

GroupedBlockSolverAttempt solve_group_block_attempt(const GroupedBackendContext& context,
                                                    const std::vector<GroupBlock>& blocks) {
  GroupedBlockSolverAttempt attempt;
  if (blocks.size() < 2) return attempt;
  if (std::none_of(blocks.begin(), blocks.end(), [](const GroupBlock& b) { return b.outline.size() >= 3; })) {
    return attempt;
  }
  attempt.ran = true;
  const auto start = std::chrono::steady_clock::now();
  const gui::ExperimentalContourBackendRequest& request = *context.request;
  VectorNesting nester;
  // A block's grown outline may reach past the sheet's sides by the allowance;
  // its drawn rings are held on the sheet when the nested blocks are rebuilt.
  nester.sheet_w = request.sheet_w + 2.0 * context.side_allowance;
  nester.max_length = context.max_length;
  nester.gap = context.gap;
  nester.placement_step = request.placement_step;
  nester.max_sheets = request.max_sheets;
  nester.default_rotations = kBlockRotations;
  // A request for 1000 candidates is raised to 3500 and one for 20000 is cut to 5000.
  nester.max_candidates = std::clamp<std::uint64_t>(request.max_candidates, 3500, 5000);
  if (context.callbacks) nester.cancel = context.callbacks->cancel;

  std::vector<ContourShape> shapes;
  shapes.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (context.cancel_requested()) {
      attempt.cancelled = true;
      return attempt;
    }
    // A single block without a usable outline ends the attempt with no candidate, as a layout
    // lacking that block would not be complete.
    if (blocks[i].outline.size() < 3) return attempt;
    Polygon ring = group_block_shape_ring(blocks[i]);
    const PolygonBounds b = polygon_bounds(ring);
    // The negated comparisons turn away a NaN width or height too.
    if (ring.size() < 3 || !b.valid || !(b.width() > 1e-9) || !(b.height() > 1e-9)) return attempt;
    ContourShape shape;
    shape.id = std::string(kBlockPrefix) + std::to_string(i);
    shape.contour = ring;
    shape.components = {ring};
    shape.preview = {ring};
    shape.render_w = b.width();
    shape.render_h = b.height();
    shape.qty = 1;
    shape.shape_rotations = kBlockRotations;
    ++attempt.boundaries;
    attempt.boundary_vertices += ring.size();
    shapes.push_back(std::move(shape));
  }

  VectorNestingResult nested = nester.nest(shapes);
  // Back from the widened sheet onto the real one.
  for (VectorNestingSheet& sheet : nested.sheets) {
    // With a sheet width of 100 and an allowance of 2, the nester worked on 0 to 104; after the
    // shift this is -2 to 102.
    for (VectorNestingPlacement& p : sheet.placements) translate_placement(p, -context.side_allowance, 0.0);
  }
  attempt.solver_ms = whole_ms_since(start);
  // Taken before the cancel test, so the work of a cancelled attempt is still counted.
  attempt.counters = nested.stats;
  if (context.cancel_requested() || nested.stats.cancelled) {
    attempt.cancelled = true;
    return attempt;
  }
  attempt.candidate = rebuild_nested_blocks(context, blocks, nested, attempt.cancelled);
  return attempt;
}

}  // namespace qor
