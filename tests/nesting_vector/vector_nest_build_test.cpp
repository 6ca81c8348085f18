// The vector nest build end to end on small in-memory artwork: its failure
// messages, the caches in front of the contour backend, cancellation, the
// request it hands to the backend and a RIP's rebuild of a previewed nest.
#include "nesting/vector/internal/contour_cache.h"
#include "nesting/vector/internal/layout_cache.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/internal/vector_nest_build.h"

#include "support/nest_build_checks.h"
#include "support/contour_layout_checks.h"
#include "support/contour_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// In-memory artwork; `signature` keeps the contour keys of one test its own
// (the caches live as long as the process).
NestSource art(const std::string& id, test::AlphaShape shape, float w, float h, std::uint64_t signature,
               int copies = 1) {
  // The pixels are 120 by 120 whatever the print size, so w and h change only the inches;
  // rgba_width and rgba_height must match the size the shape is drawn at.
  NestSource s;
  s.id = id;
  s.title = id + " title";
  s.path = "/art/" + id + ".png";
  s.width_in = w;
  s.height_in = h;
  s.copies = copies;
  s.source_width_px = 120;
  s.source_height_px = 120;
  s.rgba = test::alpha_shape_rgba(shape, 120, 120);
  s.rgba_width = 120;
  s.rgba_height = 120;
  s.rgba_signature = signature;
  return s;
}

// The gap is set here so that the layouts do not hang on the default of JobSettings; a test
// changes other settings on the returned request.
NestBuildRequest request_of(const std::string& nest, std::vector<NestSource> sources) {
  NestBuildRequest r;
  r.nest_id = nest;
  r.title = "Shirts";
  r.job_settings.nesting_gap_in = 0.25f;
  r.sources = std::move(sources);
  return r;
}

// Goes through nest_sheet_frame for the job and both widths, because the key must equal the one
// the build computes; a test that plants an entry under another key would prove nothing.
std::string layout_key_of(const NestBuildRequest& r) {
  const NestSheetFrame f = nest_sheet_frame(r.job_settings);
  return vector_layout_cache_key(r, f.job, f.sheet_width, f.usable_width);
}

// Unlike the layout key, this one stays the same when only the title and nest id change.
std::string placement_key_of(const NestBuildRequest& r) {
  const NestSheetFrame f = nest_sheet_frame(r.job_settings);
  return vector_placement_cache_key(r, f.job, f.sheet_width, f.usable_width);
}

// The four requests fail for different reasons: no sources, no printable width, a NaN size and a
// part that fits nowhere.
TEST(VectorNestBuild, FailureMessages) {
  NestBuildRequest margins = request_of("fail-margins", {art("a", test::AlphaShape::disc, 2, 2, 1001)});
  // The margins take 23 inches together. A default sheet width that leaves room beyond that would
  // need larger margins here.
  margins.job_settings.sheet_margin_left_in = 11.5f;
  margins.job_settings.sheet_margin_right_in = 11.5f;
  // NaN compares false with every number, so a bare "width <= 0" check would let it pass. The
  // valid source in front shows that the message names the offending one.
  NestBuildRequest bad_size = request_of(
      "fail-size", {art("a", test::AlphaShape::disc, 2, 2, 1002), art("b", test::AlphaShape::disc, NAN, 2, 1003)});
  // This source has a valid size and fails only when nothing can be placed, so it must stay larger
  // than the usable width of the default sheet.
  NestBuildRequest too_wide = request_of("fail-wide", {art("w", test::AlphaShape::disc, 30, 30, 1005)});
  struct Case {
    NestBuildRequest request;
    const char* message;
  };
  const Case cases[] = {
      {request_of("fail-empty", {}), "Nest has no source files."},
      {margins, "Sheet margins leave no printable width."},
      {bad_size, "Nest source has invalid print size: b title"},
      {too_wide, "Vector nest has no placed items."},
  };
  for (const Case& c : cases) {
    const NestBuildResult r = test::checked_vector_build(c.request);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.preview_sheets.empty()) << c.message;
    EXPECT_TRUE(r.stats.vector_mode) << c.message;
    EXPECT_FALSE(r.stats.cancelled) << c.message;
    EXPECT_EQ(r.stats.mode, c.request.grouped ? "grouped" : "mixed") << c.message;
    // A failed build stores nothing in either cache, so a later identical request is not answered
    // with the old failure.
    EXPECT_EQ(r.stats.layout_cache_stores + r.stats.placement_cache_stores, 0u) << c.message;
  }
  // A nest with nothing placed still carries its unplaced list, labelled with the source's title
  // and not its id.
  const NestBuildResult w = test::checked_vector_build(too_wide);
  EXPECT_FALSE(w.layout.unplaced.empty());
  EXPECT_EQ(w.layout.unplaced.front().label, "w title");
}

