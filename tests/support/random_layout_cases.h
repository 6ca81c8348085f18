#pragma once

// Seeded random nesting cases for the layout oracle: convex and concave
// rings, rings with a hole, thin slivers, rings with near-duplicate and
// collinear points, of 0.3 to 20 in, random quantities, rotations and gaps.
// A failing case prints itself as a ready test.

#include "nesting/vector_nesting/vector_nesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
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

// A garment-like job: about `copies` copies of a few DTF designs (a shirt
// front, sleeves, a pocket, a crescent collar, a star, a round badge, small
// neck labels, a cog), of 1 to 10 in, concave where the garment is, on a 22 in strip
// with rotations 0 and 180 and no gap, unless the caller changes them.
inline RandomLayoutCase garment_like_case(std::uint32_t seed, std::size_t copies = 99) {
  std::mt19937 gen(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  RandomLayoutCase c;
  c.seed = seed;
  c.sheet_w = 22.0;
  c.max_length = 120.0;
  c.gap = 0.0;
  c.rotations = {0, 180};
  const std::size_t designs = static_cast<std::size_t>(pick(5, 8));
  std::vector<int> weights;
  for (std::size_t i = 0; i < designs; ++i) weights.push_back(pick(1, 6));
  int weight_sum = 0;
  for (int w : weights) weight_sum += w;
  std::size_t given = 0;
  for (std::size_t i = 0; i < designs; ++i) {
    ContourShape s;
    s.id = "g" + std::to_string(i);
    const std::size_t qty =
        i + 1 == designs ? (copies > given ? copies - given : 1)
                         : std::max<std::size_t>(1, copies * static_cast<std::size_t>(weights[i]) /
                                                        static_cast<std::size_t>(weight_sum));
    given += qty;
    s.qty = static_cast<std::int32_t>(qty);
    Polygon ring;
    switch (pick(0, 8)) {
      case 0: {  // shirt front: body, shoulders, sleeves and a neck dip
        const double w = uniform(4.0, 10.0), h = w * uniform(0.9, 1.2), sl = w * uniform(0.15, 0.25);
        ring = {{sl, 0},          {w - sl, 0},          {w - sl, h * 0.6},   {w, h * 0.7},
                {w - sl * 0.5, h}, {w * 0.62, h},       {w * 0.5, h * 0.9},  {w * 0.38, h},
                {sl * 0.5, h},     {0, h * 0.7},        {sl, h * 0.6}};
        break;
      }
      case 1: {  // sleeve: a trapezoid with a rounded cap
        const double w = uniform(2.5, 6.0), h = w * uniform(0.8, 1.4);
        ring = {{w * 0.15, 0}, {w * 0.85, 0}, {w, h * 0.7}};
        for (int k = 1; k < 8; ++k) {
          const double a = M_PI * k / 8.0;
          ring.push_back({w * 0.5 + w * 0.5 * std::cos(a), h * 0.7 + h * 0.3 * std::sin(a)});
        }
        ring.push_back({0, h * 0.7});
        break;
      }
      case 2: {  // pocket: a pentagon pointed at the bottom
        const double w = uniform(1.5, 4.0), h = w * uniform(1.0, 1.3);
        ring = {{w * 0.5, 0}, {w, h * 0.2}, {w, h}, {0, h}, {0, h * 0.2}};
        break;
      }
      case 3: {  // crescent collar: concave band
        const double r = uniform(1.5, 4.0), t = r * uniform(0.25, 0.45);
        for (int k = 0; k <= 10; ++k) {
          const double a = M_PI * k / 10.0;
          ring.push_back({r + r * std::cos(a), r * std::sin(a)});
        }
        for (int k = 10; k >= 0; --k) {
          const double a = M_PI * k / 10.0;
          ring.push_back({r + (r - t) * std::cos(a), (r - t) * std::sin(a) * 0.7});
        }
        break;
      }
      case 4: {  // star logo
        const double r = uniform(0.5, 3.0);
        const int n = 2 * pick(4, 6);
        for (int k = 0; k < n; ++k) {
          const double a = 2.0 * M_PI * k / n;
          const double rad = k % 2 == 0 ? r : r * uniform(0.4, 0.6);
          ring.push_back({r + rad * std::cos(a), r + rad * std::sin(a)});
        }
        break;
      }
      case 5: {  // round badge
        const double r = uniform(0.5, 2.0);
        for (int k = 0; k < 16; ++k) {
          const double a = 2.0 * M_PI * k / 16;
          ring.push_back({r + r * std::cos(a), r + r * std::sin(a)});
        }
        break;
      }
      case 6: {  // neck label
        const double w = uniform(1.0, 2.0), h = w * uniform(0.3, 0.6);
        ring = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        break;
      }
      case 7: {  // cog logo: more points than the preparation keeps, teeth deeper than its tolerance
        const double r = uniform(1.0, 3.0), depth = r * uniform(0.08, 0.15);
        const int teeth = pick(24, 40);
        for (int k = 0; k < 4 * teeth; ++k) {
          const double a = 2.0 * M_PI * k / (4 * teeth);
          const double rad = k % 4 < 2 ? r : r - depth;
          ring.push_back({r + rad * std::cos(a), r + rad * std::sin(a)});
        }
        break;
      }
      default: {  // a letter U
        const double w = uniform(1.5, 5.0), h = w * uniform(0.8, 1.4), t = w * uniform(0.2, 0.3);
        ring = {{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, t}, {t, t}, {t, h}, {0, h}};
        break;
      }
    }
    s.contour = ring;
    c.shapes.push_back(std::move(s));
  }
  return c;
}

// The case's rings as a traced alpha edge gives them: every side cut into
// pieces of about `step` in, each new point moved by up to `jitter` in, the
// ring kept at or past the origin (an image's corner).
inline RandomLayoutCase traced_case(RandomLayoutCase c, double step, double jitter) {
  std::mt19937 gen(c.seed * 7919u + 17u);
  std::uniform_real_distribution<double> wobble(-jitter, jitter);
  for (ContourShape& s : c.shapes) {
    Polygon out;
    const std::size_t n = s.contour.size();
    for (std::size_t i = 0; i < n; ++i) {
      const PointD a = s.contour[i], b = s.contour[(i + 1) % n];
      const int pieces = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / step));
      out.push_back(a);
      for (int k = 1; k < pieces; ++k) {
        const double t = static_cast<double>(k) / pieces;
        out.push_back({a.x + t * (b.x - a.x) + wobble(gen), a.y + t * (b.y - a.y) + wobble(gen)});
      }
    }
    // Traced from an image, the ring starts at the image's corner, not before it.
    const PolygonBounds b = polygon_bounds(out);
    s.contour = translate_polygon(out, -std::min(b.min_x, 0.0), -std::min(b.min_y, 0.0));
  }
  return c;
}

