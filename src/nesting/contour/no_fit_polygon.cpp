/*
 * Computes where polygon b may sit relative to polygon a, either inside a rectangular bin or
 * against the outside of a. Both sides are sanitized and rotated about the origin, then finish_nfp
 * takes the rectangle shortcut for inside requests or a Minkowski difference for outside ones. One
 * compute_nfp overload prepares the sides on each call; for outside requests the other reads them
 * from an NfpSideMemo, which keeps rotated polygons and operands for reuse. Failures come back as
 * ok = false with an error text and no polygons.
 */
#include "nesting/contour/internal/no_fit_polygon.h"

#include "nesting/contour/internal/polygon_clipping.h"

#include "core/fnv1a.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace qor {

namespace {

constexpr double kRectangleTolerance = 0.001;
constexpr double kFitTolerance = 1e-9;

Polygon prepared_side(const NfpShape& shape, double rotation) {
  return rotate_polygon(sanitize_polygon(shape.polygon), normalize_angle_degrees(rotation), {0.0, 0.0});
}

bool near(double v, double target) { return std::fabs(v - target) <= kRectangleTolerance; }

// Every corner on the bounding box within the tolerance: an axis-aligned
// rectangle, without extra points along its edges.
bool is_axis_aligned_rectangle(const Polygon& ring) {
  const Polygon s = sanitize_polygon(ring);
  if (s.size() < 4) return false;
  const PolygonBounds b = polygon_bounds(s);
  if (!b.valid) return false;
  // A point must match one x side and one y side, which leaves only the corners: in a 10 by 10 box
  // at the origin (0.0005, 10) passes and (5, 0) does not.
  for (const PointD& p : s) {
    if (!(near(p.x, b.min_x) || near(p.x, b.max_x))) return false;
    if (!(near(p.y, b.min_y) || near(p.y, b.max_y))) return false;
  }
  return true;
}

NfpResult failed(NfpResult result, const char* error) {
  result.ok = false;
  result.polygons.clear();
  result.error = error;
  return result;
}

}  // namespace

PolygonSet rectangle_bin_inside_nfp(const Polygon& bin, const Polygon& part) {
  const PolygonBounds ba = polygon_bounds(bin);
  const PolygonBounds bb = polygon_bounds(part);
  if (!ba.valid || !bb.valid || part.empty()) return {};
  if (bb.width() > ba.width() + kFitTolerance || bb.height() > ba.height() + kFitTolerance) return {};
  // The result is the range of positions for the part's first point, not for its box corner. A bin
  // of 100 by 50 and a part of 30 by 20, both starting at the origin, with p0 at (0, 0) give x
  // from 0 to 70 and y from 0 to 30.
  const PointD p0 = part.front();
  const double left = ba.min_x - bb.min_x + p0.x;
  const double right = ba.max_x - bb.max_x + p0.x;
  const double bottom = ba.min_y - bb.min_y + p0.y;
  const double top = ba.max_y - bb.max_y + p0.y;
  return {orient_polygon_ccw({{left, bottom}, {right, bottom}, {right, top}, {left, top}})};
}

namespace {

std::uint64_t side_hash(const Polygon& polygon, double rotation, bool moving) {
  std::uint64_t h = fnv1a64(reinterpret_cast<const std::uint8_t*>(polygon.data()), polygon.size() * sizeof(PointD));
  h = fnv1a64(reinterpret_cast<const std::uint8_t*>(&rotation), sizeof rotation, h);
  const std::uint8_t role = moving ? 1 : 0;
  return fnv1a64(&role, 1, h);
}

// Bit for bit, so that a NaN point matches itself and -0 does not match 0.
bool same_bits(const Polygon& a, const Polygon& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(PointD)) == 0);
}

