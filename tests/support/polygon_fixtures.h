#pragma once

// Rings made in code for the contour solver's tests and benchmarks.

#include "nesting/geometry/polygon_geometry.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace qor::test {

// Counter-clockwise from (x, y).
inline Polygon rect_ring(double x, double y, double w, double h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }

// n points on a circle about (cx, cy), counter-clockwise from angle 0.
inline Polygon circle_ring(std::size_t n, double radius, double cx = 0.0, double cy = 0.0) {
  Polygon ring;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    ring.push_back({cx + radius * std::cos(t), cy + radius * std::sin(t)});
  }
  return ring;
}

// Star of `spikes` points alternating between the outer and inner radius: 2 * spikes vertices, concave.
inline Polygon star_ring(std::size_t spikes, double outer, double inner) {
  Polygon ring;
  for (std::size_t i = 0; i < 2 * spikes; ++i) {
    const double t = M_PI * static_cast<double>(i) / static_cast<double>(spikes);
    const double r = i % 2 == 0 ? outer : inner;
    ring.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return ring;
}

// A cog of `teeth` teeth about the origin: four points per tooth, two on the
// outer radius and two `depth` further in, counter-clockwise. Too many points
// for the preparation's budget, with detail deeper than its tolerance.
inline Polygon gear_ring(std::size_t teeth, double outer, double depth) {
  Polygon ring;
  for (std::size_t i = 0; i < 4 * teeth; ++i) {
    const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(4 * teeth);
    const double r = i % 4 < 2 ? outer : outer - depth;
    ring.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return ring;
}

// Up to `points` random points with coordinates on a 0.001 grid within [-size, size]
// (exact in the clipping units); the caller takes their hull.
inline Polygon random_grid_points(std::mt19937& gen, std::size_t points, int size_thousandths) {
  std::uniform_int_distribution<int> coord(-size_thousandths, size_thousandths);
  Polygon out;
  for (std::size_t i = 0; i < points; ++i) out.push_back({coord(gen) / 1000.0, coord(gen) / 1000.0});
  return out;
}

}  // namespace qor::test
