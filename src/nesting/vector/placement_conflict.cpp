// The conflict and fit tests of placed parts, the append of a moved set and
// the ring writer of cache keys.
#include "nesting/vector/internal/placement_geometry.h"

#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>

namespace qor {
namespace {

// One tolerance serves the ring overlap test, the cut-off below which a gap counts as none, and
// the sheet edges in block_fits_at.
constexpr double kConflictEps = GEOMETRY_EPSILON;

// Apart by more than u along x or along y; both boxes valid.
bool boxes_apart(const PolygonBounds& a, const PolygonBounds& b, double u) {
  return b.min_x > a.max_x + u || a.min_x > b.max_x + u || b.min_y > a.max_y + u || a.min_y > b.max_y + u;
}

}  // namespace

// Works from cheap to exact: whole boxes first, then the boxes of each ring pair, then overlap,
// then distance. A placement without a valid box conflicts with nothing, and the holes of a
// placement are not consulted.
bool placements_conflict(const VectorNestingPlacement& a, const VectorNestingPlacement& b, double gap) {
  const PolygonBounds ba = placement_bounds(a);
  const PolygonBounds bb = placement_bounds(b);
  if (!ba.valid || !bb.valid) return false;
  // A negative gap must not shrink the box test. With a gap of -1, boxes ending at 5 and starting
  // at 4.5 would pass as apart although they overlap.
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
      if (shapes_overlap(r, {}, q, {}, kConflictEps)) return true;
      // Without a real gap the overlap test has already given the whole answer, so the rings are
      // cleaned only for the distance test.
      if (gap <= kConflictEps) continue;
      const Polygon sr = sanitize_polygon(r);
      const Polygon sq = sanitize_polygon(q);
      if (sr.empty() || sq.empty()) continue;
      if (polygons_within_gap(sr, sq, gap)) return true;
    }
  }
  return false;
}

// The entries point into set.placements, so the list holds only while that vector neither grows
// nor is destroyed.
std::vector<PlacedBox> placed_boxes(const VectorNestingSheet& set) {
  std::vector<PlacedBox> out;
  out.reserve(set.placements.size());
  for (const VectorNestingPlacement& p : set.placements) out.push_back({&p, placement_bounds(p)});
  return out;
}

bool moved_copy_conflicts(const VectorNestingPlacement& p, double dx, double dy, const std::vector<PlacedBox>& placed,
                          double gap) {
  // A pair whose boxes are apart by more than the gap cannot conflict, so
  // skipping it before the copy is made changes no answer.
  const PolygonBounds moved = moved_bounds(placement_bounds(p), dx, dy);
  if (!moved.valid) return false;
  const double u = std::max(gap, 0.0);
  // The copy carries all rings of the part, so it is made at the first near neighbour and then
  // reused for the others.
  bool copied = false;
  VectorNestingPlacement copy;
  for (const PlacedBox& other : placed) {
    if (!other.box.valid || boxes_apart(moved, other.box, u)) continue;
    if (!copied) {
      copy = p;
      translate_placement(copy, dx, dy);
      copied = true;
    }
    if (placements_conflict(copy, *other.placement, gap)) return true;
  }
  return false;
}

// Tests the candidate's box against the sheet first, then each of its parts against each placed
// one. On a sheet 22 wide, a box from 0 to 10 fits at dx 12 and fails at dx 12.1.
bool block_fits_at(const VectorNestingSheet& placed, const VectorNestingSheet& candidate, double sheet_w,
                   double max_length, double dx, double dy, double gap, double side_allowance) {
  const PolygonBounds b = placement_set_sheet_box(candidate, side_allowance);
  if (!b.valid) return false;
  // The comparisons are negated so that a NaN coordinate or offset is refused too.
  if (!(b.min_x + dx >= -kConflictEps) || !(b.min_y + dy >= -kConflictEps) || !(b.max_x + dx <= sheet_w + kConflictEps) ||
      !(b.max_y + dy <= max_length + kConflictEps)) {
    return false;
  }
  const std::vector<PlacedBox> boxes = placed_boxes(placed);
  for (const VectorNestingPlacement& c : candidate.placements) {
    if (moved_copy_conflicts(c, dx, dy, boxes, gap)) return false;
  }
  return true;
}

void append_placement_set(VectorNestingSheet& target, VectorNestingSheet source, double dx, double dy) {
  for (VectorNestingPlacement& p : source.placements) {
    translate_placement(p, dx, dy);
    target.placements.push_back(std::move(p));
  }
  // The length is taken over the whole target and can only grow here.
  target.used_length = std::max(target.used_length, placement_set_length(target));
}

// Infinities and NaN share one spelling in a key.
void write_key_number(std::ostream& out, double v) {
  if (!std::isfinite(v)) {
    out << "nan";
    return;
  }
  // to_chars is locale-free and its general form with precision 9 is %.9g.
  char buf[32];
  // The longest output, such as -1.23456789e-100, has 16 characters, so the buffer suffices and
  // res.ec needs no check.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  out.write(buf, res.ptr - buf);
}

// The count comes before the points, which keeps rings written one after another from running
// together in the key.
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
