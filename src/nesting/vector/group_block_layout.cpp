/*
 * Turns a set of placements into a block that can be laid out as one piece. The members are
 * normalized, traced to an outline and split into collision components, then tried at four quarter
 * turns. Turns that fit the sheet are kept, best first, and the block takes its size from the
 * first. A block with no fitting turn is not added, and its members go to the left-out list if
 * there is one.
 */
#include "nesting/vector/internal/group_block_layout.h"

#include "nesting/vector/internal/block_outline.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr double kLayoutEps = GEOMETRY_EPSILON;
constexpr double kLayoutKeyTol = 1e-6;
constexpr std::size_t kOutlineVertices = 40;
constexpr std::size_t kComponentVertices = 40;
constexpr std::size_t kMaxComponents = 12;

std::int64_t now_ns(const GroupBlockContext& context) {
  return context.clock_ns ? context.clock_ns() : vector_nesting_clock_ns();
}

// Lower height wins, then smaller width, then the smaller turn away from 0, then the smaller
// angle. For a block of equal size at 0 and 180, 0 comes first.
bool orientation_before(const GroupBlockOrientation& a, const GroupBlockOrientation& b) {
  if (std::fabs(a.height - b.height) > kLayoutKeyTol) return a.height < b.height;
  if (std::fabs(a.width - b.width) > kLayoutKeyTol) return a.width < b.width;
  if (std::fabs(a.angle_distance - b.angle_distance) > kLayoutKeyTol) return a.angle_distance < b.angle_distance;
  return a.angle < b.angle;
}

}  // namespace

void build_block_orientations(const GroupBlockContext& context, GroupBlock& block, bool count) {
  block.orientations.clear();
  const double max_length = std::max(context.max_length, 0.01);
  for (double angle : {0.0, 180.0, 90.0, 270.0}) {
    VectorNestingSheet turned = rotate_placement_set(block.members, angle);
    const PolygonBounds b = placement_set_bounds(turned);
    // Two boxes are measured: the one with the side allowance must fit the sheet width, while the
    // plain one gives the height checked against max_length and the stored size.
    const PolygonBounds across = placement_set_sheet_box(turned, context.side_allowance);
    if (!b.valid || b.width() <= kLayoutEps || b.height() <= kLayoutEps || !across.valid ||
        across.max_x - across.min_x > context.sheet_w + kLayoutEps || b.height() > max_length + kLayoutEps) {
      continue;
    }
    GroupBlockOrientation o;
    o.members = std::move(turned);
    o.width = b.width();
    o.height = b.height();
    o.area = o.width * o.height;
    o.angle = normalize_angle_degrees(angle);
    // The distance is measured the short way round, so 270 counts as 90, the same as a quarter
    // turn forward.
    o.angle_distance = std::min(360.0 - o.angle, o.angle);
    block.orientations.push_back(std::move(o));
    if (count && context.counters) ++context.counters->orientation_variants;
  }
  std::stable_sort(block.orientations.begin(), block.orientations.end(), orientation_before);
  // With no fitting turn the block keeps its previous size, and the empty list is the sign of
  // failure.
  if (!block.orientations.empty()) {
    block.width = block.orientations.front().width;
    block.height = block.orientations.front().height;
    block.area = block.orientations.front().area;
  }
}

void layout_group_block(const GroupBlockContext& context, std::vector<GroupBlock>& blocks, VectorNestingSheet members,
                        bool count) {
  // A cancelled call adds neither a block nor left-out entries.
  if (context.cancel && context.cancel()) return;
  GroupBlock block;
  block.members = normalize_placement_set(std::move(members));
  // This is the slot the block takes if it is appended below. A block that does not fit leaves the
  // number to the next one, so index and position stay equal.
  block.index = blocks.size();
  const PolygonBounds b = placement_set_bounds(block.members);
  block.width = b.width();
  block.height = b.height();
  block.area = block.width * block.height;

  const std::int64_t start = now_ns(context);
  std::uint64_t loops = 0;
  bool hull = false;
  block.outline = trace_block_outline(block.members, kOutlineVertices, loops, hull);
  block.components = block_collision_components(block.members, kComponentVertices, kMaxComponents,
                                                block.component_count, block.component_vertices);
  if (count && context.counters) {
    GroupBlockCounters& c = *context.counters;
    // Whole milliseconds are added, so 2900000 ns counts as 2. The clamp matters because a clock
    // that steps back would turn into a huge unsigned value.
    c.block_contour_ms += static_cast<std::uint64_t>(std::max<std::int64_t>(0, (now_ns(context) - start) / 1000000));
    c.block_loops += loops;
    if (hull) ++c.block_hulls;
    if (block.outline.size() >= 3) {
      ++c.block_contours;
      c.block_vertices += block.outline.size();
    }
    c.block_components += block.component_count;
    c.block_component_vertices += block.component_vertices;
  }
  block.outline_vertices = block.outline.size();

  build_block_orientations(context, block, count);
  if (!block.orientations.empty()) {
    blocks.push_back(std::move(block));
    return;
  }
  if (!context.left_out) return;
  for (const VectorNestingPlacement& p : block.members.placements) {
    context.left_out->push_back({p.name, p.id, kGroupBlockTooLargeReason});
  }
}

}  // namespace qor
