// Part instances, fitness keys and caching, and the materialized layout of
// the parity strategy.
#include "nesting/contour/internal/parity_fitness.h"
#include "nesting/contour/internal/parity_instances.h"
#include "nesting/contour/internal/parity_materialize.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

using test::rect_at;
using test::shape_of;

// Takes shapes through the parity strategy and checks each stage: shapes become part instances, a
// candidate's order and rotations become worker input and cache keys, evaluation turns them into a
// fitness, and worker placements become the final layout. The settings and instance helpers feed
// these stages, with a zero gap so that expected sizes can be worked out by hand. The fitness
// tests share one context between evaluations, because its caches, deadline and first individual
// decide whether a run happens and whether its answer is kept. Answers must not depend on thread
// count, and a cancelled or cut evaluation must leave nothing in the caches the tests inspect.
VectorNesting settings_of(double sheet_w = 23, double max_length = 120) {
  VectorNesting s;
  s.sheet_w = sheet_w;
  s.max_length = max_length;
  s.gap = 0.0;
  s.max_sheets = 0;
  s.default_rotations = {0, 90};
  return s;
}

// The builder takes the shapes both directly and inside the request, so the same list goes to both
// and they cannot disagree.
std::vector<ParityPartInstance> instances_of(const std::vector<ContourShape>& shapes, const VectorNesting& settings) {
  gui::ExperimentalContourBackendRequest request;
  request.shapes = shapes;
  return build_svgnest_parity_parts(shapes, request, settings);
}

TEST(ParityInstances, CopiesOffsetsAndRotations) {
  const VectorNesting settings = settings_of();
  ContourShape tag = shape_of("tag", rect_at(2, 5, 2, 4), 3);
  // All four angles are the same quarter turn: 450 - 360 = 90, -270 + 360 = 90, and the last is
  // off by only 1e-8. They must collapse to a single 90, or the search would try identical
  // rotations.
  tag.shape_rotations = {90, 450, -270, 89.99999999};
  // A quantity of zero yields no instance, so the three results all come from the first shape.
  const std::vector<ParityPartInstance> three = instances_of({tag, shape_of("none", rect_at(0, 0, 1, 1), 0)}, settings);
  ASSERT_EQ(three.size(), 3u);
  for (std::int64_t j = 0; j < 3; ++j) {
    const ParityPartInstance& i = three[static_cast<std::size_t>(j)];
    // The id suffix counts from 1 while copy_index counts from 0, so copy_index 0 belongs to
    // "tag#1".
    EXPECT_EQ(i.part.id, "tag#" + std::to_string(j + 1));
    EXPECT_EQ(i.part.source_id, "tag");
    EXPECT_EQ(i.part.key, "tag");
    EXPECT_EQ(i.copy_index, j);
    EXPECT_EQ(i.quantity, 3);
    EXPECT_EQ(i.rotations, (std::vector<double>{90}));
    // The polygons are moved to the origin and the distance removed is kept here: a 2 by 4
    // rectangle at (2, 5) becomes 0..2 by 0..4 with offset (2, 5). Materializing needs that offset
    // to place holes and frames.
    EXPECT_EQ(i.source_offset_x, 2);
    EXPECT_EQ(i.source_offset_y, 5);
    const PolygonBounds b = multi_polygon_bounds(i.part.polygons);
    EXPECT_EQ(b.min_x, 0);
    EXPECT_EQ(b.min_y, 0);
    EXPECT_EQ(b.max_x, 2);
    EXPECT_EQ(b.max_y, 4);
  }
  // A lone copy keeps the plain id without a suffix. With neither its own rotations nor defaults,
  // the part still gets the single angle 0, so its rotation list is not empty.
  tag.qty = 1;
  tag.shape_rotations.clear();
  VectorNesting bare = settings;
  bare.default_rotations.clear();
  const std::vector<ParityPartInstance> one = instances_of({tag}, bare);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].part.id, "tag");
  EXPECT_EQ(one[0].rotations, (std::vector<double>{0}));
}

