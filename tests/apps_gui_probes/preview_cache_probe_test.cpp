// The preview cache probe's content and its verdict over the real canvas and
// over a canvas whose caches are never trimmed to the probe's limits.
#include "apps/gui/probes/preview_cache_probe.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <tuple>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

// Checks the preview cache probe at two levels: the generated pixels and snapshots directly, then
// the JSON report of whole probe runs, once over the real canvas and once with a hook that does
// nothing. The helper here splits a pixel word into its four bytes, highest first, so expected
// colours can be written as plain numbers. The snapshot test builds two generations of the same
// sheets and compares their ids, signatures and pixels.
std::tuple<int, int, int, int> bgra(std::uint32_t word) {
  return {static_cast<int>(word >> 24), static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
          static_cast<int>(word & 0xFF)};
}

TEST(PreviewCacheProbe, ProbePixelsFollowTheSeededRamp) {
  const auto two = make_probe_pixels(2, 1, 0);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(bgra((*two)[0]), std::make_tuple(255, 0, 0, 0));
  EXPECT_EQ(bgra((*two)[1]), std::make_tuple(255, 1, 3, 7));
  // Seed 1 starts the ramp at 37; the next two bytes are 3 and 7 times that, so 111, and 259
  // wrapped to 3.
  EXPECT_EQ(bgra(make_probe_pixels(1, 1, 1)->front()), std::make_tuple(255, 37, 111, 3));
  // d wraps at 256: seed 7 starts at 259 mod 256 = 3.
  EXPECT_EQ(bgra(make_probe_pixels(1, 1, 7)->front()), std::make_tuple(255, 3, 9, 21));
  EXPECT_TRUE(make_probe_pixels(0, 5, 1)->empty());
  // A negative width must give an empty buffer; -2 * 3 taken as an unsigned count would ask for a
  // huge one.
  EXPECT_TRUE(make_probe_pixels(-2, 3, 1)->empty());
}

TEST(PreviewCacheProbe, TheSecondGenerationKeepsRasterIdsAndChangesEverythingElse) {
  const auto empty = make_preview_cache_probe_snapshot(1, 0, 0);
  EXPECT_TRUE(empty.preview_sheets.empty());
  EXPECT_EQ(empty.preview_title, "Preview cache probe");

  const auto first = make_preview_cache_probe_snapshot(1, 2, 6);
  const auto second = make_preview_cache_probe_snapshot(2, 2, 6);
  // Two rasters plus one sheet that holds all six thumbnails; with both counts zero, as above, no
  // thumbnail sheet is added.
  ASSERT_EQ(first.preview_sheets.size(), 3u);
  const auto& raster = first.preview_sheets[1];
  EXPECT_EQ(raster.id, "cache-raster:1");
  EXPECT_EQ(raster.content_signature, 1002u);
  EXPECT_EQ(second.preview_sheets[1].id, raster.id);
  // The id stays and the signature moves from 1002 to 2002, so only the signature tells that the
  // content changed.
  EXPECT_EQ(second.preview_sheets[1].content_signature, 2002u);
  EXPECT_NE(second.preview_sheets[1].raster_image.words(), raster.raster_image.words());
  const auto& thumbs = first.preview_sheets[2];
  EXPECT_EQ(thumbs.id, "cache-thumbnail-sheet:1");
  EXPECT_EQ(second.preview_sheets[2].id, "cache-thumbnail-sheet:2");
  EXPECT_EQ(thumbs.content_signature, 10042u);
  EXPECT_FALSE(thumbs.draw_item_frames);
  ASSERT_EQ(thumbs.items.size(), 6u);
  EXPECT_EQ(thumbs.items[5].id, "cache-thumb:1:5");
  EXPECT_DOUBLE_EQ(thumbs.items[5].x_in, 2.0);
  EXPECT_DOUBLE_EQ(thumbs.items[5].y_in, 2.0);
  EXPECT_EQ(thumbs.items[5].thumbnail_image.words(), *make_probe_pixels(96, 96, 58));
}

TEST(PreviewCacheProbe, TheRealCanvasStaysBoundedAndDropsChangedContent) {
  const json report = json::parse(probe_qt_preview_cache());
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["cache_limits_probe_kib"],
            json({{"sheet_alpha_entries", 4}, {"sheet_raster", 96}, {"source", 64}, {"thumbnail", 96}}));
  EXPECT_GE(report["after_source_change"]["sheet_raster"]["entries"].get<int>(), 1);
  EXPECT_GT(report["after_source_change"]["content_invalidation_generation"].get<int>(),
            report["after_many_previews"]["content_invalidation_generation"].get<int>());
  const std::string stamp = report["generated_at_utc"].get<std::string>();
  EXPECT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
}

TEST(PreviewCacheProbe, ACanvasThatNeverTrimsItsCachesFailsTheVerdict) {
  // The empty hook leaves the caches untrimmed, so the report must show no evictions and an
  // unbounded sheet cache.
  const json report = json::parse(probe_qt_preview_cache([](qtui::PreviewCanvas&) {}));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["details"], "Qt preview QPixmap cache probe failed.");
  EXPECT_EQ(report["evictions_observed"], false);
  EXPECT_EQ(report["sheet_cache_bounded"], false);
}

}  // namespace
}  // namespace qor::app_gui