// The case with about every second shape given its own rotation list (one
// that differs from the case's where it can), as a design that must not turn
// or may turn only upside down.
inline RandomLayoutCase with_own_rotations(RandomLayoutCase c) {
  std::mt19937 gen(c.seed * 104729u + 3u);
  const std::vector<std::vector<double>> lists{{0}, {90}, {0, 180}, {45, 225}, {0, 90, 180, 270}};
  for (ContourShape& s : c.shapes) {
    if (std::uniform_int_distribution<int>(0, 1)(gen) == 0) continue;
    std::size_t k = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 4)(gen));
    if (lists[k] == c.rotations) k = (k + 1) % lists.size();
    s.shape_rotations = lists[k];
  }
  return c;
}

// The case with every length multiplied by k (rings, sheet and gap).
inline RandomLayoutCase scaled_case(RandomLayoutCase c, double k) {
  for (ContourShape& s : c.shapes) {
    for (PointD& p : s.contour) p = {p.x * k, p.y * k};
    for (Polygon& hole : s.holes) {
      for (PointD& p : hole) p = {p.x * k, p.y * k};
    }
  }
  c.sheet_w *= k;
  c.max_length *= k;
  c.gap *= k;
  return c;
}

// The time limit of one case: a cancel check that turns true once `seconds`
// have passed since it was made. Safe to call from several threads.
inline std::function<bool()> time_limit(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  return [deadline] { return std::chrono::steady_clock::now() >= deadline; };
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
    for (const Polygon& piece : shape.components) {
      s << "shapes.back().components.push_back(";
      ring_text(piece);
      s << ");\n";
    }
    for (const Polygon& hole : shape.holes) {
      s << "shapes.back().holes.push_back(";
      ring_text(hole);
      s << ");\n";
    }
    if (!shape.shape_rotations.empty()) {
      s << "shapes.back().shape_rotations = {";
      for (std::size_t i = 0; i < shape.shape_rotations.size(); ++i) s << (i ? ", " : "") << shape.shape_rotations[i];
      s << "};\n";
    }
    if (shape.render_w > 0.0 || shape.render_h > 0.0) {
      s << "shapes.back().render_w = " << shape.render_w << "; shapes.back().render_h = " << shape.render_h << ";\n";
    }
  }
  return s.str();
}

}  // namespace qor::test
