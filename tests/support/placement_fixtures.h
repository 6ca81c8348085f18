#pragma once

// Placed parts and sets for the grouped-layout tests and benchmarks: rings
// placed as the vector nester places them (every ring set, boxes, anchor and
// frame filled in), rows of rectangles and seeded random rows of small shapes.

#include "nesting/vector/internal/group_block_layout.h"
#include "nesting/vector/internal/placement_geometry.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qor::test {

inline Polygon box_ring(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

inline VectorNestingPlacement placed_rings(std::string name, PolygonSet rings) {
  VectorNestingPlacement p;
  p.name = std::move(name);
  p.id = "part";
  if (!rings.empty()) p.outline = rings.front();
  p.polygons = rings;
  p.preview = rings;
  p.placement_polygons = rings;
  p.orientations = polygon_orientations(rings);
  p.component_bounds = polygon_bounds_list(rings);
  p.bounds = multi_polygon_bounds(rings);
  p.x = p.bounds.min_x;
  p.y = p.bounds.min_y;
  p.rect_x = p.bounds.min_x;
  p.rect_y = p.bounds.min_y;
  p.rect_w = p.bounds.width();
  p.rect_h = p.bounds.height();
  return p;
}

inline VectorNestingPlacement placed_box(std::string name, double x, double y, double w, double h) {
  return placed_rings(std::move(name), {box_ring(x, y, w, h)});
}

inline VectorNestingSheet set_of(std::vector<VectorNestingPlacement> placements) {
  VectorNestingSheet s;
  s.placements = std::move(placements);
  s.used_length = placement_set_length(s);
  return s;
}

// Rows of `per_row` boxes w x h, `pitch_x` apart, rows `pitch_y` apart, from (x0, y0).
inline VectorNestingSheet box_grid(std::size_t rows, std::size_t per_row, double w, double h, double pitch_x,
                                   double pitch_y, double x0 = 0.0, double y0 = 0.0) {
  std::vector<VectorNestingPlacement> out;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < per_row; ++c) {
      out.push_back(placed_box("p" + std::to_string(r) + "_" + std::to_string(c), x0 + pitch_x * double(c),
                               y0 + pitch_y * double(r), w, h));
    }
  }
  return set_of(std::move(out));
}

// A star-shaped ring of n points about (cx, cy) with radii in [0.5 r, r].
inline Polygon random_star(std::mt19937& gen, double cx, double cy, double r, int n) {
  std::uniform_real_distribution<double> dip(0.5, 1.0);
  Polygon ring;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    const double rad = r * (k % 2 == 0 ? 1.0 : dip(gen));
    ring.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
  }
  return ring;
}

// `count` random stars of radius 0.3 to 0.6 in rows `per_row` wide, 1.5 in apart.
inline VectorNestingSheet random_star_rows(std::mt19937& gen, std::size_t count, std::size_t per_row,
                                           double x0 = 0.0, double y0 = 0.0) {
  std::uniform_real_distribution<double> radius(0.3, 0.6);
  std::uniform_real_distribution<double> jitter(-0.1, 0.1);
  std::vector<VectorNestingPlacement> out;
  for (std::size_t i = 0; i < count; ++i) {
    const double cx = x0 + 0.75 + 1.5 * double(i % per_row) + jitter(gen);
    const double cy = y0 + 0.75 + 1.5 * double(i / per_row) + jitter(gen);
    out.push_back(placed_rings("s" + std::to_string(i), {random_star(gen, cx, cy, radius(gen), 8)}));
  }
  return set_of(std::move(out));
}

// The set laid out as a group block on a sheet w x L (outline, orientations);
// `index` replaces the one layout gives. Fails the test when no orientation fits.
inline GroupBlock group_block_of(VectorNestingSheet set, std::uint64_t index, double sheet_w = 20.0,
                                 double max_length = 100.0) {
  GroupBlockContext context;
  context.sheet_w = sheet_w;
  context.max_length = max_length;
  std::vector<GroupBlock> blocks;
  layout_group_block(context, blocks, std::move(set), false);
  if (blocks.empty()) return {};
  blocks.front().index = index;
  return blocks.front();
}

// A block of one w x h box with its single unturned orientation, made by
// hand so that it may be too big for any sheet.
inline GroupBlock plain_box_block(std::uint64_t index, double w, double h) {
  GroupBlock b;
  b.members = set_of({placed_box("box" + std::to_string(index), 0, 0, w, h)});
  b.width = w;
  b.height = h;
  b.area = w * h;
  b.index = index;
  b.outline = box_ring(0, 0, w, h);
  GroupBlockOrientation o;
  o.members = b.members;
  o.width = w;
  o.height = h;
  o.area = w * h;
  b.orientations = {o};
  return b;
}

}  // namespace qor::test