TEST(ParityInstances, TwoComponentsArePlacedByTheirHull) {
  ContourShape s = shape_of("pair", rect_at(0, 0, 1, 1), 1);
  // Unit squares at x = 0 and x = 2 have a hull 3 wide and 1 high, hence area 3. Placement sees
  // only that hull, gap included, while source_polygons keeps the two real pieces.
  s.components = {rect_at(0, 0, 1, 1), rect_at(2, 0, 1, 1)};
  const std::vector<ParityPartInstance> i = instances_of({s}, settings_of());
  ASSERT_EQ(i.size(), 1u);
  ASSERT_EQ(i[0].part.polygons.size(), 1u);
  EXPECT_EQ(i[0].part.polygons[0], i[0].part.outline);
  EXPECT_NEAR(polygon_signed_area(i[0].part.outline), 3.0, 1e-12);  // counter-clockwise hull
  EXPECT_EQ(i[0].source_polygons.size(), 2u);
}

TEST(ParityInstances, RenderFrameAndPreview) {
  ContourShape sized = shape_of("s", rect_at(1, 1, 8, 6), 1);
  sized.render_w = 10;
  sized.render_h = 8;
  ContourShape plain = sized;
  // Without a render size the frame reaches from the origin to the far edges of the geometry: 1 +
  // 8 = 9 wide and 1 + 6 = 7 high, not the bare 8 by 6. Such a part is also not marked
  // outline_only.
  plain.render_w = plain.render_h = 0;
  const ParityPartInstance a = instances_of({sized}, settings_of())[0];
  EXPECT_EQ(a.part.render_width, 10);
  EXPECT_EQ(a.part.render_height, 8);
  EXPECT_TRUE(a.part.outline_only);
  const ParityPartInstance b = instances_of({plain}, settings_of())[0];
  EXPECT_EQ(b.part.render_width, 9);
  EXPECT_EQ(b.part.render_height, 7);
  EXPECT_FALSE(b.part.outline_only);

  ContourShape larger = plain;
  // A preview is used only if it covers the polygons. Their right edge is at x = 9, so a width of
  // 10 is kept as given, while 8.5 falls short and the source polygons take its place.
  larger.preview = {rect_at(0, 0, 10, 8)};
  EXPECT_EQ(instances_of({larger}, settings_of())[0].preview_polygons, larger.preview);
  ContourShape smaller = plain;
  smaller.preview = {rect_at(0, 0, 8.5, 8)};  // short of the polygons on the right
  EXPECT_EQ(instances_of({smaller}, settings_of())[0].preview_polygons,
            instances_of({smaller}, settings_of())[0].source_polygons);
}

TEST(ParityInstances, WorkerInputFollowsTheCandidate) {
  const VectorNesting settings = settings_of(10, 20);
  const std::vector<ParityPartInstance> i = instances_of({shape_of("a", rect_at(0, 0, 1, 1), 2)}, settings);
  ExperimentalContourGeneticCandidate c;
  // Index 7 has no instance and is skipped. Rotations belong to positions in this list, not to
  // instances, so 90 goes to instance 1 and the skipped entry still uses up position 1.
  c.order = {1, 7, 0};
  c.rotations = {90};
  std::vector<std::uint64_t> order{42};
  const PlacementWorkerInput in = build_placement_worker_input(i, c, settings, &order, true, false);
  ASSERT_EQ(in.parts.size(), 2u);
  // The output list is replaced, not appended to: the 42 is gone, and what remains are the
  // instance indices that really became parts, in worker order.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(in.parts[0].id, "a#2");
  EXPECT_EQ(in.parts[0].rotation, 90);
  EXPECT_EQ(in.parts[1].rotation, 0);  // position 2 has no rotation of its own
  EXPECT_EQ(in.bin_polygon, rectangle_polygon(10, 20));
  EXPECT_TRUE(in.repeated_row_compaction_enabled);
  EXPECT_FALSE(in.repeated_row_template_enabled);
}

