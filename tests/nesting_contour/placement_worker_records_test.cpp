/*
 * Checks the records that go into and come out of a placement run before any search takes place:
 * input defaults, the normalizing of a raw part, the shape that stands for the bin, and the choice
 * of bounds for a placed part. Raw parts are fed in with missing or unusable values, and the tests
 * pin which fallback each one gets. The last test covers the rule that decides whether a job
 * counts as repeated, which looks only at how many parts share a source id.
 */
#include "nesting/contour/internal/placement_worker_records.h"

#include "support/polygon_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace qor {
namespace {

using test::rect_ring;

// Inputs that set just a bin polygon and parts run on these values, and the bin id shows up in NFP
// requests and cache keys, so a changed default reaches further than this test.
TEST(PlacementWorkerRecords, InputDefaults) {
  const PlacementWorkerInput in;
  EXPECT_EQ(in.bin_id, "-1");
  EXPECT_EQ(in.bin_source_id, "bin");
  EXPECT_EQ(in.bin_key, "bin");
  EXPECT_TRUE(in.rotation_penalty_enabled);
  EXPECT_TRUE(in.repeated_row_compaction_enabled);
  EXPECT_FALSE(in.repeated_row_template_enabled);
  EXPECT_DOUBLE_EQ(in.extent_height_weight, 1000.0);
  EXPECT_DOUBLE_EQ(in.min_nfp_area, 2.0);
  EXPECT_DOUBLE_EQ(in.spacing, 0.0);
  EXPECT_FALSE(in.rotation_penalty);
}

// Each bad value here is unusable in its own way, and each field has its own fallback. The NaN
// width and the negative height give way to the outline's 4 and 2, and the infinite offset becomes
// 0, while the finite 0.5 is kept.
TEST(PlacementWorkerRecords, PreparedPartLabelsRotatesAndFallsBackToOutlineSize) {
  PlacementWorkerPart part;
  part.outline = rect_ring(0, 0, 4, 2);
  // 450 - 360 = 90, so the 4 x 2 outline turns into one 2 wide and 4 high.
  part.rotation = 450;  // a right angle once normalized
  part.render_width = std::numeric_limits<double>::quiet_NaN();
  part.render_height = -1;
  part.frame_offset_x = std::numeric_limits<double>::infinity();
  part.frame_offset_y = 0.5;
  // The index counts from 0 and the label from 1, so index 4 gives "part#5". The label fills the
  // id, the source id and the NFP shape's id alike.
  const PreparedPlacementPart p = prepare_placement_part(part, 4);
  EXPECT_EQ(p.id, "part#5");
  EXPECT_EQ(p.source_id, "part#5");
  EXPECT_EQ(p.nfp_shape.id, "part#5");
  EXPECT_EQ(p.index, 4u);
  EXPECT_DOUBLE_EQ(p.rotation, 90.0);
  EXPECT_NEAR(p.area, 8.0, 1e-9);
  ASSERT_EQ(p.polygons.size(), 1u);  // no components: the outline stands in
  EXPECT_EQ(p.polygons[0], p.outline);
  EXPECT_EQ(p.nfp_shape.polygon, p.outline);  // unrotated: the rotation is in the request
  const PolygonBounds rb = polygon_bounds(p.rotated_outline);
  EXPECT_NEAR(rb.width(), 2.0, 1e-9);
  EXPECT_NEAR(rb.height(), 4.0, 1e-9);
  EXPECT_DOUBLE_EQ(p.render_width, 4.0);
  EXPECT_DOUBLE_EQ(p.render_height, 2.0);
  EXPECT_DOUBLE_EQ(p.frame_offset_x, 0.0);
  EXPECT_DOUBLE_EQ(p.frame_offset_y, 0.5);

  // The same part again, now with names and a usable width. Index 1 no longer shows in the id,
  // because a given id wins over the label.
  part.id = "L#2";
  part.source_id = "L";
  part.key = "L";
  part.render_width = 6;
  const PreparedPlacementPart named = prepare_placement_part(part, 1);
  EXPECT_EQ(named.id, "L#2");
  EXPECT_EQ(named.nfp_shape.source_id, "L");
  EXPECT_EQ(named.nfp_shape.key, "L");
  EXPECT_DOUBLE_EQ(named.render_width, 6.0);
}

// The three names do not fall back alike: an empty id or source id gets its default back, while an
// empty key stays empty.
TEST(PlacementWorkerRecords, BinShapeFallsBackOnEmptyIdentity) {
  PlacementWorkerInput in;
  in.bin_polygon = rect_ring(0, 0, 23, 120);
  NfpShape s = bin_nfp_shape(in);
  EXPECT_EQ(s.id, "-1");
  EXPECT_EQ(s.source_id, "bin");
  EXPECT_EQ(s.key, "bin");
  in.bin_id.clear();
  in.bin_source_id.clear();
  in.bin_key.clear();
  s = bin_nfp_shape(in);
  EXPECT_EQ(s.id, "-1");
  EXPECT_EQ(s.source_id, "bin");
  EXPECT_EQ(s.key, "");
}

// The order of choice is outline_only first, then a valid frame, then the outline. The 3 x 3 frame
// therefore wins until the flag is set, although it stays valid afterwards.
TEST(PlacementWorkerRecords, EffectiveBoundsPreferAValidFrameUnlessOutlineOnly) {
  WorkerPlacement p;
  p.outline_bounds = polygon_bounds(rect_ring(0, 0, 1, 1));
  EXPECT_DOUBLE_EQ(effective_bounds(p).max_x, 1.0);  // frame invalid
  p.frame_bounds = polygon_bounds(rect_ring(0, 0, 3, 3));
  EXPECT_DOUBLE_EQ(effective_bounds(p).max_x, 3.0);
  p.outline_only = true;
  EXPECT_DOUBLE_EQ(effective_bounds(p).max_x, 1.0);
}

TEST(RepeatedPartsDetection, NeedsSixPartsAndARepeatedKey) {
  const struct {
    std::vector<const char*> keys;  // source ids; "" falls back to the id
    bool repeated;
  } cases[] = {
      {{"a", "a", "a", "b", "c"}, false},       // fewer than 6
      {{"a", "a", "a", "b", "c", "d"}, true},   // one key three times
      {{"a", "a", "b", "b", "c", "c"}, true},   // six parts in keys seen twice
      {{"a", "a", "b", "b", "c", "d"}, false},  // only four
      {{"", "", "", "", "", ""}, false},        // distinct ids stand in
  };
  for (const auto& c : cases) {
    std::vector<PreparedPlacementPart> parts;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      PreparedPlacementPart p;
      p.id = "p" + std::to_string(i);
      // An empty source id leaves the ids p0 to p5 to be compared. They all differ, so six unnamed
      // parts are not a repeat.
      p.source_id = c.keys[i];
      parts.push_back(p);
    }
    EXPECT_EQ(repeated_parts_detected(parts), c.repeated) << c.keys.size() << " " << c.keys[0];
  }
}

}  // namespace
}  // namespace qor
