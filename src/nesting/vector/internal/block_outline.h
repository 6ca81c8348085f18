#pragma once

// The outline and collision components of a group block. The members are
// rasterised onto a coarse occupancy grid (44 cells along the longer side,
// 8 to 64 per side), the boundary of the occupied cells is traced and reduced
// to a vertex budget; two or more islands give a staircase of row spans, and
// the hull or the bounding rectangle stand in when those fail. The collision
// components are the largest member rings sharing a vertex budget. Both read a
// set in normal form and answer relative to its bounds' minimum corner.

#include "nesting/vector/internal/placement_geometry.h"

#include <cstdint>
#include <vector>

namespace qor {

struct OccupancyGrid {
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  double cell_w = 0.0;
  double cell_h = 0.0;
  std::vector<std::uint8_t> cells;  // row-major, 1 occupied

  // False outside the grid.
  bool occupied(std::int32_t row, std::int32_t col) const;
};

struct RowSpan {
  std::int32_t row = 0;
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// The occupancy of the set's collision rings, five samples a cell; empty
// (0 x 0) when the set has no bounds of positive size or no rings.
OccupancyGrid block_occupancy_grid(const VectorNestingSheet& set, std::vector<RowSpan>& spans);

// The point lies inside or on some ring (boxes widened by 1e-9 sift first).
bool point_in_polygon_set(PointD p, const PolygonSet& rings);

// An outline of at most vertex_limit points when the reduction succeeds.
// loops: closed boundary loops traced; hull: the convex hull gave the outline.
Polygon trace_block_outline(const VectorNestingSheet& set, std::size_t vertex_limit, std::uint64_t& loops,
                            bool& hull);

// The largest max(maximum, 1) member rings of positive area, each reduced to
// its share of max(budget, 5 n) vertices (at least 5).
PolygonSet block_collision_components(const VectorNestingSheet& set, std::size_t vertex_budget,
                                      std::size_t maximum, std::uint64_t& count, std::uint64_t& vertices);

}  // namespace qor