TEST(ParityFitness, KeysNameShapesOrInstances) {
  std::vector<ParityPartInstance> i = instances_of({shape_of("tag", rect_at(0, 0, 1, 1), 4)}, settings_of());
  ExperimentalContourGeneticCandidate c;
  c.order = {0, 1, 2, 3};
  // Angles are brought into one turn and written in thousandths of a degree: -90 becomes 270000,
  // and 45.0004 gives 45000.4, which rounds to 45000. The fitness key names shapes, so copies are
  // interchangeable; the evaluation key names instances.
  c.rotations = {0, 90, -90, 45.0004};
  EXPECT_EQ(candidate_fitness_key(c, i), "tag:0,tag:90000,tag:270000,tag:45000,");
  EXPECT_EQ(candidate_evaluation_key(c), "0:0,1:90000,2:270000,3:45000,");
  // A value just below a full turn must come out as 0 rather than 360000, or one orientation would
  // have two keys.
  c.rotations = {0, 360, 359.9999999995, 720};
  EXPECT_EQ(candidate_evaluation_key(c), "0:0,1:0,2:0,3:0,");
  // An empty key falls back to the source id, and to an empty name when that is empty too. Index 9
  // lies past the instances and is written as the number itself. Positions without a rotation
  // count as 0.
  i[1].part.key.clear();
  i[2].part.key.clear();
  i[2].part.source_id.clear();
  c.order = {1, 2, 9};
  c.rotations = {};
  EXPECT_EQ(candidate_fitness_key(c, i), "tag:0,:0,9:0,");
  EXPECT_EQ(candidate_fitness_key({}, i), "");
}

TEST(ParityFitness, SwappedCopiesHitTheCacheAndExtraSheetsCost) {
  // A 2 by 2 square leaves a strip only 0.5 wide on a 2.5 by 2.5 sheet, too narrow even for the 1
  // by 1 part, so the four parts need four sheets.
  VectorNesting settings = settings_of(2.5, 2.5);
  const std::vector<ParityPartInstance> i =
      instances_of({shape_of("sq", test::rect_ring(2, 2), 3), shape_of("o", test::rect_ring(1, 1), 1)}, settings);
  gui::ExperimentalContourBackendCallbacks callbacks;
  ParityFitnessContext context(callbacks, i, settings, 1, true);
  ExperimentalContourGeneticCandidate c;
  c.order = {0, 1, 2, 3};
  c.rotations = {0, 0, 0, 0};
  const double f = evaluate_candidate_fitness(context, c);
  ASSERT_TRUE(std::isfinite(f));
  EXPECT_EQ(context.evaluation_cache.size(), 1u);
  ExperimentalContourGeneticCandidate swapped = c;
  // Positions 0 and 2 both hold copies of "sq", so the fitness key is unchanged although the
  // evaluation key differs. The answer therefore comes from the fitness cache.
  std::swap(swapped.order[0], swapped.order[2]);
  EXPECT_EQ(evaluate_candidate_fitness(context, swapped), f);
  EXPECT_EQ(context.cached_fitness_hits.load(), 1u);
  EXPECT_EQ(context.evaluation_cache.size(), 1u);  // answered from the cache: no new run

  // Four sheets against a cap of three is one too many, and that one adds 1000 to the fitness. The
  // last constructor argument is false here, so no evaluation is kept.
  settings.max_sheets = 3;  // one sheet per part: four
  ParityFitnessContext capped(callbacks, i, settings, 1, false);
  EXPECT_DOUBLE_EQ(evaluate_candidate_fitness(capped, c), f + 1000.0);
  EXPECT_TRUE(capped.evaluation_cache.empty());

  gui::ExperimentalContourBackendCallbacks cancelled;
  // A cancelled evaluation answers infinity, which says nothing about the candidate. Caching it
  // would make later lookups take the candidate for a hopeless one.
  cancelled.cancel = [] { return true; };
  ParityFitnessContext stopped(cancelled, i, settings, 1, true);
  EXPECT_TRUE(std::isinf(evaluate_candidate_fitness(stopped, c)));
  EXPECT_TRUE(stopped.fitness_cache.empty());
}

