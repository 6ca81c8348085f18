#pragma once

// Checks of a finished grouped layout for the grouped backend's tests, and
// the seeded random contours they lay out with their drawn size filled in.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/vector/internal/placement_geometry.h"

#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qor::test {

// Sheet 10 x 40, gap 0.25, step 0.125, the four quarter turns, 3500 candidates.
inline gui::ExperimentalContourBackendRequest grouped_backend_request(std::vector<ContourShape> shapes) {
  gui::ExperimentalContourBackendRequest r;
  r.shapes = std::move(shapes);
  r.sheet_w = 10;
  r.max_length = 40;
  r.gap = 0.25;
  r.placement_step = 0.125;
  r.default_rotations = {0, 90, 180, 270};
  r.max_candidates = 3500;
  return r;
}

inline std::vector<ContourShape> sized_random_shapes(std::size_t count, std::int32_t qty, std::uint32_t seed) {
  std::vector<ContourShape> shapes = random_contour_shapes(count, qty, seed);
  for (ContourShape& s : shapes) {
    const PolygonBounds b = polygon_bounds(s.contour);
    s.render_w = b.width();
    s.render_h = b.height();
  }
  return shapes;
}

// Every copy placed or reported; placed parts on the sheet and apart.
// The contour backend's collision rings are its parts grown by half the
// spacing, so two copies it set side by side touch there; the spacing is
// checked on the parts themselves, less the 0.05 the grown outlines may lose
// (as in the mixed build's check). The grown rings may reach past the sheet's
// sides, the parts themselves may not.
inline VectorNestingSheet visible_rings(VectorNestingSheet s) {
  for (VectorNestingPlacement& p : s.placements) p.placement_polygons.clear();
  return s;
}

inline void expect_sound_grouped_layout(const gui::ExperimentalContourBackendRequest& request,
                         const gui::ExperimentalContourBackendResult& r, std::size_t copies) {
  ASSERT_TRUE(r.ok) << r.error;
  std::size_t placed = 0;
  for (const VectorNestingSheet& sheet : r.layout.sheets) {
    const VectorNestingSheet s = visible_rings(sheet);
    placed += s.placements.size();
    for (std::size_t i = 0; i < s.placements.size(); ++i) {
      const PolygonBounds b = multi_polygon_bounds(s.placements[i].polygons);
      ASSERT_TRUE(b.valid) << s.placements[i].name;
      EXPECT_GE(b.min_x, -1e-6);
      EXPECT_GE(b.min_y, -1e-6);
      EXPECT_LE(b.max_x, request.sheet_w + 1e-6);
      EXPECT_LE(b.max_y, request.max_length + 1e-6);
      for (std::size_t j = i + 1; j < s.placements.size(); ++j) {
        EXPECT_FALSE(placements_conflict(s.placements[i], s.placements[j], request.gap - 0.05))
            << s.placements[i].name << " " << s.placements[j].name;
      }
    }
  }
  EXPECT_EQ(placed + r.layout.unplaced.size(), copies);
}

}  // namespace qor::test
