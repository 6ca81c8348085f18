// The conflict and fit tests of placed parts, the append of a moved set and
// the ring writer of cache keys.
#include "nesting/vector/placement_geometry.h"

#include "nesting/polygon_predicates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>

namespace qor {
namespace {

constexpr double kEps = GEOMETRY_EPSILON;

// Apart by more than u along x or along y; both boxes valid.
bool boxes_apart(const PolygonBounds& a, const PolygonBounds& b, double u) {
  return b.min_x > a.max_x + u || a.min_x > b.max_x + u || b.min_y > a.max_y + u || a.min_y > b.max_y + u;
}

void write_key_number(std::ostream& out, double v) {
  if (!std::isfinite(v)) {
    out << "nan";
    return;
  }
  // to_chars is locale-free and its general form with precision 9 is %.9g.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  out.write(buf, res.ptr - buf);
}

}  // namespace

bool placements_conflict(const VectorNestingPlacement& a, const VectorNestingPlacement& b, double gap) {
  const PolygonBounds ba = placement_bounds(a);
  const PolygonBounds bb = placement_bounds(b);
  if (!ba.valid || !bb.valid) return false;
  const double u = std::max(gap, 0.0);
  if (boxes_apart(ba, bb, u)) return false;
  const PolygonSet ra = placement_collision_polygons(a);
  const PolygonSet rb = placement_collision_polygons(b);
  std::vector<PolygonBounds> boxes_b;
  boxes_b.reserve(rb.size());
  for (const Polygon& q : rb) boxes_b.push_back(polygon_bounds(q));
  for (const Polygon& r : ra) {
    const PolygonBounds br = polygon_bounds(r);
    if (!br.valid) continue;
    for (std::size_t k = 0; k < rb.size(); ++k) {
      const Polygon& q = rb[k];
      const PolygonBounds& bq = boxes_b[k];
      if (!bq.valid || boxes_apart(br, bq, u)) continue;
      if (shapes_overlap(r, {}, q, {}, kEps)) return true;
      if (gap <= kEps) continue;
      const Polygon sr = sanitize_polygon(r);
      const Polygon sq = sanitize_polygon(q);
      if (sr.empty() || sq.empty()) continue;
      if (polygons_within_gap(sr, sq, gap)) return true;
    }
  }
  return false;
}

bool block_fits_at(const VectorNestingSheet& placed, const VectorNestingSheet& candidate, double sheet_w,
                   double max_length, double dx, double dy, double gap) {
  const PolygonBounds b = placement_set_bounds(candidate);
  if (!b.valid) return false;
  if (!(b.min_x + dx >= -kEps) || !(b.min_y + dy >= -kEps) || !(b.max_x + dx <= sheet_w + kEps) ||
      !(b.max_y + dy <= max_length + kEps)) {
    return false;
  }
  const double u = std::max(gap, 0.0);
  std::vector<PolygonBounds> placed_boxes;
  placed_boxes.reserve(placed.placements.size());
  for (const VectorNestingPlacement& p : placed.placements) placed_boxes.push_back(placement_bounds(p));
  for (const VectorNestingPlacement& c : candidate.placements) {
    // The moved copy is made only when some placed box comes near: a pair
    // whose boxes are apart cannot conflict, so the answer is the same.
    const PolygonBounds moved = moved_bounds(placement_bounds(c), dx, dy);
    if (!moved.valid) continue;
    bool copied = false;
    VectorNestingPlacement copy;
    for (std::size_t k = 0; k < placed.placements.size(); ++k) {
      if (!placed_boxes[k].valid || boxes_apart(moved, placed_boxes[k], u)) continue;
      if (!copied) {
        copy = c;
        translate_placement(copy, dx, dy);
        copied = true;
      }
      if (placements_conflict(copy, placed.placements[k], gap)) return false;
    }
  }
  return true;
}

void append_placement_set(VectorNestingSheet& target, VectorNestingSheet source, double dx, double dy) {
  for (VectorNestingPlacement& p : source.placements) {
    translate_placement(p, dx, dy);
    target.placements.push_back(std::move(p));
  }
  target.used_length = std::max(target.used_length, placement_set_length(target));
}

void write_polygon_key_text(std::ostream& out, std::string_view name, const Polygon& ring) {
  out << '|' << name << "_n=" << std::to_string(ring.size());
  for (const PointD& p : ring) {
    out << "|x=";
    write_key_number(out, p.x);
    out << "|y=";
    write_key_number(out, p.y);
  }
}

}  // namespace qor