TEST(VectorNestBuild, GroupedModeKeepsCopiesTogether) {
  NestBuildRequest r = request_of("grouped", {art("g1", test::AlphaShape::star, 2, 2, 1101, 4),
                                               art("g2", test::AlphaShape::ring, 1.5, 1.5, 1102, 3)});
  r.grouped = true;
  r.job_settings.sheet_width_in = 8.0f;
  r.job_settings.max_length_in = 6.0f;  // more than one sheet
  r.max_preview_sheets = 8;
  const NestBuildResult g = test::checked_vector_build(r);
  ASSERT_TRUE(g.ok) << g.message;
  EXPECT_EQ(g.stats.mode, "grouped");
  EXPECT_EQ(g.stats.backend, "grouped-vector-row-blocks");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the summary is free to change.
  EXPECT_EQ(g.stats.backend_summary.rfind("groups=2 ", 0), 0u) << g.stats.backend_summary;
  // Four stars and three rings make 7: a copy is either placed or listed as unplaced, and none may
  // vanish.
  EXPECT_EQ(g.stats.placed_items + g.layout.unplaced.size(), 7u);
  ASSERT_FALSE(g.preview_sheets.empty());
  for (std::size_t i = 0; i < g.preview_sheets.size(); ++i) {
    // The index in a preview id counts from 0 in sheet order.
    EXPECT_EQ(g.preview_sheets[i].id, "nest:grouped:vector-sheet:" + std::to_string(i));
  }
}

// A RIP asks for a nest again with room for 40 sheets. Both cache keys hold
// the sheet count, so the grouped nest is built afresh; within the preview's
// 8 sheets it lays out exactly as the preview showed it.
TEST(VectorNestBuild, GroupedNestForTheRipLaysOutAsItsPreview) {
  // Ten copies on sheets of 8 by 4 inches have to spill onto a second sheet yet stay within the
  // preview's 8, or the comparison below would lose its point.
  NestBuildRequest preview = request_of("grouped-rip", {art("p1", test::AlphaShape::star, 2, 2, 1121, 6),
                                                        art("p2", test::AlphaShape::ring, 1.5, 1.5, 1122, 4)});
  preview.grouped = true;
  preview.job_settings.sheet_width_in = 8.0f;
  preview.job_settings.max_length_in = 4.0f;
  preview.max_preview_sheets = 8;
  // Copied once all other settings are made, so the sheet limit is the only difference between the
  // two requests.
  NestBuildRequest rip = preview;
  rip.max_preview_sheets = 40;
  const NestBuildResult shown = test::checked_vector_build(preview);
  const NestBuildResult printed = build_vector_nest(rip);
  ASSERT_TRUE(shown.ok) << shown.message;
  ASSERT_TRUE(printed.ok) << printed.message;
  EXPECT_FALSE(printed.stats.layout_cache_hit || printed.stats.placement_cache_hit);
  EXPECT_TRUE(printed.layout.unplaced.empty());
  // Two sheets at least, so that the loop also compares positions beyond the first sheet.
  ASSERT_GE(shown.layout.sheets.size(), 2u);
  ASSERT_EQ(shown.layout.sheets.size(), printed.layout.sheets.size());
  for (std::size_t s = 0; s < shown.layout.sheets.size(); ++s) {
    const std::vector<NestingPlacement>& a = shown.layout.sheets[s].placements;
    const std::vector<NestingPlacement>& b = printed.layout.sheets[s].placements;
    ASSERT_EQ(a.size(), b.size()) << "sheet " << s;
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].id, b[k].id) << "sheet " << s;
      // The floats are compared exactly: both builds compute from the same input, so even a
      // rounding difference would mean that the sheet limit had influenced the layout.
      EXPECT_EQ(a[k].x, b[k].x) << a[k].id;
      EXPECT_EQ(a[k].y, b[k].y) << a[k].id;
      EXPECT_EQ(a[k].rotation_deg, b[k].rotation_deg) << a[k].id;
    }
  }
}