// compute_nfp after step 2, with the two sides made.
NfpResult finish_nfp(NfpResult result, const NfpRequest& request, const Polygon& a, const Polygon& b,
                     const std::function<PolygonSet()>& outside_sum) {
  if (a.size() < 3 || b.size() < 3) return failed(std::move(result), "invalid NFP input polygon");

  if (request.inside) {
    if (!is_axis_aligned_rectangle(a)) {
      return failed(std::move(result), "inside NFP currently supports the SVGnest rectangle-bin fast path only");
    }
    result.polygons = rectangle_bin_inside_nfp(a, b);
  } else {
    if (request.concave_orbit) {
      return failed(std::move(result), "outside concave orbit NFP is not implemented in the native cache layer");
    }
    result.polygons = outside_sum();
    if (result.polygons.empty()) return failed(std::move(result), "Minkowski difference returned no NFP");
    // Areas are compared without sign because the rings are not oriented until after this check.
    // For a 10 by 10 side a and a 4 by 4 side b the sum is 14 by 14, so 196 passes against 100.
    if (std::fabs(polygon_signed_area(result.polygons.front())) < std::fabs(polygon_signed_area(a))) {
      return failed(std::move(result), "outside NFP failed SVGnest area guard");
    }
    for (Polygon& ring : result.polygons) ring = orient_polygon_ccw(std::move(ring));
  }

  // Only the inside path can arrive here empty, for instance when the part is larger than the bin;
  // empty outside results returned above.
  result.ok = !result.polygons.empty();
  if (!result.ok) result.error = "NFP generation returned no polygons";
  return result;
}

}  // namespace

NfpResult compute_nfp(const NfpRequest& request, const std::string& key, const std::string& canonical_key) {
  NfpResult result;
  result.key = key;
  result.canonical_key = canonical_key;
  const Polygon a = prepared_side(request.a, request.a_rotation);
  const Polygon b = prepared_side(request.b, request.b_rotation);
  return finish_nfp(std::move(result), request, a, b, [&] { return minkowski_difference_nfp(a, b); });
}

// The hash only picks a bucket; a hit needs the same role, rotation bits and point bits. The
// rotation is compared as given, so 90 and 450 get separate entries. Entries live behind
// unique_ptr, so a returned reference survives later insertions, which lets compute_nfp hold two
// sides at once.
const NfpSideMemo::Side& NfpSideMemo::side(const Polygon& polygon, double rotation, bool moving) {
  std::vector<std::unique_ptr<Entry>>& bucket = entries_[side_hash(polygon, rotation, moving)];
  for (const std::unique_ptr<Entry>& e : bucket) {
    if (e->moving == moving && std::memcmp(&e->rotation, &rotation, sizeof rotation) == 0 &&
        same_bits(e->polygon, polygon)) {
      return e->side;
    }
  }
  auto e = std::make_unique<Entry>();
  e->polygon = polygon;
  e->rotation = rotation;
  e->moving = moving;
  e->side.rotated = rotate_polygon(sanitize_polygon(polygon), normalize_angle_degrees(rotation), {0.0, 0.0});
  e->side.operand = make_minkowski_operand(e->side.rotated, moving);
  bucket.push_back(std::move(e));
  ++size_;
  return bucket.back()->side;
}

NfpResult compute_nfp(const NfpRequest& request, const std::string& key, const std::string& canonical_key,
                      NfpSideMemo& memo) {
  // The rectangle path needs no Minkowski operand, so it leaves the memo untouched.
  if (request.inside) return compute_nfp(request, key, canonical_key);
  NfpResult result;
  result.key = key;
  result.canonical_key = canonical_key;
  const NfpSideMemo::Side& a = memo.side(request.a.polygon, request.a_rotation, false);
  const NfpSideMemo::Side& b = memo.side(request.b.polygon, request.b_rotation, true);
  return finish_nfp(std::move(result), request, a.rotated, b.rotated,
                    [&] { return minkowski_difference_nfp(*a.operand, *b.operand); });
}

}  // namespace qor
