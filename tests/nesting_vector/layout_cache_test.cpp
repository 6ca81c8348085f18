// The key texts of the layout and placement caches.
#include "nesting/vector/internal/contour_cache.h"
#include "nesting/vector/internal/layout_cache.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qor {
namespace {

// Zero copies and a zero page count are kept on purpose as edge values: the keys below write the
// first as qty=1 and the second unchanged as page=0/0. The crop covers the full 1200 x 800 pixels.
NestSource cached_file_source() {
  NestSource s;
  s.id = "row7";
  s.title = "Logo";
  s.path = "/no/such/logo.png";
  s.width_in = 10.5f;
  s.height_in = 8.0f;
  s.copies = 0;
  s.page_count = 0;
  s.source_width_px = 1200;
  s.source_height_px = 800;
  s.crop_w_px = 1200;
  s.crop_h_px = 800;
  return s;
}

// Units and preview count show up in the key as plain numbers, here units=1 and max_preview=0.
NestBuildRequest request_with(NestSource s) {
  NestBuildRequest r;
  r.nest_id = "n9";
  r.title = "Caps";
  r.units = DisplayUnits::millimeters;
  r.max_preview_sheets = 0;
  r.sources = {std::move(s)};
  return r;
}

// The left and right margins add up to 0.75, which is the difference between the sheet width 23
// and the usable width 22.25 passed by the tests. The settings are floats, so nine digits show
// their rounding: 0.1f becomes 0.100000001.
JobSettings job_settings() {
  JobSettings job;
  job.max_length_in = 120.0f;
  job.nesting_gap_in = 0.1f;
  job.sheet_margin_left_in = 0.25f;
  job.sheet_margin_right_in = 0.5f;
  job.sheet_margin_top_in = 0.0f;
  job.sheet_margin_bottom_in = 1.0f / 3.0f;
  job.sheet_placement_mode = SheetPlacementMode::AlignRight;
  return job;
}

TEST(VectorCacheKeys, LayoutAndPlacementKeyTexts) {
  const NestBuildRequest r = request_with(cached_file_source());
  // The contour key is computed and not spelled out, so this test covers how it is embedded and
  // not its own text.
  const std::string contour = vector_contour_cache_key(r.sources[0]);
  const std::string sheet =
      "|sheet_w=23|usable_w=22.25|max_length=120|gap=0.100000001|margin_l=0.25|margin_r=0.5|margin_t=0"
      "|margin_b=0.333333343";
  EXPECT_EQ(vector_layout_cache_key(r, job_settings(), 23.0f, 22.25f),
            "qt_vector_layout_v6|mode=mixed|nest=n9|title=Caps|units=1|max_preview=0" + sheet +
                "|placement=2|sources=1|src=row7|title=Logo|path=/no/such/logo.png|w=10.5|h=8|qty=1|page=0/0"
                "|px=1200x800|crop=0,0,1200,800|contour_key=" + contour + "|thumb=none");
  // The placement key has no nest id, title, units, path or thumbnail. It adds the placement step,
  // 0.05 here, which is half the gap.
  EXPECT_EQ(vector_placement_cache_key(r, job_settings(), 23.0f, 22.25f),
            "qt_vector_placement_v6|mode=mixed|max_preview=0" + sheet +
                "|placement_step=0.0500000007|placement=2|sources=1|src=row7|w=10.5|h=8|qty=1|page=0/0"
                "|px=1200x800|crop=0,0,1200,800|contour_key=" + contour);

  // Infinity and NaN are both written as "nan", so the key text stays well formed for such
  // settings.
  JobSettings odd = job_settings();
  odd.max_length_in = INFINITY;
  odd.nesting_gap_in = NAN;
  NestBuildRequest grouped = r;
  grouped.grouped = true;
  const std::string key = vector_layout_cache_key(grouped, odd, 23.0f, 22.25f);
  EXPECT_NE(key.find("|mode=grouped|"), std::string::npos);
  EXPECT_NE(key.find("|max_length=nan|gap=nan|"), std::string::npos);
}

TEST(VectorCacheKeys, ThumbnailHashAndWhatThePlacementKeyLeavesOut) {
  NestSource s = cached_file_source();
  s.thumbnail.width = 2;
  s.thumbnail.height = 1;
  // Two pixels of 4 bytes fill 8 of the 12 bytes in a row.
  s.thumbnail.stride = 12;  // one spare word per row, not hashed
  s.thumbnail.pixels = {0xFF102030u, 0x80000000u, 0xDEADBEEFu};
  // The seeded fold written out: size, stride, the two integers after it, the words.
  std::uint64_t h = 0x14650fb0739d0383ull;
  for (const std::uint64_t v : {2ull, 1ull, 12ull, 2ull, 0ull, 0xFF102030ull, 0x80000000ull}) {
    // Each value is mixed in by xor and then a multiplication that wraps at 64 bits, so the order
    // of the values matters. The third word is absent from the list because it lies past the row's
    // width.
    h = (h ^ v) * 0x100000001b3ull;
  }
  EXPECT_EQ(preview_thumbnail_hash(s.thumbnail), h);
  // Sixteen hex digits and the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  const NestBuildRequest with_thumb = request_with(s);
  const std::string layout = vector_layout_cache_key(with_thumb, job_settings(), 23.0f, 22.25f);
  // The last 27 characters are the 11 of "|thumb=2x1:" and the 16 digits of the hash.
  EXPECT_EQ(layout.substr(layout.size() - 27), std::string("|thumb=2x1:") + hex);

  // Nest id, titles, units and thumbnails change the layout key only.
  NestBuildRequest renamed = request_with(cached_file_source());
  renamed.nest_id = "other";
  renamed.title = "Other";
  renamed.units = DisplayUnits::inches;
  renamed.sources[0].title = "Renamed";
  const auto placement = [](const NestBuildRequest& r) {
    return vector_placement_cache_key(r, job_settings(), 23.0f, 22.25f);
  };
  // Equal keys let a renamed nest reuse its stored placement although its layout has to be made
  // again.
  EXPECT_EQ(placement(with_thumb), placement(renamed));
  EXPECT_NE(layout, vector_layout_cache_key(renamed, job_settings(), 23.0f, 22.25f));
  // Geometry changes both.
  NestBuildRequest wider = renamed;
  wider.sources[0].width_in = 10.75f;
  EXPECT_NE(placement(wider), placement(renamed));
  NestBuildRequest more = renamed;
  // The source had 0 copies, which counts as 1, so 2 is a real change.
  more.sources[0].copies = 2;
  EXPECT_NE(placement(more), placement(renamed));
  // Given contour keys are used as they are.
  EXPECT_NE(vector_placement_cache_key(renamed, job_settings(), 23.0f, 22.25f, {"given"}).find("|contour_key=given"),
            std::string::npos);
}

}  // namespace
}  // namespace qor