TEST(ParityFitness, PastTheDeadlineOnlyTheFirstIndividualIsEvaluated) {
  const VectorNesting settings = settings_of();
  const std::vector<ParityPartInstance> i =
      instances_of({shape_of("sq", test::rect_ring(2, 2), 2), shape_of("o", test::rect_ring(1, 1), 1)}, settings);
  gui::ExperimentalContourBackendCallbacks callbacks;
  for (std::uint64_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ParityFitnessContext context(callbacks, i, settings, threads, true);
    context.first_individual.order = {0, 1, 2};
    context.first_individual.rotations = {0, 0, 0};
    if (threads > 1) {
      // Only the run with several threads gets the first individual's input ahead of time, and
      // only there may first_nfps_made become true. With one thread the flag must stay false.
      context.first_input =
          build_placement_worker_input(i, context.first_individual, settings, nullptr, true, true, 0.0);
    }
    context.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    ExperimentalContourGeneticCandidate other = context.first_individual;
    // Turning one part gives this candidate keys of its own, so it cannot pass for the first
    // individual, which is exempt from the deadline.
    other.rotations = {90, 0, 0};
    // Cut: no answer and nothing kept for the final run.
    EXPECT_TRUE(std::isinf(evaluate_candidate_fitness(context, other)));
    EXPECT_TRUE(context.fitness_cache.empty());
    EXPECT_TRUE(context.evaluation_cache.empty());
    // But the first individual's NFPs, which its thread still needs past the deadline, were made.
    EXPECT_EQ(context.first_nfps_made.load(), threads > 1);
    // The search keeps the first individual's answer whenever it comes, so that one runs to its end.
    EXPECT_TRUE(std::isfinite(evaluate_candidate_fitness(context, context.first_individual)));
    EXPECT_EQ(context.evaluation_cache.size(), 1u);
  }
}

// Four fitness threads on one run's store, each evaluation in a thread of its
// own moment, some cut at a deadline that passes while the others still run:
// every answer given equals the one a lone thread gives, a cut one leaves
// nothing behind. Meant for the thread sanitizer as much as for the answers.
TEST(ParityFitness, ThreadsShareTheStoreAndCutsLeaveItWhole) {
  const VectorNesting settings = settings_of(8, 40);
  const std::vector<ParityPartInstance> i = instances_of(test::random_contour_shapes(6, 2, 135), settings);
  ASSERT_EQ(i.size(), 12u);
  std::vector<ExperimentalContourGeneticCandidate> candidates;
  for (int k = 0; k < 16; ++k) {
    ExperimentalContourGeneticCandidate c;
    for (std::uint64_t p = 0; p < i.size(); ++p) c.order.push_back((p * (2 * k + 1) + static_cast<std::uint64_t>(k)) % i.size());
    // Every fourth position is turned, and the pattern shifts with k: positions 0, 4 and 8 for k =
    // 0, then 3, 7 and 11 for k = 1.
    for (std::uint64_t p = 0; p < i.size(); ++p) c.rotations.push_back(((p + static_cast<std::uint64_t>(k)) % 4 == 0) ? 90.0 : 0.0);
    candidates.push_back(c);
  }
  gui::ExperimentalContourBackendCallbacks callbacks;
  std::vector<double> want;
  {
    // The reference answers come from one thread without a deadline and without keeping
    // evaluations, in a context that is gone before the threaded runs begin.
    ParityFitnessContext alone(callbacks, i, settings, 1, false);
    for (const auto& c : candidates) want.push_back(evaluate_candidate_fitness(alone, c));
  }
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "whole");
    ParityFitnessContext context(callbacks, i, settings, 4, true);
    context.first_individual = candidates[0];
    // How many evaluations finish within 5 ms depends on the machine, so the checks below judge
    // each answer by itself and expect no particular number of cuts.
    if (cut) context.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    std::vector<double> got(candidates.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // The atomic counter hands out each index once, so no two threads write the same element
        // of got. The vector is sized beforehand and read only after the joins, so it needs no
        // lock.
        for (std::size_t k = next.fetch_add(1); k < candidates.size(); k = next.fetch_add(1)) {
          got[k] = evaluate_candidate_fitness(context, candidates[k]);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got[0], want[0]);  // the first individual is never cut
    std::size_t answered = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      // Infinity counts as a cut only where the lone thread found a finite value. If the reference
      // is infinite as well, it is a real answer and is compared like the others.
      if (std::isinf(got[k]) && !std::isinf(want[k])) {
        EXPECT_TRUE(cut) << k;
        EXPECT_EQ(context.evaluation_cache.count(candidate_evaluation_key(candidates[k])), 0u) << k;
        continue;
      }
      ++answered;
      EXPECT_EQ(got[k], want[k]) << k;
    }
    // This is an upper bound, not an equality, because a candidate answered from the fitness cache
    // adds no evaluation of its own.
    EXPECT_LE(context.evaluation_cache.size(), answered);
    if (!cut) {
      EXPECT_EQ(answered, candidates.size());
    }
  }
}

