// The placement worker's layouts checked by an independent geometry library:
// every placed polygon lies in the bin, and no two placed polygons overlap by
// more than a sliver (each shrunk by 0.001 in, none meet).
#include "nesting/contour/internal/placement_worker.h"
#include "nesting/contour/internal/shape_preparation.h"
#include "support/contour_layout_checks.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <vector>

namespace qor {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BMulti = bg::model::multi_polygon<BPolygon>;

// Turns a ring into a Boost polygon pulled in by 0.001 on each side. Points are appended as given,
// and bg::correct then closes the ring and fixes its direction, because the buffer tells inside
// from outside by winding. The result is a multipolygon since shrinking can split a shape at a
// narrow neck. It can also come out empty for a sliver, and an empty result meets nothing.
BMulti shrunk(const Polygon& ring) {
  BPolygon poly;
  for (const PointD& p : ring) bg::append(poly.outer(), BPoint(p.x, p.y));
  bg::correct(poly);
  BMulti out;
  // The negative distance moves edges inward. Two parts sharing an edge at x = 3 end at 2.999 and
  // 3.001, so plain contact does not count as overlap.
  bg::buffer(poly, out, bg::strategy::buffer::distance_symmetric<double>(-0.001),
             bg::strategy::buffer::side_straight(), bg::strategy::buffer::join_miter(),
             bg::strategy::buffer::end_flat(), bg::strategy::buffer::point_square());
  return out;
}

TEST(PlacementWorkerOracle, RandomPreparedShapesStayInTheBinWithoutOverlap) {
  const std::vector<ContourShape> prepared =
      prepare_contour_shapes(test::random_contour_shapes(30, 1, 20261215), 0.0, ContourPreparationSettings{},
                             {0, 90, 180, 270});
  ASSERT_EQ(prepared.size(), 30u);
  PlacementWorkerInput in;
  const double width = 12.0;
  const double length = 40.0;
  in.bin_polygon = test::rect_at(0, 0, width, length);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    PlacementWorkerPart part;
    part.id = prepared[i].id;
    part.source_id = prepared[i].id;
    part.outline = prepared[i].contour;
    part.polygons = prepared[i].components;
    // Cycles through each shape's own rotations, so neighbouring parts differ in angle. With four
    // rotations, part 5 takes entry 1. The list must not be empty, or the modulo divides by zero.
    part.rotation = prepared[i].shape_rotations[i % prepared[i].shape_rotations.size()];
    part.outline_only = true;
    in.parts.push_back(part);
  }
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.placements.size(), 30u);

  for (const PlacementWorkerSheet& sheet : r.sheets) {
    std::vector<BMulti> placed;
    // A sheet owns one contiguous run of the placement list, from first_placement up to but not
    // including first_placement + placement_count.
    for (std::uint64_t k = sheet.first_placement; k < sheet.first_placement + sheet.placement_count; ++k) {
      const PlacementWorkerPlacement& p = r.placements[k];
      for (const Polygon& ring : p.polygons) {
        for (const PointD& pt : ring) {
          EXPECT_GE(pt.x, -1e-6);
          EXPECT_LE(pt.x, width + 1e-6);
          // Placed polygons carry roll coordinates, so the sheet's offset is taken off before
          // comparing with the bin length; x needs no such shift.
          EXPECT_GE(pt.y - sheet.offset_y, -1e-6);
          EXPECT_LE(pt.y - sheet.offset_y, length + 1e-6);
        }
        placed.push_back(shrunk(ring));
      }
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
      for (std::size_t j = i + 1; j < placed.size(); ++j) {
        EXPECT_FALSE(bg::intersects(placed[i], placed[j])) << "sheet " << sheet.index << ": " << i << " and " << j;
      }
    }
  }
}

}  // namespace
}  // namespace qor