// The contour backend answers with its sheets one after another along the
// roll (Parts 8.144 and 8.153: a later sheet's y includes the lengths of the
// sheets before it); the build takes each back to its own start, so every
// sheet after the first begins at the top margin like the first.
TEST(VectorNestBuild, EverySheetStartsAtItsOwnTop) {
  // The bounding boxes of fourteen 2 inch stars cover 56 square inches against 40 on one sheet.
  // Stars can interlock, so the checks for two sheets below confirm that the artwork really spills
  // over.
  NestBuildRequest r = request_of("sheet-coordinates", {art("s1", test::AlphaShape::star, 2, 2, 1151, 14)});
  r.job_settings.sheet_width_in = 8.0f;
  r.job_settings.max_length_in = 5.0f;
  r.job_settings.sheet_margin_top_in = 0.5f;
  r.max_preview_sheets = 8;
  const NestBuildResult b = test::checked_vector_build(r);
  ASSERT_TRUE(b.ok) << b.message;
  EXPECT_EQ(b.stats.backend, "experimental-contour-native");
  EXPECT_GE(b.stats.backend_sheets, 2u);
  ASSERT_GE(b.layout.sheets.size(), 2u);
  for (std::size_t i = 0; i < b.layout.sheets.size(); ++i) {
    const NestingSheet& sheet = b.layout.sheets[i];
    ASSERT_FALSE(sheet.placements.empty()) << i;
    // Starting from the first placement is possible because the sheet has just been asserted to be
    // non-empty.
    float top = sheet.placements.front().y;
    for (const NestingPlacement& p : sheet.placements) {
      top = std::min(top, p.y);
      EXPECT_LE(p.y + p.height, sheet.used_length + 1e-3f) << "sheet " << i << ": " << p.id;
    }
    // If positions along the roll were kept, a second sheet behind one of 5 inches would have its
    // top near 5.5 instead of 0.5.
    EXPECT_NEAR(top, 0.5f, 1e-3f) << "sheet " << i;
    EXPECT_LE(sheet.used_length, 5.0f + 1e-3f) << "sheet " << i;
  }
}

// An ASSERT in a void helper returns from the helper only, so the calling test runs on after a
// size mismatch. The size checks have to come before the indexing. Positions are compared exactly,
// because a cached answer repeats stored values.
void expect_same_previews(const NestBuildResult& a, const NestBuildResult& b) {
  ASSERT_EQ(a.preview_sheets.size(), b.preview_sheets.size());
  for (std::size_t i = 0; i < a.preview_sheets.size(); ++i) {
    const auto& x = a.preview_sheets[i];
    const auto& y = b.preview_sheets[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.title, y.title);
    EXPECT_EQ(x.content_signature, y.content_signature);
    ASSERT_EQ(x.items.size(), y.items.size());
    for (std::size_t k = 0; k < x.items.size(); ++k) {
      EXPECT_EQ(x.items[k].x_in, y.items[k].x_in);
      EXPECT_EQ(x.items[k].y_in, y.items[k].y_in);
      EXPECT_EQ(x.items[k].rotation_degrees, y.items[k].rotation_degrees);
    }
  }
}