TEST(ParityFitness, ThreadCachesBelongToTheRun) {
  const VectorNesting settings = settings_of();
  const std::vector<ParityPartInstance> i = instances_of({shape_of("sq", test::rect_ring(2, 2), 2)}, settings);
  gui::ExperimentalContourBackendCallbacks callbacks;
  ParityFitnessContext context(callbacks, i, settings, 4, false);
  ExperimentalContourGeneticCandidate c;
  c.order = {0, 1};
  c.rotations = {0, 90};
  EXPECT_TRUE(std::isfinite(evaluate_candidate_fitness(context, c)));
  // Swapping the angles changes the fitness key from "sq:0,sq:90000," to "sq:90000,sq:0,", so this
  // is a second real evaluation that has to borrow a cache again.
  c.rotations = {90, 0};
  EXPECT_TRUE(std::isfinite(evaluate_candidate_fitness(context, c)));
  EXPECT_EQ(context.thread_nfp_caches.size(), 1u);  // given back and borrowed again
  EXPECT_EQ(context.shared_nfp_cache.get({}).stats.cacheSize, 0u);  // the shared one stays unused
  {
    // Two leases alive at once force the pool to make a second cache. Both end with the scope, and
    // the pool still counts two afterwards.
    ParityNfpCachePool::Lease a = context.thread_nfp_caches.borrow();
    ParityNfpCachePool::Lease b = context.thread_nfp_caches.borrow();
    EXPECT_NE(&a.cache(), &b.cache());  // never two users on one cache
  }
  EXPECT_EQ(context.thread_nfp_caches.size(), 2u);
}

TEST(ParityFitness, GeneticPartsOfTheInstances) {
  VectorNesting settings = settings_of();
  settings.default_rotations.clear();
  std::vector<ParityPartInstance> i = instances_of({shape_of("r", test::rect_ring(3, 1), 2)}, settings);
  i[1].rotations = {-90};
  ParityPartInstance empty = i[0];
  // A NaN point leaves no usable outline. The part must still come through, with zero area and
  // width and invalid bounds, so that genetic parts keep the same positions as the instances.
  empty.part.outline = {{std::nan(""), 0.0}};
  empty.rotations.clear();
  i.push_back(empty);
  const std::vector<ExperimentalContourGeneticPart> g = build_experimental_contour_genetic_parts(i, settings);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].id, "r#1");
  EXPECT_EQ(g[1].copy_index, 1u);
  EXPECT_EQ(g[1].copy_count, 2u);
  EXPECT_DOUBLE_EQ(g[0].area, 3.0);
  ASSERT_EQ(g[0].rotation_bounds.size(), 1u);
  EXPECT_TRUE(g[0].rotation_bounds[0].valid);
  EXPECT_DOUBLE_EQ(g[0].rotation_bounds[0].width, 3.0);
  EXPECT_EQ(g[1].rotations, (std::vector<double>{-90}));  // copied as given
  // The rotation list keeps -90 as given, but its bounds carry the normalized angle 270. Turned
  // that way, the 3 by 1 rectangle is 1 wide.
  EXPECT_EQ(g[1].rotation_bounds[0].angle, 270);
  EXPECT_NEAR(g[1].rotation_bounds[0].width, 1.0, 1e-12);
  EXPECT_EQ(g[2].rotations, (std::vector<double>{0}));
  EXPECT_EQ(g[2].area, 0.0);
  EXPECT_EQ(g[2].width, 0.0);
  EXPECT_FALSE(g[2].rotation_bounds[0].valid);
}

