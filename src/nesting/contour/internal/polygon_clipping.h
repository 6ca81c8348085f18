#pragma once

// The polygon clipping the contour solver needs (Minkowski sums, offsets,
// unions), done by Clipper on integer coordinates: 1000 units per length unit,
// halves rounded up. Clipper stays behind these functions; callers see only
// rings. None of them throws for bad geometry: a ring Clipper cannot take
// (coordinates out of its range) gives the documented fallback instead.
// Every Clipper object is local to one call, so any thread may call them.

#include "nesting/geometry/polygon_geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qor {

struct ClipperPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const ClipperPoint&, const ClipperPoint&) = default;
};
using ClipperPath = std::vector<ClipperPoint>;

// floor(v * 1000 + 0.5) for a finite v, saturated to +-(2^63 - 1) (Clipper's
// range check then refuses such a path); 0 for NaN and infinities.
std::int64_t to_clipper_coordinate(double v);
// Non-finite points skipped, a repeated closing point dropped, nothing else cleaned.
ClipperPath to_clipper_path(const Polygon& ring);
// Divided by 1000, then sanitize_polygon.
Polygon from_clipper_path(const ClipperPath& path);

// Reversed when it has at least 3 points and a negative signed area.
Polygon orient_polygon_ccw(Polygon ring);
// The sanitized ring without the vertices whose turn with their two
// neighbours in the sanitized ring is within 1e-8; the sanitized ring itself
// when it has at most 3 points or fewer than 3 would remain.
Polygon remove_collinear_points(const Polygon& ring);

// Outside no-fit polygon of b against a (both already rotated): the Minkowski
// sum of a and the negated b, moved by b's first point. Empty or one ring.
PolygonSet minkowski_difference_nfp(const Polygon& a, const Polygon& b);

// One side of that difference prepared once (integer path, convexity, convex
// pieces and their hulls), so that every pair a part takes part in at one
// rotation shares the work: the fixed side as given, the moving side negated.
class MinkowskiOperand;
std::shared_ptr<const MinkowskiOperand> make_minkowski_operand(const Polygon& rotated, bool moving);
// The same answer as minkowski_difference_nfp of the two rings the operands were made of.
PolygonSet minkowski_difference_nfp(const MinkowskiOperand& a, const MinkowskiOperand& b);

// Grown outward by a positive distance, shrunk by a negative one: miter joins
// for axis-parallel rings (corners stay square), square joins otherwise. The
// largest ring of the offset, without collinear points, counter-clockwise; the
// sanitized input when the offset gives nothing usable or |distance| <= 1e-9.
Polygon offset_polygon(const Polygon& ring, double distance);

// NonZero union of the rings, cleaned at 0.1 units; rings of at least 3 points
// and |area| > 1e-9, holes included as Clipper returns them. Empty on failure.
PolygonSet union_polygons(const PolygonSet& rings);

// Absolute area of an integer path, in square units.
double clipper_path_area(const ClipperPath& path);
// Clipper's cleaning of one path at `distance` integer units.
ClipperPath clean_clipper_path(const ClipperPath& path, double distance);
// The subject minus the NonZero union of the clips (both NonZero), cleaned at
// `clean_distance`. False when Clipper refuses the paths or fails.
bool clipper_difference_of_union(const std::vector<ClipperPath>& subject, const std::vector<ClipperPath>& clips,
                                 double clean_distance, std::vector<ClipperPath>& out);

// Clip paths collected in Clipper's own form, so that a ring is converted
// once on its way into the union rather than once per step.
class ClipperClipPaths {
 public:
  ClipperClipPaths();
  ~ClipperClipPaths();
  ClipperClipPaths(const ClipperClipPaths&) = delete;
  ClipperClipPaths& operator=(const ClipperClipPaths&) = delete;

  // The ring moved by (dx, dy) as to_clipper_path of the moved ring gives
  // it, then cleaned at `clean_distance` (clean_clipper_path), is added.
  // Returns its absolute area in square units, 0 when cleaning left 2 points
  // or fewer; -1 when it had fewer than 3 points before cleaning, and then
  // nothing was added.
  double add_cleaned(const Polygon& ring, double dx, double dy, double clean_distance);
  // Removes the path added last.
  void drop_last();
  bool empty() const;

 private:
  friend bool clipper_difference_of_union(const std::vector<ClipperPath>& subject, const ClipperClipPaths& clips,
                                          double clean_distance, std::vector<ClipperPath>& out);
  struct Paths;
  std::unique_ptr<Paths> paths_;
};

// The same difference of union with the clips collected above.
bool clipper_difference_of_union(const std::vector<ClipperPath>& subject, const ClipperClipPaths& clips,
                                 double clean_distance, std::vector<ClipperPath>& out);

}  // namespace qor