// Runs one request cold, then repeated, then retitled, then with another copy count. The order
// matters: each later step relies on what the earlier ones stored. The counters checked here
// belong to a single build, so a hit count of 1 is that build's own.
TEST(VectorNestBuild, RepeatsAreAnsweredFromTheCaches) {
  NestBuildRequest r = request_of("repeat", {art("star", test::AlphaShape::star, 3, 3, 2001, 2),
                                             art("ring", test::AlphaShape::ring, 2.5f, 2.5f, 2002)});
  r.job_settings.sheet_margin_left_in = 0.5f;
  r.job_settings.sheet_margin_right_in = 0.5f;
  r.job_settings.sheet_placement_mode = SheetPlacementMode::AlignRight;
  const NestBuildResult cold = test::checked_vector_build(r);
  ASSERT_TRUE(cold.ok) << cold.message;
  EXPECT_TRUE(cold.message.empty());
  const VectorNestStats& c = cold.stats;
  EXPECT_EQ(c.mode, "mixed");
  EXPECT_FALSE(c.layout_cache_hit || c.placement_cache_hit || c.cancelled);
  EXPECT_EQ(c.source_count, 2u);
  // Two stars and one ring are 3 items from 2 sources. Contours and shapes are counted per source,
  // since copies share one outline.
  EXPECT_EQ(c.item_count, 3u);
  EXPECT_EQ(c.memory_sources, 2u);
  EXPECT_EQ(c.contour_cache_misses, 2u);
  EXPECT_EQ(c.contour_cache_stores, 2u);
  EXPECT_EQ(c.alpha_contours, 2u);
  EXPECT_EQ(c.shape_count, 2u);
  EXPECT_EQ(c.placed_items, 3u);
  EXPECT_EQ(c.backend, "experimental-contour-native");
  // A cold build misses each of the two caches once and then stores into each.
  EXPECT_EQ(c.layout_cache_misses, 1u);
  EXPECT_EQ(c.layout_cache_stores, 1u);
  EXPECT_EQ(c.placement_cache_misses, 1u);
  EXPECT_EQ(c.placement_cache_stores, 1u);
  EXPECT_EQ(c.preview_sheet_count, 1u);
  // Other tests fill the same process-wide cache, so only a lower bound holds here.
  EXPECT_GE(c.layout_cache_entries, 1u);
  ASSERT_EQ(cold.preview_sheets.size(), 1u);
  EXPECT_EQ(cold.preview_sheets[0].id, "nest:repeat:vector-sheet:0");
  EXPECT_EQ(cold.preview_sheets[0].title.rfind("Shirts #1  ", 0), 0u) << cold.preview_sheets[0].title;
  // The layout's own sheets are aligned: AlignRight puts the content at the right margin.
  float min_x = 1e9f;
  for (const NestingPlacement& p : cold.layout.sheets.at(0).placements) min_x = std::min(min_x, p.x);
  EXPECT_NEAR(min_x, 0.5f, 1e-4);

  const NestBuildResult again = test::checked_vector_build(r);
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_TRUE(again.stats.layout_cache_hit);
  // A layout hit is a complete answer, so the placement cache is not even asked; its misses and
  // stores, checked below, stay at zero.
  EXPECT_FALSE(again.stats.placement_cache_hit);
  EXPECT_EQ(again.stats.layout_cache_hits, 1u);
  EXPECT_EQ(again.stats.layout_cache_misses + again.stats.layout_cache_stores, 0u);
  // The cold build counted 2 contour misses. The cached answer must not replay them, because these
  // counters and the timings describe the work done for the present request.
  EXPECT_EQ(again.stats.contour_cache_misses + again.stats.contour_cache_hits, 0u);
  EXPECT_EQ(again.stats.backend_ms + again.stats.preview_ms, 0u);
  EXPECT_EQ(again.stats.placement_cache_misses + again.stats.placement_cache_stores, 0u);
  EXPECT_EQ(again.stats.shape_count, 2u);  // what describes the layout stays
  expect_same_previews(cold, again);

  // Only the title and the nest differ: the earlier layout, new previews.
  NestBuildResult retitled;
  {
    // Both fields show up in the preview ids and titles, so a stored layout answer would carry the
    // wrong text. The placements do not depend on them and can be reused.
    NestBuildRequest t = r;
    t.title = "Hoodies";
    t.nest_id = "repeat-2";
    retitled = test::checked_vector_build(t);
  }
  ASSERT_TRUE(retitled.ok) << retitled.message;
  EXPECT_FALSE(retitled.stats.layout_cache_hit);
  EXPECT_TRUE(retitled.stats.placement_cache_hit);
  EXPECT_EQ(retitled.stats.placement_cache_hits, 1u);
  // The layout cache is asked first and misses; the placement cache then supplies the layout.
  EXPECT_EQ(retitled.stats.layout_cache_misses, 1u);
  EXPECT_EQ(retitled.stats.layout_cache_stores, 1u);  // kept for the next identical request
  EXPECT_EQ(retitled.stats.contour_cache_misses + retitled.stats.contour_cache_hits, 0u);
  EXPECT_EQ(retitled.stats.backend_ms, 0u);
  // These values come with the reused layout: the backend did not run, as its zero time shows, yet
  // its name and the item counts are still reported.
  EXPECT_EQ(retitled.stats.placed_items, 3u);
  EXPECT_EQ(retitled.stats.backend, "experimental-contour-native");
  EXPECT_EQ(retitled.stats.item_count, 3u);
  ASSERT_EQ(retitled.preview_sheets.size(), 1u);
  EXPECT_EQ(retitled.preview_sheets[0].id, "nest:repeat-2:vector-sheet:0");
  EXPECT_EQ(retitled.preview_sheets[0].title.rfind("Hoodies #1  ", 0), 0u) << retitled.preview_sheets[0].title;
  ASSERT_EQ(retitled.layout.sheets.size(), cold.layout.sheets.size());
  const auto& was = cold.layout.sheets[0].placements;
  const auto& now = retitled.layout.sheets[0].placements;
  ASSERT_EQ(now.size(), was.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(now[i].x, was[i].x);
    EXPECT_EQ(now[i].y, was[i].y);
  }

  // Another copy count is new geometry: no cache answers it.
  NestBuildRequest more = r;
  // The ring goes from 1 copy to 2, which makes 4 placed items. Both outlines still come from the
  // contour cache, because the copy count is not part of a contour's key.
  more.sources[1].copies = 2;
  const NestBuildResult grown = test::checked_vector_build(more);
  ASSERT_TRUE(grown.ok) << grown.message;
  EXPECT_FALSE(grown.stats.layout_cache_hit || grown.stats.placement_cache_hit);
  EXPECT_EQ(grown.stats.contour_cache_hits, 2u);
  EXPECT_EQ(grown.stats.placed_items, 4u);
}

