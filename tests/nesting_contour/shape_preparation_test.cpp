#include "nesting/contour/internal/shape_preparation.h"

#include "nesting/contour/internal/part_offsets.h"
#include "nesting/geometry/polygon_predicates.h"
#include "support/polygon_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace qor {
namespace {

using test::circle_ring;
using test::rect_ring;
using test::star_ring;

ContourPreparationSettings with_mode(std::int32_t mode) {
  ContourPreparationSettings s;
  s.mode = mode;
  return s;
}

// 15 spikes, 30 points, concave, about half of its box filled.
Polygon sparse_star() { return star_ring(15, 1.0, 0.62); }

TEST(ShapePreparation, Defaults) {
  const ContourPreparationSettings s;
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.max_vertices, 40u);
  EXPECT_EQ(s.simplify_tolerance_mm, 0.5);
  EXPECT_EQ(s.grid_cell_mm, 1.0);
  EXPECT_EQ(s.reserved, 0u);
  EXPECT_EQ(s.max_grid_cells, 25000u);
  EXPECT_EQ(s.max_rotations, 8u);
}

TEST(ShapePreparation, AutoModeChoices) {
  // The unit square as given counter-clockwise comes out reversed, unchanged otherwise.
  const PreparedComponent square = prepare_contour_shape(rect_ring(0, 0, 1, 1), {});
  EXPECT_EQ(square.mode, "original-auto");
  EXPECT_EQ(square.ring, (Polygon{{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
  EXPECT_EQ(square.output_vertices, 4u);
  EXPECT_EQ(square.simplify_vertices + square.grid_proxy_vertices, 0u);  // neither candidate built
  EXPECT_FALSE(square.concave);
  EXPECT_DOUBLE_EQ(square.fill_ratio, 1.0);

  const PreparedComponent circle = prepare_contour_shape(circle_ring(100, 1.0), {});
  EXPECT_EQ(circle.mode, "simplify-auto");
  EXPECT_EQ(circle.input_vertices, 100u);
  EXPECT_LE(circle.ring.size(), 40u);
  EXPECT_GE(circle.ring.size(), 3u);
  EXPECT_LE(polygon_signed_area(circle.ring), 0.0);
  EXPECT_EQ(circle.grid_proxy_vertices, 0u);  // convex: no proxy tried

  const Polygon star = sparse_star();
  const PreparedComponent sparse = prepare_contour_shape(star, {});
  EXPECT_TRUE(sparse.concave);
  EXPECT_NEAR(sparse.fill_ratio, 0.5, 0.05);
  EXPECT_EQ(sparse.mode, "grid-proxy-auto");
  EXPECT_GT(sparse.grid_proxy_vertices, 0u);
  EXPECT_TRUE(ring_inside_or_on(star, sparse.ring));  // the proxy gives up the notches

  // 2 inches on 1 mm cells is 51 x 51: over a budget of 2000 cells.
  ContourPreparationSettings small_grid;
  small_grid.max_grid_cells = 2000;
  const PreparedComponent fallen = prepare_contour_shape(star, small_grid);
  EXPECT_EQ(fallen.mode, "simplify-auto");
  EXPECT_EQ(fallen.grid_proxy_vertices, 0u);

  const PreparedComponent two_points = prepare_contour_shape({{0, 0}, {1, 1}, {1, 1}}, {});
  EXPECT_EQ(two_points.mode, "invalid");
  EXPECT_TRUE(two_points.ring.empty());
}

TEST(ShapePreparation, ExplicitModesAndVertexBudget) {
  const Polygon circle = circle_ring(300, 1.0);
  EXPECT_EQ(prepare_contour_shape(circle, with_mode(1)).ring.size(), 300u);
  EXPECT_EQ(prepare_contour_shape(circle, with_mode(1)).mode, "original");
  EXPECT_EQ(prepare_contour_shape(circle, with_mode(7)).mode, "simplify-auto");  // unknown acts as auto

  // The budget is clamped to [8, 256]. A zero tolerance keeps the epsilon
  // ladder fine enough to stop near a large budget.
  struct Case {
    std::uint64_t max_vertices;
    double tolerance_mm;
    std::size_t circle_points;
    std::size_t above;
    std::size_t at_most;
  } cases[] = {{3, 0.5, 100, 3, 8}, {40, 0.5, 100, 8, 40}, {1000, 0.0, 1000, 40, 256}};
  for (const Case& c : cases) {
    ContourPreparationSettings s = with_mode(2);
    s.max_vertices = c.max_vertices;
    s.simplify_tolerance_mm = c.tolerance_mm;
    const PreparedComponent p = prepare_contour_shape(circle_ring(c.circle_points, 1.0), s);
    EXPECT_EQ(p.mode, "simplify");
    EXPECT_GT(p.ring.size(), c.above) << c.max_vertices;
    EXPECT_LE(p.ring.size(), c.at_most) << c.max_vertices;
    EXPECT_EQ(p.simplify_vertices, p.ring.size());
  }

  ContourPreparationSettings proxy = with_mode(3);
  EXPECT_EQ(prepare_contour_shape(sparse_star(), proxy).mode, "grid-proxy");
  proxy.max_grid_cells = 0;
  const PreparedComponent fallback = prepare_contour_shape(sparse_star(), proxy);
  EXPECT_EQ(fallback.mode, "simplify");
  EXPECT_GE(fallback.ring.size(), 3u);
}

TEST(ShapePreparation, SimplifyToVertexBudget) {
  // Within the budget: only the collinear points go.
  EXPECT_EQ(simplify_to_vertex_budget({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}, 8, 0.01), rect_ring(0, 0, 1, 1));
  const Polygon fine = circle_ring(200, 1.0);
  const Polygon coarse = simplify_to_vertex_budget(fine, 12, 0.01);
  EXPECT_LE(coarse.size(), 12u);
  EXPECT_GE(coarse.size(), 3u);
  // A budget the ladder cannot reach in 12 rounds leaves the best it got.
  EXPECT_GT(simplify_to_vertex_budget(fine, 3, 0.0).size(), 3u);
}

TEST(ShapePreparation, Rotations) {
  struct Case {
    std::vector<double> in;
    std::uint64_t cap;
    std::vector<double> want;
  } cases[] = {
      {{}, 8, {0}},
      {{-90, 270, 90, 45}, 8, {90, 270, 45}},
      {{0, 45, 90, 135, 180, 225, 270, 315}, 4, {0, 90, 180, 270}},
      {{0, 10, 20, 30}, 3, {0, 10, 20}},
      {{30, 0, 10}, 0, {0}},
      {{360, 0.0000001, 720.5, 10.0000004}, 8, {0, 0.5, 10}},
      {{5, 355, 10}, 8, {5, 355, 10}},  // equal distances: the smaller raw value first
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_rotation_list(c.in, c.cap), c.want) << c.cap;

  EXPECT_TRUE(is_quarter_turn(-90));
  EXPECT_TRUE(is_quarter_turn(180.00000005));
  EXPECT_FALSE(is_quarter_turn(45));
  EXPECT_DOUBLE_EQ(quarter_turn_distance(350), 10.0);
  EXPECT_DOUBLE_EQ(quarter_turn_distance(135), 45.0);
  EXPECT_TRUE(rotation_preference_less(270, 10));
  EXPECT_FALSE(rotation_preference_less(10, 270));

  EXPECT_EQ(half_spacing(-1), 0.0);
  EXPECT_EQ(half_spacing(0.5), 0.25);
}

ContourShape shape(const std::string& id, Polygon contour, PolygonSet components = {}) {
  ContourShape s;
  s.id = id;
  s.contour = std::move(contour);
  s.components = std::move(components);
  s.holes = {rect_ring(0.4, 0.4, 0.1, 0.1)};
  s.preview = {rect_ring(0, 0, 1, 1)};
  s.render_w = 1.0;
  s.render_h = 1.0;
  s.qty = 3;
  s.shape_rotations = {45};
  return s;
}

TEST(ShapePreparation, PrepareShapes) {
  std::vector<ContourShape> shapes{
      shape("square", rect_ring(0, 0, 1, 1)),
      // Two pieces that overlap once grown by 0.25: merged into one ring.
      shape("pair", {}, {rect_ring(0, 0, 1, 1), rect_ring(1.3, 0, 1, 1)}),
      // One piece sanitizes to two points: dropped whole, all its pieces still listed.
      shape("broken", {}, {rect_ring(0, 0, 1, 1), {{0, 0}, {1, 0}, {1, 0}}, rect_ring(2, 0, 1, 1)}),
  };
  // Without a list of its own a shape takes the shared one; with one it keeps
  // its own, normalized like the shared one.
  shapes[0].shape_rotations.clear();
  shapes[1].shape_rotations = {450, -90, 90};
  ContourPreparationStats stats;
  const std::vector<ContourShape> out = prepare_contour_shapes(shapes, 0.5, {}, {90, 0, 90}, &stats);
  ASSERT_EQ(out.size(), 2u);

  const ContourShape& square = out[0];
  EXPECT_EQ(square.id, "square");
  EXPECT_EQ(square.shape_rotations, (std::vector<double>{0, 90}));
  ASSERT_EQ(square.components.size(), 1u);
  EXPECT_EQ(square.contour, square.components[0]);
  EXPECT_NEAR(polygon_bounds(square.contour).width(), 1.5, 1e-9);  // grown by half the spacing each side
  EXPECT_LE(polygon_signed_area(square.contour), 0.0);
  EXPECT_EQ(square.holes, shapes[0].holes);
  EXPECT_EQ(square.preview, shapes[0].preview);
  EXPECT_EQ(square.qty, 3);

  ASSERT_EQ(out[1].components.size(), 1u);
  EXPECT_NEAR(polygon_bounds(out[1].contour).width(), 2.8, 1e-9);
  EXPECT_EQ(out[1].shape_rotations, (std::vector<double>{90, 270}));

  EXPECT_EQ(stats.input_rotations, (std::vector<double>{90, 0, 90}));
  EXPECT_EQ(stats.rotations, (std::vector<double>{0, 90}));
  EXPECT_EQ(stats.max_rotations, 8u);
  EXPECT_EQ(stats.input_shapes, 3u);
  EXPECT_EQ(stats.output_shapes, 2u);
  EXPECT_EQ(stats.dropped_shapes, 1u);
  EXPECT_EQ(stats.components, 6u);
  EXPECT_EQ(stats.auto_mode_components, 5u);
  EXPECT_EQ(stats.input_vertices, 20u);
  EXPECT_EQ(stats.output_vertices, 20u);
  EXPECT_EQ(stats.offset_vertices, 20u);
  EXPECT_EQ(stats.offset_distance, 0.25);
  ASSERT_EQ(stats.diagnostics.size(), 6u);
  const char* kinds[] = {"single-component", "multi-component",   "multi-component",
                         "multi-component",  "invalid-component", "multi-component"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(stats.diagnostics[i].component_kind, kinds[i]) << i;
    EXPECT_EQ(stats.diagnostics[i].offset_distance, 0.25);
    EXPECT_TRUE(stats.diagnostics[i].note.empty());
  }
  EXPECT_EQ(stats.diagnostics[4].shape_id, "broken");
  EXPECT_EQ(stats.diagnostics[4].mode, "invalid");
  EXPECT_EQ(stats.diagnostics[4].offset_vertices, 0u);
}

// Two prepared parts that just touch are the spacing apart in print.
// The third ring, traced with a spike of a few thousandths at one corner, is
// one the offsets refuse: it is still grown (as its hull), and says so.
TEST(ShapePreparation, TouchingPreparedPartsKeepTheSpacing) {
  const double spacing = 0.3;
  const std::vector<Polygon> originals{
      rect_ring(0, 0, 1, 1), star_ring(5, 1.0, 0.5),
      {{0.065322768, 0.017372579}, {0.065603897, 0.228081787}, {0.065262638, 0.228439813}, {0.412185870, 0.227968546},
       {0.760289512, 0.228280642}, {0.761075880, 0.017903443}, {0.274064014, 0.018334633}}};
  ContourPreparationStats stats;
  const std::vector<ContourShape> out = prepare_contour_shapes(
      {shape("a", originals[0]), shape("b", originals[1]), shape("c", originals[2])}, spacing, {}, {}, &stats);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(stats.diagnostics.at(0).note, "");
  EXPECT_EQ(stats.diagnostics.at(2).note, "the offset refused the ring: its convex hull was grown");
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Polygon& original = originals[i];
    EXPECT_TRUE(ring_inside_or_on(original, out[i].contour)) << i;
    // Every original vertex is at least half the spacing inside the grown ring.
    for (const PointD& p : original) {
      const Polygon& g = out[i].contour;
      double nearest = 1e9;
      for (std::size_t k = 0; k < g.size(); ++k) {
        nearest = std::min(nearest, std::sqrt(point_segment_distance_sq(p, g[k], g[(k + 1) % g.size()])));
      }
      EXPECT_GE(nearest, spacing / 2 - 2e-3) << i;
    }
  }
}

// The placed outline must hold the whole piece it stands for: a cog of 160
// points is cut to the 40-point budget, and the cut would otherwise take the
// tips of its teeth (0.3 in deep) off the outline, so two cogs placed side by
// side would print over each other. With a spacing, every point of the piece
// also stays half the spacing inside the outline.
TEST(ShapePreparation, ReducedOutlinesHoldTheWholePiece) {
  const Polygon cog = test::gear_ring(40, 2.0, 0.3);
  Polygon traced;  // a circle as an alpha trace gives it: 400 points, each off by up to 0.01 in
  std::mt19937 gen(97);
  std::uniform_real_distribution<double> wobble(-0.01, 0.01);
  for (const PointD& p : circle_ring(400, 1.5)) traced.push_back({p.x + wobble(gen), p.y + wobble(gen)});
  for (const double spacing : {0.0, 0.25}) {
    for (const std::int32_t mode : {0, 3}) {  // auto (it simplifies these) and grid proxy
      const std::vector<ContourShape> out = prepare_contour_shapes(
          {shape("cog", cog), shape("traced", traced), shape("star", sparse_star())}, spacing, with_mode(mode), {});
      ASSERT_EQ(out.size(), 3u);
      for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(out[i].id + " mode " + std::to_string(mode) + " spacing " + std::to_string(spacing));
        const Polygon& piece = i == 0 ? cog : i == 1 ? traced : sparse_star();
        const Polygon& g = out[i].contour;
        EXPECT_LE(g.size(), 3 * 40u + 16u);
        double worst = 1e9;
        for (std::size_t k = 0; k < piece.size(); ++k) {
          const PointD p = piece[k];
          const PointD q = piece[(k + 1) % piece.size()];
          for (const PointD& at : {p, PointD{(p.x + q.x) / 2, (p.y + q.y) / 2}}) {
            double nearest = 1e9;
            for (std::size_t j = 0; j < g.size(); ++j) {
              nearest = std::min(nearest, std::sqrt(point_segment_distance_sq(at, g[j], g[(j + 1) % g.size()])));
            }
            worst = std::min(worst, point_in_polygon(g, at, 0) ? nearest : -nearest);
          }
        }
        // Clipper's grid of 0.001 in moves the grown outline by up to about 0.0015 in.
        EXPECT_GE(worst, spacing / 2 - 2e-3);
      }
    }
  }
}

// A reduced outline that cuts into the piece at one place grows there only:
// a 6 x 2 in rectangle standing for a design with a 0.3 in tooth on its top
// edge moves its top edge up by the tooth and keeps the other three, where
// growing the whole outline by the tooth would cost about 3.4 sq in.
TEST(ShapePreparation, ReducedOutlinesGrowOnlyWhereTheyCutIn) {
  const Polygon reduced = rect_ring(0, 0, 6, 2);
  const Polygon piece{{0, 0}, {6, 0}, {6, 2}, {3.1, 2}, {3, 2.3}, {2.9, 2}, {0, 2}};
  for (const double d : {0.0, 0.125}) {
    SCOPED_TRACE(d);
    const Polygon grown = offset_reduced_component(reduced, piece, d);
    ASSERT_GE(grown.size(), 3u);
    EXPECT_TRUE(ring_holds_piece(grown, piece));
    const PolygonBounds b = polygon_bounds(grown);
    EXPECT_NEAR(b.min_x, -d, 2e-3);
    EXPECT_NEAR(b.min_y, -d, 2e-3);
    EXPECT_NEAR(b.max_x, 6 + d, 2e-3);
    EXPECT_NEAR(b.max_y, 2.3 + d, 0.01);
    EXPECT_LE(std::fabs(polygon_signed_area(grown)), (6 + 2 * d) * (2.31 + 2 * d) + 1e-3);
  }
  // Nothing cuts in: the ring stays as it is.
  EXPECT_EQ(push_out_cutting_edges(reduced, rect_ring(1, 0.5, 2, 1)).size(), 4u);
  EXPECT_NEAR(std::fabs(polygon_signed_area(push_out_cutting_edges(reduced, rect_ring(1, 0.5, 2, 1)))), 12.0, 1e-9);
}

TEST(ShapePreparation, GridProxyFallbackIsCounted) {
  ContourPreparationSettings s = with_mode(3);
  s.max_grid_cells = 0;
  ContourPreparationStats stats;
  const std::vector<ContourShape> out = prepare_contour_shapes({shape("star", sparse_star())}, 0.0, s, {}, &stats);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(stats.diagnostics.at(0).mode, "simplify");
  EXPECT_EQ(stats.grid_proxy_fallbacks, 1u);
  EXPECT_EQ(stats.simplified_components, 1u);
  EXPECT_EQ(stats.grid_proxy_components, 0u);
  EXPECT_EQ(stats.grid_proxy_mode_components, 1u);
  EXPECT_EQ(stats.rotations, (std::vector<double>{0}));
  EXPECT_EQ(stats.offset_vertices, stats.output_vertices);  // no spacing, no offset
}

}  // namespace
}  // namespace qor
