#pragma once

// Double-precision polygon model shared by every contour nester and by the
// nest builds: rings, point sets, bounds, areas, orientation, sanitizing,
// rotation and translation. Lengths are inches in sheet coordinates, angles
// degrees. Every operation is a pure function of its arguments, so any thread
// may call them at the same time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qor {

// Points within this distance in both coordinates are the same point; signed
// areas within it of zero are degenerate; angles within it of 360 are 0.
inline constexpr double GEOMETRY_EPSILON = 1e-9;

struct PointD {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PointD&, const PointD&) = default;  // exact, not within the tolerance
};

// One closed ring: the closing edge is implicit, the first point is not
// repeated. Rings from outside may hold non-finite or repeated points; every
// operation that needs a clean ring cleans its own copy.
using Polygon = std::vector<PointD>;
using PolygonSet = std::vector<Polygon>;

struct PolygonBounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  bool valid = false;  // false exactly when no finite point was seen; the numbers are then 0

  double width() const { return valid ? max_x - min_x : 0.0; }
  double height() const { return valid ? max_y - min_y : 0.0; }
  double area() const { return valid ? width() * height() : 0.0; }
};

// One part to nest by its contour. The member names are also the key names the
// nest builds write into their cache keys, so keep them and their order.
struct ContourShape {
  std::string id;
  Polygon contour;         // outer outline
  PolygonSet components;   // separate pieces; empty when the outline is one piece
  PolygonSet preview;      // rings for drawing, moved with the part
  PolygonSet holes;        // inner rings
  double render_w = 0.0;   // drawn size in inches
  double render_h = 0.0;
  std::int32_t qty = 0;    // copies to place
  std::vector<double> shape_rotations;  // allowed rotations in degrees

  // The sanitized solid pieces: the components, or the contour alone when
  // there are none. Holes are not part of it.
  PolygonSet polygons() const;
};

PolygonBounds polygon_bounds(const Polygon& ring);
// The same of any run of points (the finite ones), with no ring made.
PolygonBounds polygon_bounds(std::span<const PointD> points);
// Smaller minima, larger maxima; an invalid box adds nothing.
PolygonBounds union_bounds(const PolygonBounds& a, const PolygonBounds& b);
// A valid box moved; an invalid one stays all zero and invalid.
PolygonBounds moved_bounds(const PolygonBounds& b, double dx, double dy);
PolygonBounds multi_polygon_bounds(const PolygonSet& rings);

// Drops non-finite points, points equal to the one kept before them and a
// repeated closing point. May leave fewer than 3 points.
Polygon sanitize_polygon(const Polygon& ring);
// Sanitized rings that keep at least 3 points.
PolygonSet sanitize_polygons(const PolygonSet& rings);

// Shoelace area of the sanitized ring; positive when the ring turns from +x
// toward +y. 0 under 3 points.
double polygon_signed_area(const Polygon& ring);
// +1, -1 or 0 per ring, from the raw points (no sanitizing).
std::vector<int> polygon_orientations(const PolygonSet& rings);

// Into [0, 360); non-finite gives 0, a value within 1e-9 of 360 gives 0.
double normalize_angle_degrees(double degrees);

// About the pivot; the angle is used as given. Non-finite points are carried.
Polygon rotate_polygon(const Polygon& ring, double degrees, PointD pivot);
PolygonSet rotate_polygons(const PolygonSet& rings, double degrees);  // about (0, 0)
Polygon translate_polygon(const Polygon& ring, double dx, double dy);
PolygonSet translate_polygons(const PolygonSet& rings, double dx, double dy);
PolygonSet rotate_translate_polygons(const PolygonSet& rings, double degrees, double dx, double dy);

// (0, 0), (w, 0), (w, h), (0, h).
Polygon rectangle_polygon(double width, double height);
// The outer ring followed by the holes, unchanged.
PolygonSet outer_with_holes(const Polygon& outer, const PolygonSet& holes);

}  // namespace qor