TEST(VectorNestBuild, FailedOrSheetlessEntriesAreNotServed) {
  const NestBuildRequest r = request_of("not-served", {art("disc", test::AlphaShape::disc, 2, 2, 3001)});
  NestBuildResult failed;
  failed.message = "stale failure";
  // Plants a failed result and a layout without sheets under the very keys the build looks up.
  // Both lookups can find an entry, so the build has to reject each by its content.
  store_vector_layout_cache(layout_key_of(r), failed);
  store_vector_placement_cache(placement_key_of(r), NestingLayoutResult{}, VectorNestStats{});
  const NestBuildResult out = test::checked_vector_build(r);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_FALSE(out.stats.layout_cache_hit);
  EXPECT_FALSE(out.stats.placement_cache_hit);
  // The contour miss shows that the build did the work itself and did not take either planted
  // entry.
  EXPECT_EQ(out.stats.contour_cache_misses, 1u);
  // The good answer replaced both.
  NestBuildResult cached;
  // Storing under a key that is already present must replace the value. If the first entry stayed,
  // the planted failure would force a new build for each later request.
  ASSERT_TRUE(lookup_vector_layout_cache(layout_key_of(r), cached));
  EXPECT_TRUE(cached.ok);
  VectorPlacementCacheEntry entry;
  ASSERT_TRUE(lookup_vector_placement_cache(placement_key_of(r), entry));
  EXPECT_EQ(entry.layout.sheets.size(), out.layout.sheets.size());
  EXPECT_EQ(entry.key, placement_key_of(r));
}