TEST(ParityMaterialize, InputGeometryAtTheWorkerPositions) {
  ContourShape s = shape_of("s", rect_at(2, 5, 2, 4), 1);
  s.holes = {rect_at(2.5, 5.5, 0.5, 0.5)};
  const std::vector<ParityPartInstance> i = instances_of({s}, settings_of());
  PlacementWorkerResult w;
  // The result takes its item count from input_parts, and its evaluations are the sum of both
  // vertex counters: 2 + 5 = 7.
  w.stats.input_parts = 3;
  w.stats.first_vertices = 2;
  w.stats.candidate_vertices = 5;
  w.sheets.resize(3);
  w.sheets[0].index = 0;
  w.sheets[0].used_length = 4;
  w.sheets[1].index = 1;  // empty, no length: dropped
  w.sheets[2].index = 2;
  w.sheets[2].used_length = 1;  // empty with a length: kept
  PlacementWorkerPlacement p;
  p.id = "s";
  p.source_id = "s";
  p.part_index = 0;
  p.x = 10;
  p.y = 20;
  p.polygons = {rect_at(10, 20, 2, 4)};
  w.placements = {p, p};
  // An index past the instances must not be looked up. Such a placement keeps the worker's
  // polygons, also as its preview, has no holes, and takes its frame width from the worker's 3.
  w.placements[1].part_index = 5;  // no instance behind it
  w.placements[1].rotation = -90;
  w.placements[1].frame_width = 3;
  w.unplaced = {{"lost", "", 4, ""}};

  const VectorNestingResult r = materialize_placement_worker_result(w, i, {0}, 1);
  EXPECT_EQ(r.stats.input_shapes, 1u);
  EXPECT_EQ(r.stats.items, 3u);
  EXPECT_EQ(r.stats.evaluations, 7u);
  ASSERT_EQ(r.sheets.size(), 2u);
  // Dropping the empty sheet moves later ones up, so the sheet with index 2 is now at position 1.
  EXPECT_EQ(r.sheets[1].used_length, 1);
  ASSERT_EQ(r.sheets[0].placements.size(), 2u);
  const VectorNestingPlacement& a = r.sheets[0].placements[0];
  const PolygonBounds b = multi_polygon_bounds(a.polygons);
  EXPECT_EQ(b.min_x, 10);
  EXPECT_EQ(b.min_y, 20);
  EXPECT_EQ(b.max_x, 12);
  EXPECT_EQ(b.max_y, 24);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  // The hole starts 0.5 right of the shape's own left edge (2.5 - 2), so it lands at 10 + 0.5.
  EXPECT_EQ(multi_polygon_bounds(a.holes).min_x, 10.5);
  // The frame runs from the source image's origin: 4 wide, 2 of it left of the polygons.
  EXPECT_EQ(a.rect_w, 4);
  EXPECT_EQ(a.rect_x, 8);
  EXPECT_EQ(a.orientations, (std::vector<std::int32_t>{1}));
  const VectorNestingPlacement& orphan = r.sheets[0].placements[1];
  EXPECT_EQ(orphan.angle, 270);
  EXPECT_EQ(orphan.polygons, p.polygons);
  EXPECT_EQ(orphan.preview, p.polygons);
  EXPECT_TRUE(orphan.holes.empty());
  EXPECT_EQ(orphan.rect_w, 3);
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0].id, "lost");
  // The worker gave an empty reason, so a default text is filled in.
  EXPECT_EQ(r.unplaced[0].reason, "not placed by SVGnest parity worker");
  // A frame without width has no valid bounds, whatever its height.
  EXPECT_FALSE(placed_render_frame_bounds(0, 8, 0, 0, 0, 0, 0).valid);
  // A 2 by 1 frame turned by 90 degrees covers x from -1 to 0 and y from 0 to 2. Moved by (5, 5),
  // it reaches from x = 4 up to y = 7.
  const PolygonBounds f = placed_render_frame_bounds(2, 1, 0, 0, 90, 5, 5);
  EXPECT_NEAR(f.min_x, 4, 1e-12);
  EXPECT_NEAR(f.max_y, 7, 1e-12);
}

}  // namespace
}  // namespace qor
