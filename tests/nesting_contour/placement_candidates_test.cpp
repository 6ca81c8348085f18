#include "nesting/contour/internal/placement_candidates.h"

#include "nesting/contour/internal/nfp_cache.h"
#include "nesting/contour/internal/placement_worker.h"
#include "support/contour_layout_checks.h"
#include "support/polygon_fixtures.h"
#include "support/worker_sheet_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qor {
namespace {

using test::rect_prepared_part;
using test::rect_ring;
using test::sheet_with;

const PolygonBounds kBin{0, 0, 10, 10, true};

std::shared_ptr<const PolygonSet> nfp_of(Polygon ring) { return std::make_shared<const PolygonSet>(PolygonSet{std::move(ring)}); }

CandidateSearch search_over(const std::vector<PreparedPlacementPart>& parts, const PlacementNfpMap& map,
                            PlacementWorkerStats& stats) {
  CandidateSearch s;
  s.parts = &parts;
  s.nfp_map = &map;
  s.bin_bounds = kBin;
  s.bin_width = 10;
  s.stats = &stats;
  return s;
}

TEST(PlacementCandidates, SliverPairsLeaveTheBinNfpAndStillBlockTheirInside) {
  const PolygonSet bin_nfp{rect_ring(0, 0, 8, 8)};
  const PolygonSet slivers{{{1, 1}, {1.3, 1}, {1, 1.3}}, rect_ring(5, 5, 0.2, 0.2)};  // 0.045 and 0.04 sq in
  PolygonSet dropped;
  EXPECT_EQ(build_final_nfp(bin_nfp, slivers, &dropped), bin_nfp);
  EXPECT_EQ(dropped.size(), 2u);

  const PreparedPlacementPart part = rect_prepared_part("p", 1, 1);
  PlacementWorkerStats stats;
  PolygonBounds frame;
  double x = 5.1;
  double y = 5.1;
  EXPECT_TRUE(accept_candidate_position(bin_nfp, part, kBin, x, y, frame, stats));  // no dropped list: as before
  EXPECT_FALSE(accept_candidate_position(bin_nfp, part, kBin, x, y, frame, stats, &dropped));
  x = 5.2;  // on the dropped square's edge: touching, not overlapping
  EXPECT_TRUE(accept_candidate_position(bin_nfp, part, kBin, x, y, frame, stats, &dropped));
  EXPECT_EQ(stats.render_frame_rejects, 1u);
}

TEST(PlacementCandidates, TinyPartsAreNotStackedOnEachOther) {
  PlacementWorkerInput in;
  in.bin_polygon = rect_ring(0, 0, 10, 10);
  for (int k = 0; k < 3; ++k) {
    PlacementWorkerPart p;
    p.id = "dot" + std::to_string(k);
    p.outline = rect_ring(0, 0, 0.1, 0.1);
    in.parts.push_back(p);
  }
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.placements.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      const PolygonBounds& a = r.placements[i].bounds;
      const PolygonBounds& b = r.placements[j].bounds;
      const bool apart = a.max_x <= b.min_x + 1e-9 || b.max_x <= a.min_x + 1e-9 || a.max_y <= b.min_y + 1e-9 ||
                         b.max_y <= a.min_y + 1e-9;
      EXPECT_TRUE(apart) << i << " " << j;
    }
  }
}

TEST(PlacementCandidates, FinalNfpCutsPairsOutOfTheBin) {
  const PolygonSet bin_nfp{rect_ring(0, 0, 8, 8)};
  const PolygonSet final_nfp = build_final_nfp(bin_nfp, {rect_ring(-1, -1, 4, 9.5)});
  ASSERT_EQ(final_nfp.size(), 1u);
  EXPECT_NEAR(std::abs(polygon_signed_area(final_nfp[0])), 5.0 * 8.0, 1e-9);
  EXPECT_TRUE(build_final_nfp({{{0, 0}, {1, 0}}}, {rect_ring(0, 0, 1, 1)}).empty());  // no usable bin path
  EXPECT_TRUE(build_final_nfp(bin_nfp, {rect_ring(-1, -1, 10, 10)}).empty());
}

