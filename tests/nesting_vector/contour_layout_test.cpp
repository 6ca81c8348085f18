// The contour backend's answer as a nest layout, and the preview rings kept
// with a source's contour.
#include "nesting/vector/internal/contour_layout.h"

#include "nesting/geometry/polygon_predicates.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qor {
namespace {

// The page count of 0 is there to show that the layout raises it to 1.
NestSource source_of(const std::string& id) {
  NestSource s;
  s.id = id;
  s.title = id + " title";
  s.path = "/art/" + id + ".png";
  s.width_in = 3;
  s.height_in = 2;
  s.page_count = 0;
  s.crop_w_px = 30;
  s.crop_h_px = 20;
  return s;
}

// The preview ring and the placement ring differ by 0.1 in on each side, so a check can tell which
// one was copied. The second hole has a single point and cannot form a ring.
VectorNestingPlacement placed(const std::string& name, const std::string& shape, double angle, double y) {
  VectorNestingPlacement p;
  p.name = name;
  p.id = shape;
  p.angle = angle;
  p.rect_x = 1;
  p.rect_y = y;
  p.rect_w = 2;
  p.rect_h = 3;
  p.preview = {{{1, y}, {3, y}, {3, y + 3}}};
  p.placement_polygons = {{{0.9, y}, {3.1, y}, {3.1, y + 3}}};
  p.holes = {{{1.5, y + 1}, {2, y + 1}, {2, y + 1.5}}, {{0, 0}}};
  return p;
}

// Placements are joined to their sources by shape id. Those with no known source or no size are
// dropped, and so is a sheet left with nothing on it.
TEST(ContourLayout, BackendPlacementsBecomeNestPlacements) {
  gui::ExperimentalContourBackendResult answer;
  VectorNestingSheet first;
  first.placements = {placed("logo#1", "logo", 45, 0), placed("logo#2", "logo", 180, 4), placed("x", "unknown", 0, 0)};
  VectorNestingPlacement flat = placed("logo#3", "logo", 0, 9);
  flat.rect_w = 0;  // no size: dropped
  first.placements.push_back(flat);
  VectorNestingSheet orphans;
  orphans.placements = {placed("y", "unknown", 0, 0)};
  answer.layout.sheets = {first, orphans};
  answer.layout.unplaced = {{"logo#4", "logo", "too wide"}, {"z", "nobody", "gone"}};

  const NestingLayoutResult r = layout_result_from_contour_backend(answer, {source_of("logo")});
  ASSERT_EQ(r.sheets.size(), 1u);
  ASSERT_EQ(r.sheets[0].placements.size(), 2u);
  // The length comes from the placements that were kept: the second logo ends at 4 + 3 = 7. The
  // dropped flat one would have reached 9 + 3 = 12.
  EXPECT_FLOAT_EQ(r.sheets[0].used_length, 7.0f);
  const NestingPlacement& a = r.sheets[0].placements[0];
  EXPECT_EQ(a.id, "logo#1");
  EXPECT_EQ(a.source_id, "logo");
  EXPECT_EQ(a.source_path, "/art/logo.png");
  EXPECT_EQ(a.label, "logo title");
  EXPECT_FLOAT_EQ(a.x, 1);
  EXPECT_FLOAT_EQ(a.width, 2);
  // The placed width of 2 comes from the backend's rectangle, while the item width of 3 is the
  // source's print width.
  EXPECT_FLOAT_EQ(a.item_width, 3);
  EXPECT_TRUE(a.rotated);  // 45 degrees
  // A half turn keeps the width and height in place, so it does not count as rotated.
  EXPECT_FALSE(r.sheets[0].placements[1].rotated);  // 180 degrees
  EXPECT_EQ(a.page_count, 1);
  EXPECT_EQ(a.crop.width, 30u);
  ASSERT_EQ(a.outline.size(), 1u);
  EXPECT_FLOAT_EQ(a.outline[0][1].x, 3);
  EXPECT_FLOAT_EQ(a.placement_polygons[0][0].x, 0.9f);
  ASSERT_EQ(a.holes.size(), 1u);  // the one-point ring is dropped
  EXPECT_FLOAT_EQ(a.holes[0][0].x, 1.5f);

  ASSERT_EQ(r.unplaced.size(), 2u);
  EXPECT_EQ(r.unplaced[0].id, "logo#4");
  EXPECT_EQ(r.unplaced[0].reason, "too wide");
  EXPECT_EQ(r.unplaced[0].source_path, "/art/logo.png");
  EXPECT_EQ(r.unplaced[0].label, "logo title");
  // Unlike a placement, an unplaced item with an unknown source stays in the list, just without a
  // path.
  EXPECT_TRUE(r.unplaced[1].source_path.empty());
}

// A ring of 256 points is thinned to 192 or fewer, while rings of 192 and 321 points keep their
// size.
TEST(ContourLayout, PreviewRingsAreThinnedOnlyInTheirBand) {
  const auto circle = [](std::size_t n) {
    Polygon ring;
    for (std::size_t k = 0; k < n; ++k) {
      const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
      ring.push_back({5 + 5 * std::cos(a), 5 + 5 * std::sin(a)});
    }
    return ring;
  };
  const Polygon dense = circle(256);
  const Polygon thin = adaptive_preview_simplify(dense);
  EXPECT_LT(thin.size(), 193u);
  EXPECT_GE(thin.size(), 3u);
  EXPECT_TRUE(is_simple_polygon(thin));
  // Absolute values are compared because the sign of the area depends on the winding. Thinning may
  // change the area by 2 % at most.
  EXPECT_NEAR(std::fabs(polygon_signed_area(thin)), std::fabs(polygon_signed_area(dense)),
              0.02 * std::fabs(polygon_signed_area(dense)));
  EXPECT_EQ(adaptive_preview_simplify(circle(192)).size(), 192u);
  EXPECT_EQ(adaptive_preview_simplify(circle(321)).size(), 321u);

  SourceContour c;
  c.preview_components = {dense, circle(8)};
  simplify_contour_previews(c);
  // The preview outline is taken from the first component after thinning, so the two cannot
  // differ.
  EXPECT_EQ(c.preview_outline, c.preview_components.front());
  EXPECT_LT(c.preview_outline.size(), 193u);
  SourceContour none;
  // With no components an outline left from before is cleared, not kept.
  none.preview_outline = dense;
  simplify_contour_previews(none);
  EXPECT_TRUE(none.preview_outline.empty());
}

TEST(ContourLayout, SourceContourFromPixelsOrFile) {
  NestSource s = source_of("dot");
  s.rgba.assign(20 * 20 * 4, 0);
  for (std::uint32_t y = 5; y < 15; ++y) {
    // Four bytes make a pixel and the last is alpha, so pixel (5, 5) has its alpha at (5 * 20 + 5)
    // * 4 + 3 = 423. The opaque block is 10 of 20 pixels wide, about 1 in of the 2 in print.
    for (std::uint32_t x = 5; x < 15; ++x) s.rgba[(y * 20 + x) * 4 + 3] = 255;
  }
  s.rgba_width = s.rgba_height = 20;
  s.width_in = s.height_in = 2;
  const SourceContour fromPixels = extract_source_contour(s);
  EXPECT_FALSE(fromPixels.fallback) << fromPixels.message;
  const PolygonBounds b = polygon_bounds(fromPixels.outline);
  EXPECT_LT(b.width(), 2.0);  // the transparent margin is not part of it

  NestSource missing = source_of("missing");
  // The folder is new and nothing is written to it, so the path names a file that does not exist.
  missing.path = (test::make_temp_dir("contour_layout") / "missing.png").string();
  EXPECT_TRUE(extract_source_contour(missing).fallback);  // a rectangle stands in
}

}  // namespace
}  // namespace qor
