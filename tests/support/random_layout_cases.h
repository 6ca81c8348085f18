#pragma once

// Seeded random nesting cases for the layout oracle: convex and concave
// rings, rings with a hole, thin slivers, rings with near-duplicate and
// collinear points, of 0.3 to 20 in, random quantities, rotations and gaps.
// A failing case prints itself as a ready test.

#include "nesting/vector_nesting.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qor::test {

struct RandomLayoutCase {
  std::uint32_t seed = 0;
  std::vector<ContourShape> shapes;
  double sheet_w = 22.0;
  double max_length = 60.0;
  double gap = 0.0;
  std::vector<double> rotations;
};

inline RandomLayoutCase random_layout_case(std::uint32_t seed, std::size_t max_shapes = 5) {
  std::mt19937 gen(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  RandomLayoutCase c;
  c.seed = seed;
  c.gap = pick(0, 2) == 0 ? 0.0 : uniform(0.05, 0.5);
  const std::vector<std::vector<double>> rotation_sets{{0}, {0, 180}, {0, 90, 180, 270}, {0, 45, 90, 135}};
  c.rotations = rotation_sets[static_cast<std::size_t>(pick(0, 3))];
  const std::size_t count = static_cast<std::size_t>(pick(1, static_cast<int>(max_shapes)));
  double widest = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    // Mostly small designs, now and then a large one.
    const double size = pick(0, 5) == 0 ? uniform(5.0, 20.0) : uniform(0.3, 4.0);
    const double r = size / 2.0;
    ContourShape s;
    s.id = "s" + std::to_string(i);
    s.qty = pick(1, 4);
    const int kind = pick(0, 4);
    Polygon ring;
    if (kind == 0) {  // convex: points on an ellipse
      const int n = pick(3, 10);
      const double squash = uniform(0.4, 1.0);
      for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        ring.push_back({r + r * std::cos(a), r + squash * r * std::sin(a)});
      }
    } else if (kind == 1 || kind == 2) {  // concave star; kind 2 gets a hole
      const int n = 2 * pick(3, 7);
      for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        const double rad = k % 2 == 0 ? r : r * uniform(kind == 2 ? 0.75 : 0.3, 0.9);
        ring.push_back({r + rad * std::cos(a), r + rad * std::sin(a)});
      }
      if (kind == 2) {
        Polygon hole;
        for (int k = 0; k < 6; ++k) {
          const double a = 2.0 * M_PI * k / 6;
          hole.push_back({r + 0.4 * r * std::cos(a), r + 0.4 * r * std::sin(a)});
        }
        s.holes.push_back(hole);
      }
    } else if (kind == 3) {  // thin sliver
      const double thick = uniform(0.02, 0.2);
      ring = {{0, 0}, {size, thick * 0.3}, {size, thick}, {0, thick * 0.7}};
    } else {  // a rectangle with collinear and near-duplicate points on its sides
      const double w = size, h = size * uniform(0.2, 1.0);
      ring = {{0, 0}, {w / 3, 0}, {w / 3 + 1e-10, 0}, {w, 0}, {w, h / 2}, {w, h}, {w / 2, h}, {0, h}};
    }
    s.contour = ring;
    for (const PointD& p : ring) widest = std::max({widest, p.x, p.y});
    c.shapes.push_back(std::move(s));
  }
  c.sheet_w = std::max(22.0, widest + 2.0);
  c.max_length = 60.0;
  return c;
}

// The case as C++ ready to paste into a test.
inline std::string describe_case(const RandomLayoutCase& c) {
  std::ostringstream s;
  s.precision(17);
  s << "// seed " << c.seed << "\n";
  s << "sheet_w = " << c.sheet_w << "; max_length = " << c.max_length << "; gap = " << c.gap << ";\n";
  s << "rotations = {";
  for (std::size_t i = 0; i < c.rotations.size(); ++i) s << (i ? ", " : "") << c.rotations[i];
  s << "};\n";
  auto ring_text = [&](const Polygon& ring) {
    s << "{";
    for (std::size_t i = 0; i < ring.size(); ++i) s << (i ? ", " : "") << "{" << ring[i].x << ", " << ring[i].y << "}";
    s << "}";
  };
  for (const ContourShape& shape : c.shapes) {
    s << "shapes.push_back(test::shape_of(\"" << shape.id << "\", ";
    ring_text(shape.contour);
    s << ", " << shape.qty << "));\n";
    for (const Polygon& hole : shape.holes) {
      s << "shapes.back().holes.push_back(";
      ring_text(hole);
      s << ");\n";
    }
  }
  return s.str();
}

}  // namespace qor::test