TEST(PlacementCandidates, MissingPairNfpFallsBackToTheHullsOfThePair) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("a", 1, 1, 0), rect_prepared_part("b", 1, 1, 1),
                                                 rect_prepared_part("c", 1, 1, 2)};
  PlacementNfpMap map;
  map[nfp_cache_key_json("a", "c", false, 0, 0)] = nfp_of(rect_ring(-1, -1, 2, 2));
  const WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}, {1, {3, 0}}});
  PlacementWorkerStats stats;
  bool missing = false;
  // b-c has no NFP of its own: the squares are their own hulls, so the
  // stand-in is the exact one, moved to b's position.
  const PolygonSet with_hull = collect_pair_nfps(sheet, parts, parts[2], map, stats, missing);
  EXPECT_FALSE(missing);
  EXPECT_EQ(stats.pair_nfp_missing, 1u);
  ASSERT_EQ(with_hull.size(), 2u);
  const PolygonBounds hb = polygon_bounds(with_hull[1]);
  EXPECT_NEAR(hb.min_x, 2, 1e-9);
  EXPECT_NEAR(hb.min_y, -1, 1e-9);
  EXPECT_NEAR(hb.max_x, 4, 1e-9);
  EXPECT_NEAR(hb.max_y, 1, 1e-9);

  const CandidateSearch search = search_over(parts, map, stats);
  const CandidatePosition at = find_sheet_position(sheet, parts[2], {rect_ring(0, 0, 9, 9)}, search);
  ASSERT_TRUE(at.found);
  EXPECT_EQ(stats.pair_nfp_missing, 2u);
  // Clear of both placed squares.
  for (const PointD corner : {PointD{0, 0}, PointD{3, 0}}) {
    EXPECT_TRUE(at.x >= corner.x + 1 - 1e-9 || at.x + 1 <= corner.x + 1e-9 || at.y >= corner.y + 1 - 1e-9 ||
                at.y + 1 <= corner.y + 1e-9)
        << at.x << ", " << at.y;
  }

  map[nfp_cache_key_json("b", "c", false, 0, 0)] = nfp_of(rect_ring(-1, -1, 2, 2));
  missing = false;
  const PolygonSet pairs = collect_pair_nfps(sheet, parts, parts[2], map, stats, missing);
  EXPECT_FALSE(missing);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].front(), (PointD{2, -1}));  // moved to b's position
}

// The last pocket on a sheet, at several scales: a square of side s with a
// pocket of play around it. Any play is room the part fits in and is taken,
// down to a tenth of a percent of the part (0.17 s gives 0.0289 s^2), which a
// floor of 2 sq in, or of a twentieth of the part's area, passed over; only a
// sliver of the rounding grid (under 0.001 sq in) is left out.
TEST(PlacementCandidates, PocketsAreTakenDownToTheRoundingSlivers) {
  for (const double pocket : {1.2, 0.17, 0.002}) {
    for (const double scale : {1.0, 2.0, 10.0}) {
      SCOPED_TRACE("pocket " + std::to_string(pocket) + ", scale " + std::to_string(scale));
      const std::vector<PreparedPlacementPart> parts{rect_prepared_part("a", scale, scale, 0),
                                                     rect_prepared_part("c", scale, scale, 1)};
      PlacementNfpMap map;
      map[nfp_cache_key_json("a", "c", false, 0, 0)] = nfp_of(rect_ring(-scale, -scale, 2 * scale, 2 * scale));
      const WorkerSheet sheet = sheet_with(parts, {{0, {5 * scale, 5 * scale}}});
      PlacementWorkerStats stats;
      CandidateSearch search = search_over(parts, map, stats);
      search.bin_bounds = {0, 0, 10 * scale, 10 * scale, true};
      search.bin_width = 10 * scale;
      const CandidatePosition at =
          find_sheet_position(sheet, parts[1], {rect_ring(0, 0, pocket * scale, pocket * scale)}, search);
      if (pocket * scale * pocket * scale >= kFeasibleSliverArea) {
        ASSERT_TRUE(at.found);
        EXPECT_TRUE(at.x >= -1e-9 && at.x <= pocket * scale + 1e-9 && at.y >= -1e-9 &&
                    at.y <= pocket * scale + 1e-9)
            << at.x << ", " << at.y;
        EXPECT_EQ(stats.small_nfp_polygons, 0u);
      } else {
        EXPECT_FALSE(at.found);
        EXPECT_EQ(stats.small_nfp_polygons + stats.final_nfp_empty, 1u);
      }
    }
  }
}

TEST(PlacementCandidates, FrameWiderThanTheBinIsRefusedAtEveryVertex) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("wide", 2, 2, 0, 12, 2)};
  const PlacementNfpMap map;
  PlacementWorkerStats stats;
  const CandidateSearch search = search_over(parts, map, stats);
  EXPECT_FALSE(find_sheet_position(WorkerSheet{}, parts[0], {rect_ring(0, 0, 8, 8)}, search).found);
  EXPECT_EQ(stats.first_vertices, 4u);
  EXPECT_EQ(stats.candidate_vertices, 4u);
  EXPECT_EQ(stats.render_frame_rejects, 8u);  // both empty-sheet passes
}