TEST(VectorNestBuild, CancelBetweenTheThirdAndFourthSource) {
  std::vector<NestSource> sources;
  // The signatures 4001 to 4004 give each disc a contour entry of its own, so each traced source
  // raises the store count by one.
  for (int i = 0; i < 4; ++i) sources.push_back(art("s" + std::to_string(i), test::AlphaShape::disc, 2, 2, 4001 + i));
  NestBuildRequest r = request_of("cancel", sources);
  const std::uint64_t stores_before = vector_contour_cache_stats().stores;
  // The store count covers the whole process, so it is measured against a starting value taken
  // before the build. The callback turns true once three contours are stored; the build has to ask
  // between sources to stop before the fourth.
  r.cancel = [stores_before] { return vector_contour_cache_stats().stores >= stores_before + 3; };
  const NestBuildResult out = test::checked_vector_build(r);
  EXPECT_FALSE(out.ok);
  // Cancelling is not reported as an error: the message stays empty and only stats.cancelled tells
  // it from a failure.
  EXPECT_TRUE(out.message.empty());
  EXPECT_TRUE(out.stats.cancelled);
  EXPECT_TRUE(out.layout.sheets.empty());
  EXPECT_TRUE(out.layout.unplaced.empty());
  EXPECT_TRUE(out.preview_sheets.empty());
  EXPECT_EQ(out.stats.contour_cache_stores, 3u);
  for (int i = 0; i < 4; ++i) {
    SourceContour c;
    // Sources 0 to 2 were stored before the stop, source 3 was not.
    EXPECT_EQ(lookup_vector_contour_cache(vector_contour_cache_key(sources[i]), c), i < 3) << i;
  }

  // Nothing of the cancelled build was kept but its contours.
  r.cancel = nullptr;
  const NestBuildResult resumed = test::checked_vector_build(r);
  ASSERT_TRUE(resumed.ok) << resumed.message;
  EXPECT_FALSE(resumed.stats.layout_cache_hit || resumed.stats.placement_cache_hit);
  // Taking up the nest again costs only the contour of the fourth source.
  EXPECT_EQ(resumed.stats.contour_cache_hits, 3u);
  EXPECT_EQ(resumed.stats.contour_cache_misses, 1u);

  // The resumed build has just completed the same nest, so an answer may be at hand. A request
  // that is already cancelled must still not be served from the cache.
  r.cancel = [] { return true; };
  const NestBuildResult at_once = test::checked_vector_build(r);
  EXPECT_FALSE(at_once.ok);
  EXPECT_TRUE(at_once.message.empty());
  EXPECT_TRUE(at_once.stats.cancelled);
  EXPECT_FALSE(at_once.stats.layout_cache_hit);
  EXPECT_TRUE(at_once.preview_sheets.empty());
}

// Entries leave in the order of their first insertion. Filling the whole capacity with new keys
// first pushes out what earlier tests left, so the starting content does not matter.
TEST(VectorNestCaches, OldestFirstInsertionLeavesFirst) {
  // Puts both caches behind the same string-keyed functions so that one loop can check them. Each
  // store also writes the key into the value and present compares it, so an entry answered under
  // the wrong key counts as absent.
  struct Cache {
    const char* name;
    std::size_t capacity;
    std::function<void(const std::string&)> store;
    std::function<bool(const std::string&)> present;
    std::function<std::size_t()> size;
  };
  const Cache caches[] = {
      {"layout", kVectorLayoutCacheCapacity,
       [](const std::string& k) {
         NestBuildResult r;
         r.ok = true;
         r.message = k;
         store_vector_layout_cache(k, r);
       },
       [](const std::string& k) {
         NestBuildResult out;
         return lookup_vector_layout_cache(k, out) && out.message == k;
       },
       [] { return vector_layout_cache_size(); }},
      {"placement", kVectorPlacementCacheCapacity,
       [](const std::string& k) {
         VectorNestStats s;
         s.backend = k;
         store_vector_placement_cache(k, NestingLayoutResult{}, s);
       },
       [](const std::string& k) {
         VectorPlacementCacheEntry out;
         return lookup_vector_placement_cache(k, out) && out.stats.backend == k && out.key == k;
       },
       [] { return vector_placement_cache_size(); }},
  };
  for (const Cache& c : caches) {
    const auto key = [&c](std::size_t i) { return std::string(c.name) + "-fifo-" + std::to_string(i); };
    // Pins the capacities as plain numbers, so a changed constant has to be changed here too.
    EXPECT_EQ(c.capacity, std::string(c.name) == "layout" ? 48u : 96u);
    // For the layout cache, keys 0 to 47 fill it. Key 48 then drops key 0 although that was just
    // looked up, and key 49 drops key 1 although that was stored again.
    for (std::size_t i = 0; i < c.capacity; ++i) c.store(key(i));
    EXPECT_EQ(c.size(), c.capacity) << c.name;
    EXPECT_TRUE(c.present(key(0))) << c.name;  // a recent lookup does not keep it
    c.store(key(1));                            // nor does storing it again
    EXPECT_EQ(c.size(), c.capacity) << c.name;
    c.store(key(c.capacity));
    EXPECT_FALSE(c.present(key(0))) << c.name;
    EXPECT_TRUE(c.present(key(1))) << c.name;
    c.store(key(c.capacity + 1));
    EXPECT_FALSE(c.present(key(1))) << c.name;
    EXPECT_TRUE(c.present(key(2))) << c.name;
    EXPECT_TRUE(c.present(key(c.capacity + 1))) << c.name;
    EXPECT_EQ(c.size(), c.capacity) << c.name;
  }
}