TEST(PlacementCandidates, FrameOutOnTheLeftIsPushedIn) {
  PlacementWorkerPart raw;
  raw.id = "framed";
  raw.outline = rect_ring(0, 0, 2, 2);
  raw.render_width = 3;
  raw.render_height = 2;
  raw.frame_offset_x = 0.3;  // the frame starts 0.3 left of the outline
  const PreparedPlacementPart part = prepare_placement_part(raw, 0);
  PlacementWorkerStats stats;
  PolygonBounds frame;
  double x = 0;
  double y = 0;
  ASSERT_TRUE(accept_candidate_position({rect_ring(0, 0, 8, 8)}, part, kBin, x, y, frame, stats));
  EXPECT_EQ(x, 0.3);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(frame.min_x, 0.0);
  x = 0;
  // The pushed reference point lies outside this region.
  EXPECT_FALSE(accept_candidate_position({rect_ring(0, 0, 0.2, 8)}, part, kBin, x, y, frame, stats));
  EXPECT_EQ(stats.render_frame_rejects, 1u);
}

// The bounds a position search takes at every candidate equal, bit for bit,
// those of the frame and outline turned and moved the long way (a placement
// made there), for odd and right angles, offsets and far positions.
TEST(PlacementCandidates, CandidateBoundsEqualThoseOfTheMovedGeometry) {
  const struct {
    double rotation, frame_x, frame_y, x, y;
  } cases[] = {{0, 0, 0, 0, 0},          {90, 0.3, 0.1, 1.25, 7.1},  {180, -0.2, 0.4, 3.3, 0.7},
               {270, 0.1, 0.1, 9.9, 2.2}, {37.5, 0.7, 0.3, 0.1, 0.3}, {-123, 0.01, 1e-3, 1e6 / 3, -2.0 / 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    PlacementWorkerPart raw;
    raw.id = "p";
    raw.outline = {{0, 0}, {2.3, 0.1}, {1.7, 1.9}, {0.4, 1.1}};
    raw.render_width = 2.9;
    raw.render_height = 2.2;
    raw.frame_offset_x = c.frame_x;
    raw.frame_offset_y = c.frame_y;
    raw.rotation = c.rotation;
    const PreparedPlacementPart part = prepare_placement_part(raw, 0);
    const Polygon frame =
        translate_polygon(rectangle_polygon(raw.render_width, raw.render_height), -c.frame_x, -c.frame_y);
    const PolygonBounds want_frame =
        polygon_bounds(rotate_translate_polygons({frame}, part.rotation, c.x, c.y).front());
    const PolygonBounds want_outline = polygon_bounds(translate_polygon(part.rotated_outline, c.x, c.y));
    const PolygonBounds got_frame = render_frame_bounds(part, c.x, c.y);
    const PolygonBounds got_outline = translated_outline_bounds(part, c.x, c.y);
    for (const auto& [got, want] : {std::pair{got_frame, want_frame}, std::pair{got_outline, want_outline}}) {
      ASSERT_TRUE(got.valid && want.valid);
      EXPECT_EQ(got.min_x, want.min_x);
      EXPECT_EQ(got.min_y, want.min_y);
      EXPECT_EQ(got.max_x, want.max_x);
      EXPECT_EQ(got.max_y, want.max_y);
    }
    EXPECT_EQ(make_worker_placement(part, 0, c.x, c.y).frame_bounds.max_y, want_frame.max_y);
  }
}

// A placed part inside the bin's feasible region cuts a hole into it; a
// frame pushed into the bin must not carry the reference point into that
// hole. The hole is a diamond whose left corner lies 0.1 in from the bin's
// edge; the part's frame starts 0.3 in left of its outline, so at that corner
// it is pushed 0.2 in right, into the diamond, where the two parts overlap.
TEST(PlacementCandidates, APushedFrameDoesNotCarryThePartIntoAHoleOfTheFeasibleRegion) {
  const PolygonSet bin_nfp{rect_ring(0, 0, 8, 8)};
  const Polygon diamond{{0.1, 4}, {2.1, 2}, {4.1, 4}, {2.1, 6}};
  const PolygonSet final_nfp = build_final_nfp(bin_nfp, {diamond});
  ASSERT_EQ(final_nfp.size(), 2u);  // the bin's region and its hole
  PlacementWorkerPart raw;
  raw.id = "framed";
  raw.outline = rect_ring(0, 0, 2, 2);
  raw.render_width = 3;
  raw.render_height = 2;
  raw.frame_offset_x = 0.3;
  const PreparedPlacementPart part = prepare_placement_part(raw, 0);
  PlacementWorkerStats stats;
  PolygonBounds frame;
  double x = 0.1;
  double y = 4;
  EXPECT_FALSE(accept_candidate_position(final_nfp, part, kBin, x, y, frame, stats)) << x << ", " << y;
  EXPECT_EQ(stats.render_frame_rejects, 1u);
  // On the hole's edge the part only touches: still admissible.
  x = 2.1;
  y = 2;
  EXPECT_TRUE(accept_candidate_position(final_nfp, part, kBin, x, y, frame, stats));
  // Outside the hole, inside the region.
  x = 6;
  y = 1;
  EXPECT_TRUE(accept_candidate_position(final_nfp, part, kBin, x, y, frame, stats));
}

// The vertex a candidate came from only shortens the test: every vertex of a
// region with a hole, moved the way a candidate is (off by a reference point
// and back, or pushed), and points named by a far or a missing vertex give
// the answer of the whole walk.
TEST(PlacementCandidates, AVertexHintGivesTheAnswerOfTheWholeWalk) {
  const Polygon diamond{{0.1, 4}, {2.1, 2}, {4.1, 4}, {2.1, 6}};
  const PolygonSet region = build_final_nfp({rect_ring(0, 0, 8, 8)}, {diamond});
  ASSERT_EQ(region.size(), 2u);
  const PointD ref{0.3141592653589793, 2.718281828459045};
  const PointD shifts[] = {{0, 0}, {0.2, 0}, {0, -0.0004}, {1e-10, 1e-10}, {-3, 0.5}};
  std::size_t inside = 0;
  std::size_t outside = 0;
  for (std::size_t r = 0; r < region.size(); ++r) {
    for (std::size_t k = 0; k < region[r].size(); ++k) {
      for (const PointD& shift : shifts) {
        const PointD v = region[r][k];
        const PointD p{((v.x - ref.x) + shift.x) + ref.x, ((v.y - ref.y) + shift.y) + ref.y};
        const bool walk = point_in_final_nfp(region, p);
        (walk ? inside : outside) += 1;
        for (const NfpVertexRef hint : {NfpVertexRef{r, k}, NfpVertexRef{1 - r, 0}, NfpVertexRef{r, 99},
                                        NfpVertexRef{7, k}}) {
          EXPECT_EQ(point_in_final_nfp(region, p, &hint), walk)
              << "ring " << r << " vertex " << k << " at " << p.x << ", " << p.y;
        }
      }
    }
  }
  EXPECT_GT(inside, 0u);  // the table reaches both answers
  EXPECT_GT(outside, 0u);
}

TEST(PlacementCandidates, CollisionsAndSheetAcceptance) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("a", 2, 2, 0), rect_prepared_part("b", 2, 2, 1)};
  const WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}});
  EXPECT_TRUE(sheet_accepts_part_at(sheet, parts[1], kBin, 0.0, 2.0, 0.0));   // touching edges
  EXPECT_FALSE(sheet_accepts_part_at(sheet, parts[1], kBin, 0.0, 1.9, 0.0));  // overlapping
  EXPECT_FALSE(sheet_accepts_part_at(sheet, parts[1], kBin, 0.25, 2.1, 0.0)); // inside the gap
  EXPECT_TRUE(sheet_accepts_part_at(sheet, parts[1], kBin, 0.25, 2.3, 0.0));
  EXPECT_FALSE(sheet_accepts_part_at(sheet, parts[1], kBin, 0.0, 8.5, 0.0));  // out of the bin
  EXPECT_FALSE(placement_collides(sheet.placements[0].polygons, {}, {rect_ring(0, 0, 1, 1)},
                                  polygon_bounds(rect_ring(0, 0, 1, 1)), 0.0));  // invalid bounds: no test
}

TEST(PlacementCandidates, SheetExtentCountsFramesUnlessOutlineOnly) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("framed", 2, 2, 0, 2, 5),
                                                 rect_prepared_part("plain", 2, 3, 1)};
  WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}, {1, {3, 0}}});
  EXPECT_NEAR(sheet.used_length, 5.0, 1e-12);
  EXPECT_NEAR(sheet.placed_area, 10.0, 1e-12);
  EXPECT_NEAR(sheet.outline_bounds.max_y, 3.0, 1e-12);
  sheet.placements.erase(sheet.placements.begin());
  EXPECT_NEAR(refresh_sheet_extent(sheet, parts), 3.0, 1e-12);
  EXPECT_FALSE(sheet.frame_bounds.valid);
}

}  // namespace
}  // namespace qor