TEST(VectorNestBackendRequest, FromTheJobSettingsAndMode) {
  struct Case {
    float gap;
    // Where a decimal has no exact float, the expected value is written as a float literal: 0.04f
    // widened to double differs from 0.04 by far more than EXPECT_DOUBLE_EQ allows.
    double want_gap;
    double want_step;
  };
  // The step is half the gap but not below 0.05: a gap of 0.25 gives 0.125, while 0.04 would give
  // 0.02 and is raised to 0.05. A negative gap counts as 0.
  for (const Case c : {Case{0.04f, 0.04f, 0.05}, Case{1.0f, 1.0, 0.5}, Case{-0.3f, 0.0, 0.05},
                       Case{0.1f, 0.1f, 0.1f * 0.5}, Case{0.25f, 0.25, 0.125}}) {
    JobSettings job;
    job.nesting_gap_in = c.gap;
    job.max_length_in = 0.0f;
    const auto req = make_vector_backend_request(NestBuildRequest{}, job, 21.5f, {});
    EXPECT_DOUBLE_EQ(req.gap, c.want_gap) << c.gap;
    EXPECT_DOUBLE_EQ(req.placement_step, c.want_step) << c.gap;
    // The raw gap goes in here, so the step function has to cope with a negative one by itself:
    // -0.3 gives 0.05.
    EXPECT_DOUBLE_EQ(vector_placement_step(c.gap), c.want_step) << c.gap;
    EXPECT_DOUBLE_EQ(req.sheet_w, 21.5);
    // A maximum length of 0 reaches the backend as 0.01f, not as zero.
    EXPECT_DOUBLE_EQ(req.max_length, 0.01f);
  }

  NestBuildRequest mixed;
  mixed.max_preview_sheets = 0;
  int asked = 0;
  // Counts its calls to show that the request carries the caller's own callback. After one call
  // through m.cancel the count is 1, so making the request did not call it either.
  mixed.cancel = [&asked] {
    ++asked;
    return true;
  };
  ContourShape shape;
  shape.id = "s";
  const auto m = make_vector_backend_request(mixed, JobSettings{}, 10.0f, {shape});
  // Mixed nests may turn in steps of 45 degrees, grouped ones only in quarter turns.
  EXPECT_EQ(m.default_rotations, (std::vector<double>{0, 45, 90, 135, 180, 225, 270, 315}));
  // Every build lays as many sheets as the box build, however few it previews.
  EXPECT_EQ(m.max_sheets, kNestMaxSheets);
  // Mixed mode keeps the backend's own candidate limit; grouped mode sets 3500.
  EXPECT_EQ(m.max_candidates, gui::ExperimentalContourBackendRequest{}.max_candidates);
  ASSERT_EQ(m.shapes.size(), 1u);
  ASSERT_TRUE(m.cancel);
  EXPECT_TRUE(m.cancel());
  EXPECT_EQ(asked, 1);

  NestBuildRequest grouped = mixed;
  grouped.grouped = true;
  grouped.max_preview_sheets = 3;
  const auto g = make_vector_backend_request(grouped, JobSettings{}, 10.0f, {});
  EXPECT_EQ(g.default_rotations, (std::vector<double>{0, 90, 180, 270}));
  EXPECT_EQ(g.max_candidates, 3500u);
  EXPECT_EQ(g.max_sheets, kNestMaxSheets);
}

}  // namespace
}  // namespace qor
